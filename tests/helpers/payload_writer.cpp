// Test and benchmark helper: writes a raw DEFLATE stream file out with write_payload_from.
// Usage: payload_writer <stream file> <target> [<event signalled after the first piece>
//        [<milliseconds to sleep after each piece>]]
// Exit code 0 when the write succeeded, 1 when it failed, 2 on bad usage.
#include <windows.h>

#include <cwchar>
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
  setup::win::unique_handle started;
  if (argc > 3) started.reset(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
  DWORD delay = argc > 4 ? static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) : 0;
  bool signalled = false;
  auto written = setup::write_payload_from(stream, argv[2], [&](double) {
    if (!signalled && started) {
      ::SetEvent(started.get());
      signalled = true;
    }
    if (delay > 0) ::Sleep(delay);
  });
  return written ? 0 : 1;
}
