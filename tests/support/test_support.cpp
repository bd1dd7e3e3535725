// Fixtures shared by the tests.
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/paths.h"
#include "win/process.h"
#include "win/system.h"
#include "win/text.h"

namespace setup::testing {

// Gives tests surroundings of their own and ways to inspect them: temporary folders, a redirected
// registry hive, changed environment variables and child processes, each undone by a destructor or
// by the caller's handle. The snapshot functions turn a folder tree or registry key into sorted
// text, so a test can compare the state before and after an action as two strings. Names shared
// with the system come from unique_suffix, which keeps parallel test programs apart. Set-up
// problems are mostly reported as test failures at the place where they occur.
bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// The process id separates programs running at once, the tick count separates a later process that
// reuses the id, and the counter separates calls within one tick: 4120-98765-0 is followed by
// 4120-98765-1.
std::wstring unique_suffix() {
  static std::atomic<unsigned> counter{0};
  return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()) +
         L"-" + std::to_wstring(counter++);
}

}  // namespace

TempDir::TempDir() : path_(join_path(win::temp_dir(), L"vorlen-test-" + unique_suffix())) {
  make_dirs(path_);
}

TempDir::~TempDir() { remove_tree(path_); }

std::wstring TempDir::operator/(std::wstring_view piece) const { return join_path(path_, piece); }

RegistrySandbox::RegistrySandbox() : key_path_(L"Software\\VorlenSetupTests\\" + unique_suffix()) {
  // The key is created in the real hive, before the redirect, and its open handle is what the
  // redirect then points to.
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, 0,
                                     KEY_READ | KEY_WRITE, nullptr, key_.put(), nullptr);
  if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot create the sandbox key: " << status;
  status = ::RegOverridePredefKey(HKEY_CURRENT_USER, key_.get());
  if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot redirect HKCU: " << status;
}

// The redirect has to end first: key_path_ is relative to the real HKEY_CURRENT_USER and would
// otherwise be looked up inside the sandbox. The parent key VorlenSetupTests is left in place,
// since other test programs may have sandboxes below it.
RegistrySandbox::~RegistrySandbox() {
  ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  key_.reset();
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key_path_.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key_path_.c_str());
}

namespace {

// Lines hold paths relative to the root, so trees at different places can be compared. `relative`
// is empty for the root itself and grows by one name with each level.
void list_tree(const std::wstring& root, const std::wstring& relative,
               std::vector<std::string>& lines) {
  WIN32_FIND_DATAW found;
  win::unique_hfind find(
      ::FindFirstFileW(join_path(join_path(root, relative), L"*").c_str(), &found));
  if (!find.valid()) return;
  do {
    std::wstring name = found.cFileName;
    // Following these two entries would recurse without end.
    if (name == L"." || name == L"..") continue;
    std::wstring path = relative.empty() ? name : join_path(relative, name);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 5 give 4294967301.
    uint64_t size = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    uint64_t written = (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                       found.ftLastWriteTime.dwLowDateTime;
    bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    lines.push_back(win::to_utf8(path) + (folder ? "\\" : " " + std::to_string(size)) + " @" +
                    std::to_string(written));
    // A link to a folder is listed but not entered, so a link to a parent cannot loop and files
    // outside the root stay out.
    if (folder && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      list_tree(root, path, lines);
    }
  } while (::FindNextFileW(find.get(), &found));
}

void list_registry(HKEY key, const std::wstring& path, std::vector<std::string>& lines) {
  // The key gets a line of its own, so that a key without values or subkeys still shows in the
  // snapshot.
  lines.push_back("[" + win::to_utf8(path) + "]");
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD name_length = static_cast<DWORD>(std::size(name));
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no data buffer and only learns the type and the data size. The loop
    // ends at the first index that gives an error, which includes the normal end of the list.
    if (::RegEnumValueW(key, index, name, &name_length, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    std::string data(size, '\0');
    // The first call replaced the capacity with the length of the name, so it is set back before
    // the name is read again.
    name_length = static_cast<DWORD>(std::size(name));
    ::RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                    reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
    lines.push_back("[" + win::to_utf8(path) + "] " + win::to_utf8(name) + " type " +
                    std::to_string(type) + " = " + data);
  }
  for (DWORD index = 0;; ++index) {
    // A key name has at most 255 characters, which leaves room for the terminating null.
    wchar_t name[256];
    DWORD name_length = static_cast<DWORD>(std::size(name));
    if (::RegEnumKeyExW(key, index, name, &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    win::unique_hkey child;
    if (::RegOpenKeyExW(key, name, 0, KEY_READ, child.put()) == ERROR_SUCCESS) {
      // At the hive's root the path is empty, so the child's name stands alone: "Software" first,
      // then "Software\Vorlen" one level down.
      list_registry(child.get(), path.empty() ? name : join_path(path, name), lines);
    }
  }
}

// Sorting removes the enumeration order, which is not the same on every system, from the
// comparison.
std::string sorted_lines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

// The root itself has no line, so a missing root and an empty one both give an empty string.
std::string tree_snapshot(const std::wstring& root) {
  std::vector<std::string> lines;
  list_tree(root, L"", lines);
  return sorted_lines(std::move(lines));
}

// A key that cannot be opened gives an empty string, while an existing empty key gives its one
// "[path]" line.
std::string registry_snapshot(const std::wstring& path) {
  std::vector<std::string> lines;
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
    list_registry(key.get(), path, lines);
  }
  return sorted_lines(std::move(lines));
}

std::vector<std::wstring> registry_value_names(std::wstring_view path) {
  std::vector<std::wstring> names;
  win::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(path).c_str(), 0, KEY_READ, key.put()) !=
      ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];  // the longest value name has 16,383 characters
    DWORD length = static_cast<DWORD>(std::size(name));
    if (::RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    // On success `length` counts the characters without the terminating null.
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::wstring> sorted_registry_value_names(std::wstring_view path) {
  std::vector<std::wstring> names = registry_value_names(path);
  std::sort(names.begin(), names.end());
  return names;
}

bool registry_key_exists(std::wstring_view path) {
  win::unique_hkey key;
  return ::RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(path).c_str(), 0, KEY_READ, key.put()) ==
         ERROR_SUCCESS;
}

// Works from the leaves up, because RemoveDirectoryW takes only an empty folder. Failures are not
// reported, and a path that does not exist is accepted.
void remove_tree(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileW refuses a read-only file, so the attribute is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileW(path.c_str());
    return;
  }
  // For a link to a folder this block is skipped and only the link is removed; its target keeps
  // its contents. The search handle belongs to this block, so it is gone before the folder is
  // removed.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW entry;
    win::unique_hfind find(::FindFirstFileW(join_path(path, L"*").c_str(), &entry));
    if (find) {
      do {
        std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") remove_tree(join_path(path, name));
      } while (::FindNextFileW(find.get(), &entry));
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

// Replaces an existing file, and shares it with nobody while writing. The folder must already
// exist.
void write_file(const std::wstring& path, std::string_view bytes) {
  win::unique_handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid()) << "cannot create a test file, error " << ::GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(
      ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
}

std::optional<std::string> read_file(const std::wstring& path) {
  // Sharing read, write and delete lets a file be read while another process has it open for any
  // of these.
  win::unique_handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  // A successful read of zero bytes marks the end. An empty file thus gives an empty string,
  // distinct from the nothing returned when the file cannot be opened.
  while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

bool path_exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Climbs to the nearest existing ancestor and creates folders on the way back: with C:\t present,
// C:\t\a\b makes a and then b.
void make_dirs(const std::wstring& path) {
  if (path_exists(path)) return;
  if (std::optional<std::wstring> parent = parent_path(path)) make_dirs(*parent);
  ::CreateDirectoryW(path.c_str(), nullptr);
}

std::wstring test_program_dir() { return parent_path(*win::try_module_path()).value(); }

std::wstring build_dir() { return parent_path(test_program_dir()).value(); }

std::wstring helper_path(std::wstring_view name) {
  return join_path(test_program_dir(), std::wstring(name) + L".exe");
}

std::wstring built_setup_path() { return join_path(build_dir(), L"vorlen-setup.exe"); }

// Turns the host path in the text file into its form on Wine's Z: drive: /out/p.exe becomes
// Z:\out\p.exe.
std::wstring embedded_program_path() {
  std::string host =
      read_file(join_path(build_dir(), L"payload\\program-path.txt")).value_or(std::string());
  std::wstring path = L"Z:" + win::to_wide(host);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

namespace {

// Starts a test program with the caller's folder and, unless given, its environment.
std::optional<win::unique_process_information> start_test_process(
    const std::wstring& program, const std::wstring& arguments,
    std::optional<std::wstring> environment = std::nullopt) {
  // The quotes keep a program path with spaces together as the first argument.
  std::wstring command_line = L"\"" + program + L"\"";
  if (!arguments.empty()) command_line += L" " + arguments;
  auto started = win::start_process(
      {.program = program, .command_line = command_line, .environment = std::move(environment)});
  if (!started) {
    ADD_FAILURE() << "cannot start a test process, error " << started.error();
    return std::nullopt;
  }
  return std::move(*started);
}

}  // namespace

// Gives an empty handle when the start failed; the test failure has then already been recorded.
win::unique_handle start_process(const std::wstring& program, const std::wstring& arguments) {
  std::optional<win::unique_process_information> started = start_test_process(program, arguments);
  if (!started) return {};
  return std::move(started->process);
}

ProcessResult run_and_wait(const std::wstring& program, const std::wstring& arguments,
                           DWORD timeout_ms, const std::vector<std::wstring>* environment) {
  std::optional<std::wstring> block;
  if (environment != nullptr) {
    block.emplace();
    // Each entry ends with a null and one more null ends the block: A=1 and B=2 become
    // A=1\0B=2\0\0. The null is appended as a character, since an empty string literal would add
    // nothing.
    for (const std::wstring& entry : *environment) *block += entry + L'\0';
    *block += L'\0';
  }
  std::optional<win::unique_process_information> started =
      start_test_process(program, arguments, std::move(block));
  if (!started) return {};
  ProcessResult result;
  // Callers must look at `finished` before the exit code: after a timeout the code is only
  // STILL_ACTIVE, and after a failed start it is the default 0.
  result.finished = ::WaitForSingleObject(started->process.get(), timeout_ms) == WAIT_OBJECT_0;
  DWORD code = 0;
  ::GetExitCodeProcess(started->process.get(), &code);
  result.exit_code = code;
  return result;
}

FileHolder::FileHolder(const std::wstring& path, long milliseconds) {
  std::wstring event_name = L"Local\\vorlen-test-hold-" + unique_suffix();
  // The event exists before the helper starts, so the helper can find it by name. It is a
  // manual-reset event and starts unsignalled.
  win::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  process_ =
      start_process(helper_path(L"hold_file"),
                    L"\"" + path + L"\" " + std::to_wstring(milliseconds) + L" " + event_name);
  if (!process_) return;
  // Waiting on the process too ends the wait at once if the helper dies early. The event must stay
  // first, because WAIT_OBJECT_0 stands for index 0 and the lowest signalled index is the one
  // reported.
  HANDLE waits[] = {ready.get(), process_.get()};
  if (::WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the file holder did not open the file";
    release();
  }
}

FileHolder::~FileHolder() { release(); }

// May be called more than once, as the destructor calls it again. Termination is asynchronous, so
// the file counts as released only after the wait.
void FileHolder::release() {
  if (!process_) return;
  ::TerminateProcess(process_.get(), 0);
  ::WaitForSingleObject(process_.get(), 30000);
  process_.reset();
}

// The old value is read in the initialiser list, before the body overwrites it. A null value
// pointer removes the variable.
ScopedEnvironment::ScopedEnvironment(std::wstring name, std::optional<std::wstring> value)
    : name_(std::move(name)), old_(win::try_environment_variable(name_)) {
  ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

// A variable that was unset before is removed again. Nested scopes for one name unwind correctly
// because they end in reverse order.
ScopedEnvironment::~ScopedEnvironment() {
  ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr);
}

}  // namespace setup::testing
