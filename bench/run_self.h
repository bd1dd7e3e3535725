// Running this benchmark program again as a measuring child, and reading what it prints.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "win/process.h"
#include "win/system.h"

namespace bench {

// Starts this program again with `arguments` (sharing its standard error), waits for it to end
// and returns what it wrote to its standard output; nothing when it cannot be started.
inline std::optional<std::string> run_self(const std::wstring& arguments) {
  std::optional<std::wstring> self = setup::win::try_module_path();
  if (!self) return std::nullopt;
  auto output = setup::win::run_for_output({.program = *self,
                                            .command_line = L"\"" + *self + L"\" " + arguments,
                                            .std_error = ::GetStdHandle(STD_ERROR_HANDLE)});
  if (!output) return std::nullopt;
  return std::move(*output);
}

}  // namespace bench
