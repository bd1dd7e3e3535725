// Writing the embedded program out: inflate in pieces into vorlen.exe.new, then one move.
#include "payload/payload.h"

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/paths.h"
#include "payload/crc32.h"
#include "win/files.h"
#include "win/system.h"
#include "win/unique.h"

namespace setup {
namespace generated {
extern const std::size_t PAYLOAD_LENGTH;
extern const uint32_t PAYLOAD_CRC32;
extern const uint32_t PAYLOAD_STREAM_CRC32;
}  // namespace generated

namespace {

constexpr size_t INPUT_WINDOW = 32 * 1024;
constexpr size_t OUTPUT_BUFFER = 256 * 1024;
constexpr size_t READ_BUFFER = 256 * 1024;

// Compressed input, handed to the decoder in windows of at most INPUT_WINDOW bytes.
class InputWindows {
 public:
  virtual ~InputWindows() = default;
  // The next window; empty once the input is all read.
  virtual Result<std::span<const uint8_t>> next() = 0;
};

class MemoryWindows final : public InputWindows {
 public:
  explicit MemoryWindows(std::span<const uint8_t> stream) : stream_(stream) {}

  Result<std::span<const uint8_t>> next() override {
    std::span<const uint8_t> window = stream_.first(std::min(INPUT_WINDOW, stream_.size()));
    stream_ = stream_.subspan(window.size());
    return window;
  }

 private:
  std::span<const uint8_t> stream_;
};

// A stretch of a file read with ReadFile into one fixed buffer: unlike the pages of a mapped
// image, the bytes read do not stay in the process's memory.
class FileWindows final : public InputWindows {
 public:
  static Result<std::unique_ptr<FileWindows>> open(std::wstring_view path, uint64_t offset,
                                                   uint64_t length) {
    win::unique_handle file(::CreateFileW(std::wstring(path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return SetupError::io(::GetLastError());
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) {
      return SetupError::io(::GetLastError());
    }
    return std::unique_ptr<FileWindows>(new FileWindows(std::move(file), length));
  }

  // A file shorter than the stretch ends the input early: the decoder then reports the stream
  // incomplete.
  Result<std::span<const uint8_t>> next() override {
    if (at_ == filled_) {
      at_ = filled_ = 0;
      while (left_ > 0 && filled_ < READ_BUFFER) {
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min<uint64_t>(left_, READ_BUFFER - filled_));
        if (!::ReadFile(file_.get(), buffer_.get() + filled_, wanted, &got, nullptr)) {
          return SetupError::io(::GetLastError());
        }
        if (got == 0) {
          left_ = 0;
          break;
        }
        filled_ += got;
        left_ -= got;
      }
    }
    const size_t size = std::min(INPUT_WINDOW, filled_ - at_);
    std::span<const uint8_t> window(buffer_.get() + at_, size);
    at_ += size;
    return window;
  }

 private:
  FileWindows(win::unique_handle file, uint64_t length)
      : file_(std::move(file)), left_(length), buffer_(std::make_unique<uint8_t[]>(READ_BUFFER)) {}

  win::unique_handle file_;
  uint64_t left_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t filled_ = 0;
  size_t at_ = 0;
};

// The damaged-file error: whatever is wrong with the stream (bytes changed, cut short, a wrong
// program), only a new download helps.
SetupError damaged_payload() {
  return SetupError::io_message(std::string(DAMAGED_PAYLOAD_TEXT))
      .with_text_key(DAMAGED_PAYLOAD_KEY);
}

// A raw DEFLATE decoder that takes its input in windows and yields output in pieces. A stream
// that does not decode to its end is the damaged-file error.
class PieceInflater {
 public:
  explicit PieceInflater(InputWindows& input) : input_(input) {
    stream_state_ = ::inflateInit2(&z_, -15);
  }
  ~PieceInflater() {
    if (stream_state_ == Z_OK) ::inflateEnd(&z_);
  }
  PieceInflater(const PieceInflater&) = delete;
  PieceInflater& operator=(const PieceInflater&) = delete;

  // Fills up to `out.size()` bytes; 0 only at the end of the stream.
  Result<size_t> read(std::span<uint8_t> out) {
    if (stream_state_ == Z_MEM_ERROR) return SetupError::io(ERROR_NOT_ENOUGH_MEMORY);
    if (stream_state_ != Z_OK) return damaged_payload();
    if (finished_ || out.empty()) return size_t{0};
    for (;;) {
      if (z_.avail_in == 0 && !input_ended_) {
        Result<std::span<const uint8_t>> window = input_.next();
        if (!window) return window.error();
        input_ended_ = window->empty();
        z_.next_in = const_cast<Bytef*>(window->data());
        z_.avail_in = static_cast<uInt>(window->size());
      }
      z_.next_out = out.data();
      z_.avail_out = static_cast<uInt>(out.size());
      int status = ::inflate(&z_, Z_NO_FLUSH);
      size_t produced = out.size() - z_.avail_out;
      if (status == Z_STREAM_END) {
        finished_ = true;
        return produced;
      }
      if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
        return damaged_payload();
      }
      if (status == Z_MEM_ERROR) return SetupError::io(ERROR_NOT_ENOUGH_MEMORY);
      if (produced > 0) return produced;
      if (z_.avail_in == 0 && input_ended_) return damaged_payload();
    }
  }

  // Compressed bytes the decoder has taken in so far.
  uint64_t consumed() const { return z_.total_in; }

 private:
  InputWindows& input_;
  bool input_ended_ = false;
  z_stream z_{};
  int stream_state_ = Z_STREAM_ERROR;
  bool finished_ = false;
};

// Where the embedded stream starts in the setup's own file: right after the raw data of the
// image's sections, where the build appends it (tools/append-payload.py), outside the image, so
// that loading the program never reads it.
uint64_t end_of_sections() {
  // The program's module handle is its image's base, headers first.
  const auto* base = reinterpret_cast<const uint8_t*>(::GetModuleHandleW(nullptr));
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
  uint64_t end = 0;
  for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
    if (section->SizeOfRawData == 0) continue;
    end = std::max<uint64_t>(end, uint64_t{section->PointerToRawData} + section->SizeOfRawData);
  }
  return end;
}

// Swaps the extension and stays in the target's folder: both vorlen.exe and a bare vorlen give
// vorlen.exe.new.
std::wstring temporary_path(std::wstring_view target) {
  std::wstring_view extension = file_extension(target);
  std::wstring path(target.substr(0, target.size() - extension.size()));
  if (extension.empty()) path += L'.';
  path += L"exe.new";
  return path;
}

}  // namespace

namespace {

// The setup's own file when it holds the whole stream after its sections: a download cut short
// keeps the program's image whole and loses the stream.
std::optional<std::wstring> own_file_with_stream() {
  std::optional<std::wstring> own_path = win::try_module_path();
  if (!own_path) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!::GetFileAttributesExW(own_path->c_str(), GetFileExInfoStandard, &attributes)) {
    return std::nullopt;
  }
  const uint64_t size =
      (uint64_t{attributes.nFileSizeHigh} << 32) | uint64_t{attributes.nFileSizeLow};
  if (size < end_of_sections() + generated::PAYLOAD_LENGTH) return std::nullopt;
  return own_path;
}

}  // namespace

bool is_damaged_payload(const SetupError& error) {
  return error.details() != nullptr && error.details()->text_key == DAMAGED_PAYLOAD_KEY;
}

bool payload_available() { return generated::PAYLOAD_LENGTH > 0 && own_file_with_stream(); }

Result<uint64_t> write_payload(std::wstring_view target,
                               const std::function<void(double)>& on_progress) {
  std::optional<std::wstring> own_path = own_file_with_stream();
  if (!own_path) return damaged_payload();
  return write_payload_from_file(*own_path, end_of_sections(), generated::PAYLOAD_LENGTH,
                                 generated::PAYLOAD_CRC32, target, on_progress);
}

namespace {

// Inflates the whole stream into `sink`, piece by piece, and checks that it decodes to its end
// into the program whose CRC-32 the build stored: the inflated size, the damaged-file error, or
// the sink's Win32 code as an I/O error.
Result<uint64_t> inflate_checked(InputWindows& input, uint64_t stream_length,
                                 uint32_t expected_crc32,
                                 const std::function<DWORD(std::span<const uint8_t>)>& sink,
                                 const std::function<void(double)>& on_progress) {
  uint64_t written = 0;
  uint32_t crc = 0;
  PieceInflater inflater(input);
  auto buffer = std::make_unique<uint8_t[]>(OUTPUT_BUFFER);  // zero-filled
  const double length = static_cast<double>(stream_length);
  for (;;) {
    Result<size_t> piece = inflater.read(std::span<uint8_t>(buffer.get(), OUTPUT_BUFFER));
    if (!piece) return piece.error();
    if (*piece == 0) break;
    const std::span<const uint8_t> bytes(buffer.get(), *piece);
    if (DWORD error = sink(bytes); error != ERROR_SUCCESS) return SetupError::io(error);
    crc = crc32_update(crc, bytes);
    written += *piece;
    if (on_progress) {
      on_progress(std::min(1.0, static_cast<double>(inflater.consumed()) / length));
    }
  }
  // A damaged download can inflate cleanly to the wrong bytes: the decoder cannot tell.
  if (crc != expected_crc32) return damaged_payload();
  return written;
}

Result<uint64_t> write_from(InputWindows& input, uint64_t stream_length, uint32_t expected_crc32,
                            std::wstring_view target,
                            const std::function<void(double)>& on_progress) {
  // A failed write deletes vorlen.exe.new: a full disk must not stay full.
  auto file = win::AtomicFile::create(target, temporary_path(target), win::PartialFile::deleted);
  if (!file) return SetupError::io(file.error());
  Result<uint64_t> written = inflate_checked(
      input, stream_length, expected_crc32,
      [&file](std::span<const uint8_t> bytes) { return file->write(bytes); }, on_progress);
  if (!written) {
    file->discard();
    return written;
  }
  if (DWORD error = file->commit(); error != ERROR_SUCCESS) return SetupError::io(error);
  return written;
}

// The stream decoded to nowhere, for the check before a run changes anything.
Result<> check_from(InputWindows& input, uint64_t stream_length, uint32_t expected_crc32) {
  Result<uint64_t> inflated =
      inflate_checked(input, stream_length, expected_crc32,
                      [](std::span<const uint8_t>) -> DWORD { return ERROR_SUCCESS; }, {});
  if (!inflated) return inflated.error();
  return {};
}

}  // namespace

Result<uint64_t> write_payload_from(std::span<const uint8_t> stream, uint32_t expected_crc32,
                                    std::wstring_view target,
                                    const std::function<void(double)>& on_progress) {
  MemoryWindows input(stream);
  return write_from(input, stream.size(), expected_crc32, target, on_progress);
}

Result<> check_payload() {
  std::optional<std::wstring> own_path = own_file_with_stream();
  if (!own_path) return damaged_payload();
  return check_payload_stream_in_file(*own_path, end_of_sections(), generated::PAYLOAD_LENGTH,
                                      generated::PAYLOAD_STREAM_CRC32);
}

Result<> check_payload_stream_in_file(std::wstring_view path, uint64_t offset, uint64_t length,
                                      uint32_t expected_stream_crc32) {
  Result<std::unique_ptr<FileWindows>> input = FileWindows::open(path, offset, length);
  if (!input) return input.error();
  uint32_t crc = 0;
  for (;;) {
    Result<std::span<const uint8_t>> window = (*input)->next();
    if (!window) return window.error();
    if (window->empty()) break;
    crc = crc32_update(crc, *window);
  }
  // A file that ends inside the stretch has fewer bytes, and another CRC-32.
  if (crc != expected_stream_crc32) return damaged_payload();
  return {};
}

Result<> check_payload_in(std::span<const uint8_t> stream, uint32_t expected_crc32) {
  MemoryWindows input(stream);
  return check_from(input, stream.size(), expected_crc32);
}

Result<> check_payload_in_file(std::wstring_view path, uint64_t offset, uint64_t length,
                               uint32_t expected_crc32) {
  Result<std::unique_ptr<FileWindows>> input = FileWindows::open(path, offset, length);
  if (!input) return input.error();
  return check_from(**input, length, expected_crc32);
}

Result<uint64_t> write_payload_from_file(std::wstring_view path, uint64_t offset, uint64_t length,
                                         uint32_t expected_crc32, std::wstring_view target,
                                         const std::function<void(double)>& on_progress) {
  Result<std::unique_ptr<FileWindows>> input = FileWindows::open(path, offset, length);
  if (!input) return input.error();
  return write_from(**input, length, expected_crc32, target, on_progress);
}

}  // namespace setup
