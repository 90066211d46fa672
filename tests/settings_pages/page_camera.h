// The camera side of the page tests behind a header free of media types:
// a camera without hue, and what the chosen camera holds now.
#pragma once

namespace pages_test {

// Plugs the virtual camera with its hue left out of the proc-amp ranges.
bool PlugHueLessCamera();
// The chosen camera's current value of a proc-amp property, read from the
// camera itself; INT_MIN when it cannot be read.
int CameraValue(int property);
// The chosen camera's focus mode (stored encoding) and power-line frequency
// (1 = 50 Hz, 2 = 60 Hz) read from the camera; -1 when they cannot be read.
int CameraFocusMode();
int CameraPowerLine();
// Points the effect manager at the frame and cover collections of the build
// (true) or back at the program's folder (false).
void UseBuiltPictureCollections(bool use);

}  // namespace pages_test
