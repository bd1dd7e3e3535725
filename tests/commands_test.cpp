// Argument decoding of the commands, the JSON form of the setup context, pipeline answers.
#include "commands/arguments.h"

#include <array>

#include "commands/command_spec.h"
#include "commands/json_forms.h"
#include "support/test_support.h"

namespace setup {
namespace {

// Checks the commands' text boundaries: request bodies parsed and decoded into options, the setup
// context written as JSON, and pipeline results turned into replies. The argument tests go through
// this helper, which parses a body and reports a failure, and then pass its object to the decoder
// under test. Expected texts are compared whole, so a change in wording, key order or escaping
// fails here.
JsonValue arguments(std::string_view body) {
  auto parsed = parse_arguments("install", body);
  EXPECT_TRUE(parsed.has_value()) << parsed.error();
  // A failed parse is already recorded as a failure; the empty object only lets the calling test
  // go on without reading a missing value.
  return parsed.value_or(JsonValue::object());
}

TEST(Arguments, BodyIsAnObject) {
  // An empty body counts as an empty object, while the text `null` below is refused.
  EXPECT_EQ(arguments(""), JsonValue::object());
  EXPECT_EQ(arguments("{}"), JsonValue::object());
  struct Case {
    std::string_view body;
    std::string_view text;
  };
  // The last body is well-formed except for the byte FF inside its string, which is not UTF-8; it
  // is reported as not being JSON at all.
  const auto cases = std::to_array<Case>({
      {"{", "invalid args for command `install`: the request body is not JSON"},
      {"[]", "invalid args for command `install`: the arguments are not a JSON object"},
      {"null", "invalid args for command `install`: the arguments are not a JSON object"},
      {"{\"a\":\"\xff\"}", "invalid args for command `install`: the request body is not JSON"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    auto parsed = parse_arguments("install", c.body);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.text);
  }
}

TEST(Arguments, InstallOptions) {
  struct Case {
    std::string_view body;
    std::optional<bool> desktop;
    std::string_view error;
  };
  const auto cases = std::to_array<Case>({
      {R"({"options":{"desktopShortcut":true}})", true, ""},
      {R"({"options":{"desktopShortcut":false,"extra":[1,2]},"other":1})", false, ""},
      {R"({"options":{"desktopShortcut":false,"desktopShortcut":true}})", true, ""},
      {R"({"options":{}})", std::nullopt,
       "invalid args `options` for command `install`: missing field `desktopShortcut`"},
      {R"({})", std::nullopt,
       "invalid args `options` for command `install`: command install missing required key "
       "options"},
      {R"({"options":{"desktopShortcut":"true"}})", std::nullopt,
       "invalid args `options` for command `install`: invalid type: string \"true\", expected a "
       "boolean for field `desktopShortcut`"},
      {R"({"options":{"desktopShortcut":1}})", std::nullopt,
       "invalid args `options` for command `install`: invalid type: integer `1`, expected a "
       "boolean for field `desktopShortcut`"},
      {R"({"options":[true]})", std::nullopt,
       "invalid args `options` for command `install`: invalid type: a sequence, expected a map"},
      {R"({"options":null})", std::nullopt,
       "invalid args `options` for command `install`: invalid type: null, expected a map"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    auto options = decode_install_options(arguments(c.body));
    if (c.desktop) {
      ASSERT_TRUE(options.has_value()) << options.error();
      EXPECT_FALSE(options->allow_downgrade) << "no leave to go back unless the user gave it";
      EXPECT_EQ(options->desktop_shortcut, *c.desktop);
    } else {
      ASSERT_FALSE(options.has_value());
      EXPECT_EQ(options.error(), c.error);
    }
  }
}

// The leave to install over a newer Vorlen, which the page sends once its question is answered.
TEST(Arguments, InstallOptionsMayGiveLeaveToGoBack) {
  struct Case {
    std::string_view body;
    std::optional<bool> allowed;
    std::string_view error;
  };
  const auto cases = std::to_array<Case>({
      {R"({"options":{"desktopShortcut":true,"allowDowngrade":true}})", true, ""},
      {R"({"options":{"desktopShortcut":true,"allowDowngrade":false}})", false, ""},
      {R"({"options":{"desktopShortcut":true}})", false, ""},
      {R"({"options":{"desktopShortcut":true,"allowDowngrade":"yes"}})", std::nullopt,
       "invalid args `options` for command `install`: invalid type: string \"yes\", expected a "
       "boolean for field `allowDowngrade`"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    auto options = decode_install_options(arguments(c.body));
    if (c.allowed) {
      ASSERT_TRUE(options.has_value()) << options.error();
      EXPECT_EQ(options->allow_downgrade, *c.allowed);
    } else {
      ASSERT_FALSE(options.has_value());
      EXPECT_EQ(options.error(), c.error);
    }
  }
}

// The value named in a type error is written as the page wrote it, in the program's JSON form.
TEST(Arguments, TypeErrorsNameTheValue) {
  struct Case {
    std::string_view value;
    std::string_view named;
  };
  const auto cases = std::to_array<Case>({
      {"1.5", "floating point `1.5`"},
      {"1e2", "floating point `100.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {R"("a\"b\u0001\u00e9")", "string \"a\\\"b\\u0001\xc3\xa9\""},
      {"null", "null"},
      {"{}", "a map"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value));
    // The value is put in without added quotes, so each case can be any JSON value; the string
    // case brings its own.
    std::string body = R"({"options":{"desktopShortcut":)" + std::string(c.value) + "}}";
    auto options = decode_install_options(arguments(body));
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error(), "invalid args `options` for command `install`: invalid type: " +
                                   std::string(c.named) + ", expected a boolean for field " +
                                   "`desktopShortcut`");
  }
}

TEST(Arguments, UninstallOptions) {
  // The keys stand in the opposite order to the checks below and have different values, so fields
  // that were swapped or read by position would show.
  auto both = decode_uninstall_options(
      arguments(R"({"options":{"removeSettings":true,"removeClips":false}})"));
  ASSERT_TRUE(both.has_value());
  EXPECT_FALSE(both->remove_clips);
  EXPECT_TRUE(both->remove_settings);

  auto only_clips = decode_uninstall_options(arguments(R"({"options":{"removeClips":true}})"));
  ASSERT_FALSE(only_clips.has_value());
  // The helper parsed this body under the name "install", yet the error says `uninstall`: the
  // decoder supplies the command name itself.
  EXPECT_EQ(only_clips.error(),
            "invalid args `options` for command `uninstall`: missing field `removeSettings`");

  auto none = decode_uninstall_options(arguments("{}"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(),
            "invalid args `options` for command `uninstall`: command uninstall missing required "
            "key options");
}

TEST(JsonForms, SetupContextInstallMode) {
  SetupContext context;
  context.mode = SetupMode::install;
  context.version = "0.1.0";
  context.install_dir = L"C:\\Users\\ana\\AppData\\Local\\Vorlen";
  context.is_payload_available = true;
  EXPECT_EQ(
      setup_context_json(context),
      R"({"mode":"install","version":"0.1.0","installedVersion":null,)"
      R"("installDir":"C:\\Users\\ana\\AppData\\Local\\Vorlen","isPayloadAvailable":true,)"
      R"("isVorlenRunning":false,"hasDesktopShortcut":false,"clips":null,)"
      R"("installedIsNewer":false,"desktopShortcut":true,"closingGraceSeconds":8,"language":"en",)"
      R"("windowsVersion":"","windowsBuild":"","logPath":null})");
}

TEST(JsonForms, SetupContextUninstallModeWithClips) {
  SetupContext context;
  context.mode = SetupMode::uninstall;
  context.version = "0.1.0";
  context.installed_version = L"1.2\n3";
  context.install_dir = std::wstring(L"C:\\V") + wchar_t(0xD800);
  context.is_vorlen_running = true;
  context.has_desktop_shortcut = true;
  context.clips = ClipsSummary{L"D:\\Clips \u00e9", 2, 18446744073709551615ull};
  context.language = "zh-Hans";
  context.windows_version = "10.0";
  context.windows_build = "22631.4317";
  context.log_path = L"C:\\logs\\setup \u00e9.log";
  EXPECT_EQ(setup_context_json(context),
            "{\"mode\":\"uninstall\",\"version\":\"0.1.0\",\"installedVersion\":\"1.2\\n3\","
            "\"installDir\":\"C:\\\\V\xef\xbf\xbd\","
            "\"isPayloadAvailable\":false,"
            "\"isVorlenRunning\":true,\"hasDesktopShortcut\":true,"
            "\"clips\":{\"folder\":\"D:\\\\Clips \xc3\xa9\",\"count\":2,"
            "\"bytes\":18446744073709551615},"
            "\"installedIsNewer\":false,\"desktopShortcut\":true,\"closingGraceSeconds\":3,"
            "\"language\":\"zh-Hans\","
            "\"windowsVersion\":\"10.0\",\"windowsBuild\":\"22631.4317\","
            "\"logPath\":\"C:\\\\logs\\\\setup \xc3\xa9.log\"}");
}

TEST(PipelineAnswers, ErrorsAreBareStrings) {
  // Success has no value to give, so its body is the JSON null, and the status tells it from an
  // error.
  CommandReply ok = pipeline_reply(Result<>{});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json, "null");
  CommandReply failed = pipeline_reply(SetupError::message("LOCALAPPDATA is not set."));
  EXPECT_EQ(failed.status, 400);
  // The error is a JSON string on its own, quotes included, and not an object with a message
  // field.
  EXPECT_EQ(failed.json, "\"LOCALAPPDATA is not set.\"");
  EXPECT_EQ(abnormal_end_text(3, "install", "vector::_M_range_check"),
            "task 3 (install) ended abnormally: vector::_M_range_check");
  // With no reason to report, the colon and the space before it go too.
  EXPECT_EQ(abnormal_end_text(4, "uninstall", ""), "task 4 (uninstall) ended abnormally");
}

}  // namespace
}  // namespace setup
