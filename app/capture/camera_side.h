// Bringing the camera side up: what must be in place before the player
// manager looks for cameras. The program, the tools and the tests call this
// one function, so all of them see cameras the same way:
//   1. the media graph's built-in classes are registered (graph, capture
//      builder, system filters, the device enumerator with its camera
//      source, the sound classes);
//   2. NBEffect is registered and put on the camera class's upper filters,
//      so every camera stack built afterwards has it on top;
//   3. the frame hook client is installed as the effect manager's stream
//      control, so a started effect manager borrows the cameras' frames;
//   4. the camera stacks are plugged: the real V4L2 cameras and the virtual
//      camera, as the camera switch (ZORCAM_CAMERAS) chooses.
//
// Threads: call from one thread (start-up, a test's set-up); not reentrant.
#pragma once

#include <optional>
#include <string>

#include "kscamera/camera.h"
#include "kscamera/v4l2_cameras.h"
#include "win32/types.h"

struct CameraSideOptions {
  bool plugCameras = true;  // false: everything but the camera stacks
  // Which cameras; unset: the ZORCAM_CAMERAS switch (a bad value fails).
  std::optional<kscamera::CameraSwitch> cameras;
  kscamera::CameraOptions virtualCamera;  // speed, the auto-exposure test switch
};

// Brings the camera side up (see above). S_OK; E_INVALIDARG for a bad camera
// switch; E_FAIL when a step fails (a debug line names it). Calling it again
// while it is up changes nothing.
HRESULT BringUpCameraSide(const CameraSideOptions& options = {});

// Unplugs the cameras BringUpCameraSide plugged and removes the hook client
// and the driver from the camera class (tests that bring it up again).
void TakeDownCameraSide();

// The instance id of the virtual camera, "" when it is not plugged.
std::wstring VirtualCameraInstance();
