// The program's JSON: what it writes (escapes, shortest doubles, member order), what it reads
// and what it refuses, and its bounds. The expected texts are those of the JSON library the page
// contract was first written against.
#include "core/json.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "support/test_support.h"

namespace setup {
namespace {

// The values reach JsonValue through its converting constructors, so the table also checks that an
// int, a bool and a string literal each pick their own kind. The smallest int64_t and the largest
// uint64_t are both there because no single 64-bit integer kind can hold the two.
TEST(Json, WritesScalars) {
  struct Case {
    const char* name;
    JsonValue value;
    std::string_view text;
  };
  const auto cases = std::to_array<Case>({
      {"null", JsonValue(), "null"},
      {"true", true, "true"},
      {"false", false, "false"},
      {"zero", 0, "0"},
      {"negative", -42, "-42"},
      {"smallest integer", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {"largest unsigned", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"string", "a", "\"a\""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.dump(), c.text);
  }
}

TEST(Json, WritesDoublesShortestWithPointZeroOnWholeValues) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The rows mark where the plain form ends: 999999999999999.0 is still written out while 1e15
  // becomes 1e+15, and 0.0001 stays plain while 1e-5 becomes 1e-05. A whole value in plain form
  // gets .0, since the reader would otherwise give 100 back as an integer.
  const auto cases = std::to_array<Case>({
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {37.5, "37.5"},
      {1.0 / 3, "0.3333333333333333"},
      {999999999999999.0, "999999999999999.0"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {12345678.9, "12345678.9"},
      {1.2345678901234568e+20, "1.2345678901234568e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      // One digit longer than the shortest form (68.4253390601964): the digits the page has
      // always been sent for this value.
      {68.425339060196407, "68.42533906019641"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(json_number(c.value), c.text);
    EXPECT_EQ(JsonValue(c.value).dump(), c.text);
    if (std::isfinite(c.value)) {
      std::optional<JsonValue> back = parse_json(c.text);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->as_double(), c.value);
      // -0.0 == 0.0 is true, so the comparison above would miss a lost minus sign; the sign bit
      // tells the two apart.
      EXPECT_EQ(std::signbit(back->as_double()), std::signbit(c.value));
    }
  }
}

// Invalid bytes become U+FFFD, which is EF BF BD in UTF-8, one for the longest start of a valid
// sequence. F0 9F 98 before an "a" is such a start and gives one mark, while in ED A0 80 the A0
// may not follow ED, so the three bytes give three marks.
TEST(Json, QuotesEscapesAndReplacesInvalidUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view quoted;
  };
  // Some literals are split after a hex escape because \x takes every hex digit that follows: the
  // b after \xff would be read as part of the number. The row with \0 passes its length, 3, since
  // the literal alone would end at the NUL and give an empty string.
  const auto cases = std::to_array<Case>({
      {"plain", "Copying Vorlen", "\"Copying Vorlen\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"delete and slash as they are", "\x7f/", "\"\x7f/\""},
      {"valid UTF-8 as it is", "\xc3\xa9 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"stray byte",
       "a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"continuation bytes", "\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"overlong lead", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"overlong three bytes", "\xe0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"cut sequence then text",
       "\xf0\x9f\x98"
       "a",
       "\"\xef\xbf\xbd"
       "a\""},
      {"cut sequence at the end", "a\xe2\x82", "\"a\xef\xbf\xbd\""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_quote(c.text), c.quoted);
    EXPECT_EQ(JsonValue(c.text).dump(), c.quoted);
  }
}

TEST(Json, ObjectsKeepMemberOrderAndOneValuePerKey) {
  JsonValue object;
  // operator[] turns the null value into an object and adds a missing key, so members stand in the
  // order of their first use: zeta, alpha, mid.
  object["zeta"] = 1;
  object["alpha"] = JsonValue::array();
  object["alpha"].push_back("x");
  object["alpha"].push_back(nullptr);
  object["mid"]["inner"] = true;
  // A second assignment changes the value where it stands: zeta stays first and dumps as 2, with
  // no second member.
  object["zeta"] = 2;
  EXPECT_EQ(object.dump(), R"({"zeta":2,"alpha":["x",null],"mid":{"inner":true}})");
  ASSERT_NE(object.find("mid"), nullptr);
  EXPECT_TRUE(object.find("mid")->find("inner")->as_bool());
  EXPECT_EQ(object.find("missing"), nullptr);
  // find on a value that is not an object answers nullptr, as it does for a missing key, so a
  // caller needs no type check before it.
  EXPECT_EQ(JsonValue(1).find("zeta"), nullptr);
  EXPECT_EQ(JsonValue::object().dump(), "{}");
  EXPECT_EQ(JsonValue::array().dump(), "[]");
}

// An object written member by member is the text dump writes for the same members, for each
// kind of value the program sends: texts to escape and to mend, both integer kinds at their
// ends, doubles in every form (whole, shortest, exponent, not finite), flags, null, and a value
// written before.
TEST(Json, ObjectTextIsTheDumpOfTheSameObject) {
  // An object without members must still get both braces. finish is called on a temporary or a
  // moved builder in this test, so no builder is used again once its text is taken.
  EXPECT_EQ(JsonObjectText().finish(), "{}");
  const double not_finite = std::numeric_limits<double>::quiet_NaN();
  JsonObjectText inner_text;
  inner_text.number("count", uint64_t{7});
  JsonObjectText text;
  // The order of the chained calls is the order of the members in the text, so it must match the
  // assignments to same below.
  text.text("quoted", "a\"b\\c\n\x01")
      .text("mended", "x\xC3")
      .text("k\xC3\xA9y", "")
      .number("lowest", std::numeric_limits<int64_t>::min())
      .number("highest", std::numeric_limits<uint64_t>::max())
      .number("whole", 100.0)
      .number("shortest", 10 + 70 * (1.0 / 3))
      .number("tiny", -2.5e-7)
      .number("nan", not_finite)
      .flag("yes", true)
      .flag("no", false)
      .null("none")
      .json("inner", std::move(inner_text).finish());
  JsonValue inner;
  inner["count"] = uint64_t{7};
  JsonValue same;
  same["quoted"] = "a\"b\\c\n\x01";
  same["mended"] = "x\xC3";
  same["k\xC3\xA9y"] = "";
  same["lowest"] = std::numeric_limits<int64_t>::min();
  same["highest"] = std::numeric_limits<uint64_t>::max();
  same["whole"] = 100.0;
  same["shortest"] = 10 + 70 * (1.0 / 3);
  same["tiny"] = -2.5e-7;
  same["nan"] = not_finite;
  same["yes"] = true;
  same["no"] = false;
  same["none"] = nullptr;
  same["inner"] = inner;
  EXPECT_EQ(std::move(text).finish(), same.dump());
}

TEST(Json, ReadsDocuments) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view written;
  };
  // The third column is the value written again, not the input. A whole number that fits no 64-bit
  // integer becomes a double: 18446744073709551616 is one above the largest uint64_t and comes
  // back as 1.8446744073709552e+19. An exponent makes a double too, so 1E2 gives 100.0, and an
  // integer has no negative zero, so -0 gives 0.
  const auto cases = std::to_array<Case>({
      {"compact round trip", R"({"a":[1,-2,3.5,"x",true,false,null],"b":{}})",
       R"({"a":[1,-2,3.5,"x",true,false,null],"b":{}})"},
      {"white space", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n", R"({"a":[1,2]})"},
      {"byte order mark", "\xEF\xBB\xBF {\"a\":[1,2]}", R"({"a":[1,2]})"},
      {"later value, first place", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"escapes", R"("\/\"\\\b\f\n\r\t\u0041\u00e9\ud83d\ude00")",
       "\"/\\\"\\\\\\b\\f\\n\\r\\tA\xc3\xa9\xf0\x9f\x98\x80\""},
      {"escaped NUL", R"("\u0000")", R"("\u0000")"},
      {"minus zero integer", "-0", "0"},
      {"exponent", "1E2", "100.0"},
      {"underflow to zero", "1e-400", "0.0"},
      {"above the unsigned range", "18446744073709551616", "1.8446744073709552e+19"},
      {"smallest integer", "-9223372036854775808", "-9223372036854775808"},
      {"below the integer range", "-9223372036854775809", "-9.223372036854776e+18"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<JsonValue> value = parse_json(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), c.written);
  }
  // The kind follows from the text: no sign gives the unsigned kind, a minus sign the signed one,
  // and a fraction the floating one even when the value is whole.
  std::optional<JsonValue> numbers = parse_json(R"([7,-7,7.0])");
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(numbers->items().at(0).type(), JsonValue::Type::unsigned_integer);
  EXPECT_EQ(numbers->items().at(1).type(), JsonValue::Type::integer);
  EXPECT_EQ(numbers->items().at(2).type(), JsonValue::Type::floating);
  EXPECT_EQ(numbers->items().at(1).as_double(), -7.0);
}

TEST(Json, RefusesWhatIsNotExactlyOneDocument) {
  // The last three texts hold a NUL and pass their length, since a string_view made from the
  // literal alone would stop there and shrink the last one to the valid "{}". 1e400 is refused as
  // too large for a double, though 1e-400 in the test above reads as zero.
  const auto cases = std::to_array<std::string_view>({
      "",
      " ",
      "{",
      "[1,]",
      R"({"a":1,})",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "[-]",
      "tru",
      "nul",
      "NaN",
      R"("\x")",
      "\"\x01\"",
      "\"abc",
      R"("\u12")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"\xff\"",
      "\"\xed\xa0\x80\"",
      "1e400",
      "-1e400",
      "{} x",
      "[] []",
      "{'a':1}",
      "[1 2]",
      R"({"a" 1})",
      "{1:2}",
      "\xEF\xBB",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      std::string_view("[1,\0]", 5),
      std::string_view("2\0x", 3),
      std::string_view("{}\0", 3),
  });
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_json(text).has_value());
  }
}

TEST(Json, NestingIsBounded) {
  auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The innermost {} is a level itself, so the loop opens depth - 1 objects around it. For depth 3
  // the text is {"a":{"a":{}}}: two openings, the empty object, two closing braces.
  auto objects = [](int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += R"({"a":)";
    text += "{}";
    return text + std::string(depth - 1, '}');
  };
  EXPECT_TRUE(parse_json(arrays(MAX_JSON_DEPTH)).has_value());
  EXPECT_FALSE(parse_json(arrays(MAX_JSON_DEPTH + 1)).has_value());
  EXPECT_TRUE(parse_json(objects(MAX_JSON_DEPTH)).has_value());
  EXPECT_FALSE(parse_json(objects(MAX_JSON_DEPTH + 1)).has_value());
  // Eight megabytes of brackets: refused at the bound, not after nesting them all.
  EXPECT_FALSE(parse_json(std::string(8 << 20, '[')).has_value());
}

TEST(Json, ReadsLargeDocuments) {
  std::string array = "[";
  for (int i = 0; i < 100000; ++i) array += i == 0 ? "1" : ",1";
  array += "]";
  std::optional<JsonValue> items = parse_json(array);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->items().size(), 100000u);

  // Each member in the loop ends in a comma, which the repeated k7 after it completes; without
  // that last member the text would have a trailing comma and be refused.
  std::string object = "{";
  for (int i = 0; i < 50000; ++i)
    object += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  object += R"("k7":"again"})";
  std::optional<JsonValue> members = parse_json(object);
  ASSERT_TRUE(members.has_value());
  // 50001 members are written but k7 appears twice, so 50000 remain. The repeat takes over the
  // value at index 7, and k7 keeps its place.
  ASSERT_EQ(members->members().size(), 50000u);
  EXPECT_EQ(members->members()[7].first, "k7");
  EXPECT_EQ(members->members()[7].second.as_string(), "again");
  EXPECT_EQ(members->members()[49999].first, "k49999");
}

TEST(Json, ValuesOfAnotherTypeReadAsEmpty) {
  // There is one value of every type, with a number in its signed, unsigned and floating kind. An
  // accessor tried on another type must give its empty answer instead of failing.
  const auto values = std::to_array<JsonValue>(
      {JsonValue(), true, 7, uint64_t{7}, 7.5, "7", JsonValue::array(), JsonValue::object()});
  for (const JsonValue& value : values) {
    SCOPED_TRACE(value.dump());
    if (!value.is_boolean()) {
      EXPECT_FALSE(value.as_bool());
    }
    if (!value.is_number()) {
      EXPECT_EQ(value.as_double(), 0.0);
    }
    if (!value.is_string()) {
      EXPECT_EQ(value.as_string(), "");
    }
    if (!value.is_array()) {
      EXPECT_TRUE(value.items().empty());
    }
    if (!value.is_object()) {
      EXPECT_TRUE(value.members().empty());
      EXPECT_EQ(value.find("a"), nullptr);
    }
  }
  // Equal only with the same type: a signed, an unsigned and a floating 7 are three values.
  EXPECT_EQ(parse_json("7"), JsonValue(uint64_t{7}));
  EXPECT_NE(JsonValue(7), JsonValue(uint64_t{7}));
  EXPECT_NE(JsonValue(7), JsonValue(7.0));
  // Values that read alike through the accessors still differ: as_bool gives false for both null
  // and false, and an empty array and an empty object both have no items.
  EXPECT_NE(JsonValue(), JsonValue(false));
  EXPECT_NE(JsonValue::array(), JsonValue::object());
}

TEST(Json, MembersAndItemsReplaceAValueOfAnotherType) {
  // The old value is dropped, not wrapped: after operator[] the string is gone and the value is an
  // object with one member. push_back does the same towards an array.
  JsonValue text = "x";
  text["a"] = 1;
  EXPECT_EQ(text.dump(), R"({"a":1})");
  JsonValue number = 5;
  number.push_back(true);
  EXPECT_EQ(number.dump(), "[true]");
  JsonValue null;
  null.push_back(nullptr);
  EXPECT_EQ(null.dump(), "[null]");
}

// The reading that keeps one top-level member gives what the whole document has there, and
// refuses what parse_json refuses.
TEST(Json, ReadsOneTopLevelMember) {
  const std::string long_text(100, 'x');
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // valid is whether the reading gives a result at all; member is what it holds. JsonValue() means
  // the key is there with null, std::nullopt that it is missing or its value was not kept.
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    std::optional<JsonValue> member;
  };
  const auto cases = std::to_array<Case>({
      {"string", R"({"a":1,"key":"v","b":[2]})", true, "v"},
      {"number", R"({"key":-2.5})", true, -2.5},
      {"unsigned", R"({"key":18})", true, uint64_t{18}},
      {"boolean", R"({"key":false})", true, false},
      {"null", R"({"key":null})", true, JsonValue()},
      {"missing", R"({"a":"v"})", true, std::nullopt},
      {"empty object", "{}", true, std::nullopt},
      {"array not kept", R"({"key":["v"]})", true, std::nullopt},
      {"object not kept", R"({"key":{"key":"v"}})", true, std::nullopt},
      {"only at the top level", R"({"a":{"key":"v"}})", true, std::nullopt},
      {"the last counts", R"({"key":"old","key":"new"})", true, "new"},
      {"a last array counts", R"({"key":"old","key":[]})", true, std::nullopt},
      {"longer name", R"({"keys":"v"})", true, std::nullopt},
      {"shorter name", R"({"ke":"v"})", true, std::nullopt},
      {"escaped name", R"({"k\u0065y":"v"})", true, "v"},
      {"escapes in the value", R"({"key":"\u00e9\n\ud83c\udfae"})", true,
       "\xC3\xA9\n\xF0\x9F\x8E\xAE"},
      {"string at the byte limit", "{\"key\":\"" + std::string(16, 'x') + "\"}", true,
       std::string(16, 'x')},
      {"string past the byte limit", "{\"key\":\"" + std::string(17, 'x') + "\"}", true,
       std::nullopt},
      {"escape across the byte limit", "{\"key\":\"" + std::string(15, 'x') + "\\u00e9\"}", true,
       std::nullopt},
      {"long unrelated string", "{\"a\":\"" + long_text + "\",\"key\":1}", true, uint64_t{1}},
      {"byte order mark", "\xEF\xBB\xBF{\"key\":1}", true, uint64_t{1}},
      {"nesting within the bound", "{\"a\":" + nested(MAX_JSON_DEPTH - 1) + ",\"key\":1}", true,
       uint64_t{1}},
      {"nesting past the bound", "{\"key\":1,\"a\":" + nested(MAX_JSON_DEPTH) + "}", false,
       std::nullopt},
      {"top level an array", R"([{"key":"v"}])", false, std::nullopt},
      {"top level a string", R"("key")", false, std::nullopt},
      {"trailing text", R"({"key":"v"} {})", false, std::nullopt},
      {"trailing comma", R"({"key":"v",})", false, std::nullopt},
      {"number out of range elsewhere", R"({"key":"v","a":1e400})", false, std::nullopt},
      {"invalid UTF-8 elsewhere", "{\"key\":\"v\",\"a\":\"\xC0\xAF\"}", false, std::nullopt},
      {"lone surrogate in a skipped name", R"({"\ud800":1,"key":"v"})", false, std::nullopt},
      {"unterminated long value", "{\"key\":\"" + long_text, false, std::nullopt},
      {"NUL after the document", std::string("{\"key\":\"v\"}\0", 12), false, std::nullopt},
      {"empty", "", false, std::nullopt},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<JsonMemberRead> read = read_json_member(c.text, "key", 16);
    ASSERT_EQ(read.has_value(), c.valid);
    std::optional<JsonValue> whole = parse_json(c.text);
    // parse_json also takes an array or a string as the whole document, which the member reading
    // refuses, so the two agree only with the check for an object added.
    EXPECT_EQ(whole.has_value() && whole->is_object(), c.valid);
    if (!read) continue;
    EXPECT_EQ(read->member, c.member);
  }
}

// Numbers read to the nearest double, ties to the even one, as the compiler reads the same text:
// the cases where a short guess is a step away (midpoints, subnormals, the range's edges).
TEST(Json, ReadsNumbersToTheNearestDouble) {
  struct Case {
    std::string text;
    double value;
  };
  // The exact midpoint between the largest double and 2^1024, which rounds to infinity.
  const std::string overflow_midpoint =
      "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
      "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
      "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
      "559699508093042880177904174497792";
  // Above 2^53 = 9007199254740992 neighbouring doubles are 2 apart, so ...993 lies midway between
  // ...992 and ...994, and a single 1 far behind the point tips it up to ...994. The first 300
  // digits of the overflow midpoint with e9 lie just below it and round to the largest double. In
  // the row with 400 zeros the digits alone would be far too small, yet e400 brings the value back
  // to 0.1.
  const auto cases = std::to_array<Case>({
      {"0.1", 0.1},
      {"1e23", 1e23},
      {"9007199254740993.0", 9007199254740993.0},  // a midpoint: down to the even one
      {"9007199254740995.0", 9007199254740995.0},  // a midpoint: up to the even one
      {"9007199254740993.00000000000000000001", 9007199254740994.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"2.4703282292062327e-324", 0.0},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"1.7976931348623158e308", 1.7976931348623158e308},
      {overflow_midpoint.substr(0, 300) + "e9", 1.7976931348623157e308},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      {"-1e-400", -0.0},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::optional<JsonValue> value = parse_json(c.text);
    ASSERT_TRUE(value.has_value());
    // The bits are compared because == takes 0.0 for -0.0, and -1e-400 must keep its minus sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(value->as_double()), std::bit_cast<uint64_t>(c.value));
  }
  // On the midpoint itself the tie goes to 2^1024, which no double holds, so the text is refused.
  // Changing its last digit from 2 to 1 puts the number one below the midpoint, and it is read.
  EXPECT_FALSE(parse_json(overflow_midpoint));
  EXPECT_TRUE(parse_json(overflow_midpoint.substr(0, 308) + "1"));
}

// A skipped number is checked for a double's range without being converted where it surely fits:
// the answers at the edge of the range are those of parse_json.
TEST(Json, MemberReadingChecksTheRangeOfSkippedNumbers) {
  struct Case {
    std::string number;
    bool in_range;
  };
  // Neither the exponent nor the count of digits decides alone: 100e306 is 1e308 and fits,
  // 1000e306 is 1e309 and does not. A 1 with 1200 zeros and e-1000 is 1e200, but with e-800 it is
  // 1e400. The exponents of twenty digits fit no 64-bit integer, so they must not wrap round, and
  // a zero fits whatever its exponent.
  const auto cases = std::to_array<Case>({
      {"1e308", true},
      {"1e309", false},
      {"1.7976931348623157e308", true},
      {"1.8e308", false},
      {"-1.8e308", false},
      {"100e306", true},
      {"1000e306", false},
      {"1" + std::string(308, '0'), true},
      {"2" + std::string(308, '0'), false},
      {"1" + std::string(400, '0') + "e-100", true},
      {"1" + std::string(1200, '0') + "e-1000", true},
      {"1" + std::string(1200, '0') + "e-800", false},
      {"1e-400", true},
      {"1e-99999999999999999999", true},
      {"1e+99999999999999999999", false},
      {"0e999999", true},
      {"-0.5e2", true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number.substr(0, 40));
    const std::string text = "{\"a\":" + c.number + ",\"key\":true}";
    EXPECT_EQ(parse_json(text).has_value(), c.in_range);
    EXPECT_EQ(read_json_member(text, "key", 16).has_value(), c.in_range);
  }
}

TEST(Json, MemberReadingRefusesDeepTextAtTheBound) {
  // 8 << 20 is 8388608 brackets. The first text is not an object at all; the second has the
  // nesting in a skipped member, where the bound has to hold too.
  EXPECT_FALSE(read_json_member(std::string(8 << 20, '['), "key", 16).has_value());
  EXPECT_FALSE(read_json_member("{\"a\":" + std::string(8 << 20, '['), "key", 16).has_value());
}

}  // namespace
}  // namespace setup
