// Hooks of the C runtime's start-up, in the forms this program needs. The linker takes them
// from here instead of from the runtime's library.
//
// The relocator of imported data: the program imports no data from a DLL by name, so the linker
// writes no pseudo relocation and the runtime's relocator (3 KB with its section walk) has
// nothing to do. Should a change ever make the linker write one, the program says so on standard
// error and ends at once with ERROR_BAD_EXE_FORMAT, before any of its code runs.
//
// The math error hook: the runtime's takes the C library's usual result and errno, as this one
// does, and can also print the error with the C library's printf when a debugging switch of the
// runtime is set, which the program never sets.
//
// The runtime's callback for each thread's start and end: it resets the floating-point unit of a
// new thread and runs the destructors that the thread library registers for its keys. The
// program registers none (it keeps no thread library), so this one only resets the unit. Weak:
// a program that registers such destructors links the runtime's own, which then takes its place.
#include <windows.h>

extern "C" {

extern char __RUNTIME_PSEUDO_RELOC_LIST__[];
extern char __RUNTIME_PSEUDO_RELOC_LIST_END__[];

void _pei386_runtime_relocator() {
  if (static_cast<char*>(__RUNTIME_PSEUDO_RELOC_LIST__) !=
      static_cast<char*>(__RUNTIME_PSEUDO_RELOC_LIST_END__)) {
    static constexpr char TEXT[] =
        "This program was linked with pseudo relocations, which its start-up does not apply.\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), TEXT, sizeof TEXT - 1, &written, nullptr);
    ::ExitProcess(ERROR_BAD_EXE_FORMAT);
  }
}

struct _exception;
int _matherr(struct _exception*) { return 0; }

void _fpreset();
__attribute__((weak)) BOOL WINAPI __mingw_TLScallback(HANDLE, DWORD reason, LPVOID) {
  if (reason == DLL_THREAD_ATTACH) _fpreset();
  return TRUE;
}

}  // extern "C"
