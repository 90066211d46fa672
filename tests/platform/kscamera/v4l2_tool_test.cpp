// zorcam-hookdemo with stand-in V4L2 cameras (the stand-in library preloaded
// into the tool's process): it lists real cameras before the virtual one
// with the busy one marked, refuses a busy camera and a size the bus cannot
// carry with a clear message and status 1, and records mirrored frames from
// a free real camera; a camera pulled out mid-run is reported at once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

class HookdemoWithCamerasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = zorcam::testing::MakeTempDir("dev");
    work_ = zorcam::testing::MakeTempDir("work");
  }
  // Runs the tool with three stand-in cameras: video0 free, video1 busy,
  // video2 on a bus without bandwidth for YUYV 640x480. (The frame hook
  // serves the first camera stack, so the free camera comes first.)
  ToolRun Run(const std::string& args, const std::string& cameras = "all", std::string devices = "") {
    if (devices.empty()) {
      devices = (dev_ / "video0").string() + "=uvc:Free Camera;" + (dev_ / "video1").string() + "=busy:Busy Camera;" +
                (dev_ / "video2").string() + "=narrowbus:Narrow Camera";
    }
    const std::string command = "LD_PRELOAD='" + std::string(ZORCAM_PRELOAD) + "' ZORCAM_FAKE_V4L2='" + devices +
                                "' ZORCAM_V4L2_FOLDER='" + dev_.string() + "' ZORCAM_CAMERAS=" + cameras + " '" +
                                ZORCAM_HOOKDEMO_PATH + "' " + args + " >'" + (work_ / "out.txt").string() + "' 2>'" +
                                (work_ / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = zorcam::testing::ReadFile(work_ / "out.txt");
    r.err = zorcam::testing::ReadFile(work_ / "err.txt");
    return r;
  }

  fs::path dev_;
  fs::path work_;
};

TEST_F(HookdemoWithCamerasTest, ListsRealCamerasFirstWithTheBusyOneMarked) {
  const ToolRun r = Run("--list");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t busy = r.out.find("Busy Camera\t" + (dev_ / "video1").string() + "\tbusy");
  const size_t free = r.out.find("Free Camera\t" + (dev_ / "video0").string() + "\n");
  const size_t virtualCamera = r.out.find("Zorcam Virtual Camera\tbuilt-in");
  EXPECT_NE(busy, std::string::npos) << r.out;
  EXPECT_NE(free, std::string::npos) << r.out;
  ASSERT_NE(virtualCamera, std::string::npos) << r.out;
  EXPECT_LT(free, busy);
  EXPECT_LT(busy, virtualCamera);
  EXPECT_NE(r.out.find("\tYUY2 640x480 30 fps\n\tMJPG 1280x720 30 fps\n"), std::string::npos) << r.out;

  const ToolRun onlyVirtual = Run("--list", "virtual");
  ASSERT_EQ(onlyVirtual.status, 0) << onlyVirtual.err;
  EXPECT_EQ(onlyVirtual.out.find("Free Camera"), std::string::npos);
  EXPECT_NE(onlyVirtual.out.find("Zorcam Virtual Camera"), std::string::npos);
}

TEST_F(HookdemoWithCamerasTest, RefusesABusyCameraAndASizeTheBusCannotCarry) {
  const std::string out = (work_ / "frames.yuv").string();
  const ToolRun busy = Run("--camera 'Busy Camera' --frames 3 '" + out + "'");
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("Busy Camera (" + (dev_ / "video1").string() + ") is in use by another program"),
            std::string::npos)
      << busy.err;

  const ToolRun narrow = Run("--camera 'Narrow Camera' --frames 3 '" + out + "'");
  EXPECT_EQ(narrow.status, 1);
  EXPECT_NE(narrow.err.find("choose a smaller size or MJPG"), std::string::npos) << narrow.err;

  const ToolRun unknown = Run("--camera 'No Such Camera' --frames 3 '" + out + "'");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no camera named"), std::string::npos) << unknown.err;
}

TEST_F(HookdemoWithCamerasTest, RecordsMirroredFramesFromAFreeRealCamera) {
  const fs::path out = work_ / "frames.yuv";
  // Without --camera the first free camera is taken: the real one before
  // the virtual one.
  const ToolRun r = Run("--mirror --frames 20 '" + out.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("camera Free Camera"), std::string::npos) << r.err;
  const std::string frames = zorcam::testing::ReadFile(out);
  constexpr size_t kFrame = 640 * 480 * 2;
  ASSERT_EQ(frames.size(), 20 * kFrame);
  // Row 1 of the stand-in's ramp, mirrored: bright on the left. The first
  // frames may pass before the hook has started; the last ones are mirrored.
  for (size_t f = 0; f < 20; ++f) {
    const size_t row = f * kFrame + 640 * 2;
    const unsigned left = static_cast<unsigned char>(frames[row]);
    const unsigned right = static_cast<unsigned char>(frames[row + 639 * 2]);
    if (f >= 15) {
      EXPECT_EQ(left, 255u) << f;
      EXPECT_EQ(right, 0u) << f;
    } else {
      EXPECT_TRUE((left == 255 && right == 0) || (left == 0 && right == 255)) << f;
    }
  }
}

// A camera pulled out while frames are written: the tool says so at once,
// instead of waiting out its "no frames" time and giving a general message.
TEST_F(HookdemoWithCamerasTest, AnUnpluggedCameraIsReportedAtOnce) {
  const std::string out = (work_ / "frames.yuv").string();
  const ToolRun r = Run("--frames 200 '" + out + "'", "real", (dev_ / "video0").string() + "=unplug:Short Camera");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the camera was unplugged after"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("stopped delivering frames"), std::string::npos) << r.err;
  // From the first frame to the end: far less than the 5 s a silent camera
  // is given (the stand-in goes away after 10 of its frames).
  const size_t at = r.err.find(" written in ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const double seconds = std::atof(r.err.c_str() + at + 12);
  EXPECT_LT(seconds, 4.0) << r.err;
  const std::string frames = zorcam::testing::ReadFile(out);
  EXPECT_EQ(frames.size() % (640 * 480 * 2), 0u);
  EXPECT_LE(frames.size(), 10u * 640 * 480 * 2);
}

}  // namespace
