// Starting a child process: the one place that calls CreateProcessW.
#pragma once

#include <windows.h>

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/unique.h"

namespace setup::win {

struct ProcessStart {
  std::wstring program{};                     // full path of the program file
  std::wstring command_line{};                // the whole line, the program's name first
  std::optional<std::wstring> working_dir{};  // nothing: the caller's own
  // A UTF-16 environment block (NAME=value\0...\0\0); nothing: a copy of the caller's.
  std::optional<std::wstring> environment{};
  DWORD flags = 0;  // creation flags such as CREATE_NO_WINDOW
  // Standard handles for the child; when any is set, all three are passed and these (and only
  // these) handles are inherited. When none is set, the child inherits no handle at all.
  HANDLE std_input = nullptr;
  HANDLE std_output = nullptr;
  HANDLE std_error = nullptr;
};

// A program's path as the first word of a command line: in double quotes, so that spaces stay
// inside it. No file name holds '"', so one in `path` is dropped rather than let it end the
// quoting early and turn the rest of the path into arguments.
std::wstring quoted_program(std::wstring_view path);

// Starts the program. Only the standard handles named in `start` are inherited: the child never
// receives the caller's sockets, files or other inheritable handles. Returns the system's error
// code when the program cannot be started.
std::expected<unique_process_information, DWORD> start_process(const ProcessStart& start);

// Starts the program as start_process does with its standard output, and its standard error
// unless `start` names one, into a pipe; reads that to its end, waits for the program to end and
// returns what it wrote. Returns the system's error code when it cannot be started.
std::expected<std::string, DWORD> run_for_output(ProcessStart start);

}  // namespace setup::win
