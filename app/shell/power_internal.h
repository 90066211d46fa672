// Shared between the window side (power_events.cpp) and the camera side
// (power_camera.cpp) of the power handling.
#pragma once

#include "shell/power_events.h"

namespace shell::detail {

// The timings in force (SetPowerTimings).
const PowerTimings& Timings();
// Sleeps through the timings' sleep.
void Pause(DWORD milliseconds);
// Lets the camera's use by the graph drive the sleep inhibitor (on), or
// stops that and releases it (off).
void WatchCameraUse(bool on);
// True when a player manager exists (never creates one).
bool HasPlayerManager();

}  // namespace shell::detail
