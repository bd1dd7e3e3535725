// The whole command table: the main-thread commands and the two pipelines.
#include "commands/command_table.h"

#include <vector>

#include "commands/arguments.h"
#include "commands/setup_context.h"
#include "install/failure_text.h"
#include "install/install.h"
#include "payload/payload.h"
#include "uninstall/uninstall.h"

namespace setup {
namespace {

// The install, reinstall or update: refused over a newer Vorlen without leave; its run checks the
// setup file whole before the pipeline closes Vorlen or changes anything.
Result<PipelineJob> prepare_install(ShellHandle& app, const JsonValue& arguments) {
  Decoded<InstallOptions> options = decode_install_options(arguments);
  if (!options) return SetupError::message(options.error());
  InstallOptions chosen = *options;
  if (std::optional<SetupError> refused = refused_downgrade(app, chosen.allow_downgrade)) {
    return *refused;
  }
  if (const SetupState* state = app.state()) chosen.force_close = state->run_switches().force_close;
  return PipelineJob([&app, chosen]() -> RunReport {
    if (Result<> whole = check_payload(); !whole) {
      return RunReport(followed_by_changes(whole.error(), {}));
    }
    return run_install(app, chosen);
  });
}

Result<PipelineJob> prepare_uninstall(ShellHandle& app, const JsonValue& arguments) {
  Decoded<UninstallOptions> options = decode_uninstall_options(arguments);
  if (!options) return SetupError::message(options.error());
  UninstallOptions chosen = *options;
  if (const SetupState* state = app.state()) {
    chosen.force_close = state->run_switches().force_close;
    // Only a relocated copy has an uninstaller waiting for it.
    if (state->relocated) chosen.waiting_uninstaller = state->run_switches().waiting_uninstaller;
  }
  return PipelineJob([&app, chosen] { return run_uninstall(app, chosen); });
}

std::vector<CommandSpec> build_table() {
  std::span<const CommandSpec> main_thread = main_thread_commands();
  std::vector<CommandSpec> table(main_thread.begin(), main_thread.end());
  // The empty braces leave `run` unset: a Pipeline entry is started through `prepare`, so code
  // using the table must look at `runs` first.
  table.push_back({"install", CommandSpec::Runs::Pipeline, {}, prepare_install});
  table.push_back({"uninstall", CommandSpec::Runs::Pipeline, {}, prepare_uninstall});
  return table;
}

}  // namespace

std::span<const CommandSpec> setup_commands() {
  // Never destroyed: connection threads may still look commands up while the process ends.
  static const std::vector<CommandSpec>& table = *new std::vector<CommandSpec>(build_table());
  return table;
}

}  // namespace setup
