// The embedded Vorlen program and writing it out without ever leaving a half-written file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/setup_error.h"

namespace setup {

// Whether the setup's file holds its whole embedded program (false for a download cut short).
bool payload_available();

inline constexpr std::string_view DAMAGED_PAYLOAD_TEXT =
    "This setup file is damaged. Download Vorlen Setup again.";

// The key of DAMAGED_PAYLOAD_TEXT, and whether an error is that one.
inline constexpr std::string_view DAMAGED_PAYLOAD_KEY = "damagedPayload";
bool is_damaged_payload(const SetupError& error);

// Checks the embedded program before a run changes anything: the setup's file holds the whole
// stream as the build wrote it (its length and the stream's CRC-32, stored by the build once it
// had checked that the stream inflates to the program), read without decoding it (a tenth of a
// decode's time, before the run's first line; the write decodes it and checks the program's
// CRC-32 all the same). Writes nothing. The damaged-file error (DAMAGED_PAYLOAD_TEXT) otherwise,
// or the I/O error of reading the setup's own file.
Result<> check_payload();

// The same check of the `length` bytes at `offset` in the file `path`, against the CRC-32 of the
// stream itself.
Result<> check_payload_stream_in_file(std::wstring_view path, uint64_t offset, uint64_t length,
                                      uint32_t expected_stream_crc32);

// A check that decodes any raw DEFLATE stream, in memory or at `offset` in the file `path`, into
// the program of CRC-32 `expected_crc32`.
Result<> check_payload_in(std::span<const uint8_t> stream, uint32_t expected_crc32);
Result<> check_payload_in_file(std::wstring_view path, uint64_t offset, uint64_t length,
                               uint32_t expected_crc32);

// Reads the embedded program's stream from the setup's own file (ReadFile, one fixed buffer, so
// that memory use does not grow with the program) and inflates it into `target` + ".new"-style
// temporary (vorlen.exe.new), checks its CRC-32 against the one the build stored, then moves it
// over `target`. `on_progress` gets min(1, consumed / compressed length) after each piece. Returns
// the inflated size. On failure `target` is unchanged and the temporary file is deleted; a program
// whose CRC-32 differs, a stream that does not decode (bytes changed inside it, cut short), or a
// setup file cut short of its stream, fails with DAMAGED_PAYLOAD_TEXT.
Result<uint64_t> write_payload(std::wstring_view target,
                               const std::function<void(double)>& on_progress);

// The same for any raw DEFLATE stream and the CRC-32 of the program it must inflate to (tests
// and benchmarks).
Result<uint64_t> write_payload_from(std::span<const uint8_t> stream, uint32_t expected_crc32,
                                    std::wstring_view target,
                                    const std::function<void(double)>& on_progress);

// The same for a raw DEFLATE stream of `length` bytes at `offset` in the file `path`, read with
// ReadFile into one fixed buffer; a file that ends before the stream fails as damaged.
Result<uint64_t> write_payload_from_file(std::wstring_view path, uint64_t offset, uint64_t length,
                                         uint32_t expected_crc32, std::wstring_view target,
                                         const std::function<void(double)>& on_progress);

}  // namespace setup
