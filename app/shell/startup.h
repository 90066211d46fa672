#pragma once
// The order of the program's start-up, with each step supplied by the
// caller (the program wires the real ones; tests record the calls):
//   1. one instance per session: a later start asks the running tool bar to
//      show itself and ends;
//   2. the settings (loaded, reset once when a group fails);
//   3. a log-on start ("autorun") with AutoRun 0 ends here, before anything
//      touches the camera;
//   4. the processor figures;
//   5. the camera side (media classes, driver, cameras) before the tool bar's
//      player manager enumerates the cameras;
//   6. the tool bar runs until it is closed; then everything is taken down
//      in reverse.

#include <functional>

#include "shell/command_line.h"

namespace shell {

struct StartupSteps {
  std::function<bool()> acquireInstance;  // true: this is the first instance
  std::function<bool()> showRunning;      // ask the running one to show itself
  std::function<void()> loadSettings;
  std::function<int()> autoRun;           // the stored AutoRun value
  std::function<void()> measureProcessor;
  std::function<bool()> bringUpCamera;    // false: the camera side failed
  std::function<int()> runToolBar;        // until closed; the exit status
  std::function<void()> takeDownCamera;
  std::function<void()> releaseInstance;
};

enum class StartupOutcome {
  kHelp,               // --help: usage printed by the caller, nothing started
  kShownRunning,       // a later start: the running tool bar was asked to show
  kRunningUnreachable, // a later start, but the running one did not answer
  kLogOnSuppressed,    // "autorun" with auto-start off
  kCameraSideFailed,
  kRan,                // the tool bar ran and closed
};

struct StartupResult {
  StartupOutcome outcome;
  int exitStatus;
};

StartupResult RunStartup(const CommandLine& line, const StartupSteps& steps);

}  // namespace shell
