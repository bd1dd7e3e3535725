// Fixtures shared by the tests: temporary folders, a registry sandbox, files and processes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/unique.h"

namespace setup::testing {

// True when the tests run under Wine (ntdll exports wine_get_version).
bool running_under_wine();

// Skips the current test under Wine, stating what Windows does instead. The empty branch keeps
// an `else` after the macro bound to the caller's `if`.
#define SKIP_UNDER_WINE(reason)                  \
  if (!::setup::testing::running_under_wine()) { \
  } else                                         \
    GTEST_SKIP() << "Wine differs: " << reason

// A fresh folder under the temporary folder, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(std::wstring_view piece) const;

 private:
  std::wstring path_;
};

// Redirects HKEY_CURRENT_USER of this process to a private key, deleted afterwards.
class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;
  // Where the redirected hive lies, relative to the real HKEY_CURRENT_USER (for outside
  // readers such as reg.exe, which the redirect does not reach).
  const std::wstring& key_path() const { return key_path_; }

 private:
  std::wstring key_path_;
  win::unique_hkey key_;
};

// Every folder and file under `root` (relative path, size, last-write time), one per line in
// sorted order: equal snapshots mean nothing under it was made, changed or removed.
std::string tree_snapshot(const std::wstring& root);
// Every key and value (name, type, data) under HKEY_CURRENT_USER\<path>, one per line in sorted
// order; inside a RegistrySandbox that is the sandbox.
std::string registry_snapshot(const std::wstring& path = L"");

// The value names of HKEY_CURRENT_USER\<path> as the system lists them (Wine: sorted by name;
// Windows: in the order written); none when the key cannot be opened.
std::vector<std::wstring> registry_value_names(std::wstring_view path);
// The same names sorted, for comparisons that hold on both systems.
std::vector<std::wstring> sorted_registry_value_names(std::wstring_view path);
// Whether HKEY_CURRENT_USER\<path> can be opened for reading.
bool registry_key_exists(std::wstring_view path);

// Recursive removal for test clean-up (links removed, never followed).
void remove_tree(const std::wstring& path);

void write_file(const std::wstring& path, std::string_view bytes);
std::optional<std::string> read_file(const std::wstring& path);
bool path_exists(const std::wstring& path);
void make_dirs(const std::wstring& path);

// The folder of the running test program, and of the build (its parent).
std::wstring test_program_dir();
std::wstring build_dir();
// A helper program of tests/helpers, by name without ".exe".
std::wstring helper_path(std::wstring_view name);
// The built setup program.
std::wstring built_setup_path();
// The program file that the build compressed into the setup (its host path, on Wine's Z:).
std::wstring embedded_program_path();

struct ProcessResult {
  uint32_t exit_code = 0;
  bool finished = false;
};

// Starts a program with a command line (program path quoted first) and waits up to `timeout_ms`.
ProcessResult run_and_wait(const std::wstring& program, const std::wstring& arguments,
                           DWORD timeout_ms = 60000,
                           const std::vector<std::wstring>* environment = nullptr);

// Starts a program and returns its process handle without waiting.
win::unique_handle start_process(const std::wstring& program, const std::wstring& arguments);

// A second process that holds a file open without delete sharing until it ends or is killed.
class FileHolder {
 public:
  // Returns once the file is open; `milliseconds` -1 holds it until the holder is destroyed.
  FileHolder(const std::wstring& path, long milliseconds = -1);
  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  // Ends the holder and waits for it, releasing the file.
  void release();
  bool holding() const { return process_.valid(); }

 private:
  win::unique_handle process_;
};

// Sets (or with nothing, removes) an environment variable for this test's scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::wstring name, std::optional<std::wstring> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

}  // namespace setup::testing
