// The whole command table: the window commands and the two pipelines.
#include "commands/command_table.h"

#include <vector>

#include "commands/arguments.h"
#include "install.h"
#include "uninstall.h"

namespace setup {
namespace {

std::expected<PipelineJob, std::string> prepare_install(ShellHandle& app, const Json& arguments) {
  auto options = decode_install_options(arguments);
  if (!options) return std::unexpected(options.error());
  return [&app, options = *options] { return run_install(app, options); };
}

std::expected<PipelineJob, std::string> prepare_uninstall(ShellHandle& app, const Json& arguments) {
  auto options = decode_uninstall_options(arguments);
  if (!options) return std::unexpected(options.error());
  return [&app, options = *options] { return run_uninstall(app, options); };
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
