// The main thread of a test program in a COM apartment, as a pipeline thread is: for tests that
// write or read shell links on it directly.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "win/com.h"

namespace setup::testing {

// Register once per test program, at namespace scope:
//   const ::testing::Environment* const com =
//       ::testing::AddGlobalTestEnvironment(new testing::ComApartmentEnvironment);
class ComApartmentEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    apartment_.emplace();
    ASSERT_TRUE(SUCCEEDED(apartment_->result())) << "COM: " << apartment_->result();
  }
  void TearDown() override { apartment_.reset(); }

 private:
  std::optional<win::ScopedComApartment> apartment_;
};

}  // namespace setup::testing
