// Pieces of the C++ runtime on Win32 primitives: the guards of function-local statics, each
// thread's exception globals, the memory of thrown exceptions and the clocks. libstdc++'s own
// versions reach them through winpthreads (pthread_once, condition variables, mutexes, emulated
// TLS, clock_gettime), which would otherwise keep about 30 KB of thread library in the program.
// The layouts are those of the Itanium C++ ABI that GCC follows.
#include <unwind.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

// The memory of thrown exceptions below follows libsupc++'s own layouts (its unwind-cxx.h, which
// the toolchain does not install): they are checked against them here for GCC 12, and another
// compiler stops the build until they have been checked again.
#if __GNUC__ != 12 || __GXX_ABI_VERSION != 1017 || _GLIBCXX_RELEASE != 12
#error \
    "Check the exception header and globals below against this compiler's libsupc++ (unwind-cxx.h)"
#endif

namespace {

// Byte 0 of a guard is what the compiled code tests (non-zero: initialised); byte 1 marks an
// initialisation under way on some thread.
SRWLOCK guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE guard_done = CONDITION_VARIABLE_INIT;

unsigned char* guard_bytes(int64_t* guard) { return reinterpret_cast<unsigned char*>(guard); }

// What the runtime keeps per thread: the exceptions caught and not yet finished, and the count
// of those thrown and not yet caught (libsupc++'s __cxa_eh_globals, without the ARM unwinder's
// member).
struct ExceptionGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};
static_assert(sizeof(ExceptionGlobals) == 16 &&
              offsetof(ExceptionGlobals, uncaught_exceptions) == 8);

// libsupc++'s header before a thrown object (__cxa_exception), member for member, around the
// toolchain's own unwinder header, and the same with its reference count before it
// (__cxa_refcounted_exception) and for a rethrown exception (__cxa_dependent_exception).
struct ThrownHeader {
  std::type_info* exception_type;
  void (*exception_destructor)(void*);
  std::terminate_handler unexpected_handler;
  std::terminate_handler terminate_handler;
  ThrownHeader* next_exception;
  int handler_count;
  int handler_switch_value;
  const unsigned char* action_record;
  const unsigned char* language_specific_data;
  _Unwind_Ptr catch_temp;
  void* adjusted_ptr;
  _Unwind_Exception unwind_header;
};
struct RefcountedThrownHeader {
  int reference_count;  // _Atomic_word
  ThrownHeader exception;
};
struct DependentThrownHeader {
  void* primary_exception;
  void (*padding)(void*);
  std::terminate_handler unexpected_handler;
  std::terminate_handler terminate_handler;
  ThrownHeader* next_exception;
  int handler_count;
  int handler_switch_value;
  const unsigned char* action_record;
  const unsigned char* language_specific_data;
  _Unwind_Ptr catch_temp;
  void* adjusted_ptr;
  _Unwind_Exception unwind_header;
};
// The unwinder's header ends each: libsupc++ finds it from the thrown object's address.
static_assert(offsetof(ThrownHeader, unwind_header) + sizeof(_Unwind_Exception) ==
              sizeof(ThrownHeader));
static_assert(offsetof(DependentThrownHeader, unwind_header) + sizeof(_Unwind_Exception) ==
              sizeof(DependentThrownHeader));

INIT_ONCE slot_once = INIT_ONCE_STATIC_INIT;
DWORD slot = FLS_OUT_OF_INDEXES;

void NTAPI free_globals(void* globals) {
  if (globals) ::HeapFree(::GetProcessHeap(), 0, globals);
}

BOOL CALLBACK make_slot(INIT_ONCE*, void*, void**) {
  slot = ::FlsAlloc(free_globals);
  return slot != FLS_OUT_OF_INDEXES;
}

// A thrown object lies after room for the runtime's own header (160 bytes in GCC 12's
// libstdc++, 144 for a dependent exception; 256 leaves room and keeps 16-byte alignment).
constexpr size_t EXCEPTION_HEADER_ROOM = 256;
constexpr size_t DEPENDENT_EXCEPTION_SIZE = 256;
static_assert(sizeof(RefcountedThrownHeader) <= EXCEPTION_HEADER_ROOM);
static_assert(sizeof(DependentThrownHeader) <= DEPENDENT_EXCEPTION_SIZE);
// The header sits right before the object, at the alignment the unwinder's header asks for.
static_assert(EXCEPTION_HEADER_ROOM % alignof(RefcountedThrownHeader) == 0 &&
              (EXCEPTION_HEADER_ROOM - sizeof(RefcountedThrownHeader)) %
                      alignof(RefcountedThrownHeader) ==
                  0);

// One block made at start-up, for a throw when memory has run out (bad_alloc itself), taken by
// one exception at a time; without it such a throw ends the program.
constexpr size_t RESERVE_SIZE = 1024;
void* const reserve = std::malloc(RESERVE_SIZE);
std::atomic<bool> reserve_taken{false};

void* allocate_zeroed(size_t size) {
  if (void* block = std::calloc(1, size)) return block;
  if (size <= RESERVE_SIZE && reserve && !reserve_taken.exchange(true)) {
    return std::memset(reserve, 0, size);
  }
  std::terminate();
}

void release(void* block) {
  if (block == reserve) {
    reserve_taken.store(false);
  } else {
    std::free(block);
  }
}

}  // namespace

namespace __cxxabiv1 {
extern "C" {

void* __cxa_allocate_exception(size_t thrown_size) noexcept {
  return static_cast<unsigned char*>(allocate_zeroed(thrown_size + EXCEPTION_HEADER_ROOM)) +
         EXCEPTION_HEADER_ROOM;
}

void __cxa_free_exception(void* thrown) noexcept {
  release(static_cast<unsigned char*>(thrown) - EXCEPTION_HEADER_ROOM);
}

void* __cxa_allocate_dependent_exception() noexcept {
  return allocate_zeroed(DEPENDENT_EXCEPTION_SIZE);
}

void __cxa_free_dependent_exception(void* exception) noexcept { release(exception); }

}  // extern "C"
}  // namespace __cxxabiv1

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
