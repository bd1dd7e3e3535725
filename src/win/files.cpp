// Reading a whole file (the settings file, the payload streams of helpers and benchmarks), the
// atomic writer of our own files (the program, the uninstaller, the address file), and making
// and removing folders.
#include "win/files.h"

#include <windows.h>

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "win/library.h"
#include "win/unique.h"

namespace setup::win {

// The file helpers below share one convention: a Win32 code comes back as a value, and where a
// helper treats a missing file or folder as already removed, it reports success. New content goes
// through AtomicFile, which writes a temporary file and moves it over the target on commit, so the
// target's name leads to the old bytes or the complete new ones. Folder removal starts from a
// listing and recurses between remove_contents and remove_entry, deleting links without entering
// them. Deletions and plain renames share one retry schedule for errors that may pass.
std::optional<std::string> try_read_file(std::wstring_view path, uint64_t max_bytes) {
  std::wstring name(path);
  unique_handle file(::CreateFileW(name.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER size{};
  // A file over the limit is turned away before a byte is read or memory is reserved for it. The
  // signed size is tested for a negative value first, because the cast would turn that into a huge
  // number.
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<uint64_t>(size.QuadPart) > max_bytes) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return std::nullopt;
    if (read == 0) break;
    bytes.append(buffer, read);
    // The limit is tested again while reading because the handle shares write access, so another
    // process can make the file grow after its size was taken.
    if (bytes.size() > max_bytes) return std::nullopt;
  }
  return bytes;
}

bool is_directory(std::wstring_view path) noexcept {
  DWORD attributes = ::GetFileAttributesW(std::wstring(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name surrogate is a reparse point that stands for another path, such as a symbolic link or a
// junction. Other reparse points, such as those of cloud placeholders, hold their own content and
// count as ordinary files or folders here.
bool is_link(DWORD attributes, DWORD reparse_tag) noexcept {
  // The reparse tag means something only when the reparse-point attribute is set.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

// A path whose attributes cannot be read is passed over in silence, so callers may use this on a
// target that does not exist yet.
void clear_read_only(std::wstring_view path) noexcept {
  DWORD attributes = ::GetFileAttributesW(std::wstring(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) clear_read_only(path, attributes);
}

// The caller passes the attributes it already has, which saves a query for each listed file. The
// result says whether read-only was among them, so that remove_clips knows to put the attribute
// back on a file that stays.
bool clear_read_only(std::wstring_view path, DWORD attributes) noexcept {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  // No attribute left is said as FILE_ATTRIBUTE_NORMAL.
  DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
  ::SetFileAttributesW(std::wstring(path).c_str(),
                       writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
  return true;
}

namespace {

// FileRenameInfoEx (Windows 10 1709); the headers hide it behind a newer _WIN32_WINNT value.
constexpr auto FILE_RENAME_INFO_EX_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD COPY_BUFFER = 64 * 1024;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring join(std::wstring_view folder, std::wstring_view name) {
  std::wstring joined(folder);
  if (joined.empty() || !is_separator(joined.back())) joined += L'\\';
  joined += name;
  return joined;
}

// The folder that holds `path` (a root keeps its separator: "C:\"), or nothing for a bare name.
std::optional<std::wstring> parent_folder(std::wstring_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  size_t sep = path.find_last_of(L"\\/");
  if (sep == std::wstring_view::npos) return std::nullopt;
  std::wstring_view parent = path.substr(0, sep);
  while (!parent.empty() && is_separator(parent.back())) parent.remove_suffix(1);
  // Cutting at the last separator would spoil a root, so one separator is kept. For "C:\a" the cut
  // leaves "C:", and three characters are returned, "C:\"; "C:" alone would mean the current
  // folder of that drive. For "\a" the cut leaves nothing and "\" is returned. "C:\a\b" takes the
  // plain path below and gives "C:\a".
  if (parent.empty() || (parent.size() == 2 && parent[1] == L':')) {
    return std::wstring(path.substr(0, parent.size() + 1));
  }
  return std::wstring(parent);
}

// Renames through the open file, for a target that MoveFileExW may not replace.
DWORD rename_by_handle(const std::wstring& from, const std::wstring& target) {
  unique_handle file(::CreateFileW(from.c_str(), DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // move_over comes here only after ERROR_ACCESS_DENIED, so a source that cannot be opened is
  // reported as that same refusal.
  if (!file) return ERROR_ACCESS_DENIED;
  size_t name_bytes = target.size() * sizeof(wchar_t);
  // The structure already contains one character of the name, which leaves space for the
  // terminator after the full name. The vector starts zeroed, so that terminator needs no write of
  // its own.
  size_t total = sizeof(FILE_RENAME_INFO) + name_bytes;  // room for the name and its NUL
  std::vector<std::byte> buffer(total);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The first member is a BOOLEAN in older headers and the DWORD Flags in newer ones.
  const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  // Flags and BOOLEAN both sit at offset 0, so copying the four bytes there fits either
  // declaration. With POSIX semantics the target's name passes to the new file at once, even while
  // other handles still hold the old one open.
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  // The length is in bytes and leaves out the terminator: a target of 20 characters gives 40.
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.data(), name_bytes);
  if (!::SetFileInformationByHandle(file.get(), FILE_RENAME_INFO_EX_CLASS, info,
                                    static_cast<DWORD>(total))) {
    // Wine lacks the class (87); what counts for the caller is that the target was refused.
    return ::GetLastError() == ERROR_DIR_NOT_EMPTY ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

DWORD move_over(const std::wstring& from, const std::wstring& target) {
  if (::MoveFileExW(from.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ERROR_SUCCESS;
  }
  DWORD error = ::GetLastError();
  // Only a refusal of access is worth the second way, since that is what replacing a running
  // program's file typically gives. Other errors, such as a sharing violation or a missing path,
  // go back unchanged.
  if (error != ERROR_ACCESS_DENIED) return error;
  return rename_by_handle(from, target);
}

}  // namespace

AtomicFile::AtomicFile(std::wstring target, std::wstring temporary, PartialFile partial,
                       unique_handle file) noexcept
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      partial_(partial),
      file_(std::move(file)) {}

// The source is marked done, so its destructor does not delete the temporary file that now belongs
// to the new object.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      partial_(other.partial_),
      file_(std::move(other.file_)),
      done_(std::exchange(other.done_, true)) {}

// An object destroyed without a commit leaves the target untouched; what becomes of the temporary
// file depends on the PartialFile choice given to create.
AtomicFile::~AtomicFile() { abandon(); }

std::expected<AtomicFile, DWORD> AtomicFile::create(std::wstring_view target,
                                                    std::wstring_view temporary,
                                                    PartialFile partial) {
  std::wstring temporary_path(temporary);
  // CREATE_ALWAYS is refused on an existing read-only file, so a leftover temporary with that
  // attribute would otherwise block each new attempt.
  clear_read_only(temporary_path);
  // While the file is being written others may read it but not write, rename or delete it, because
  // only read access is shared.
  unique_handle file(::CreateFileW(temporary_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(::GetLastError());
  return AtomicFile(std::wstring(target), std::move(temporary_path), partial, std::move(file));
}

DWORD AtomicFile::write(std::span<const uint8_t> bytes) noexcept {
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    // WriteFile takes a 32-bit count, so a large span goes in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB when each is accepted whole. A shorter write is no error,
    // as the loop goes on from the bytes really written.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file_.get(), data, chunk, &written, nullptr)) return ::GetLastError();
    // A write that succeeds with no progress would keep this loop running for ever, so it becomes
    // an error.
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return ERROR_SUCCESS;
}

// Unlike abandon, this deletes the temporary file whatever the PartialFile choice was. After a
// commit, or a second time, it does nothing.
void AtomicFile::discard() noexcept {
  if (done_) return;
  done_ = true;
  // The handle was opened without delete sharing, so it has to be closed before DeleteFileW can
  // succeed.
  file_.reset();
  ::DeleteFileW(temporary_.c_str());
}

DWORD AtomicFile::commit(Durability durability) noexcept {
  // A finished object has no open file left, whether it was committed, discarded, abandoned or
  // moved from; a second commit fails here without touching the target.
  if (done_) return ERROR_INVALID_HANDLE;
  // The bytes are flushed before the move, so that after a power loss the target's name does not
  // lead to data that never reached the disk. Durability::unflushed gives up that promise for
  // speed.
  DWORD error = durability == Durability::unflushed || ::FlushFileBuffers(file_.get())
                    ? ERROR_SUCCESS
                    : ::GetLastError();
  // The file is closed before the move: an open handle without delete sharing would refuse it.
  file_.reset();
  if (error == ERROR_SUCCESS) {
    // MoveFileExW does not replace a read-only target, so the attribute goes first. This waits
    // until the flush has succeeded, which leaves the target alone when the new bytes are not
    // good.
    clear_read_only(target_);
    error = move_over(temporary_, target_);
  }
  if (error != ERROR_SUCCESS) {
    abandon();
    return error;
  }
  done_ = true;
  return ERROR_SUCCESS;
}

void AtomicFile::abandon() noexcept {
  if (done_) return;
  done_ = true;
  file_.reset();
  if (partial_ == PartialFile::deleted) ::DeleteFileW(temporary_.c_str());
}

// Copies through "<target>.new" in the target's own folder, so the final move stays on one volume.
// Each early return after create destroys `copy`, which deletes the partial file. `size` is set
// only on success.
DWORD replace_with_copy(std::wstring_view source, std::wstring_view target, uint64_t& size,
                        Durability durability) noexcept {
  unique_handle input(::CreateFileW(std::wstring(source).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!input) return ::GetLastError();
  std::wstring to(target);
  auto copy = AtomicFile::create(to, to + L".new", PartialFile::deleted);
  if (!copy) return copy.error();
  auto buffer = std::make_unique<uint8_t[]>(COPY_BUFFER);
  uint64_t copied = 0;
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(input.get(), buffer.get(), COPY_BUFFER, &read, nullptr)) {
      return ::GetLastError();
    }
    if (read == 0) break;
    if (DWORD error = copy->write({buffer.get(), read}); error != ERROR_SUCCESS) return error;
    copied += read;
  }
  if (DWORD error = copy->commit(durability); error != ERROR_SUCCESS) return error;
  size = copied;
  return ERROR_SUCCESS;
}

std::expected<void, DWORD> create_dir_all(std::wstring_view path) {
  std::wstring folder(path);
  // Trailing separators go, but the one after a drive's colon stays: "C:\a\" becomes "C:\a", while
  // "C:\" is kept whole.
  while (folder.size() > 1 && is_separator(folder.back()) && folder[folder.size() - 2] != L':') {
    folder.pop_back();
  }
  if (is_directory(folder)) return {};
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  // Another process may have made the folder since the test above, which is as good as making it
  // here. A file of that name gives the same error code but fails is_directory, and the error is
  // returned.
  if (error == ERROR_ALREADY_EXISTS && is_directory(folder)) return {};
  // Only a missing parent is worth climbing for. With just "C:\a" present, "C:\a\b\c" fails here,
  // the recursion makes "C:\a\b", and the second attempt below makes "c".
  if (error != ERROR_PATH_NOT_FOUND) return std::unexpected(error);
  std::optional<std::wstring> parent = parent_folder(folder);
  // The recursion needs a parent that differs from the folder itself; without one, the first error
  // is the answer.
  if (!parent || *parent == folder) return std::unexpected(error);
  if (auto made = create_dir_all(*parent); !made) return made;
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
  error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS && is_directory(folder)) return {};
  return std::unexpected(error);
}

namespace {

// Short waits for another process to let go of a file (a scanner or indexer, a closing handle).
constexpr int REMOVAL_RETRIES = 5;
constexpr DWORD FIRST_RETRY_DELAY_MS = 10;

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// These errors often come from another process that still has the object open. ERROR_DIR_NOT_EMPTY
// belongs here because a deleted file can stay in its folder until its last handle closes.
bool may_pass(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED || error == ERROR_DIR_NOT_EMPTY;
}

// Runs `remove` (DeleteFileW or RemoveDirectoryW) on `path` until it succeeds or the object is
// gone (0), or returns the lasting error.
DWORD with_retries(BOOL(WINAPI* remove)(LPCWSTR), const std::wstring& path) {
  DWORD delay = FIRST_RETRY_DELAY_MS;
  for (int attempt = 0;; ++attempt) {
    if (remove(path.c_str())) return ERROR_SUCCESS;
    DWORD error = ::GetLastError();
    if (is_missing(error)) return ERROR_SUCCESS;
    // Six attempts are made at most, with waits of 10, 20, 40, 80 and 160 ms between them, 310 ms
    // in all. An error that waiting cannot cure returns at once.
    if (!may_pass(error) || attempt == REMOVAL_RETRIES) {
      // Zero means success to the callers, so a failure that set no error code must not be passed
      // on as zero.
      return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    ::Sleep(delay);
    delay *= 2;
  }
}

// Removes one entry as the listing described it; a link (or a file) is removed itself. On
// failure `failed` names the entry that could not be removed.
DWORD remove_entry(const std::wstring& path, DWORD attributes, DWORD reparse_tag,
                   std::wstring& failed);

// Removes what the folder holds except the entry named `kept` (none when empty). An entry that
// cannot be removed does not keep the others: the first failure is returned once all were tried.
DWORD remove_contents(const std::wstring& folder, std::wstring& failed,
                      std::wstring_view kept = {}) {
  // The listing is complete before the first deletion, so removing entries cannot disturb the
  // enumeration.
  auto entries = list_entries(folder);
  if (!entries) {
    if (is_missing(entries.error())) return ERROR_SUCCESS;
    failed = folder;
    return entries.error();
  }
  DWORD first_error = ERROR_SUCCESS;
  std::wstring first_failed;
  for (const FolderEntry& entry : *entries) {
    const std::wstring_view name = entry.name;
    // The comparison ignores case, as Windows file names do. The name is kept only directly in
    // this folder: remove_entry calls back without it, so an entry of the same name deeper down is
    // deleted.
    if (!kept.empty() &&
        ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), kept.data(),
                               static_cast<int>(kept.size()), TRUE) == CSTR_EQUAL) {
      continue;
    }
    DWORD error = remove_entry(join(folder, name), entry.attributes, entry.reparse_tag, failed);
    if (error != ERROR_SUCCESS && first_error == ERROR_SUCCESS) {
      first_error = error;
      first_failed = failed;
    }
  }
  // Each later failure overwrites `failed`, so the name that belongs to the returned code is put
  // back here.
  if (first_error != ERROR_SUCCESS) failed = first_failed;
  return first_error;
}

DWORD remove_entry(const std::wstring& path, DWORD attributes, DWORD reparse_tag,
                   std::wstring& failed) {
  // Windows refuses to delete a read-only entry, so the attribute has to go before the attempt.
  clear_read_only(path, attributes);
  DWORD error = ERROR_SUCCESS;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = with_retries(::DeleteFileW, path);
  } else {
    // A folder link goes by RemoveDirectoryW on the link itself; its target is never entered.
    if (!is_link(attributes, reparse_tag)) {
      // A folder that still holds something cannot go, so its own removal is not tried, and
      // `failed` keeps naming the deeper entry that was the cause.
      if (DWORD inner = remove_contents(path, failed)) return inner;
    }
    error = with_retries(::RemoveDirectoryW, path);
  }
  if (error != ERROR_SUCCESS) failed = path;
  return error;
}

// The reparse tag of the entry at `path` itself, 0 when it cannot be read.
DWORD reparse_tag_of(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  unique_hfind find(
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  // dwReserved0 holds a reparse tag only when the attribute is set. The search describes the link
  // itself, not its target.
  if (!find || !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  return data.dwReserved0;
}

}  // namespace

std::expected<void, RemovalFailure> remove_dir_reporting(std::wstring_view path) {
  std::wstring folder(path);
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (is_missing(error)) return {};
    return std::unexpected(RemovalFailure{error, folder});
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(RemovalFailure{ERROR_DIRECTORY, folder});
  }
  // GetFileAttributesW tells that there is a reparse point but not of which kind. The tag is
  // looked up so that a folder given as a link is removed as a link and its target's content
  // stays.
  DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparse_tag_of(folder) : 0;
  std::wstring failed;
  if (DWORD error = remove_entry(folder, attributes, tag, failed)) {
    return std::unexpected(RemovalFailure{error, failed});
  }
  return {};
}

std::expected<void, DWORD> remove_dir_if_exists(std::wstring_view path) {
  if (auto removed = remove_dir_reporting(path); !removed) {
    return std::unexpected(removed.error().code);
  }
  return {};
}

// The folder itself stays, even when nothing is left in it. A missing folder counts as success,
// and a failure names the first entry that could not go, though the others were still tried.
std::expected<void, RemovalFailure> remove_contents_except(std::wstring_view folder,
                                                           std::wstring_view kept) {
  std::wstring failed;
  if (!is_directory(folder)) {
    DWORD attributes = ::GetFileAttributesW(std::wstring(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    return std::unexpected(RemovalFailure{ERROR_DIRECTORY, std::wstring(folder)});
  }
  if (DWORD error = remove_contents(std::wstring(folder), failed, kept)) {
    return std::unexpected(RemovalFailure{error, failed});
  }
  return {};
}

std::expected<std::vector<FolderEntry>, DWORD> list_entries(std::wstring_view folder) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW data;
  unique_hfind find(::FindFirstFileExW(join(folder, L"*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return std::unexpected(::GetLastError());
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      // Attributes and tag are stored with the name, so callers can tell files, folders and links
      // apart without another query.
      entries.push_back({std::wstring(name), data.dwFileAttributes, data.dwReserved0});
    }
  } while (::FindNextFileW(find.get(), &data));
  // The loop also ends when reading the folder fails midway. Such a partial listing is dropped, so
  // no caller takes it for the whole content.
  if (DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) return std::unexpected(error);
  return entries;
}

DWORD rename_entry(std::wstring_view from, std::wstring_view to) noexcept {
  std::wstring source(from);
  std::wstring target(to);
  DWORD error = ERROR_SUCCESS;
  for (DWORD attempt = 0, delay = FIRST_RETRY_DELAY_MS;; ++attempt, delay *= 2) {
    // With no flags the move neither replaces an existing target nor falls back to copying a file
    // to another volume. Those errors are not in may_pass and return at once; a held file gets the
    // same waits as in with_retries.
    if (::MoveFileExW(source.c_str(), target.c_str(), 0)) return ERROR_SUCCESS;
    error = ::GetLastError();
    if (!may_pass(error) || attempt == REMOVAL_RETRIES) break;
    ::Sleep(delay);
  }
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// An older backup is deleted first because CreateHardLinkW refuses a name that exists. The link is
// a second name for the same file, so it keeps the old bytes only if `path` is then replaced by a
// move, as AtomicFile does; writing into the file in place would change both.
DWORD keep_backup(std::wstring_view path, std::wstring_view backup) noexcept {
  std::wstring from(path);
  std::wstring to(backup);
  clear_read_only(to);
  if (!::DeleteFileW(to.c_str()) && !is_missing(::GetLastError())) return ::GetLastError();
  if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return ERROR_SUCCESS;
  // Where the file system has no hard links, a copy keeps the old bytes as well.
  if (::CopyFileW(from.c_str(), to.c_str(), FALSE)) return ERROR_SUCCESS;
  return ::GetLastError();
}

// The index comes in two 32-bit halves: high 1 and low 2 give 4294967298. It is unique only within
// its volume, so the serial number goes with it.
std::optional<FileIdentity> try_identity(HANDLE handle) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

namespace {

// The object's index on its volume alone (NtQueryInformationFile, FileInternalInformation), the
// same number as the identity's index.
std::optional<uint64_t> try_file_index(HANDLE handle) noexcept {
  // The function is looked up in the loaded ntdll.dll at run time, and when it is not found the
  // result is simply empty. It returns an NTSTATUS, whose negative values are errors.
  auto* query = find_function<decltype(::NtQueryInformationFile)>(::GetModuleHandleW(L"ntdll.dll"),
                                                                  "NtQueryInformationFile");
  IO_STATUS_BLOCK status_block{};
  uint64_t index = 0;
  if (query == nullptr ||
      query(handle, &status_block, &index, sizeof index, FileInternalInformation) < 0) {
    return std::nullopt;
  }
  return index;
}

}  // namespace

bool is_same_object(HANDLE first, HANDLE second) noexcept {
  std::optional<uint64_t> first_index = try_file_index(first);
  std::optional<uint64_t> second_index = try_file_index(second);
  // Different indexes settle the question without the fuller query. Equal ones prove nothing yet,
  // since two volumes can both have an index 42, and a missing one decides nothing; both cases go
  // on to the identities.
  if (first_index && second_index && *first_index != *second_index) return false;
  std::optional<FileIdentity> first_identity = try_identity(first);
  // Two failed queries would compare as equal empty values, so the first identity must exist
  // before the comparison counts. An object that cannot be identified is never reported as the
  // same.
  return first_identity && first_identity == try_identity(second);
}

unique_handle open_for_attributes(std::wstring_view path) {
  // Backup semantics let a folder be opened as well as a file.
  return unique_handle(::CreateFileW(std::wstring(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<FileIdentity> try_identity(std::wstring_view path) {
  unique_handle object = open_for_attributes(path);
  if (!object) return std::nullopt;
  return try_identity(object.get());
}

// The backup is moved, not copied, so after success its name is gone. The read-only attribute is
// cleared for the same reason as in commit, and move_over brings its second way for a target that
// is in use.
DWORD restore_backup(std::wstring_view backup, std::wstring_view path) noexcept {
  std::wstring from(backup);
  std::wstring to(path);
  clear_read_only(to);
  return move_over(from, to);
}

}  // namespace setup::win
