// Vorlen's settings file and clip names: the pure rules (reading "outputDir", the name tests).
#include "uninstall/user_data.h"

#include "win/text.h"

namespace setup {
namespace {

constexpr std::wstring_view CLIP_PREFIX = L"vorlen_";
constexpr std::wstring_view CLIP_SUFFIX = L".mp4";
constexpr std::wstring_view CLIP_TEMP_PREFIX = L".vorlen-tmp-";

// The longest path Windows can name, in UTF-16 units: a longer "outputDir" names no folder.
constexpr size_t MAX_FOLDER_UNITS = 32767;

// Far deeper than any settings Vorlen writes; a deeper document is refused like a malformed one.
constexpr int MAX_SETTINGS_DEPTH = 256;

// Reads one JSON document (RFC 8259, after an optional UTF-8 byte order mark) in a single pass
// and keeps nothing but the top-level "outputDir" member: time is linear in the text and memory
// is that member's size, whatever else the file holds. Recursion stops at MAX_SETTINGS_DEPTH.
class SettingsScanner {
 public:
  explicit SettingsScanner(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  // The last top-level "outputDir" when it is a string; nothing when the document is
  // malformed or too deep, its top level is not an object, or that member is not a string.
  std::optional<std::wstring> output_dir() && {
    skip_space();
    if (peek() != '{') return std::nullopt;
    if (!value(0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return std::move(output_dir_);
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (at_ < text_.size() &&
           (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++at_;
    }
  }
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool take_digits() {
    size_t start = at_;
    while (peek() >= '0' && peek() <= '9' && at_ < text_.size()) ++at_;
    return at_ > start;
  }

  bool value(int depth) {
    switch (peek()) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string(nullptr);
      case 't': return take_word("true");
      case 'f': return take_word("false");
      case 'n': return take_word("null");
      default: return number();
    }
  }

  bool object(int depth) {
    if (depth > MAX_SETTINGS_DEPTH) return false;
    ++at_;
    skip_space();
    if (take('}')) return true;
    do {
      skip_space();
      std::wstring key;
      if (!string(depth == 1 ? &key : nullptr, OUTPUT_DIR_KEY.size())) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (depth == 1 && win::to_utf8(key) == OUTPUT_DIR_KEY) {
        // The last of repeated members counts, as in a parser that builds the whole object.
        std::wstring text;
        output_dir_.reset();
        if (peek() == '"') {
          if (!string(&text, MAX_FOLDER_UNITS)) return false;
          if (text.size() <= MAX_FOLDER_UNITS) output_dir_ = std::move(text);
        } else if (!value(depth)) {
          return false;
        }
      } else if (!value(depth)) {
        return false;
      }
      skip_space();
    } while (take(','));
    return take('}');
  }

  bool array(int depth) {
    if (depth > MAX_SETTINGS_DEPTH) return false;
    ++at_;
    skip_space();
    if (take(']')) return true;
    do {
      skip_space();
      if (!value(depth)) return false;
      skip_space();
    } while (take(','));
    return take(']');
  }

  bool number() {
    take('-');
    if (!take('0') && !(peek() >= '1' && peek() <= '9' && take_digits())) return false;
    if (take('.') && !take_digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!take_digits()) return false;
    }
    return true;
  }

  // Four hex digits of a \u escape.
  std::optional<char32_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    char32_t c = 0;
    for (int k = 0; k < 4; ++k) {
      char h = text_[at_++];
      int digit = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
      if (digit < 0) return std::nullopt;
      c = (c << 4) | static_cast<char32_t>(digit);
    }
    return c;
  }

  // One escape after its backslash, as UTF-16; surrogates only as a complete pair.
  std::optional<std::wstring> escape() {
    if (at_ >= text_.size()) return std::nullopt;
    switch (text_[at_++]) {
      case '"': return L"\"";
      case '\\': return L"\\";
      case '/': return L"/";
      case 'b': return L"\b";
      case 'f': return L"\f";
      case 'n': return L"\n";
      case 'r': return L"\r";
      case 't': return L"\t";
      case 'u': break;
      default: return std::nullopt;
    }
    std::optional<char32_t> c = hex4();
    if (!c || (*c >= 0xDC00 && *c <= 0xDFFF)) return std::nullopt;
    std::wstring units(1, static_cast<wchar_t>(*c));
    if (*c < 0xD800 || *c > 0xDBFF) return units;
    if (!take_word("\\u")) return std::nullopt;
    std::optional<char32_t> low = hex4();
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    units += static_cast<wchar_t>(*low);
    return units;
  }

  // The length of the well-formed UTF-8 sequence (RFC 3629) at `at_`, else 0.
  size_t utf8_length() const {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text_[k]); };
    uint8_t lead = byte(at_);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at_ + length > text_.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(at_ + k) & 0xC0) != 0x80) return 0;
    }
    uint8_t second = length > 1 ? byte(at_ + 1) : 0x80;
    // Overlong forms, UTF-16 surrogates and code points above U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
      return 0;
    }
    return length;
  }

  // A string value. Its decoded text goes to `out` when one is given, but only up to one unit
  // past `limit`, so that a huge string costs no memory.
  bool string(std::wstring* out, size_t limit = 0) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        ++at_;
        std::optional<std::wstring> units = escape();
        if (!units) return false;
        keep(out, limit, *units);
        continue;
      }
      if (static_cast<uint8_t>(c) < 0x20) return false;
      size_t length = utf8_length();
      if (length == 0) return false;
      if (out != nullptr) keep(out, limit, win::to_wide(text_.substr(at_, length)));
      at_ += length;
    }
    return false;
  }

  static void keep(std::wstring*& out, size_t limit, std::wstring_view units) {
    if (out == nullptr) return;
    *out += units;
    if (out->size() > limit) out = nullptr;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::optional<std::wstring> output_dir_;
};

}  // namespace

std::optional<std::wstring> clips_dir_from_settings(std::string_view bytes) {
  std::optional<std::wstring> folder = SettingsScanner(bytes).output_dir();
  // A path cannot hold NUL: handed to Windows it would silently name a shorter path.
  if (!folder || folder->empty() || folder->find(L'\0') != std::wstring::npos) return std::nullopt;
  return folder;
}

bool is_clip_file_name(std::wstring_view lowered_name) {
  return lowered_name.size() >= CLIP_PREFIX.size() + CLIP_SUFFIX.size() &&
         lowered_name.starts_with(CLIP_PREFIX) && lowered_name.ends_with(CLIP_SUFFIX);
}

bool is_clip_temp_file_name(std::wstring_view lowered_name) {
  return lowered_name.starts_with(CLIP_TEMP_PREFIX);
}

}  // namespace setup
