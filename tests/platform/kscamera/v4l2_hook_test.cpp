// A real camera's frames through the whole frame road: stand-in V4L2
// device -> camera stack with NBEffect -> frame hook client -> effect
// manager (mirror on) -> camera application, mirrored; and an unplug while
// it streams through NBEffect ends everything cleanly.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <thread>

#include "camera_rig.h"
#include "effects/effect_layers.h"
#include "effects/effect_mgr.h"
#include "fake_v4l2.h"
#include "hook/corcam_streamctrl.h"
#include "kscamera/v4l2_cameras.h"
#include "support/test_home.h"

namespace {

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;

fakev4l2::Camera SmallCamera() {
  fakev4l2::Camera c;
  c.card = "USB Camera";
  fakev4l2::Format yuyv;
  yuyv.fourcc = V4L2_PIX_FMT_YUYV;
  yuyv.sizes = {{kWidth, kHeight, {{1, 30}}, false}};
  c.formats = {yuyv};
  c.speed = 4.0;
  return c;
}

// The stand-in's picture is a left-to-right luma ramp; mirrored, it runs
// right to left. Rows from 1 on (row 0 carries the frame number).
bool IsMirroredRamp(const std::vector<BYTE>& bytes) {
  if (bytes.size() != static_cast<size_t>(kWidth) * kHeight * 2) return false;
  for (LONG r = 1; r < kHeight; ++r) {
    for (LONG x = 0; x < kWidth; ++x) {
      const BYTE expected = static_cast<BYTE>((kWidth - 1 - x) * 255 / (kWidth - 1));
      if (bytes[(r * kWidth + x) * 2] != expected) return false;
    }
  }
  return true;
}

class V4l2HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zorcam::testing::MakeTempDir("dev").string();
    SetProgramFolderOverride(zorcam::testing::MakeTempDir("program").wstring());  // empty collections
    InstallCorCamStreamCtrl();
    ASSERT_EQ(CreateEffectMgr(&manager_), S_OK);
  }
  void TearDown() override {
    camera_.Stop();
    delete manager_;
    kscamera::UnplugCameras();
    SetStreamCtrlFactory(nullptr);
    SetProgramFolderOverride(L"");
  }

  std::string dir_;
  nbtest::KernelRig rig_;
  nbtest::RecordingApp camera_;
  INBEffectMgr* manager_ = nullptr;
};

TEST_F(V4l2HookTest, FramesOfARealCameraArriveMirroredAndAnUnplugEndsTheStream) {
  fakev4l2::Add(dir_ + "/video0", SmallCamera());
  kscamera::CameraSetup setup;
  setup.deviceFolder = dir_;
  ASSERT_EQ(kscamera::PlugCameras(kscamera::CameraSwitch::kReal, setup), STATUS_SUCCESS);
  ASSERT_TRUE(camera_.Start(L"USB Camera", nbtest::Yuy2(kWidth, kHeight)));
  ASSERT_EQ(manager_->SetEffect(1, 1, 0, 0), S_OK);
  ASSERT_EQ(manager_->Start(), S_OK);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t mirrored = 0;
  while (mirrored < 10 && std::chrono::steady_clock::now() < end) {
    mirrored = 0;
    for (const nbtest::ReceivedFrame& f : camera_.Frames()) mirrored += IsMirroredRamp(f.bytes) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(mirrored, 10u);

  // Unplugged while streaming through NBEffect (the hook ended first: a
  // surprise removal while the hook client waits on the control device is
  // the driver's own case): the reads end with the removal, the stack goes
  // once the application lets go.
  ASSERT_EQ(manager_->Stop(), S_OK);
  fakev4l2::Unplug(dir_ + "/video0");
  const auto removedBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool removed = false;
  while (!removed && std::chrono::steady_clock::now() < removedBy) {
    for (const nbtest::ReceivedFrame& f : camera_.Frames()) removed = removed || f.status == STATUS_DEVICE_REMOVED;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(removed);
  camera_.Stop();
  const auto goneBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ntkernel::ListDevices().empty() && std::chrono::steady_clock::now() < goneBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(ntkernel::ListDevices().empty());
  while (fakev4l2::Query(dir_ + "/video0").openDescriptors != 0 && std::chrono::steady_clock::now() < goneBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(fakev4l2::Query(dir_ + "/video0").openDescriptors, 0);
  EXPECT_EQ(fakev4l2::Query(dir_ + "/video0").mappings, 0);
}

}  // namespace
