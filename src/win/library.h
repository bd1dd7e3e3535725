// Functions of system DLLs looked up at run time by name, with their declared type.
#pragma once

#include <windows.h>

namespace setup::win {

// The function `name` of `module` as a pointer of type F (take the type from the system header:
// find_function<decltype(::GetDpiForSystem)>), or null when the module lacks it.
template <class F>
F* find_function(HMODULE module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace setup::win
