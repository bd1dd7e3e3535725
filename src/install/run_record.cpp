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
constexpr const char* KIND_NAMES[] = {"new-folder",       "backup", "new-file", "shortcut", "entry",
                                      "deleted-shortcut", "",       "staging",  "leftover"};
constexpr size_t KINDS = std::size(KIND_NAMES);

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
template <class Bytes>
bool read_hex(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]);
    int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<typename Bytes::value_type>(high * 16 + low));
  }
  return true;
}

// Paths and value names as UTF-8. No file name holds a tab or a line feed; a value name that does
// cannot be written (the step then does not run).
bool append_text(std::string& out, std::wstring_view text) {
  std::string utf8 = win::to_utf8(text);
  if (utf8.find_first_of("\t\n") != std::string::npos) return false;
  out += utf8;
  return true;
}

bool read_text(std::string_view text, std::wstring& out) {
  std::optional<std::wstring> wide = win::try_utf8_to_wide(text);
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
  while (index < KINDS && (*KIND_NAMES[index] == '\0' || KIND_NAMES[index] != kind)) {
    ++index;
  }
  if (index == KINDS) return false;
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
    std::string_view name, type, data;
    if (!fields.next(name) || !fields.next(type) || !fields.next(data) ||
        !read_text(name, value.name) || !read_decimal(type, value.type) ||
        !read_hex(data, value.data)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::wstring records_dir(std::wstring_view install_dir) {
  // The install folder is always a folder of LOCALAPPDATA.
  std::wstring dir(install_dir);
  dir.resize(dir.rfind(L'\\') + 1);
  dir += L"Vorlen Setup";
  return dir;
}

std::string record_header(bool uninstall) {
  return std::string(HEADER) + (uninstall ? "uninstall" : "install");
}

std::optional<std::string> record_line(const Undo& undo) {
  std::string line(KIND_NAMES[static_cast<size_t>(undo.kind)]);
  bool plain = true;
  line += '\t';
  plain = append_text(line, undo.path) && plain;
  line += '\t';
  plain = append_text(line, undo.other) && plain;
  line += '\t';
  if (undo.bytes) {
    append_hex(line, *undo.bytes);
  } else {
    line += '-';
  }
  line += undo.values ? "\tv" : "\t-";
  if (undo.values) {
    for (const win::StoredValue& value : *undo.values) {
      line += '\t';
      plain = append_text(line, value.name) && plain;
      line += '\t';
      line += win::to_utf8(win::decimal_text(value.type));
      line += '\t';
      append_hex(line, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                        value.data.size()));
    }
  }
  if (!plain) return std::nullopt;
  return line;
}

std::optional<ParsedRecord> parse_record(std::string_view text) {
  // A last piece without its line feed is a torn line: it is left out.
  size_t end = text.rfind('\n');
  if (end == std::string_view::npos) {
    // A header torn while it was written: the record of a run that changed nothing yet.
    if (text.size() > HEADER.size() + 9 || !HEADER.starts_with(text.substr(0, HEADER.size()))) {
      return std::nullopt;
    }
    return ParsedRecord{};
  }
  std::string_view rest = text.substr(0, end + 1);
  ParsedRecord record;
  std::string_view header = take(rest, '\n');
  if (!header.starts_with(HEADER)) return std::nullopt;
  header.remove_prefix(HEADER.size());
  record.uninstall = header == "uninstall";
  if (!record.uninstall && header != "install") return std::nullopt;
  while (!rest.empty()) {
    std::string_view line = take(rest, '\n');
    if (line == COMMITTED_LINE) {
      record.committed = true;
    } else if (line == ENDED_LINE) {
      record.ended = true;
    } else {
      Undo undo;
      if (!parse_line(line, undo)) return std::nullopt;
      record.undos.push_back(std::move(undo));
    }
  }
  return record;
}

DWORD RunRecord::open(const std::wstring& dir, std::wstring_view run_id, bool uninstall) {
  if (auto made = win::create_dir_all(dir); !made) return made.error();
  dir_ = dir;
  path_ = join_path(dir, run_id);
  path_ += RECORD_EXTENSION;
  file_.reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The header reaches the disk with the first step's line, flushed before that step: a record
  // torn or empty after a power loss held no step yet.
  DWORD error = file_ ? append_line(record_header(uninstall), Flush::with_next) : ::GetLastError();
  if (error != ERROR_SUCCESS) remove();
  return error;
}

DWORD RunRecord::append_line(const std::string& line, Flush flush) {
  if (!file_) return ERROR_INVALID_HANDLE;
  std::string text = line + "\n";
  DWORD written = 0;
  if (!::WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return ::GetLastError();
  }
  if (written != text.size()) return ERROR_WRITE_FAULT;
  // The step runs only once its undo is on the disk.
  return flush == Flush::now ? this->flush() : ERROR_SUCCESS;
}

DWORD RunRecord::append(const Undo& undo, Flush flush) {
  if (undo.kind == Undo::Kind::note_no_autostart) return ERROR_SUCCESS;
  std::optional<std::string> line = record_line(undo);
  return line ? append_line(*line, flush) : ERROR_INVALID_NAME;
}

DWORD RunRecord::flush() {
  if (!file_) return ERROR_INVALID_HANDLE;
  return ::FlushFileBuffers(file_.get()) ? ERROR_SUCCESS : ::GetLastError();
}

DWORD RunRecord::append_committed() { return append_line(std::string(COMMITTED_LINE)); }

const std::wstring& RunRecord::leave() noexcept {
  // The run has ended: a run that finds the record before the cleanup does finishes it quietly.
  // No step waits for the mark; without it (a power loss) that run only says what it finished.
  static_cast<void>(append_line(std::string(ENDED_LINE), Flush::with_next));
  file_.reset();
  return path_;
}

void RunRecord::remove() noexcept {
  if (dir_.empty()) return;
  if (file_) {
    file_.reset();
    ::DeleteFileW(path_.c_str());
  }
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
    // What cannot be done now (a file held by another program) is left to the next run.
    if (!changes.changed.empty() || !changes.not_put_back.empty() || !changes.deferred.empty()) {
      continue;
    }
    ::DeleteFileW(path.c_str());
    if (!record->ended && !record->undos.empty()) {
      win::note_line(record->committed ? RECOVERED_FINISHED : RECOVERED_PUT_BACK);
    }
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace setup
