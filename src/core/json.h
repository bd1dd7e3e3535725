// The program's JSON: a value type, a bounded parser and a compact writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup {

// Nesting deeper than this is refused by parse_json: no caller sends more than a few levels.
inline constexpr int MAX_JSON_DEPTH = 256;

// A JSON value. Objects keep their members in the order they were first set.
class JsonValue {
 public:
  enum class Type { null, boolean, integer, unsigned_integer, floating, string, array, object };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : type_(Type::boolean) { scalar_.boolean = value; }
  JsonValue(int value) : JsonValue(static_cast<int64_t>(value)) {}
  JsonValue(int64_t value) : type_(Type::integer) { scalar_.integer = value; }
  JsonValue(uint64_t value) : type_(Type::unsigned_integer) { scalar_.unsigned_integer = value; }
  JsonValue(double value) : type_(Type::floating) { scalar_.floating = value; }
  JsonValue(std::string value) : type_(Type::string), string_(std::move(value)) {}
  JsonValue(std::string_view value) : JsonValue(std::string(value)) {}
  JsonValue(const char* value) : JsonValue(std::string(value)) {}

  static JsonValue object();
  static JsonValue array();
  // An object of these members; a key given twice keeps its first place and its later value.
  static JsonValue object_of(std::vector<Member> members);

  Type type() const { return type_; }
  bool is_null() const { return type() == Type::null; }
  bool is_boolean() const { return type() == Type::boolean; }
  bool is_number() const {
    return type() == Type::integer || type() == Type::unsigned_integer || type() == Type::floating;
  }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  // The value as the type asks; false, 0 or "" for a value of another type.
  bool as_bool() const;
  double as_double() const;
  const std::string& as_string() const;

  // An object's members in order, an array's items (empty for other types).
  const std::vector<Member>& members() const;
  const std::vector<JsonValue>& items() const;

  // The member named `key` of an object, or nullptr (also for values that are not objects).
  const JsonValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member named `key`, appended as null when missing; a value that is not an object
  // becomes an empty object first.
  JsonValue& operator[](std::string_view key);
  // Appends to an array; a value that is not an array becomes an empty array first.
  void push_back(JsonValue item);

  // Compact text: members in order, doubles in their shortest exact form (".0" on whole values,
  // null when not finite), strings as json_quote writes them.
  std::string dump() const;
  void dump_to(std::string& out) const;

  // Equal when of the same type and value (so a signed, an unsigned and a floating 7 differ).
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  // One type's value is kept; the other members stay empty. A plain record instead of a variant
  // spares the program a visitor for every copy, move, destruction and comparison.
  Type type_ = Type::null;
  union {
    bool boolean;
    int64_t integer;
    uint64_t unsigned_integer;
    double floating;
  } scalar_{};
  std::string string_;
  std::vector<JsonValue> items_;
  std::vector<Member> members_;
};

// One object written member by member, in order, as JsonValue::dump writes the same object: for
// the records the program sends, without building their values first. Keys must differ.
class JsonObjectText {
 public:
  JsonObjectText& text(std::string_view key, std::string_view value);
  JsonObjectText& flag(std::string_view key, bool value);
  JsonObjectText& number(std::string_view key, int64_t value);
  JsonObjectText& number(std::string_view key, uint64_t value);
  JsonObjectText& number(std::string_view key, double value);
  JsonObjectText& null(std::string_view key);
  // A value already written as JSON text (an object written before, say).
  JsonObjectText& json(std::string_view key, std::string_view json_text);
  // The object's text, braces included.
  std::string finish() &&;

 private:
  std::string& key(std::string_view key);
  std::string out_ = "{";
};

// `text` as a JSON string, quotes included: '"', '\\' and the control characters escaped
// (\b \t \n \f \r, others as \u00xx), all else as it is; each invalid UTF-8 sequence becomes
// U+FFFD (a lead byte with the continuation bytes that fit it so far counts as one).
std::string json_quote(std::string_view text);

// The shortest text that reads back as `value` (the form dump writes).
std::string json_number(double value);

// One JSON document (RFC 8259; a UTF-8 byte order mark before it is skipped) or nothing when the
// text is not exactly one valid document: trailing text, invalid UTF-8, lone surrogate escapes,
// numbers out of a double's range and nesting deeper than MAX_JSON_DEPTH are refused. A key
// written twice keeps its first place and its later value. Time and memory are linear.
std::optional<JsonValue> parse_json(std::string_view text);

// What read_json_member keeps of a document.
struct JsonMemberRead {
  // The last top-level member of the name, when it is null, a boolean, a number or a string of
  // at most the byte limit; nothing when there is none or it is an array, an object or a
  // longer string.
  std::optional<JsonValue> member;
};

// Reads one document by the rules of parse_json, its top level an object, in a single pass that
// keeps nothing but the top-level member `key`: time is linear in the text and memory at most
// `max_string_bytes`, whatever else the text holds. Nothing when parse_json would refuse the text
// or its top level is not an object.
std::optional<JsonMemberRead> read_json_member(std::string_view text, std::string_view key,
                                               size_t max_string_bytes);

}  // namespace setup
