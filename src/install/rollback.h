// What an install run keeps until it has succeeded, so that a failed run can put it back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/setup_error.h"
#include "install/layout.h"
#include "win/registry.h"

namespace setup {

// The name a kept program file has beside it: vorlen.exe -> vorlen.old.exe. It ends in .exe so
// that the cleanup after the setup deletes it as a file.
std::wstring backup_path(std::wstring_view file);

// The previous program, uninstaller and uninstall entry of one install run, and what a first
// install made. Reading it changes nothing; keep_files() makes the backups.
class InstallBackup {
 public:
  // Reads the uninstall entry's values and notes whether the install folder exists.
  static InstallBackup take(const InstallLayout& layout);

  // Keeps the existing program and uninstaller as backups (hard links, so that neither file is
  // ever missing). Fails with the backup step's text naming the first file that cannot be kept;
  // nothing else changes then.
  Result<> keep_files();

  // Notes that the run has replaced (or made) the program or the uninstaller `file`.
  void note_written(const std::wstring& file);
  // Notes a shortcut that the run is about to write where none was: a failed run deletes it.
  void note_shortcut(const std::wstring& link);
  // Notes that the run is about to write the uninstall entry.
  void note_entry();

  // Puts back the program, the uninstaller and the entry's values, removes what a first install
  // made; returns what could not be put back (empty: nothing changed). Backups that
  // cannot be deleted now (a file held without delete sharing) go to `deferred`.
  std::vector<FailureItem> roll_back(std::vector<std::wstring>& deferred);

  // After a successful run: deletes the backups; those that cannot go now are appended to
  // `deferred` for the cleanup after the setup.
  void discard(std::vector<std::wstring>& deferred);

 private:
  struct KeptFile {
    std::wstring path;
    bool existed = false;  // a backup of it was made
    bool written = false;  // the run replaced or made it
  };

  std::wstring install_dir_;
  bool install_dir_existed_ = false;
  std::vector<KeptFile> files_;
  std::optional<std::vector<win::StoredValue>> entry_;  // nothing: there was no entry
  bool entry_written_ = false;
  std::vector<std::wstring> new_shortcuts_;
};

}  // namespace setup
