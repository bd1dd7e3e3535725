// CreateProcessW with an explicit list of inherited handles, and the quoting of its program.
#include "win/process.h"

#include <memory>

namespace setup::win {
namespace {

// A PROC_THREAD_ATTRIBUTE_LIST that names the handles a child may inherit.
class InheritedHandles {
 public:
  // Asks the system twice: the first call has no buffer and only yields the size needed for one
  // attribute, the second sets up the list in storage of that size. A failure is kept in error_,
  // so the caller must look at error() before it uses get().
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = ::GetLastError();
      return;
    }
    // Set only once the list is initialized, because the destructor deletes whatever list_ names.
    // If the update below fails, the list still has to be deleted, and is.
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
  }
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD error() const { return error_; }

 private:
  // The attribute list holds a pointer to this array, not a copy of it, so the object must live
  // until CreateProcessW has returned.
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// The distinct non-null handles among the three standard ones.
std::vector<HANDLE> distinct_handles(std::initializer_list<HANDLE> handles) {
  std::vector<HANDLE> distinct;
  for (HANDLE handle : handles) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    bool seen = false;
    // A handle may stand in the attribute list only once. run_for_output can pass one pipe end P
    // as both output and error, so {null, P, P} becomes {P}.
    for (HANDLE known : distinct) seen = seen || known == handle;
    if (!seen) distinct.push_back(handle);
  }
  return distinct;
}

}  // namespace

std::wstring quoted_program(std::wstring_view path) {
  std::wstring quoted;
  quoted.reserve(path.size() + 2);
  quoted += L'"';
  for (wchar_t c : path) {
    // Backslashes and spaces are copied as they are: C:\a b\c.exe gains just the two outer quotes,
    // which the reserve above counts.
    if (c != L'"') quoted += c;
  }
  quoted += L'"';
  return quoted;
}

std::expected<unique_process_information, DWORD> start_process(const ProcessStart& start) {
  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT
  // below. Without standard handles, lpAttributeList stays null.
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = start.flags | EXTENDED_STARTUPINFO_PRESENT;
  if (start.environment) flags |= CREATE_UNICODE_ENVIRONMENT;

  std::vector<HANDLE> inherited =
      distinct_handles({start.std_input, start.std_output, start.std_error});
  std::optional<InheritedHandles> handle_list;
  if (!inherited.empty()) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = start.std_input;
    startup.StartupInfo.hStdOutput = start.std_output;
    startup.StartupInfo.hStdError = start.std_error;
    // The attribute list only narrows what is inherited: a handle named in it must be inheritable
    // itself, or the process cannot be started.
    for (HANDLE handle : inherited) {
      if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return std::unexpected(::GetLastError());
      }
    }
    handle_list.emplace(std::move(inherited));
    if (handle_list->error() != ERROR_SUCCESS) return std::unexpected(handle_list->error());
    startup.lpAttributeList = handle_list->get();
  }

  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring command_line = start.command_line;
  std::wstring environment = start.environment.value_or(std::wstring());
  PROCESS_INFORMATION info{};
  // A handle list requires inheritance to be switched on, so that argument follows handle_list.
  // The program is passed by its own path, so the system does not have to find it by parsing the
  // command line.
  if (!::CreateProcessW(
          start.program.c_str(), command_line.data(), nullptr, nullptr, handle_list.has_value(),
          flags, start.environment ? environment.data() : nullptr,
          start.working_dir ? start.working_dir->c_str() : nullptr, &startup.StartupInfo, &info)) {
    return std::unexpected(::GetLastError());
  }
  unique_process_information started;
  started.process.reset(info.hProcess);
  started.thread.reset(info.hThread);
  started.process_id = info.dwProcessId;
  return started;
}

std::expected<std::string, DWORD> run_for_output(ProcessStart start) {
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  // With null attributes neither end is inheritable; start_process then marks just the write end,
  // as it is the one named in `start`.
  if (!::CreatePipe(&read_raw, &write_raw, nullptr, 0)) return std::unexpected(::GetLastError());
  unique_handle output_read(read_raw);
  unique_handle output_write(write_raw);
  start.std_output = output_write.get();
  if (start.std_error == nullptr) start.std_error = output_write.get();
  auto started = start_process(start);
  // The reads see the end only once every write end is closed: ours goes before the first.
  output_write.reset();
  if (!started) return std::unexpected(started.error());
  std::string output;
  char buffer[4096];
  DWORD read = 0;
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both sides. ReadFile fails once the last write end is closed, which
  // ends the loop.
  while (::ReadFile(output_read.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    output.append(buffer, read);
  }
  ::WaitForSingleObject(started->process.get(), INFINITE);
  return output;
}

}  // namespace setup::win
