// The start-up order and its early ends, with steps that record their calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/startup.h"

namespace {

// Each step logs its name and returns the matching field; the defaults give a normal first start
// in which every step succeeds.
struct Recorder {
  bool first = true;
  bool runningAnswers = true;
  int autoRun = 1;
  bool cameraUp = true;
  int toolBarStatus = 0;
  std::vector<std::string> calls;

  // The lambdas fill StartupSteps by position, so their order must match its members; they capture
  // this, so the Recorder must outlive the run.
  shell::StartupSteps Steps() {
    return {
        [this] { calls.push_back("lock"); return first; },
        [this] { calls.push_back("show-running"); return runningAnswers; },
        [this] { calls.push_back("settings"); },
        [this] { calls.push_back("autorun?"); return autoRun; },
        [this] { calls.push_back("processor"); },
        [this] { calls.push_back("camera-up"); return cameraUp; },
        [this] { calls.push_back("toolbar"); return toolBarStatus; },
        [this] { calls.push_back("camera-down"); },
        [this] { calls.push_back("unlock"); },
    };
  }
};

using Calls = std::vector<std::string>;

// The call lists show where each road ends: a second start stops after asking the first one, a
// suppressed log-on start stops after the auto-start question but still unlocks, and a camera
// failure skips only the tool bar, still taking the camera down and unlocking. "--help" calls no
// step at all.
TEST(StartupOrder, EachRoadThroughStartUp) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool first, runningAnswers;
    int autoRun;
    bool cameraUp;
    shell::StartupOutcome outcome;
    int status;
    Calls calls;
  } cases[] = {
      {"normal start", {}, true, true, 1, true, shell::StartupOutcome::kRan, 0,
       {"lock", "settings", "autorun?", "processor", "camera-up", "toolbar", "camera-down", "unlock"}},
      {"second start shows the first", {}, false, true, 1, true, shell::StartupOutcome::kShownRunning, 0,
       {"lock", "show-running"}},
      {"second start, first hangs", {}, false, false, 1, true, shell::StartupOutcome::kRunningUnreachable, 1,
       {"lock", "show-running"}},
      {"log-on start with auto-start off", {"autorun"}, true, true, 0, true,
       shell::StartupOutcome::kLogOnSuppressed, 0, {"lock", "settings", "autorun?", "unlock"}},
      {"log-on start with auto-start on", {"autorun"}, true, true, 1, true, shell::StartupOutcome::kRan, 0,
       {"lock", "settings", "autorun?", "processor", "camera-up", "toolbar", "camera-down", "unlock"}},
      {"upper-case word always starts", {"AUTORUN"}, true, true, 0, true, shell::StartupOutcome::kRan, 0,
       {"lock", "settings", "autorun?", "processor", "camera-up", "toolbar", "camera-down", "unlock"}},
      {"second log-on start only shows", {"autorun"}, false, true, 0, true, shell::StartupOutcome::kShownRunning, 0,
       {"lock", "show-running"}},
      {"camera side fails", {}, true, true, 1, false, shell::StartupOutcome::kCameraSideFailed, 1,
       {"lock", "settings", "autorun?", "processor", "camera-up", "camera-down", "unlock"}},
      {"help starts nothing", {"--help"}, true, true, 1, true, shell::StartupOutcome::kHelp, 0, {}},
  };
  for (const Case& c : cases) {
    // A new Recorder per case, so neither calls nor fields carry over.
    Recorder r;
    r.first = c.first;
    r.runningAnswers = c.runningAnswers;
    r.autoRun = c.autoRun;
    r.cameraUp = c.cameraUp;
    shell::StartupResult result = shell::RunStartup(shell::ParseCommandLine(c.args), r.Steps());
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.exitStatus, c.status) << c.name;
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}

// With every other step at its default the normal road is taken, and the tool bar's 3 is passed
// out unchanged as the exit status.
TEST(StartupOrder, ToolBarStatusIsTheExitStatus) {
  Recorder r;
  r.toolBarStatus = 3;
  EXPECT_EQ(shell::RunStartup({}, r.Steps()).exitStatus, 3);
}

}  // namespace
