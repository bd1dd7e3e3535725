// The deployment for every user: the copy under Program Files, the sign-in command under
// HKEY_LOCAL_MACHINE's Run key, the deployment's own uninstall entry, and each user's mark.
#include <windows.h>

#include <vector>

#include "core/paths.h"
#include "core/product.h"
#include "core/semantic_version.h"
#include "core/setup_error.h"
#include "core/shell_handle.h"
#include "install/registration.h"
#include "launch/all_users.h"
#include "launch/silent_run.h"
#include "win/files.h"
#include "win/log_file.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"
#include "win/unique.h"

namespace setup {
namespace {

// Whether this process has administrator rights (an elevated token; the system account has one).
bool is_elevated() {
  HANDLE raw = nullptr;
  // A token that cannot be opened or read counts as not elevated, so the caller refuses the run
  // instead of failing halfway through it.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win::unique_handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// "<what> (<the system's text> (os error <code>))": the step, then the system's reason.
int failed(const char* what, DWORD code) {
  // Returns the exit code for a failure, so that a caller can log the line and leave in one
  // `return failed(...)`. Code 5, for example, gives "<what> (<the system's text> (os error 5))".
  std::string line = what;
  line += " (";
  line += SetupError::io(code).text();
  line += ')';
  win::note_line(line);
  return SILENT_EXIT_FAILED;
}

// The DisplayVersion that an earlier deployment wrote. Nothing when the entry or the value is
// missing; deploy() then has no version to compare and goes ahead.
std::optional<std::wstring> deployed_version() {
  auto key = win::open_key(HKEY_LOCAL_MACHINE, ALL_USERS_KEY_PATH, win::KeyAccess::read);
  if (!key) return std::nullopt;
  std::optional<win::StoredValue> stored = win::try_read_value(key->get(), L"DisplayVersion");
  if (!stored) return std::nullopt;
  return win::registry_string(stored->type, stored->data);
}

// The entry's values: what the list of installed programs shows and runs to remove it.
DWORD write_entry(const std::wstring& folder, const std::wstring& program) {
  auto key = win::create_key(HKEY_LOCAL_MACHINE, ALL_USERS_KEY_PATH);
  if (!key) return static_cast<DWORD>(key.error());
  // Each command extends the one before it: the quoted program, then " --all-users --uninstall",
  // then " --silent". The quotes matter because the path under Program Files holds spaces.
  const std::wstring icon = win::quoted_program(program);
  const std::wstring uninstall = icon + L" --all-users --uninstall";
  const std::wstring quiet = uninstall + L" --silent";
  const std::wstring version = win::to_wide(APP_VERSION);
  // The table holds views only: the strings above must stay alive until the loop has written them.
  const std::wstring_view texts[][2] = {
      {L"DisplayName", ALL_USERS_DISPLAY_NAME},
      {L"DisplayVersion", version},
      {L"Publisher", PUBLISHER_NAME},
      {L"DisplayIcon", icon},
      {L"InstallLocation", folder},
      {L"UninstallString", uninstall},
      {L"QuietUninstallString", quiet},
      {L"URLInfoAbout", PRODUCT_URL},
      {L"HelpLink", SUPPORT_URL},
  };
  LSTATUS status = ERROR_SUCCESS;
  for (const auto& [name, text] : texts) {
    // The first failure sticks: later values are skipped and its code is what the function
    // returns.
    if (status == ERROR_SUCCESS) status = win::set_text(key->get(), name, std::wstring(text));
  }
  // With both set to 1, the list of installed programs offers neither a change nor a repair.
  for (const wchar_t* name : {L"NoModify", L"NoRepair"}) {
    if (status == ERROR_SUCCESS) status = win::set_number(key->get(), name, 1);
  }
  return static_cast<DWORD>(status);
}

// The order matters: the copy, then the uninstall entry, and the sign-in command last, so that no
// sign-in is told to start a program that is not in place yet. A failure leaves the earlier steps
// as they are; running the deployment again writes over them.
int deploy(const SilentOptions& options, const std::wstring& folder, const std::wstring& program) {
  // Checked before anything is written. With 2.1.0 deployed, a 2.0.0 setup stops here unless
  // --allow-downgrade was given.
  if (std::optional<std::wstring> deployed = deployed_version();
      deployed && !options.allow_downgrade && is_downgrade(win::to_utf8(*deployed), APP_VERSION)) {
    win::note_line("A newer Vorlen Setup (" + win::to_utf8(*deployed) +
                   ") is deployed for every user. Nothing was changed.");
    return SILENT_EXIT_NEWER_INSTALLED;
  }
  std::optional<std::wstring> own = win::try_module_path();
  if (!own) return failed("Vorlen Setup cannot find its own file", ::GetLastError());
  if (auto made = win::create_dir_all(folder); !made) {
    return failed("The folder Vorlen Setup could not be created in Program Files", made.error());
  }
  // Written whole through a file beside it; the folder keeps the rights that Windows gives
  // everything under Program Files (users read and run, administrators change).
  uint64_t size = 0;
  // When the deployed copy itself runs this, source and target are the same file: there is nothing
  // to copy, and only the registry values are written again.
  if (!is_same_folder_text(*own, program)) {
    if (DWORD error = win::replace_with_copy(*own, program, size); error != ERROR_SUCCESS) {
      return failed("Vorlen Setup could not be copied into its folder in Program Files", error);
    }
  }
  if (DWORD error = write_entry(folder, program); error != ERROR_SUCCESS) {
    return failed("The uninstall entry for every user could not be written", error);
  }
  auto run_key = win::create_key(HKEY_LOCAL_MACHINE, RUN_KEY_PATH);
  // One status for both steps: the result of writing the value, or the reason the key could not be
  // opened.
  LSTATUS status = run_key ? win::set_text(run_key->get(), SIGN_IN_VALUE_NAME,
                                           sign_in_command(program, options.desktop_shortcut))
                           : run_key.error();
  if (status != ERROR_SUCCESS) {
    return failed("The sign-in command for every user could not be written",
                  static_cast<DWORD>(status));
  }
  win::note_line(
      "Vorlen Setup is deployed for every user of this computer: each gets Vorlen at their next "
      "sign-in.");
  return SILENT_EXIT_SUCCESS;
}

// Goes in the reverse order of deploy(): the sign-in command goes first, so that no sign-in starts
// a program that is being removed. What is already gone counts as removed, so a removal that
// stopped halfway can be run again.
int remove(const std::wstring& folder, const std::wstring& program) {
  if (auto run_key = win::open_key(HKEY_LOCAL_MACHINE, RUN_KEY_PATH, win::KeyAccess::read_write)) {
    LSTATUS status = win::delete_value(run_key->get(), SIGN_IN_VALUE_NAME);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      return failed("The sign-in command for every user could not be removed",
                    static_cast<DWORD>(status));
    }
  }
  LSTATUS status = win::delete_key_tree(HKEY_LOCAL_MACHINE, ALL_USERS_KEY_PATH);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return failed("The uninstall entry for every user could not be removed",
                  static_cast<DWORD>(status));
  }
  // The copy that runs this removal (the entry's command) cannot be deleted while it runs, but
  // can be moved: into the temporary folder, deleted at the next start of Windows, so that the
  // folder goes now.
  if (!::DeleteFileW(program.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    std::wstring moved = join_path(win::temp_dir(), relocated_copy_name(::GetCurrentProcessId()));
    // `left` names the place where the file really is: the temporary folder if the move worked,
    // else its old path. The deletion at the next start must be given that one.
    const wchar_t* left = program.c_str();
    if (::MoveFileExW(left, moved.c_str(), MOVEFILE_REPLACE_EXISTING)) left = moved.c_str();
    ::MoveFileExW(left, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  ::RemoveDirectoryW(folder.c_str());
  win::note_line(
      "Vorlen Setup is no longer deployed for every user; each user's Vorlen stays installed.");
  return SILENT_EXIT_SUCCESS;
}

}  // namespace

// The parameter is not called `remove` as in the header, because that would hide the function
// remove() called below.
int run_all_users(const SilentOptions& options, bool remove_deployment) {
  if (options.conflicting_desktop_switches) {
    win::note_line(CONFLICTING_DESKTOP_SWITCHES_TEXT);
    return SILENT_EXIT_BAD_SWITCHES;
  }
  // Asked before any file or key is touched, so a run without the rights changes nothing.
  if (!is_elevated()) {
    win::note_line(ELEVATION_REQUIRED_TEXT);
    return ELEVATION_REQUIRED_EXIT;
  }
  std::optional<std::wstring> program_files = win::try_environment_variable(L"ProgramFiles");
  if (!program_files || program_files->empty()) {
    // No system call failed here, so a fitting code is supplied for the message.
    return failed("The Program Files folder is not known", ERROR_PATH_NOT_FOUND);
  }
  const std::wstring folder = join_path(*program_files, ALL_USERS_FOLDER_NAME);
  const std::wstring program = join_path(folder, ALL_USERS_PROGRAM_NAME);
  return remove_deployment ? remove(folder, program) : deploy(options, folder, program);
}

void record_user_choice(SetupMode mode, bool at_sign_in) {
  if (mode == SetupMode::uninstall) {
    // Only the entry's existence counts. Without a deployment no sign-in run would install Vorlen
    // again, so no mark is needed.
    if (!win::open_key(HKEY_LOCAL_MACHINE, ALL_USERS_KEY_PATH, win::KeyAccess::read)) return;
    if (auto key = win::create_key(HKEY_CURRENT_USER, USER_CHOICE_KEY_PATH)) {
      // The user's run has already succeeded; a mark that cannot be written does not change its
      // result.
      static_cast<void>(win::set_number(key->get(), UNINSTALLED_MARK_NAME, 1));
    }
  } else if (!at_sign_in) {
    // A sign-in run is not the user's own choice, so it leaves the mark alone. Deleting a key that
    // is not there is the usual case, and its result is ignored.
    static_cast<void>(win::delete_key_tree(HKEY_CURRENT_USER, USER_CHOICE_KEY_PATH));
  }
}

std::optional<std::string> sign_in_skip() {
  auto key = win::open_key(HKEY_CURRENT_USER, USER_CHOICE_KEY_PATH, win::KeyAccess::read);
  // The value's presence is the mark; its number is not looked at. No key means no mark.
  const bool marked = key && win::try_read_value(key->get(), UNINSTALLED_MARK_NAME).has_value();
  return sign_in_skip_reason(marked, read_installed_version(), APP_VERSION);
}

}  // namespace setup
