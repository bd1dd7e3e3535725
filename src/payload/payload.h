// The embedded Vorlen program and writing it out without ever leaving a half-written file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "commands/setup_error.h"

namespace setup {

// Whether the setup carries its embedded program (true in every built setup).
bool payload_available();

// Inflates the embedded program into `target` + ".new"-style temporary (vorlen.exe.new), then
// moves it over `target`. `on_progress` gets min(1, consumed / compressed length) after each
// piece. Returns the inflated size. On failure `target` is unchanged.
Result<uint64_t> write_payload(std::wstring_view target,
                               const std::function<void(double)>& on_progress);

// The same for any raw DEFLATE stream (tests and benchmarks).
Result<uint64_t> write_payload_from(std::span<const uint8_t> stream, std::wstring_view target,
                                    const std::function<void(double)>& on_progress);

}  // namespace setup
