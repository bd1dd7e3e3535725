// A stand-in for the shell handle that records every event it is given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/shell_handle.h"

namespace setup::testing {

class RecordingShell : public ShellHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  explicit RecordingShell(SetupState* state = nullptr) : state_(state) {}

  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload_json)});
  }
  std::string version() const override { return std::string(APP_VERSION); }
  SetupState* state() override { return state_; }
  void exit(int code) override { exit_codes_.push_back(code); }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  const std::vector<int>& exit_codes() const { return exit_codes_; }

 private:
  SetupState* state_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<int> exit_codes_;
};

}  // namespace setup::testing
