/*
 * Runs the start-up steps in a fixed order and maps each early exit to an outcome and exit status.
 * Every path after acquireInstance succeeds calls releaseInstance, and takeDownCamera runs after
 * bringUpCamera even when it fails, so a partly started camera side is undone.
 */
#include "shell/startup.h"

namespace shell {

StartupResult RunStartup(const CommandLine& line, const StartupSteps& steps) {
  if (line.help) return {StartupOutcome::kHelp, 0};
  if (!steps.acquireInstance()) {
    // A later start never opens a window of its own.
    return steps.showRunning() ? StartupResult{StartupOutcome::kShownRunning, 0}
                               : StartupResult{StartupOutcome::kRunningUnreachable, 1};
  }
  steps.loadSettings();
  // Settings are loaded first because autoRun reports the stored value.
  if (LogOnStartSuppressed(steps.autoRun(), line)) {
    steps.releaseInstance();
    return {StartupOutcome::kLogOnSuppressed, 0};
  }
  steps.measureProcessor();
  if (!steps.bringUpCamera()) {
    steps.takeDownCamera();
    steps.releaseInstance();
    return {StartupOutcome::kCameraSideFailed, 1};
  }
  int status = steps.runToolBar();
  steps.takeDownCamera();
  steps.releaseInstance();
  return {StartupOutcome::kRan, status};
}

}  // namespace shell
