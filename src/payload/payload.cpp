// Writing the embedded program out: inflate in pieces into vorlen.exe.new, then one move.
#include "payload/payload.h"

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "core/paths.h"
#include "payload/crc32.h"
#include "win/files.h"

namespace setup {
namespace generated {
extern const unsigned char* const PAYLOAD_DATA;
extern const std::size_t PAYLOAD_LENGTH;
extern const uint32_t PAYLOAD_CRC32;
}  // namespace generated

namespace {

constexpr size_t INPUT_WINDOW = 32 * 1024;
constexpr size_t OUTPUT_BUFFER = 256 * 1024;

// A raw DEFLATE decoder that takes its input in windows and yields output in pieces.
class PieceInflater {
 public:
  explicit PieceInflater(std::span<const uint8_t> stream) : stream_(stream) {
    stream_state_ = ::inflateInit2(&z_, -15);
  }
  ~PieceInflater() {
    if (stream_state_ == Z_OK) ::inflateEnd(&z_);
  }
  PieceInflater(const PieceInflater&) = delete;
  PieceInflater& operator=(const PieceInflater&) = delete;

  // Fills up to `out.size()` bytes; 0 only at the end of the stream.
  Result<size_t> read(std::span<uint8_t> out) {
    if (stream_state_ != Z_OK) return SetupError::io_message("corrupt deflate stream");
    if (finished_ || out.empty()) return size_t{0};
    for (;;) {
      if (z_.avail_in == 0 && position_ < stream_.size()) {
        size_t window = std::min(INPUT_WINDOW, stream_.size() - position_);
        z_.next_in = const_cast<Bytef*>(stream_.data() + position_);
        z_.avail_in = static_cast<uInt>(window);
        position_ += window;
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
        return SetupError::io_message("corrupt deflate stream");
      }
      if (status == Z_MEM_ERROR) return SetupError::io(ERROR_NOT_ENOUGH_MEMORY);
      if (produced > 0) return produced;
      if (z_.avail_in == 0 && position_ >= stream_.size()) {
        return SetupError::io_message("incomplete deflate stream");
      }
    }
  }

  // Compressed bytes the decoder has taken in so far.
  uint64_t consumed() const { return z_.total_in; }

 private:
  std::span<const uint8_t> stream_;
  size_t position_ = 0;
  z_stream z_{};
  int stream_state_ = Z_STREAM_ERROR;
  bool finished_ = false;
};

std::wstring temporary_path(std::wstring_view target) {
  std::wstring_view extension = file_extension(target);
  std::wstring path(target.substr(0, target.size() - extension.size()));
  if (extension.empty()) path += L'.';
  path += L"exe.new";
  return path;
}

}  // namespace

bool is_damaged_payload(const SetupError& error) {
  return error.details() != nullptr && error.details()->text_key == DAMAGED_PAYLOAD_KEY;
}

bool payload_available() { return generated::PAYLOAD_LENGTH > 0; }

Result<uint64_t> write_payload(std::wstring_view target,
                               const std::function<void(double)>& on_progress) {
  return write_payload_from(
      std::span<const uint8_t>(generated::PAYLOAD_DATA, generated::PAYLOAD_LENGTH),
      generated::PAYLOAD_CRC32, target, on_progress);
}

Result<uint64_t> write_payload_from(std::span<const uint8_t> stream, uint32_t expected_crc32,
                                    std::wstring_view target,
                                    const std::function<void(double)>& on_progress) {
  // A failed write deletes vorlen.exe.new: a full disk must not stay full.
  auto file = win::AtomicFile::create(target, temporary_path(target), win::PartialFile::deleted);
  if (!file) return SetupError::io(file.error());
  uint64_t written = 0;
  uint32_t crc = 0;
  PieceInflater inflater(stream);
  auto buffer = std::make_unique<uint8_t[]>(OUTPUT_BUFFER);  // zero-filled
  const double length = static_cast<double>(stream.size());
  for (;;) {
    Result<size_t> piece = inflater.read(std::span<uint8_t>(buffer.get(), OUTPUT_BUFFER));
    if (!piece) return piece.error();
    if (*piece == 0) break;
    const std::span<const uint8_t> bytes(buffer.get(), *piece);
    if (DWORD error = file->write(bytes); error != ERROR_SUCCESS) return SetupError::io(error);
    crc = crc32_update(crc, bytes);
    written += *piece;
    if (on_progress) {
      on_progress(std::min(1.0, static_cast<double>(inflater.consumed()) / length));
    }
  }
  // A damaged download can inflate cleanly to the wrong bytes: the decoder cannot tell.
  if (crc != expected_crc32) {
    file->discard();
    return SetupError::io_message(std::string(DAMAGED_PAYLOAD_TEXT))
        .with_text_key(DAMAGED_PAYLOAD_KEY);
  }
  if (DWORD error = file->commit(); error != ERROR_SUCCESS) return SetupError::io(error);
  return written;
}

}  // namespace setup
