/*
 * Sets up and takes down the camera side for the capture window tests. It registers the COM
 * server, gives each test fresh photo and video folders and default settings, and plugs test
 * cameras into the kernel emulation. One camera lists its formats in reverse order, and another
 * refuses a set number of stream starts. SetUp must come first and TearDown must follow each test,
 * because the refusal count and the last plugged camera are shared state between tests.
 */
#include "camera_env.h"

#include <algorithm>
#include <atomic>

#include "capture/camera_side.h"
#include "capture/player_mgr.h"
#include "capture/scene_presets.h"
#include "capture_fixture.h"
#include "com/server_registration.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "kscamera/camera.h"
#include "ntkernel/pnp.h"
#include "support/test_home.h"

namespace capturewnd_test {

namespace {
class LargeFirstSource : public capturetest::StillSource {
 public:
  LargeFirstSource() : StillSource(L"Large First Camera") {}
  // The camera offers the same formats as the still source, only in reverse order.
  std::vector<kscamera::VideoFormat> Formats() const override {
    auto formats = StillSource::Formats();
    std::reverse(formats.begin(), formats.end());
    return formats;
  }
};

// This counts how many stream starts are still to be refused, shared by every RefusingSource.
std::atomic<int> g_refusals{0};

class RefusingSource : public capturetest::StillSource {
 public:
  RefusingSource() : StillSource(L"Refusing Camera") {}
  NTSTATUS StartStream(const kscamera::VideoFormat& format) override {
    // On failure, compare_exchange_weak reloads left with the current count, so the count is taken
    // only by one start at a time and never drops below 0.
    for (int left = g_refusals.load(); left > 0;) {
      if (g_refusals.compare_exchange_weak(left, left - 1)) return STATUS_DEVICE_NOT_READY;
    }
    return StillSource::StartStream(format);
  }
};
}  // namespace

bool CameraEnv::SetUp(std::string* error) {
  ntkernel::ResetForTesting();
  // The error text comes from RegisterServer when registration fails.
  if (com::RegisterServer(STAMPIX_PATH, true, error) != S_OK) return false;
  photoFolder = zorcam::testing::MakeTempDir("pictures").wstring();
  videoFolder = zorcam::testing::MakeTempDir("videos").wstring();
  AppSettings& s = GetAppSettings();
  s.CaptureWndBasic = CaptureWndBasicSettings{};
  s.CaptureWndBasic.PhotoFolder = photoFolder;
  s.CaptureWndBasic.VideoFolder = videoFolder;
  s.FilterBasic = FilterBasicSettings{};
  s.FilterAdvanced = FilterAdvancedSettings{};
  s.Effect = EffectSettings{};
  s.SetCurrentVideoDevice(L"");
  s.SetCurrentAudioDevice(L"");
  s.SetCurrentPhotoPath(L"");
  s.SetCurrentRecordingPath(L"");
  ResetProcessValues();
  ResetCameraPropertyTables();
  PreviewEnabled = 1;
  return true;
}

// The player manager is destroyed before the camera side is taken down.
void CameraEnv::TearDown() {
  g_refusals = 0;
  lastCamera_.clear();
  DestroyPlayerManager();
  TakeDownCameraSide();
  ResetProcessValues();
  ntkernel::ResetForTesting();
}

bool CameraEnv::BringUp(bool virtualCamera) {
  CameraSideOptions options;
  options.cameras = kscamera::CameraSwitch::kVirtual;
  // When this is false, the camera side comes up with no camera plugged, leaving the test to plug
  // its own.
  options.plugCameras = virtualCamera;
  return BringUpCameraSide(options) == S_OK;
}

bool CameraEnv::PlugLargeFirstCamera() {
  return kscamera::PlugCamera(std::make_unique<LargeFirstSource>(), kscamera::CameraOptions{}, &lastCamera_) ==
         STATUS_SUCCESS;
}

bool CameraEnv::PlugRefusingCamera() {
  // A new refusing camera starts its streams normally until RefuseStreams sets a count.
  g_refusals = 0;
  return kscamera::PlugCamera(std::make_unique<RefusingSource>(), kscamera::CameraOptions{}, &lastCamera_) ==
         STATUS_SUCCESS;
}

void CameraEnv::RefuseStreams(int count) { g_refusals = count; }

bool CameraEnv::UnplugLastCamera() {
  // Only the camera plugged last is tracked; with none, this returns false without a call.
  return !lastCamera_.empty() && kscamera::UnplugCamera(lastCamera_, true) == STATUS_SUCCESS;
}

bool CameraEnv::ChooseFirstCamera() {
  CCorCamPlayerMgr* manager = nullptr;
  if (GetPlayerManager(&manager) != S_OK || !manager) return false;
  std::wstring camera, microphone;
  // The first microphone name is fetched along with the camera name but is not used.
  if (manager->GetFirstDeviceNames(camera, microphone) != S_OK) return false;
  return manager->ChooseCamera(camera) == S_OK;
}

std::vector<std::pair<int, int>> CameraEnv::ReportedSizes() {
  std::vector<std::pair<int, int>> sizes;
  CCorCamPlayerMgr* manager = nullptr;
  // With no player manager, the list stays empty.
  if (GetPlayerManager(&manager) == S_OK && manager) manager->EnumFrameSizes(sizes);
  return sizes;
}

}  // namespace capturewnd_test
