// A run's progress as the pipelines report it; each face formats it at its own edge.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace setup {

// A step of a run: its key, which the page translates, and its English label (the silent run's
// lines, the log, and the page where it does not know the key).
struct RunStep {
  std::string_view key;
  std::string_view label;
};

namespace run_steps {
inline constexpr RunStep CLOSING{"closing", "Closing Vorlen"};
inline constexpr RunStep COPYING{"copying", "Copying files"};
inline constexpr RunStep ADDING_UNINSTALLER{"addingUninstaller", "Adding uninstaller"};
inline constexpr RunStep CREATING_SHORTCUTS{"creatingShortcuts", "Creating shortcuts"};
inline constexpr RunStep REGISTERING{"registering", "Registering Vorlen with Windows"};
inline constexpr RunStep REMOVING_SHORTCUTS{"removingShortcuts", "Removing shortcuts"};
inline constexpr RunStep REMOVING_PROGRAM{"removingProgram", "Removing program files"};
inline constexpr RunStep REMOVING_CLIPS{"removingClips", "Removing clips"};
inline constexpr RunStep REMOVING_SETTINGS{"removingSettings", "Removing settings"};
inline constexpr RunStep DONE{"done", "Done"};
}  // namespace run_steps

struct Progress {
  Progress() = default;
  Progress(double percent, std::string label, std::string step = {})
      : percent(percent), label(std::move(label)), step(std::move(step)) {}

  double percent = 0;  // 0 to 100
  std::string label;   // the step in English, such as "Copying files"
  std::string step;    // the step's key, such as "copying"; empty for a step without one
};

}  // namespace setup
