// CRC-32 by slicing eight bytes at a time, with tables computed at first use so that they cost
// the program file no bytes.
#include "payload/crc32.h"

#include <array>
#include <cstring>
#include <memory>

namespace setup {
namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the byte-wise table; tables[k][b] is the CRC of byte b followed by k zero bytes.
// On the heap: this toolchain stores even a zero-initialised static array in the file.
std::unique_ptr<const Crc32Tables> make_tables() {
  auto tables = std::make_unique<Crc32Tables>();
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (POLYNOMIAL & (0u - (crc & 1u)));
    (*tables)[0][byte] = crc;
  }
  for (size_t k = 1; k < tables->size(); ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t previous = (*tables)[k - 1][byte];
      (*tables)[k][byte] = (previous >> 8) ^ (*tables)[0][previous & 0xFFu];
    }
  }
  return tables;
}

const Crc32Tables& crc32_tables() {
  // Thread-safe, once; never destroyed, as a thread may still use it while the process ends.
  static const Crc32Tables& tables = *make_tables().release();
  return tables;
}

uint32_t load_little_endian(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);  // both targets are little-endian
  return value;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  const Crc32Tables& t = crc32_tables();
  const uint8_t* at = bytes.data();
  size_t left = bytes.size();
  crc = ~crc;
  while (left >= 8) {
    uint32_t low = load_little_endian(at) ^ crc;
    uint32_t high = load_little_endian(at + 4);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^
          t[4][low >> 24] ^ t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^
          t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    at += 8;
    left -= 8;
  }
  while (left-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *at++) & 0xFFu];
  return ~crc;
}

}  // namespace setup
