// The wrapper that makes an install step fail once its work is done.
#include "support/failing_step.h"

#include <windows.h>

namespace setup::testing {
namespace {

InstallStepFunction wrapped_step = nullptr;
std::function<void()>* meanwhile_action = nullptr;

Result<> fail_after_step(InstallRun& run) {
  // A failure of the wrapped step itself is passed on unchanged, and `meanwhile` does not run
  // then.
  if (Result<> done = wrapped_step(run); !done) return done;
  if (meanwhile_action && *meanwhile_action) (*meanwhile_action)();
  return SetupError::io(ERROR_WRITE_FAULT);
}

}  // namespace

FailingInstallStep::FailingInstallStep(InstallStep step, std::function<void()> meanwhile)
    : step_(step), meanwhile_(std::move(meanwhile)) {
  // Saved before the assignment below replaces it: read afterwards, wrapped_step would be
  // fail_after_step, which would then call itself without end. The destructor writes this saved
  // function back.
  wrapped_step = install_step_for_testing(step);
  meanwhile_action = &meanwhile_;
  install_step_for_testing(step) = fail_after_step;
}

FailingInstallStep::~FailingInstallStep() {
  install_step_for_testing(step_) = wrapped_step;
  meanwhile_action = nullptr;
}

}  // namespace setup::testing
