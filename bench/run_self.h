// Running this benchmark program again as a measuring child, and reading what it prints.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "win/process.h"
#include "win/system.h"
#include "win/unique.h"

namespace bench {

// Starts this program again with `arguments` (sharing its standard error), waits for it to end
// and returns what it wrote to its standard output; nothing when it cannot be started.
inline std::optional<std::string> run_self(const std::wstring& arguments) {
  std::optional<std::wstring> self = setup::win::try_module_path();
  if (!self) return std::nullopt;
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, nullptr, 0)) return std::nullopt;
  setup::win::unique_handle output_read(read_raw);
  setup::win::unique_handle output_write(write_raw);
  auto started = setup::win::start_process({.program = *self,
                                            .command_line = L"\"" + *self + L"\" " + arguments,
                                            .std_output = output_write.get(),
                                            .std_error = ::GetStdHandle(STD_ERROR_HANDLE)});
  // Only the child's copy of the write end may stay open, or the reads never see the end.
  output_write.reset();
  if (!started) return std::nullopt;
  std::string text;
  char buffer[512];
  DWORD got = 0;
  while (::ReadFile(output_read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  ::WaitForSingleObject(started->process.get(), INFINITE);
  return text;
}

}  // namespace bench
