// The embedded Vorlen program and writing it out without ever leaving a half-written file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/setup_error.h"

namespace setup {

// Whether the setup carries its embedded program (true in every built setup).
bool payload_available();

inline constexpr std::string_view DAMAGED_PAYLOAD_TEXT =
    "This setup file is damaged. Download Vorlen Setup again.";

// The key of DAMAGED_PAYLOAD_TEXT, and whether an error is that one.
inline constexpr std::string_view DAMAGED_PAYLOAD_KEY = "damagedPayload";
bool is_damaged_payload(const SetupError& error);

// Inflates the embedded program into `target` + ".new"-style temporary (vorlen.exe.new), checks
// its CRC-32 against the one the build stored, then moves it over `target`. `on_progress` gets
// min(1, consumed / compressed length) after each piece. Returns the inflated size. On failure
// `target` is unchanged and the temporary file is deleted; a program whose CRC-32 differs fails
// with DAMAGED_PAYLOAD_TEXT.
Result<uint64_t> write_payload(std::wstring_view target,
                               const std::function<void(double)>& on_progress);

// The same for any raw DEFLATE stream and the CRC-32 of the program it must inflate to (tests
// and benchmarks).
Result<uint64_t> write_payload_from(std::span<const uint8_t> stream, uint32_t expected_crc32,
                                    std::wstring_view target,
                                    const std::function<void(double)>& on_progress);

}  // namespace setup
