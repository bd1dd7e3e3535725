// The faults that the program's standard-library throw helpers raise: the thread library's carry
// the C library's text of their code.
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "core/throw_helpers.h"
#include "support/test_support.h"

namespace setup {
namespace {

std::string fault_text(int code) {
  try {
    throw_system_fault(code);
  } catch (const std::exception& fault) {
    return fault.what();
  }
  return "(nothing thrown)";
}

TEST(ThrowHelpers, AThreadLibraryFaultCarriesTheCLibrarysTextOfItsCode) {
  struct Case {
    int code;
    const char* text;
  };
  const auto cases = std::to_array<Case>({
      {EPERM, "Operation not permitted"},            // a lock released that was not held
      {EAGAIN, "Resource temporarily unavailable"},  // a thread that could not start
      {EDEADLK, "Resource deadlock avoided"},        // a thread that joins itself
      {EINVAL, "Invalid argument"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(fault_text(c.code), c.text);
  }
}

// The C library keeps one buffer per thread for its texts: the fault keeps its own copy.
TEST(ThrowHelpers, AFaultsTextOutlivesTheCLibrarysNextText) {
  std::string later;
  try {
    throw_system_fault(EPERM);
  } catch (const std::exception& fault) {
    static_cast<void>(std::strerror(EINVAL));
    later = fault.what();
  }
  EXPECT_EQ(later, "Operation not permitted");
}

}  // namespace
}  // namespace setup
