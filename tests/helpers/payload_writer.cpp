// Test and benchmark helper: writes a raw DEFLATE stream file out with write_payload_from.
// Usage: payload_writer <stream file> <target> [<event signalled after the first piece>
//        [<milliseconds to sleep after each piece>]]
// Exit code 0 when the write succeeded, 1 when it failed, 2 on bad usage.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "payload/payload.h"
#include "win/unique.h"

namespace {

std::vector<uint8_t> read_whole(const wchar_t* path) {
  std::vector<uint8_t> bytes;
  setup::win::unique_handle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size)) return bytes;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    if (!::ReadFile(file.get(), bytes.data() + done, want, &got, nullptr) || got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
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
