// The program's own pieces of the C++ runtime: static-initialisation guards, each thread's
// exception globals, the memory of thrown exceptions and the two clocks, driven as the rest of the
// program drives them.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

// The C library's calloc as the program's runtime calls it: the linker sends its calls here
// (--wrap=calloc, this test's link only), so that a test can throw while memory has run out.
std::atomic<bool> calloc_fails{false};
std::atomic<int> failed_callocs{0};
extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (calloc_fails.load()) {
    failed_callocs.fetch_add(1);
    return nullptr;
  }
  return __real_calloc(count, size);
}

namespace setup {
namespace {

constexpr int THREADS = 8;

// Holds every thread until all have arrived, so that their next steps overlap.
class StartLine {
 public:
  void arrive_and_wait() {
    waiting_.fetch_add(1);
    while (waiting_.load() < THREADS) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_{0};
};

void run_on_threads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) threads.emplace_back(body, i);
  for (std::thread& t : threads) t.join();
}

std::atomic<int> made{0};

int* made_once() {
  static int value = [] {
    made.fetch_add(1);
    return 42;
  }();
  return &value;
}

std::atomic<int> attempts{0};

int made_on_the_second_try() {
  static int value = [] {
    if (attempts.fetch_add(1) == 0) throw std::runtime_error("first try");
    return 7;
  }();
  return value;
}

TEST(CxxRuntime, AFunctionLocalStaticIsMadeOnceWhoeverAsksFirst) {
  StartLine start;
  std::vector<int*> seen(THREADS);
  run_on_threads([&](int i) {
    start.arrive_and_wait();
    seen[i] = made_once();
  });
  EXPECT_EQ(made.load(), 1);
  for (int* p : seen) {
    ASSERT_EQ(p, seen.front());
    EXPECT_EQ(*p, 42);
  }
  // An initialisation that throws leaves the static unmade: the next call tries again.
  EXPECT_THROW(made_on_the_second_try(), std::runtime_error);
  EXPECT_EQ(made_on_the_second_try(), 7);
  EXPECT_EQ(made_on_the_second_try(), 7);
  EXPECT_EQ(attempts.load(), 2);
}

// Counts the exceptions in flight while a destructor runs during unwinding.
struct UnwindWitness {
  int* in_flight;
  ~UnwindWitness() { *in_flight = std::uncaught_exceptions(); }
};

TEST(CxxRuntime, EachThreadHandlesItsOwnExceptions) {
  StartLine start;
  std::vector<int> failures(THREADS, 0);
  run_on_threads([&](int i) {
    start.arrive_and_wait();
    for (int round = 0; round < 200; ++round) {
      int in_flight = -1;
      try {
        try {
          UnwindWitness witness{&in_flight};
          throw std::runtime_error("thread " + std::to_string(i));
        } catch (const std::exception&) {
          if (std::uncaught_exceptions() != 0 || !std::current_exception()) ++failures[i];
          throw;  // the same exception, rethrown
        }
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "thread " + std::to_string(i)) ++failures[i];
      }
      if (in_flight != 1 || std::uncaught_exceptions() != 0) ++failures[i];
    }
  });
  for (int i = 0; i < THREADS; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

// An exception carried to another thread (std::exception_ptr) is rethrown there as often as
// asked, each time as the same object; a big one is carried whole.
TEST(CxxRuntime, AnExceptionCarriedToAnotherThreadIsRethrownThere) {
  struct Big {
    char bytes[4096];
  };
  std::exception_ptr carried, big;
  std::thread([&] {
    try {
      throw std::runtime_error("carried");
    } catch (...) {
      carried = std::current_exception();
    }
    try {
      Big thrown{};
      thrown.bytes[4095] = 'z';
      throw thrown;
    } catch (...) {
      big = std::current_exception();
    }
  }).join();
  ASSERT_TRUE(carried);
  const void* first = nullptr;
  for (int round = 0; round < 3; ++round) {
    try {
      std::rethrow_exception(carried);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "carried");
      if (round == 0) first = &e;
      EXPECT_EQ(&e, first) << "round " << round;
    }
  }
  try {
    std::rethrow_exception(big);
  } catch (const Big& b) {
    EXPECT_EQ(b.bytes[4095], 'z');
    EXPECT_EQ(b.bytes[0], '\0');
  }
}

// With no memory left an exception still goes through: its memory is the reserve made at
// start-up, taken by one exception at a time and given back when its catch ends.
TEST(CxxRuntime, AThrowWhenMemoryHasRunOutTakesTheReserveAndGivesItBack) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const std::string message = "out of memory, round " + std::to_string(round);
    std::string caught;
    const int failed_before = failed_callocs.load();
    calloc_fails = true;
    try {
      throw std::runtime_error(message);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    calloc_fails = false;
    EXPECT_EQ(caught, message);
    EXPECT_GT(failed_callocs.load(), failed_before) << "the throw did not ask for memory";
  }
  // The one the runtime throws itself when memory has run out.
  calloc_fails = true;
  bool bad_alloc_caught = false;
  try {
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    bad_alloc_caught = true;
  }
  calloc_fails = false;
  EXPECT_TRUE(bad_alloc_caught);
}

TEST(CxxRuntime, TheClocksFollowTheSystemsCounters) {
  // The steady clock lies between two readings of the performance counter around it.
  LARGE_INTEGER frequency{}, before{}, after{};
  ASSERT_TRUE(::QueryPerformanceFrequency(&frequency));
  auto nanoseconds = [&](const LARGE_INTEGER& ticks) {
    return static_cast<long double>(ticks.QuadPart) * 1e9L / frequency.QuadPart;
  };
  std::chrono::steady_clock::time_point previous = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    ::QueryPerformanceCounter(&before);
    const auto now = std::chrono::steady_clock::now();
    ::QueryPerformanceCounter(&after);
    const auto count = static_cast<long double>(now.time_since_epoch().count());
    ASSERT_GE(count, nanoseconds(before) - 1) << i;
    ASSERT_LE(count, nanoseconds(after) + 1) << i;
    ASSERT_GE(now, previous) << i;
    previous = now;
  }
  // The system clock counts from 1970, as the C runtime's time() does.
  const std::time_t start = std::time(nullptr);
  const auto system = std::chrono::system_clock::now();
  const std::time_t end = std::time(nullptr);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
  EXPECT_GE(seconds, start - 1);
  EXPECT_LE(seconds, end + 1);
}

}  // namespace
}  // namespace setup
