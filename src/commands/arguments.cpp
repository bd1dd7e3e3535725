// Argument decoding, with texts that say which argument of which command was wrong and why.
#include "commands/arguments.h"

#include "win/text.h"

namespace setup {
namespace {

// Carries an error text into whichever Decoded<T> the caller returns.
struct Failure {
  std::string text;
  // Callable on a temporary only, because it moves the text out: a named Failure would have to be
  // moved explicitly, and a second conversion could find the text already gone.
  template <class T>
  operator Decoded<T>() && {
    return Decoded<T>::failure(std::move(text));
  }
};

Failure fail(std::string text) { return {std::move(text)}; }

// Scalars are shown with their value, so the caller sees what was sent: 5 gives "integer `5`", and
// a string brings its own quotes from dump(). Arrays and objects are only named, which keeps their
// contents out of the error text.
std::string json_type_name(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::Type::null: return "null";
    case JsonValue::Type::boolean: return win::concat({"boolean `", value.dump(), "`"});
    case JsonValue::Type::string: return win::concat({"string ", value.dump()});
    case JsonValue::Type::integer:
    case JsonValue::Type::unsigned_integer: return win::concat({"integer `", value.dump(), "`"});
    case JsonValue::Type::floating: return win::concat({"floating point `", value.dump(), "`"});
    case JsonValue::Type::array: return "a sequence";
    case JsonValue::Type::object: return "a map";
  }
  // The switch has no default label, so a compiler can warn about an enumerator it does not list;
  // this return covers a value that no case matches.
  return "a value of another kind";
}

std::string argument_error(std::string_view command, std::string_view reason) {
  return win::concat({"invalid args `options` for command `", command, "`: ", reason});
}

// The options object, or the argument-error text.
Decoded<const JsonValue*> options_of(const JsonValue& arguments, std::string_view command) {
  const JsonValue* found = arguments.find("options");
  if (found == nullptr) {
    // The reason names the command again, so the whole text for `install` reads "invalid args
    // `options` for command `install`: command install missing required key options".
    return fail(argument_error(
        command, win::concat({"command ", command, " missing required key options"})));
  }
  // A null `options` is present and so ends here, with "invalid type: null, expected a map".
  if (!found->is_object()) {
    return fail(argument_error(
        command, win::concat({"invalid type: ", json_type_name(*found), ", expected a map"})));
  }
  // The pointer is borrowed from `arguments`, so it must not be used after that object is gone or
  // changed.
  return Decoded<const JsonValue*>(found);
}

// A boolean member that may be left out (`fallback` then).
Decoded<bool> optional_bool(const JsonValue& options, std::string_view command, const char* field,
                            bool fallback);

// Nothing is converted to a boolean: 0, "true" and null are all refused as an invalid type, and a
// missing member has its own text.
Decoded<bool> required_bool(const JsonValue& options, std::string_view command, const char* field) {
  const JsonValue* found = options.find(field);
  if (found == nullptr) {
    return fail(argument_error(command, win::concat({"missing field `", field, "`"})));
  }
  if (!found->is_boolean()) {
    return fail(
        argument_error(command, win::concat({"invalid type: ", json_type_name(*found),
                                             ", expected a boolean for field `", field, "`"})));
  }
  return Decoded<bool>(found->as_bool());
}

Decoded<bool> optional_bool(const JsonValue& options, std::string_view command, const char* field,
                            bool fallback) {
  // Only a missing member takes the fallback. One that is present but null or of another type
  // still fails in required_bool.
  if (options.find(field) == nullptr) return Decoded<bool>(fallback);
  return required_bool(options, command, field);
}

}  // namespace

Decoded<JsonValue> parse_arguments(std::string_view command, std::string_view body) {
  // With an empty body, `install` and `uninstall` get past this point and fail later on the
  // missing options key, not on the JSON.
  if (body.empty()) return Decoded<JsonValue>(JsonValue::object());
  std::optional<JsonValue> parsed = parse_json(body);
  if (!parsed) {
    return fail(
        win::concat({"invalid args for command `", command, "`: the request body is not JSON"}));
  }
  if (!parsed->is_object()) {
    return fail(win::concat(
        {"invalid args for command `", command, "`: the arguments are not a JSON object"}));
  }
  return Decoded<JsonValue>(std::move(*parsed));
}

// The first failure ends the decoding, so a request with several wrong members is told about one
// of them. In `**options` the first star opens the Decoded and the second follows the pointer
// inside it.
Decoded<InstallOptions> decode_install_options(const JsonValue& arguments) {
  auto options = options_of(arguments, "install");
  if (!options) return fail(options.error());
  auto desktop = required_bool(**options, "install", "desktopShortcut");
  if (!desktop) return fail(desktop.error());
  auto downgrade = optional_bool(**options, "install", "allowDowngrade", false);
  if (!downgrade) return fail(downgrade.error());
  // Only these two choices come from the page; force_close is filled in by prepare_install from
  // the run's switches.
  return InstallOptions{.desktop_shortcut = *desktop, .allow_downgrade = *downgrade};
}

Decoded<UninstallOptions> decode_uninstall_options(const JsonValue& arguments) {
  auto options = options_of(arguments, "uninstall");
  if (!options) return fail(options.error());
  auto clips = required_bool(**options, "uninstall", "removeClips");
  if (!clips) return fail(clips.error());
  auto settings = required_bool(**options, "uninstall", "removeSettings");
  if (!settings) return fail(settings.error());
  return UninstallOptions{.remove_clips = *clips, .remove_settings = *settings};
}

}  // namespace setup
