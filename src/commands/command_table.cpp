// The whole command table: the window commands and the two pipelines.
#include "commands/command_table.h"

#include <vector>

#include "commands/arguments.h"
#include "core/run_lock.h"
#include "install/install.h"
#include "uninstall/uninstall.h"

namespace setup {
namespace {

// The pipeline holds the run lock from before its first step to after its last, on its own
// thread; a run refused by the lock changes nothing and sends no event.
template <class Options, class Pipeline>
PipelineJob locked_job(ShellHandle& app, Options options, Pipeline pipeline) {
  return [&app, options, pipeline]() -> Result<> {
    Result<RunLock> lock = try_acquire_run_lock();
    if (!lock) return lock.error();
    return pipeline(app, options);
  };
}

std::expected<PipelineJob, std::string> prepare_install(ShellHandle& app, const Json& arguments) {
  auto options = decode_install_options(arguments);
  if (!options) return std::unexpected(options.error());
  return locked_job(app, *options, run_install);
}

std::expected<PipelineJob, std::string> prepare_uninstall(ShellHandle& app, const Json& arguments) {
  auto options = decode_uninstall_options(arguments);
  if (!options) return std::unexpected(options.error());
  return locked_job(app, *options, run_uninstall);
}

std::vector<CommandSpec> build_table() {
  std::span<const CommandSpec> window = window_commands();
  std::vector<CommandSpec> table(window.begin(), window.end());
  table.push_back({"install", CommandSpec::Runs::Pipeline, {}, prepare_install});
  table.push_back({"uninstall", CommandSpec::Runs::Pipeline, {}, prepare_uninstall});
  return table;
}

}  // namespace

std::span<const CommandSpec> setup_commands() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace setup
