// CRC-32 of the payload check: zlib's values (taken from Python's zlib.crc32), whole and in parts.
#include "payload/crc32.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace setup {
namespace {

// Checks crc32_update against known sums in three ways: whole inputs, one input split at every
// position, and one input starting at different offsets. A sum starts from 0, and each result can
// be passed back in to continue with the next bytes. This helper views a text's bytes without
// copying them, so the text must outlive the span.
std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// 1031 bytes (i * 7 + 3) mod 256: longer than the eight-byte steps, with a tail of seven.
std::vector<uint8_t> pattern() {
  std::vector<uint8_t> bytes(1031);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(Crc32, MatchesZlibOnKnownInputs) {
  std::string all_bytes;
  // The counter is an int because a byte counter would wrap at 255 and never reach 256.
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t crc;
  };
  // The repeated-byte inputs are built with an explicit count; a literal of NULs would convert to
  // an empty string.
  const auto cases = std::to_array<Case>({
      {"empty", "", 0x00000000u},
      {"one byte", "a", 0xE8B7BE43u},
      {"check value", "123456789", 0xCBF43926u},
      {"sentence", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"every byte value", all_bytes, 0x29058C73u},
      {"1000 bytes 0xFF", std::string(1000, '\xFF'), 0xE0533230u},
      {"32 zero bytes", std::string(32, '\0'), 0x190A55ADu},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crc32_update(0, as_bytes(c.bytes)), c.crc);
  }
  std::vector<uint8_t> bytes = pattern();
  EXPECT_EQ(crc32_update(0, bytes), 0xACFFE9ABu);
}

TEST(Crc32, SplitUpdatesEqualTheWhole) {
  EXPECT_EQ(crc32_update(crc32_update(0, as_bytes("123")), as_bytes("456789")), 0xCBF43926u);
  // An empty part leaves the running sum as it was.
  EXPECT_EQ(crc32_update(crc32_update(0, as_bytes("123456789")), {}), 0xCBF43926u);
  std::vector<uint8_t> bytes = pattern();
  std::span<const uint8_t> all(bytes);
  // Both ends are included, so the first part is empty at cut 0 and the second at cut 1031.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    uint32_t first = crc32_update(0, all.first(cut));
    // Stops at the first bad cut, as a broken update could otherwise report a thousand failures.
    ASSERT_EQ(crc32_update(first, all.subspan(cut)), 0xACFFE9ABu);
  }
}

TEST(Crc32, AnyAlignmentOfTheInput) {
  std::vector<uint8_t> bytes = pattern();
  for (size_t offset = 1; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    std::vector<uint8_t> shifted(offset, 0xA5);
    // The filler is not zero, so reading it by mistake would be likely to change the sum.
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(crc32_update(0, std::span<const uint8_t>(shifted).subspan(offset)), 0xACFFE9ABu);
  }
}

}  // namespace
}  // namespace setup
