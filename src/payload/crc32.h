// CRC-32 (the one of zlib, gzip and PNG: reflected polynomial 0xEDB88320) of byte ranges.
#pragma once

#include <cstdint>
#include <span>

namespace setup {

// The CRC-32 of `bytes` continued from `crc`, the CRC-32 of what came before (0 for nothing).
// crc32_update(crc32_update(0, a), b) is the CRC-32 of a followed by b.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace setup
