// A camera's frames written to a loopback output device (the V4L2 stand-in's
// output devices): which nodes count as outputs, exclusive-caps devices
// that turn into capture devices while written, the format set, whole frames
// only, and the frames written being the frames after the effects.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera_rig.h"
#include "effects/effect_layers.h"
#include "effects/effect_mgr.h"
#include "fake_v4l2.h"
#include "hook/corcam_streamctrl.h"
#include "pwcamera/loopback_output.h"
#include "support/pattern_frames.h"
#include "support/test_home.h"

namespace {

using namespace std::chrono_literals;
using zorcam::testing::IsMirroredPattern;

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zorcam::testing::MakeTempDir("dev").string();
    fakev4l2::Add(dir_ + "/video0", fakev4l2::UvcCamera("Desk Camera"));
    fakev4l2::Add(dir_ + "/video1", fakev4l2::LoopbackDevice("Plain Loopback", false));
    fakev4l2::Add(dir_ + "/video2", fakev4l2::LoopbackDevice("Zorcam Camera", true));
  }
  void TearDown() override { fakev4l2::Reset(); }

  std::string dir_;
};

// Only the two loopback nodes are listed, in node order, and a path with no node behind it is no
// output; while `other` holds video2 open, the exclusive device drops out of the list, and it
// counts again once closed.
TEST_F(LoopbackTest, OutputDevicesAreFoundAndAnExclusiveOneOnlyWhileNobodyWritesIt) {
  EXPECT_EQ(pwcamera::FindOutputDevices(dir_), (std::vector<std::string>{dir_ + "/video1", dir_ + "/video2"}));
  EXPECT_FALSE(pwcamera::IsOutputDevice(dir_ + "/video9"));

  pwcamera::LoopbackOutput other;  // another program writes the exclusive device
  std::string error;
  ASSERT_TRUE(other.Open(dir_ + "/video2", 640, 480, &error)) << error;
  EXPECT_EQ(pwcamera::FindOutputDevices(dir_), (std::vector<std::string>{dir_ + "/video1"}));
  other.Close();
  EXPECT_TRUE(pwcamera::IsOutputDevice(dir_ + "/video2"));
}

// Open refuses a capture-only camera with a message and refuses a path that does not exist, then
// on an output device sets 320x240 YUYV.
TEST_F(LoopbackTest, OpenSetsTheFormatAndOnlyWholeFramesAreWritten) {
  pwcamera::LoopbackOutput output;
  std::string error;
  EXPECT_FALSE(output.Open(dir_ + "/video0", 640, 480, &error));
  EXPECT_NE(error.find("no video output device"), std::string::npos) << error;
  EXPECT_FALSE(output.Open(dir_ + "/missing", 640, 480, &error));

  ASSERT_TRUE(output.Open(dir_ + "/video2", 320, 240, &error)) << error;
  const fakev4l2::Stats stats = fakev4l2::Query(dir_ + "/video2");
  EXPECT_EQ(stats.outputWidth, 320u);
  EXPECT_EQ(stats.outputHeight, 240u);
  EXPECT_EQ(stats.outputFourcc, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));

  // One YUYV picture is two bytes per pixel, 320 * 240 * 2 = 153600 bytes; the short write and the
  // null write are both refused, reach the device as no frame, and are the two frames counted as
  // skipped.
  std::vector<BYTE> frame(320 * 240 * 2, 0x42);
  EXPECT_FALSE(output.Write(frame.data(), frame.size() - 2));  // not a whole picture
  EXPECT_FALSE(output.Write(nullptr, frame.size()));
  EXPECT_EQ(fakev4l2::Query(dir_ + "/video2").framesWritten, 0u);
  EXPECT_TRUE(output.Write(frame.data(), frame.size()));
  EXPECT_EQ(fakev4l2::Query(dir_ + "/video2").framesWritten, 1u);
  EXPECT_EQ(fakev4l2::LastWritten(dir_ + "/video2"), std::vector<uint8_t>(frame.begin(), frame.end()));
  EXPECT_EQ(output.FramesWritten(), 1u);
  EXPECT_EQ(output.FramesSkipped(), 2u);
}

// The effect set on the manager is expected to mirror the pattern, so a mirrored written frame
// shows the loopback carries the hooked frames rather than the raw camera read.
TEST_F(LoopbackTest, TheFramesWrittenAreTheCamerasFramesAfterTheEffects) {
  nbtest::KernelRig rig;
  SetProgramFolderOverride(zorcam::testing::MakeTempDir("program").wstring());  // empty collections
  InstallCorCamStreamCtrl();
  INBEffectMgr* manager = nullptr;
  ASSERT_EQ(CreateEffectMgr(&manager), S_OK);
  const std::wstring instance = rig.PlugPattern(L"PatternCam", {nbtest::Yuy2(640, 480)}, 4.0);
  ASSERT_EQ(manager->SetEffect(1, 1, 0, 0), S_OK);
  ASSERT_EQ(manager->Start(), S_OK);

  bool mirrored = false;
  {
    // The inner block destroys the output and the feed before the manager is deleted and the
    // stream control factory cleared, so the camera is no longer read when the hook goes.
    auto feed = std::make_shared<pwcamera::CameraFeed>(instance, 200ms);
    pwcamera::LoopbackOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(dir_ + "/video2", 640, 480, &error)) << error;
    output.Attach(feed, 0);
    // While written, the exclusive device shows as a capture device.
    EXPECT_FALSE(pwcamera::IsOutputDevice(dir_ + "/video2"));
    // Polls every 20 ms for up to 20 s until a written frame is the mirrored pattern.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!mirrored && std::chrono::steady_clock::now() < end) {
      // The first frames may pass before the hook has its buffers.
      if (fakev4l2::Query(dir_ + "/video2").framesWritten >= 10) {
        mirrored = IsMirroredPattern(fakev4l2::LastWritten(dir_ + "/video2"), 640, 480);
      }
      std::this_thread::sleep_for(20ms);
    }
    output.Close();
    EXPECT_TRUE(pwcamera::IsOutputDevice(dir_ + "/video2"));
  }
  delete manager;
  SetStreamCtrlFactory(nullptr);
  SetProgramFolderOverride(L"");
  EXPECT_TRUE(mirrored);
}

}  // namespace
