// Bringing the camera side up: what must be in place before the player
// manager looks for cameras. The program, the tools and the tests call this
// one function, so all of them see cameras the same way:
//   1. NBEffect is registered and put on the camera class's upper filters,
//      so every camera stack built afterwards has it on top;
//   2. the frame hook client is installed as the effect manager's stream
//      control, so a started effect manager borrows the cameras' frames;
//   3. the camera stacks are plugged: the virtual camera (and the real
//      cameras, as the camera switch chooses).
//
// Threads: call from one thread (start-up, a test's set-up); not reentrant.
#pragma once

#include <string>

#include "kscamera/camera.h"
#include "win32/types.h"

struct CameraSideOptions {
  bool plugVirtualCamera = true;  // false: only the driver and the hook client
  std::wstring virtualCameraName = L"Zorcam Virtual Camera";
  kscamera::CameraOptions virtualCamera;  // speed, the auto-exposure test switch
};

// Brings the camera side up (see above). S_OK, or E_FAIL when the driver
// cannot be installed or the virtual camera cannot be plugged (a debug line
// names the step). Calling it again while it is up changes nothing.
HRESULT BringUpCameraSide(const CameraSideOptions& options = {});

// Unplugs the cameras BringUpCameraSide plugged and removes the hook client
// and the driver from the camera class (tests that bring it up again).
void TakeDownCameraSide();

// The instance id of the virtual camera plugged by BringUpCameraSide ("" if none).
std::wstring VirtualCameraInstance();
