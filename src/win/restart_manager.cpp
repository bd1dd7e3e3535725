// Asking the Restart Manager which programs hold a file, through functions looked up at run time.
#include "win/restart_manager.h"

#include <windows.h>

#include <restartmanager.h>

#include "win/library.h"
#include "win/system.h"
#include "win/unique.h"

namespace setup::win {
namespace {

// Owns a Restart Manager session: its handle is a number that only RmEndSession releases.
class RmSession {
 public:
  // Looks up RmEndSession first and starts nothing without it, so a session that was opened can be
  // ended. The module must stay loaded until the destructor has run, as end_ points into it.
  explicit RmSession(HMODULE module)
      : end_(find_function<decltype(::RmEndSession)>(module, "RmEndSession")) {
    auto start = find_function<decltype(::RmStartSession)>(module, "RmStartSession");
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    open_ = start != nullptr && end_ != nullptr && start(&handle_, 0, key) == ERROR_SUCCESS;
  }
  ~RmSession() {
    if (open_) end_(handle_);
  }
  RmSession(const RmSession&) = delete;
  RmSession& operator=(const RmSession&) = delete;
  bool open() const { return open_; }
  DWORD handle() const { return handle_; }

 private:
  decltype(::RmEndSession)* end_;
  DWORD handle_ = 0;
  // Tells whether there is a session to end; handle_ cannot, since 0 is also its value before the
  // start.
  bool open_ = false;
};

constexpr UINT MOST_PROGRAMS = 8;

}  // namespace

std::vector<std::wstring> programs_holding_file(std::wstring_view path) {
  unique_hmodule module = load_system_library(L"rstrtmgr.dll");
  if (!module) return {};
  auto register_files =
      find_function<decltype(::RmRegisterResources)>(module.get(), "RmRegisterResources");
  auto get_list = find_function<decltype(::RmGetList)>(module.get(), "RmGetList");
  if (register_files == nullptr || get_list == nullptr) return {};
  RmSession session(module.get());
  if (!session.open()) return {};
  std::wstring file(path);
  LPCWSTR files[] = {file.c_str()};
  if (register_files(session.handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  RM_PROCESS_INFO found[MOST_PROGRAMS] = {};
  UINT needed = 0;
  UINT count = MOST_PROGRAMS;
  DWORD reasons = 0;
  if (get_list(session.handle(), &needed, &count, found, &reasons) != ERROR_SUCCESS) return {};
  std::vector<std::wstring> names;
  for (UINT i = 0; i < count && i < MOST_PROGRAMS; ++i) {
    if (found[i].strAppName[0] != L'\0') names.push_back(std::wstring(found[i].strAppName));
  }
  return names;
}

}  // namespace setup::win
