/*
 * Brings the camera side up, turns previews on and chooses the first camera the player manager
 * reports; only a failed camera-side start returns false. Teardown runs in reverse order.
 */
#include "capturewnd/harness_camera.h"

#include <string>

#include "capture/camera_side.h"
#include "capture/player_mgr.h"
#include "common/process_values.h"

namespace harness {

bool BringUpCameras() {
  if (BringUpCameraSide() != S_OK) return false;
  PreviewEnabled = 1;
  CCorCamPlayerMgr* manager = nullptr;
  if (GetPlayerManager(&manager) == S_OK) {
    std::wstring camera, microphone;
    if (manager->GetFirstDeviceNames(camera, microphone) == S_OK) manager->ChooseCamera(camera);
  }
  return true;
}

void TakeDownCameras() {
  DestroyPlayerManager();
  TakeDownCameraSide();
}

}  // namespace harness
