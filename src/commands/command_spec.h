// How the session runs a command: the table entry the command layer gives it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/run_report.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"

namespace setup {

// 200 with a JSON result, or 400 with an error text as a JSON string.
struct CommandReply {
  int status = 200;
  std::string json = "null";
  // The page's key of the error's text, where it has one ("localAppDataUnset"): the answer's
  // X-Setup-Error-Key header, so that the page shows the text in its language.
  std::string error_key = {};

  static CommandReply ok(std::string json) { return {200, std::move(json)}; }
  static CommandReply error(std::string_view text);
  // 400 with the error's text, and its key where it has one.
  static CommandReply error(const SetupError& error);
};

// A pipeline ready to run on its own thread once its arguments have been decoded; it returns
// what it did (a job that has only a result to tell may return a Result<>).
using PipelineJob = std::function<RunReport()>;

struct CommandSpec {
  enum class Runs { MainThread, Pipeline };

  std::string_view name;
  Runs runs = Runs::MainThread;
  // MainThread: the body, run on the main thread with the argument object.
  std::function<CommandReply(ShellHandle&, const JsonValue&)> run;
  // Pipeline: decodes the arguments into the job, or fails with the argument-error text.
  std::function<Result<PipelineJob>(ShellHandle&, const JsonValue&)> prepare;
};

// The answer of a finished pipeline: null, or its error's text.
CommandReply pipeline_reply(const Result<>& result);

// "task <id> (<command>) ended abnormally", then ": " and the fault's text when it has one.
std::string abnormal_end_text(uint64_t task_id, std::string_view command, std::string_view fault);

}  // namespace setup
