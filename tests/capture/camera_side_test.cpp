// The camera bring-up: after it, the virtual camera's frames pass NBEffect
// and reach a started effect manager through the hook client; a second call
// changes nothing; the auto-exposure test switch reaches the camera; a bad
// camera switch is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/camera_side.h"
#include "effects/effect_mgr.h"
#include "kscamera/camera_app.h"
#include "ntkernel/pnp.h"
#include "win32/debug.h"

namespace {

// Each test starts and ends on a reset kernel model. TearDown takes the camera side down first, so
// a test that stops midway leaves nothing plugged for the next test.
class CameraSideTest : public ::testing::Test {
 protected:
  void SetUp() override { ntkernel::ResetForTesting(); }
  void TearDown() override {
    TakeDownCameraSide();
    ntkernel::ResetForTesting();
  }
};

TEST_F(CameraSideTest, FramesOfTheVirtualCameraReachTheEffectManager) {
  CameraSideOptions options;
  options.cameras = kscamera::CameraSwitch::kVirtual;
  options.virtualCamera.speed = 4.0;
  ASSERT_EQ(BringUpCameraSide(options), S_OK);
  // The second bring-up must succeed without plugging a second device, as the device count below
  // checks.
  ASSERT_EQ(BringUpCameraSide(options), S_OK);
  const auto devices = ntkernel::ListDevices();
  ASSERT_EQ(devices.size(), 1u) << "brought up twice, plugged once";
  EXPECT_EQ(devices[0].friendlyName, L"Zorcam Virtual Camera");
  EXPECT_EQ(devices[0].instanceId, VirtualCameraInstance());

  // Capture starts here, so the counts below see only lines written while this test streams.
  win32::DebugCapture debug;
  INBEffectMgr* manager = nullptr;
  ASSERT_EQ(CreateEffectMgr(&manager), S_OK);
  ASSERT_EQ(manager->Start(), S_OK);
  kscamera::CameraApp app;
  ASSERT_TRUE(app.Open(L"Zorcam Virtual Camera"));
  ASSERT_TRUE(app.Negotiate(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 333333}, nullptr));
  std::atomic<int> frames{0};
  // The callback runs on the app's streaming thread, hence the atomic counter; it counts only
  // frames whose status succeeded.
  ASSERT_TRUE(app.Start([&](const kscamera::Frame& f) { frames += NT_SUCCESS(f.status) ? 1 : 0; }, 3));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms, for at most 10 seconds, until the manager has logged five successful effect
  // additions.
  while (debug.Count(L"[NBEffectMgr] [Thread] Add Effect OK.\r\n") < 5 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(debug.Count(L"[NBEffectMgr] [Thread] Add Effect OK.\r\n"), 5u) << "frames passed the hook";
  EXPECT_GT(frames.load(), 0);
  app.Stop();
  app.Close();
  delete manager;
}

TEST_F(CameraSideTest, TheAutoExposureSwitchReachesTheVirtualCamera) {
  // Runs the bring-up once without refusal and once with it, taking the side down in between so
  // the second run starts with no device.
  for (bool refuse : {false, true}) {
    CameraSideOptions options;
    options.cameras = kscamera::CameraSwitch::kVirtual;
    options.virtualCamera.refuseAutoExposurePriority = refuse;
    ASSERT_EQ(BringUpCameraSide(options), S_OK);
    kscamera::CameraApp app;
    ASSERT_TRUE(app.Open(L"Zorcam Virtual Camera"));
    // SetAutoExposurePriority returns true only when the camera accepts it, so the expectation
    // flips with refuse.
    EXPECT_EQ(app.SetAutoExposurePriority(1), !refuse);
    app.Close();
    TakeDownCameraSide();
    EXPECT_TRUE(ntkernel::ListDevices().empty());
  }
}

TEST_F(CameraSideTest, WithoutTheVirtualCameraNothingIsPlugged) {
  CameraSideOptions options;
  options.plugCameras = false;
  ASSERT_EQ(BringUpCameraSide(options), S_OK);
  EXPECT_TRUE(ntkernel::ListDevices().empty());
  EXPECT_TRUE(VirtualCameraInstance().empty());
}

TEST_F(CameraSideTest, ABadCameraSwitchIsRefused) {
  // An unknown value in the environment switch makes the default bring-up fail. The variable is
  // cleared right after the call, so later tests run with the default switch.
  setenv("ZORCAM_CAMERAS", "some", 1);
  EXPECT_EQ(BringUpCameraSide(), E_INVALIDARG);
  unsetenv("ZORCAM_CAMERAS");
  EXPECT_TRUE(ntkernel::ListDevices().empty());
}

}  // namespace
