// Files of our own: reading one whole, writing one atomically, making and removing folders.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/unique.h"

namespace setup::win {

// The file's bytes, or nothing when it cannot be opened or read or holds more than `max_bytes`.
std::optional<std::string> try_read_file(std::wstring_view path, uint64_t max_bytes);

// Whether `path` names an existing folder (a link to one included).
bool is_directory(std::wstring_view path) noexcept;

// Whether an entry with these attributes and reparse tag (as a listing gives them:
// WIN32_FIND_DATAW::dwReserved0) is a link: a reparse point that names another object, such as
// a symbolic link or a junction. Such an entry is removed itself and never entered.
bool is_link(DWORD attributes, DWORD reparse_tag) noexcept;

// Clears the read-only attribute of a file of ours when it is set, so that it can be replaced
// or deleted; a missing file is fine.
void clear_read_only(std::wstring_view path) noexcept;
// The same for an entry whose attributes are already known (from a listing); returns whether
// the attribute was set, so that a caller whose removal fails can put it back.
bool clear_read_only(std::wstring_view path, DWORD attributes) noexcept;

// What becomes of the temporary file of an AtomicFile whose write fails or is abandoned.
enum class PartialFile {
  deleted,  // nothing is left beside the target
  kept,     // the temporary file stays with what was written (a later run overwrites it)
};

// Whether a committed file must be on the disk before the commit returns. A copy that only runs
// once and is deleted after the setup (the relocated uninstaller) need not survive a power loss:
// a later run replaces it.
enum class Durability {
  flushed,    // flushed to the disk before it takes the target's place
  unflushed,  // in the system's cache: whole for every process, not flushed
};

// Writes a file so that its target is always either the old file or the whole new one: the bytes
// go into a temporary file beside the target, which commit() flushes and moves over it.
class AtomicFile {
 public:
  // Creates (or truncates) `temporary`, clearing a read-only attribute that a killed run left
  // on it. The Win32 code when it cannot be created; the target is untouched either way.
  [[nodiscard]] static std::expected<AtomicFile, DWORD> create(std::wstring_view target,
                                                               std::wstring_view temporary,
                                                               PartialFile partial);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Without a commit: closes the temporary file and, unless it is kept, deletes it.
  ~AtomicFile();

  // Appends the bytes to the temporary file. ERROR_SUCCESS or the Win32 code (ERROR_WRITE_FAULT
  // when the system wrote nothing and named no error).
  [[nodiscard]] DWORD write(std::span<const uint8_t> bytes) noexcept;

  // Closes and deletes the temporary file whatever its PartialFile: its content is wrong.
  void discard() noexcept;

  // Flushes (unless `durability` says otherwise) and closes the temporary file, clears the target's
  // read-only attribute (Windows refuses to replace a read-only file) and moves the temporary file
  // over the target. Where MoveFileExW is refused with access denied, a rename by handle of the
  // temporary file with POSIX semantics is tried. ERROR_SUCCESS, or the Win32 code
  // (ERROR_ACCESS_DENIED when both ways are refused); on failure the target is unchanged. After a
  // commit or a discard it does nothing and gives ERROR_INVALID_HANDLE.
  [[nodiscard]] DWORD commit(Durability durability = Durability::flushed) noexcept;

 private:
  AtomicFile(std::wstring target, std::wstring temporary, PartialFile partial,
             unique_handle file) noexcept;
  // Ends a failed or abandoned write as `partial_` says.
  void abandon() noexcept;

  std::wstring target_;
  std::wstring temporary_;
  PartialFile partial_;
  unique_handle file_;
  bool done_ = false;
};

// Puts a copy of `source` in place of `target` through an AtomicFile whose temporary file is
// `target` + ".new" (deleted on failure). Neither the copy nor the target keep a read-only
// attribute. On success `size` is the copy's size; returns ERROR_SUCCESS or the Win32 error, and
// then `target` is unchanged and no copy is left beside it.
[[nodiscard]] DWORD replace_with_copy(std::wstring_view source, std::wstring_view target,
                                      uint64_t& size,
                                      Durability durability = Durability::flushed) noexcept;

// Creates a folder with every missing parent; an existing folder is fine. The Win32 code of the
// first failing creation; folders made before it stay.
[[nodiscard]] std::expected<void, DWORD> create_dir_all(std::wstring_view path);

// Removes a folder and everything below it (links as links, never entered; read-only entries
// included), waiting briefly for entries that another process lets go of. A missing folder is
// success; a file gives ERROR_DIRECTORY; otherwise the Win32 code of the first lasting failure,
// and only what could not be removed stays (with the folders that hold it).
[[nodiscard]] std::expected<void, DWORD> remove_dir_if_exists(std::wstring_view path);

// A removal that failed: the Win32 code and the entry that could not be removed.
struct RemovalFailure {
  DWORD code = ERROR_SUCCESS;
  std::wstring path;
};

// remove_dir_if_exists, naming on failure the entry that could not be removed.
[[nodiscard]] std::expected<void, RemovalFailure> remove_dir_reporting(std::wstring_view path);

// Removes everything in `folder` except its entry named `kept` (compared without regard to
// case), which stays with the folder and is never tried. A missing folder is success; a file
// gives ERROR_DIRECTORY; otherwise the first lasting failure, and only what could not be removed
// stays.
[[nodiscard]] std::expected<void, RemovalFailure> remove_contents_except(std::wstring_view folder,
                                                                         std::wstring_view kept);

// One entry of a folder as its listing gives it.
struct FolderEntry {
  std::wstring name;
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
  // A folder that is not a link: its content can be entered.
  bool is_folder() const noexcept {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(attributes, reparse_tag);
  }
};

// The entries of `folder` (not "." and ".."), in the order the system lists them. The Win32 code
// when the folder cannot be listed (ERROR_PATH_NOT_FOUND for a missing one).
[[nodiscard]] std::expected<std::vector<FolderEntry>, DWORD> list_entries(std::wstring_view folder);

// Renames the file or folder `from` to `to`, which must not exist, waiting briefly for an entry
// that another process lets go of. ERROR_SUCCESS or the Win32 code, and then both stay as they
// were; a held file without delete sharing is refused (ERROR_SHARING_VIOLATION).
[[nodiscard]] DWORD rename_entry(std::wstring_view from, std::wstring_view to) noexcept;

// Keeps the file at `path` also as `backup` (a stale backup is replaced): a hard link, so that
// the file itself never moves, or a copy where the file system has none. ERROR_SUCCESS or the
// Win32 code (ERROR_FILE_NOT_FOUND for a missing file).
[[nodiscard]] DWORD keep_backup(std::wstring_view path, std::wstring_view backup) noexcept;

// A file's or folder's identity: its volume's serial number and its index on that volume. Two
// paths name the same object when their identities are equal, however they are spelled.
struct FileIdentity {
  DWORD volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the object an open handle names, or nothing when it cannot be read.
std::optional<FileIdentity> try_identity(HANDLE handle) noexcept;
// The identity of the file or folder at `path` (a link is followed), or nothing when it cannot
// be opened.
std::optional<FileIdentity> try_identity(std::wstring_view path);

// Whether two open handles name the same file or folder (equal identities). The indexes are
// compared first: a volume's serial costs far more to read (under Wine it is looked up anew each
// time), and is read only when the indexes agree.
bool is_same_object(HANDLE first, HANDLE second) noexcept;

// Opens the file or folder at `path` for no more than its attributes, shared for everything, a
// folder included; an invalid handle when it cannot be opened.
unique_handle open_for_attributes(std::wstring_view path);

// Moves `backup` over `path` in one step (a read-only `path` included). ERROR_SUCCESS or the
// Win32 code, and then both stay as they were.
[[nodiscard]] DWORD restore_backup(std::wstring_view backup, std::wstring_view path) noexcept;

}  // namespace setup::win
