// The faults that the standard library's throw helpers raise, where the program gives them.
#pragma once

namespace setup {

// Throws the thread library's fault for the C library's error `code` (a lock released twice, a
// thread that cannot start): an exception whose text is the C library's text of the code, as
// libstdc++'s system_error says it.
[[noreturn]] void throw_system_fault(int code);

}  // namespace setup
