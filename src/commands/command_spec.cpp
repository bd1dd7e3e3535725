// Replies of commands and pipelines.
#include "commands/command_spec.h"

#include "win/text.h"

namespace setup {

// Quoting makes the text a JSON string, so the body stays valid JSON whatever the text contains.
CommandReply CommandReply::error(std::string_view text) { return {400, json_quote(text)}; }

CommandReply CommandReply::error(const SetupError& error) {
  CommandReply reply = CommandReply::error(error.text());
  // An error without details leaves error_key empty.
  if (const FailureDetails* details = error.details()) reply.error_key = details->text_key;
  return reply;
}

// Passing the text selects the overload without a key, so error_key stays empty here.
CommandReply pipeline_reply(const Result<>& result) {
  if (result) return CommandReply::ok("null");
  return CommandReply::error(result.error().text());
}

std::string abnormal_end_text(uint64_t task_id, std::string_view command, std::string_view fault) {
  std::string text =
      win::concat({"task ", std::to_string(task_id), " (", command, ") ended abnormally"});
  // Without a fault, task 7 gives "task 7 (install) ended abnormally".
  if (!fault.empty()) text.append(": ").append(fault);
  return text;
}

}  // namespace setup
