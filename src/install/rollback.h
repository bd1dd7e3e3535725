// The undos of an install run's steps: each keeps what its step is about to change and
// registers with the run's transaction how to put it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/setup_error.h"
#include "install/transaction.h"

namespace setup {

// The name a kept program file has beside it in one run: vorlen.exe -> vorlen.old-<run id>.exe.
// It ends in .exe so that the cleanup after the setup deletes it as a file.
std::wstring backup_path(std::wstring_view file, std::wstring_view run_id);

// The folder inside the install folder into which an uninstall run moves the program files.
std::wstring staging_path(std::wstring_view install_dir, std::wstring_view run_id);

// Registers removing `folder` on failure when it does not exist yet (a first install); what
// cannot be removed then is recorded as a new folder. The Win32 code when the run's record
// cannot be written.
[[nodiscard]] DWORD note_new_folder(Transaction& transaction, const std::wstring& folder);

// Keeps the existing `file` as its backup of this run (a hard link, so that the file is never
// missing), removed on commit. On failure the backup is put back over the file when the file is
// no longer the backup's other name, and otherwise only the backup's name goes. A missing file
// keeps nothing. Fails with the backup step's text naming `file`; nothing is kept then.
Result<> keep_file(Transaction& transaction, const std::wstring& file, const std::wstring& run_id);

// Registers deleting `file` on failure: a file that the run makes where none was.
[[nodiscard]] DWORD note_new_file(Transaction& transaction, const std::wstring& file);

// Reads the shortcut at `link` (if any) before the run writes it, and registers putting its
// bytes back on failure, or deleting the new one where there was none. Nothing is registered
// for a shortcut that cannot be read (the run leaves it as it is).
[[nodiscard]] DWORD keep_shortcut(Transaction& transaction, const std::wstring& link);

// Reads the uninstall entry's values before the run writes or deletes them, and registers
// writing them back exactly on failure (or deleting the entry where there was none).
[[nodiscard]] DWORD keep_entry(Transaction& transaction);

// Writes `bytes` to `path` atomically (no partial file is left); true when it is there.
bool write_back(const std::wstring& path, const std::string& bytes);

// The largest shortcut that a run keeps to put back.
inline constexpr uint64_t LARGEST_SHORTCUT = 1024 * 1024;

}  // namespace setup
