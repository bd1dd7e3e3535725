// Makes one step of the install pipeline fail by wrapping it from outside the program.
#pragma once

#include <functional>

#include "install/install.h"

namespace setup::testing {

// While it lives, `step` does its work, then `meanwhile` (what another process might do at that
// moment), then fails with ERROR_WRITE_FAULT. One at a time.
class FailingInstallStep {
 public:
  explicit FailingInstallStep(InstallStep step, std::function<void()> meanwhile = {});
  ~FailingInstallStep();
  FailingInstallStep(const FailingInstallStep&) = delete;
  FailingInstallStep& operator=(const FailingInstallStep&) = delete;

 private:
  InstallStep step_;
  std::function<void()> meanwhile_;
};

}  // namespace setup::testing
