// Three pieces of the C++ runtime on Win32 primitives: the guards of function-local statics,
// each thread's exception globals and the clocks. libstdc++'s own versions reach them
// through winpthreads (pthread_once, condition variables, emulated TLS, clock_gettime), which
// would otherwise keep about 25 KB of thread library in the program. The layouts are those of
// the Itanium C++ ABI that GCC follows.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace {

// Byte 0 of a guard is what the compiled code tests (non-zero: initialised); byte 1 marks an
// initialisation under way on some thread.
SRWLOCK guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE guard_done = CONDITION_VARIABLE_INIT;

unsigned char* guard_bytes(int64_t* guard) { return reinterpret_cast<unsigned char*>(guard); }

// What the runtime keeps per thread: the exceptions caught and not yet finished, and the count
// of those thrown and not yet caught.
struct ExceptionGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

INIT_ONCE slot_once = INIT_ONCE_STATIC_INIT;
DWORD slot = FLS_OUT_OF_INDEXES;

void NTAPI free_globals(void* globals) {
  if (globals) ::HeapFree(::GetProcessHeap(), 0, globals);
}

BOOL CALLBACK make_slot(INIT_ONCE*, void*, void**) {
  slot = ::FlsAlloc(free_globals);
  return slot != FLS_OUT_OF_INDEXES;
}

}  // namespace

extern "C" {

int __cxa_guard_acquire(int64_t* guard) {
  unsigned char* bytes = guard_bytes(guard);
  ::AcquireSRWLockExclusive(&guard_lock);
  for (;;) {
    if (__atomic_load_n(&bytes[0], __ATOMIC_ACQUIRE) != 0) {
      ::ReleaseSRWLockExclusive(&guard_lock);
      return 0;
    }
    if (bytes[1] == 0) {
      bytes[1] = 1;
      ::ReleaseSRWLockExclusive(&guard_lock);
      return 1;
    }
    ::SleepConditionVariableSRW(&guard_done, &guard_lock, INFINITE, 0);
  }
}

void __cxa_guard_release(int64_t* guard) {
  unsigned char* bytes = guard_bytes(guard);
  ::AcquireSRWLockExclusive(&guard_lock);
  bytes[1] = 0;
  __atomic_store_n(&bytes[0], 1, __ATOMIC_RELEASE);
  ::ReleaseSRWLockExclusive(&guard_lock);
  ::WakeAllConditionVariable(&guard_done);
}

void __cxa_guard_abort(int64_t* guard) {
  ::AcquireSRWLockExclusive(&guard_lock);
  guard_bytes(guard)[1] = 0;
  ::ReleaseSRWLockExclusive(&guard_lock);
  ::WakeAllConditionVariable(&guard_done);
}

// Made on a thread's first throw and freed when the thread ends. Without them no exception can
// be handled, so a failure to make them ends the program.
ExceptionGlobals* __cxa_get_globals() noexcept {
  if (!::InitOnceExecuteOnce(&slot_once, make_slot, nullptr, nullptr)) std::abort();
  auto* globals = static_cast<ExceptionGlobals*>(::FlsGetValue(slot));
  if (globals) return globals;
  globals = static_cast<ExceptionGlobals*>(
      ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ExceptionGlobals)));
  if (!globals || !::FlsSetValue(slot, globals)) std::abort();
  return globals;
}

ExceptionGlobals* __cxa_get_globals_fast() noexcept { return __cxa_get_globals(); }

}  // extern "C"

// The performance counter, in nanoseconds (split so that the product cannot overflow).
std::chrono::steady_clock::time_point std::chrono::steady_clock::now() noexcept {
  LARGE_INTEGER counter{}, frequency{};
  ::QueryPerformanceCounter(&counter);
  ::QueryPerformanceFrequency(&frequency);
  const int64_t per_second = frequency.QuadPart;
  const int64_t seconds = counter.QuadPart / per_second;
  const int64_t rest = counter.QuadPart % per_second;
  return time_point(duration(seconds * 1'000'000'000 + rest * 1'000'000'000 / per_second));
}

// The system time in nanoseconds since 1970 (FILETIME counts 100 ns steps since 1601).
std::chrono::system_clock::time_point std::chrono::system_clock::now() noexcept {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const int64_t since_1601 = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return time_point(duration((since_1601 - 116'444'736'000'000'000) * 100));
}
