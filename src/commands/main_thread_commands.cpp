// The commands that run on the face's thread (setup_context, launch_vorlen, exit_setup),
// wrapped for the session.
#include "commands/command_table.h"

#include <array>

#include "commands/json_forms.h"
#include "commands/launch_exit.h"
#include "commands/setup_context.h"

namespace setup {
namespace {

// Adapts three setup functions to the command table: each wrapper calls its function and turns the
// outcome into a CommandReply, with the error's own text on failure. Two wrappers need the
// SetupState that the shell hands out and reply with this text when it is null. The wrappers
// ignore their JSON argument, and main_thread_commands exposes the array that lists them.
constexpr std::string_view STATE_MISSING = "state not managed: the setup state is not registered";

CommandReply run_setup_context(ShellHandle& app, const JsonValue&) {
  SetupState* state = app.state();
  if (state == nullptr) return CommandReply::error(STATE_MISSING);
  Result<SetupContext> context = setup_context(app, *state);
  if (!context) return CommandReply::error(context.error());
  return CommandReply::ok(setup_context_json(*context));
}

CommandReply run_launch_vorlen(ShellHandle& app, const JsonValue&) {
  Result<> launched = launch_vorlen(app);
  if (!launched) return CommandReply::error(launched.error().text());
  return CommandReply::ok("null");
}

CommandReply run_exit_setup(ShellHandle& app, const JsonValue&) {
  SetupState* state = app.state();
  if (state == nullptr) return CommandReply::error(STATE_MISSING);
  exit_setup(app, *state);
  return CommandReply::ok("null");
}

// Never destroyed: connection threads may still look commands up while the process ends.
const std::array<CommandSpec, 3>& commands = *new std::array<CommandSpec, 3>{{
    {"setup_context", CommandSpec::Runs::MainThread, run_setup_context, {}},
    {"launch_vorlen", CommandSpec::Runs::MainThread, run_launch_vorlen, {}},
    {"exit_setup", CommandSpec::Runs::MainThread, run_exit_setup, {}},
}};

}  // namespace

std::span<const CommandSpec> main_thread_commands() { return commands; }

}  // namespace setup
