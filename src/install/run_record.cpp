// The run's record: its text form, the file written ahead of each step, and the recovery of the
// runs whose records are left.
#include "install/run_record.h"

#include <windows.h>

#include <array>

#include "core/paths.h"
#include "win/files.h"
#include "win/log_file.h"
#include "win/text.h"

namespace setup {
namespace {

constexpr std::string_view HEADER = "vorlen-setup-run\t1\t";
constexpr std::wstring_view RECORD_EXTENSION = L".run";
// Shortcuts of a megabyte each and the entry's values: far below this.
constexpr uint64_t LARGEST_RECORD = 16 * 1024 * 1024;

// The record's names of the kinds, in the order of Undo::Kind (the autostart note is not written).
constexpr std::array<std::string_view, 9> KIND_NAMES = {"new-folder", "backup",  "new-file",
                                                        "shortcut",   "entry",   "deleted-shortcut",
                                                        "",           "staging", "leftover"};

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    out += HEX_DIGITS[c >> 4];
    out += HEX_DIGITS[c & 15];
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends the bytes that the hexadecimal text `text` stands for; false for a malformed text.
bool read_hex(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

void append_text(std::string& out, std::wstring_view text) {
  for (char c : win::to_utf8(text)) {
    if (c == '%' || static_cast<unsigned char>(c) < 0x20) {
      out += '%';
      append_hex(out, std::string_view(&c, 1));
    } else {
      out += c;
    }
  }
}

bool read_text(std::string_view text, std::wstring& out) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      utf8 += text[i];
    } else if (i + 2 >= text.size() || !read_hex(text.substr(i + 1, 2), utf8)) {
      return false;
    } else {
      i += 2;
    }
  }
  std::optional<std::wstring> wide = win::try_utf8_to_wide(utf8);
  if (!wide) return false;
  out = std::move(*wide);
  return true;
}

// Takes the text up to the next `separator` (or the end) off the front of `rest`.
std::string_view take(std::string_view& rest, char separator) {
  size_t end = rest.find(separator);
  std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

// The tab-separated fields of one line, one after the other; false once there are no more.
struct Fields {
  std::string_view rest;
  bool ended = false;
  bool next(std::string_view& field) {
    if (ended) return false;
    ended = rest.find('\t') == std::string_view::npos;
    field = take(rest, '\t');
    return true;
  }
};

bool read_decimal(std::string_view text, DWORD& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<DWORD>(c - '0');
  }
  return true;
}

bool parse_line(std::string_view line, Undo& undo) {
  Fields fields{line};
  std::string_view kind, path, other, bytes, values;
  if (!fields.next(kind) || !fields.next(path) || !fields.next(other) || !fields.next(bytes) ||
      !fields.next(values)) {
    return false;
  }
  size_t index = 0;
  while (index < KIND_NAMES.size() && (KIND_NAMES[index].empty() || KIND_NAMES[index] != kind)) {
    ++index;
  }
  if (index == KIND_NAMES.size()) return false;
  undo.kind = static_cast<Undo::Kind>(index);
  if (!read_text(path, undo.path) || !read_text(other, undo.other)) return false;
  if (bytes != "-") {
    undo.bytes.emplace();
    if (!read_hex(bytes, *undo.bytes)) return false;
  }
  if (values == "-") return fields.ended;
  if (values != "v") return false;
  undo.values.emplace();
  while (!fields.ended) {
    win::StoredValue& value = undo.values->emplace_back();
    std::string_view name, type, data_text;
    std::string data;
    if (!fields.next(name) || !fields.next(type) || !fields.next(data_text) ||
        !read_text(name, value.name) || !read_decimal(type, value.type) ||
        !read_hex(data_text, data)) {
      return false;
    }
    value.data.assign(data.begin(), data.end());
  }
  return true;
}

}  // namespace

std::wstring records_dir(std::wstring_view install_dir) {
  // The install folder is always a folder of LOCALAPPDATA.
  std::wstring dir(install_dir.substr(0, install_dir.find_last_of(L'\\') + 1));
  return dir += L"Vorlen Setup";
}

std::string record_header(bool uninstall) {
  return std::string(HEADER) + (uninstall ? "uninstall" : "install");
}

std::string record_line(const Undo& undo) {
  std::string line(KIND_NAMES[static_cast<size_t>(undo.kind)]);
  line += '\t';
  append_text(line, undo.path);
  line += '\t';
  append_text(line, undo.other);
  line += '\t';
  if (undo.bytes) {
    append_hex(line, *undo.bytes);
  } else {
    line += '-';
  }
  line += undo.values ? "\tv" : "\t-";
  for (const win::StoredValue& value : undo.values.value_or(std::vector<win::StoredValue>())) {
    line += '\t';
    append_text(line, value.name);
    line += '\t';
    line += win::to_utf8(win::decimal_text(value.type));
    line += '\t';
    append_hex(line, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                      value.data.size()));
  }
  return line;
}

std::optional<ParsedRecord> parse_record(std::string_view text) {
  // A last piece without its line feed is a torn line: it is left out.
  size_t end = text.rfind('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(0, end + 1);
  ParsedRecord record;
  std::string_view header = take(rest, '\n');
  if (header == record_header(true)) {
    record.uninstall = true;
  } else if (header != record_header(false)) {
    return std::nullopt;
  }
  while (!rest.empty()) {
    std::string_view line = take(rest, '\n');
    if (line == COMMITTED_LINE) {
      record.committed = true;
    } else if (!parse_line(line, record.undos.emplace_back())) {
      return std::nullopt;
    }
  }
  return record;
}

RunRecord::RunRecord(std::wstring dir, std::wstring path, win::unique_handle file)
    : dir_(std::move(dir)), path_(std::move(path)), file_(std::move(file)) {}

RunRecord::~RunRecord() = default;

std::expected<std::unique_ptr<RunRecord>, DWORD> RunRecord::create(const std::wstring& dir,
                                                                   std::wstring_view run_id,
                                                                   bool uninstall) {
  if (auto made = win::create_dir_all(dir); !made) return std::unexpected(made.error());
  std::wstring path = join_path(dir, run_id);
  path += RECORD_EXTENSION;
  win::unique_handle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD error = ::GetLastError();
    ::RemoveDirectoryW(dir.c_str());
    return std::unexpected(error);
  }
  std::unique_ptr<RunRecord> record(new RunRecord(dir, std::move(path), std::move(file)));
  if (DWORD error = record->append_text(record_header(uninstall))) {
    record->remove();
    return std::unexpected(error);
  }
  return record;
}

DWORD RunRecord::append_text(const std::string& line) {
  if (!file_) return ERROR_INVALID_HANDLE;
  std::string text = line + "\n";
  DWORD written = 0;
  if (!::WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return ::GetLastError();
  }
  if (written != text.size()) return ERROR_WRITE_FAULT;
  // The step runs only once its undo is on the disk.
  return ::FlushFileBuffers(file_.get()) ? ERROR_SUCCESS : ::GetLastError();
}

DWORD RunRecord::append(const Undo& undo) {
  if (undo.kind == Undo::Kind::note_no_autostart) return ERROR_SUCCESS;
  return append_text(record_line(undo));
}

DWORD RunRecord::append_committed() { return append_text(std::string(COMMITTED_LINE)); }

void RunRecord::remove() noexcept {
  file_.reset();
  ::DeleteFileW(path_.c_str());
  ::RemoveDirectoryW(dir_.c_str());
}

void recover_earlier_runs(std::wstring_view install_dir) {
  const std::wstring dir = records_dir(install_dir);
  auto entries = win::list_entries(dir);
  if (!entries) return;
  for (const win::FolderEntry& entry : *entries) {
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring path = join_path(dir, entry.name);
    std::optional<std::string> text = win::try_read_file(path, LARGEST_RECORD);
    std::optional<ParsedRecord> record = text ? parse_record(*text) : std::nullopt;
    if (!record) continue;
    RunChanges changes;
    for (auto undo = record->undos.rbegin(); undo != record->undos.rend(); ++undo) {
      if (record->committed) {
        finish_step(*undo, record->uninstall, changes.deferred);
      } else {
        undo_step(*undo, changes);
      }
    }
    if (!changes.changed.empty() || !changes.not_put_back.empty() || !changes.deferred.empty()) {
      // Kept: the next run tries again what could not be done now.
      win::note_line(RECOVERY_INCOMPLETE);
      continue;
    }
    ::DeleteFileW(path.c_str());
    win::note_line(record->committed ? RECOVERED_FINISHED : RECOVERED_PUT_BACK);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace setup
