// Test and benchmark helper: writes a raw DEFLATE stream file out with write_payload_from,
// checked against the CRC-32 in hex stored beside it (<stream file>.crc32).
// Usage: payload_writer <stream file> <target> [<event signalled after the first piece>
//        [<milliseconds to sleep after each piece>]]
// Exit code 0 when the write succeeded, 1 when it failed, 2 on bad usage.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "payload/payload.h"
#include "win/files.h"
#include "win/unique.h"

namespace {

std::vector<uint8_t> read_whole(std::wstring_view path) {
  std::string bytes = setup::win::try_read_file(path, UINT64_MAX).value_or(std::string());
  return {bytes.begin(), bytes.end()};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  std::vector<uint8_t> stream = read_whole(argv[1]);
  std::optional<std::string> crc_text =
      setup::win::try_read_file(std::wstring(argv[1]) + L".crc32", 64);
  if (!crc_text) return 2;
  uint32_t expected_crc32 = static_cast<uint32_t>(std::strtoul(crc_text->c_str(), nullptr, 16));
  setup::win::unique_handle started;
  if (argc > 3) started.reset(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
  DWORD delay = argc > 4 ? static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) : 0;
  bool signalled = false;
  auto written = setup::write_payload_from(stream, expected_crc32, argv[2], [&](double) {
    if (!signalled && started) {
      ::SetEvent(started.get());
      signalled = true;
    }
    if (delay > 0) ::Sleep(delay);
  });
  return written ? 0 : 1;
}
