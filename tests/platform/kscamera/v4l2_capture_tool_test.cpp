// zorcam-capture --set on stand-in V4L2 cameras (the stand-in library
// preloaded into the tool's process): a camera without a hue control gets
// the other picture values, a requested property the camera lacks is named
// and fails the command before anything is taken, and so does a value
// outside the camera's range.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "com/server_registration.h"
#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
  std::string sets;  // the stand-in's log of control sets
};

class CaptureSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string detail;
    ASSERT_EQ(com::RegisterServer(STAMPIX_PATH, true, &detail), S_OK) << detail;
    dev_ = zorcam::testing::MakeTempDir("dev");
    work_ = zorcam::testing::MakeTempDir("work");
  }
  // zorcam-capture with one stand-in camera without a hue control.
  ToolRun Run(const std::string& args) {
    const fs::path log = work_ / "sets.txt";
    fs::remove(log);
    const std::string command = "LD_PRELOAD='" + std::string(ZORCAM_PRELOAD) + "' ZORCAM_FAKE_V4L2='" +
                                (dev_ / "video0").string() + "=nohue:Plain Camera' ZORCAM_FAKE_V4L2_LOG='" +
                                log.string() + "' ZORCAM_V4L2_FOLDER='" + dev_.string() +
                                "' ZORCAM_CAMERAS=real '" + ZORCAM_CAPTURE_PATH + "' " + args + " >'" +
                                (work_ / "out.txt").string() + "' 2>'" + (work_ / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = zorcam::testing::ReadFile(work_ / "out.txt");
    r.err = zorcam::testing::ReadFile(work_ / "err.txt");
    if (fs::exists(log)) r.sets = zorcam::testing::ReadFile(log);
    return r;
  }
  std::string SetLine(uint32_t id, int value) const {
    return (dev_ / "video0").string() + " " + std::to_string(id) + "=" + std::to_string(value) + "\n";
  }

  fs::path dev_;
  fs::path work_;
};

TEST_F(CaptureSetTest, PropertiesAfterTheMissingHueAreSet) {
  const fs::path photo = work_ / "photo.jpg";
  const ToolRun r = Run("--set saturation=80 --set gamma=300 photo '" + photo.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(photo));
  EXPECT_NE(r.sets.find(SetLine(V4L2_CID_SATURATION, 80)), std::string::npos) << r.sets;
  EXPECT_NE(r.sets.find(SetLine(V4L2_CID_GAMMA, 300)), std::string::npos) << r.sets;
}

TEST_F(CaptureSetTest, ARequestedPropertyTheCameraLacksOrCannotTakeFailsTheCommand) {
  const struct {
    const char* args;
    int saturation;
    int status;
    const char* message;
  } cases[] = {
      {"--set saturation=80 --set hue=10", 80, 1, "the camera 'Plain Camera' has no hue control (--set hue=10)"},
      {"--set saturation=500", 500, 2, "--set saturation=500 is outside the camera's range 0..128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path photo = work_ / "refused.jpg";
    const ToolRun r = Run(std::string(c.args) + " photo '" + photo.string() + "'");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(photo)) << "nothing is taken";
    EXPECT_EQ(r.sets.find(SetLine(V4L2_CID_SATURATION, c.saturation)), std::string::npos) << r.sets;
  }
}

}  // namespace
