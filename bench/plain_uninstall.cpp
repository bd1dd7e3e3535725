// For bench/ends.py: the reference of the quiet uninstall, a program that does the same deletes
// the same way and nothing more, as plainly as it can. Started from the folder it deletes (as
// uninstall.exe is), it copies itself to the temporary folder, starts the copy with the same
// arguments and --relocated, waits for it and ends with its exit code. The copy deletes each key
// given after --key under HKEY_CURRENT_USER, moves each file given after --move-out (the waiting
// program's own, which cannot be deleted while it runs) to the temporary folder, deletes each
// other file and then each (by then empty) folder it is given, writes "100% Done" to standard
// error as the setup's last line, starts the delayed deletion of the moved file and of its own
// copy (neither can go while the two processes run) as the setup starts its cleanup: a hidden
// command interpreter with null standard handles, in the system folder, that waits and deletes
// them, and ends.
// Usage: plain_uninstall [--key <subkey>] [--move-out <file>] ... <file or folder> ...
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::wstring temp_path(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name + std::to_wstring(::GetCurrentProcessId()) + L".exe";
}

int hand_over() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring copy = temp_path(L"plain-uninstall-");
  if (!::CopyFileW(self, copy.c_str(), FALSE)) return 1;
  std::wstring command_line = L"\"" + copy + L"\" --relocated";
  for (int i = 1; i < __argc; ++i) command_line += L" \"" + std::wstring(__wargv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(copy.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &started)) {
    return 1;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  return static_cast<int>(code);
}

// As the setup's cleanup after the setup: cmd.exe waits a few seconds, then deletes the files.
void schedule_deletion(const std::wstring& moved) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t system[MAX_PATH];
  ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring interpreter = std::wstring(system) + L"\\cmd.exe";
  std::wstring command_line = L"\"cmd\" /D /V:OFF /C \"ping -n 4 127.0.0.1 >nul";
  for (const std::wstring& file : {moved, std::wstring(self)}) {
    if (!file.empty()) command_line += L" & del /f /q \"" + file + L"\" 2>nul";
  }
  command_line += L"\"";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);
  HANDLE output = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION started{};
  if (::CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, system, &startup, &started)) {
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  }
  ::CloseHandle(input);
  ::CloseHandle(output);
}

int delete_all() {
  int failed = 0;
  std::wstring moved;
  for (int i = 2; i < __argc; ++i) {
    const wchar_t* argument = __wargv[i];
    if (std::wcscmp(argument, L"--key") == 0 && i + 1 < __argc) {
      LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, __wargv[++i]);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) ++failed;
    } else if (std::wcscmp(argument, L"--move-out") == 0 && i + 1 < __argc) {
      moved = temp_path(L"plain-uninstall-moved-");
      if (!::MoveFileExW(__wargv[++i], moved.c_str(), 0)) ++failed;
    } else if (DWORD attributes = ::GetFileAttributesW(argument);
               attributes != INVALID_FILE_ATTRIBUTES) {
      BOOL done = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(argument)
                                                          : ::DeleteFileW(argument);
      if (!done) ++failed;
    }
  }
  const char line[] = "100% Done\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
  schedule_deletion(moved);
  return failed == 0 ? 0 : 1;
}

}  // namespace

// A GUI program, as the setup is.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (__argc > 1 && std::wcscmp(__wargv[1], L"--relocated") == 0) return delete_all();
  return hand_over();
}
