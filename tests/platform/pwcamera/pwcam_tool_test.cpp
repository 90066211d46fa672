// zorcam-pwcam as people use it, on a private PipeWire session: its help and
// usage errors, the virtual camera read by GStreamer with and without the
// mirror, a V4L2 application through PipeWire's own V4L2 wrapper recording
// it, the nodes going with the host and coming back with the same names, and
// a real camera (the V4L2 stand-in) published under its own name while a
// loopback device is written and never taken for a camera.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pwcamera/outlet_formats.h"
#include "support/pipewire_session.h"
#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorcam::testing::PipeWireSession;
using zorcam::testing::PipeWireSuite;
using zorcam::testing::SpawnedProcess;

constexpr const char* kVirtualNode = "zorcam_camera.virtual.zorcam_virtual_camera";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Tool() { return std::string("ZORCAM_CAMERAS=virtual '") + ZORCAM_PWCAM_PATH + "'"; }

class PwcamToolTest : public PipeWireSuite {
 protected:
  void SetUp() override {
    PipeWireSuite::SetUp();
    if (HasFatalFailure()) return;
    work_ = zorcam::testing::MakeTempDir("pwcam");
  }
  void TearDown() override {
    for (const SpawnedProcess& p : hosts_) {
      kill(p.pid, SIGTERM);
      PipeWireSession::Wait(p, 20s);
    }
    session_->WaitForNodes(pwcamera::kMarkerProperty, 0, 20s);
  }

  // Starts the host and waits until it says it is ready and its node shows.
  SpawnedProcess StartHost(const std::string& options) { return StartCommand(Tool() + " " + options); }
  SpawnedProcess StartCommand(const std::string& command) {
    SpawnedProcess host = session_->Spawn(command);
    hosts_.push_back(host);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end &&
           PipeWireSession::OutputOf(host).find("ready\n") == std::string::npos) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(PipeWireSession::OutputOf(host).find("ready\n"), std::string::npos) << PipeWireSession::OutputOf(host);
    EXPECT_TRUE(session_->WaitForNodes(pwcamera::kMarkerProperty, 1, 20s));
    return host;
  }

  void StopHost(const SpawnedProcess& host) {
    kill(host.pid, SIGTERM);
    EXPECT_EQ(PipeWireSession::Wait(host, 30s), 0) << PipeWireSession::OutputOf(host);
    hosts_.erase(std::remove_if(hosts_.begin(), hosts_.end(), [&](const SpawnedProcess& p) { return p.pid == host.pid; }),
                 hosts_.end());
  }

  std::vector<SpawnedProcess> hosts_;
  fs::path work_;
};

TEST_F(PwcamToolTest, HelpAndUsageErrors) {
  struct Case {
    const char* arguments;
    int status;
    const char* text;
  } cases[] = {
      {"--help", 0, "Usage: zorcam-pwcam [options]"},
      {"-h", 0, "zorcam.camera"},
      {"--bogus", 2, "unknown argument '--bogus'"},
      {"--deeptone loud", 2, "--deeptone takes off, on or demo"},
      {"--loopback", 2, "--loopback needs a device"},
  };
  for (const Case& c : cases) {
    std::string out;
    const int status = session_->Run(Tool() + " " + c.arguments + " 2>&1", &out, 30s);
    EXPECT_EQ(status, c.status) << c.arguments << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.arguments << "\n" << out;
  }
}

// Luma steps along row `row` of a 640x480 YUY2 frame of the virtual camera:
// the bottom band is a staircase from black to white, so the plain picture
// has many more rising steps than falling ones and the mirrored picture the
// other way round (the picture scrolls, so one step is the wrap).
int StaircaseDirection(const std::string& frame, int row) {
  int rising = 0;
  int falling = 0;
  const size_t at = static_cast<size_t>(row) * 640 * 2;
  for (int x = 1; x < 640; ++x) {
    const int d = static_cast<unsigned char>(frame[at + 2 * x]) - static_cast<unsigned char>(frame[at + 2 * x - 2]);
    if (d > 6) ++rising;
    if (d < -6) ++falling;
  }
  return rising - falling;
}

TEST_F(PwcamToolTest, GStreamerReadsTheVirtualCameraMirroredWhenMirrorIsOn) {
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirror" : "no mirror");
    const SpawnedProcess host = StartHost(mirror ? "--mirror --no-loopback" : "--no-mirror --no-loopback");
    const fs::path out = work_ / "frames.yuv";
    std::string log;
    ASSERT_EQ(session_->Run(std::string("gst-launch-1.0 -q pipewiresrc target-object=") + kVirtualNode +
                                " num-buffers=15 ! video/x-raw,format=YUY2,width=640,height=480 ! filesink location='" +
                                out.string() + "'",
                            &log),
              0)
        << log;
    const std::string frames = ReadFile(out);
    ASSERT_EQ(frames.size(), 15u * 640 * 480 * 2);
    // The last frames have passed the effects (the first may come before
    // the hook has its buffers).
    const std::string last = frames.substr(14u * 640 * 480 * 2);
    const int direction = StaircaseDirection(last, 470);
    if (mirror) {
      EXPECT_LT(direction, -8);
    } else {
      EXPECT_GT(direction, 8);
    }
    StopHost(host);
  }
}

TEST_F(PwcamToolTest, AV4l2ApplicationRecordsTheCameraThroughPipeWiresWrapper) {
  StartHost("--no-loopback");
  const fs::path out = work_ / "out.mkv";
  std::string log;
  ASSERT_EQ(session_->Run("pw-v4l2 ffmpeg -nostdin -hide_banner -loglevel error -f v4l2 -i /dev/video0 -t 3 -y '" +
                              out.string() + "' 2>&1",
                          &log, 120s),
            0)
      << log;
  std::string probe;
  ASSERT_EQ(session_->Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=width,height,nb_read_frames -of csv=p=0 '" + out.string() + "'",
                          &probe),
            0);
  int width = 0;
  int height = 0;
  int frames = 0;
  ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%d", &width, &height, &frames), 3) << probe;
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_GE(frames, 30);  // three seconds of a 30 fps camera, with room for a slow start
}

TEST_F(PwcamToolTest, NodesGoWithAKilledHostAndComeBackWithTheSameNames) {
  const SpawnedProcess first = StartHost("--no-loopback");
  std::set<std::string> before;
  for (const auto& node : session_->NodesWith(pwcamera::kMarkerProperty)) before.insert(node.Prop("node.name"));
  EXPECT_EQ(before, std::set<std::string>{kVirtualNode});
  EXPECT_NE(PipeWireSession::OutputOf(first).find(std::string("published\t") + kVirtualNode +
                                                  "\tZorcam: Zorcam Virtual Camera\n"),
            std::string::npos)
      << PipeWireSession::OutputOf(first);

  kill(first.pid, SIGKILL);
  PipeWireSession::Wait(first, 20s);
  hosts_.clear();
  EXPECT_TRUE(session_->WaitForNodes(pwcamera::kMarkerProperty, 0, 20s));

  StartHost("--no-loopback");
  std::set<std::string> after;
  for (const auto& node : session_->NodesWith(pwcamera::kMarkerProperty)) after.insert(node.Prop("node.name"));
  EXPECT_EQ(after, before);
}

TEST_F(PwcamToolTest, ARealCameraIsPublishedAndWrittenToTheLoopbackAcrossAReplug) {
  // The V4L2 stand-in preloaded into the host: a camera whose picture is a
  // left-to-right luma ramp, and a loopback device made with exclusive caps.
  const fs::path dev = zorcam::testing::MakeTempDir("dev");
  const std::string devices =
      (dev / "video0").string() + "=uvc:Desk Camera;" + (dev / "video1").string() + "=loopback-exclusive:Zorcam Camera";
  const SpawnedProcess host = StartCommand("LD_PRELOAD='" + std::string(ZORCAM_PRELOAD) + "' ZORCAM_FAKE_V4L2='" +
                                           devices + "' ZORCAM_V4L2_FOLDER='" + dev.string() +
                                           "' ZORCAM_CAMERAS=real '" + ZORCAM_PWCAM_PATH + "' --mirror");
  const std::string out = PipeWireSession::OutputOf(host);
  EXPECT_NE(out.find("loopback\t" + (dev / "video1").string() + "\tDesk Camera\n"), std::string::npos) << out;
  const auto nodes = session_->NodesWith(pwcamera::kMarkerProperty);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Prop("node.name"), "zorcam_camera.desk_camera.usb-0000_00_14_0-1");
  EXPECT_EQ(nodes[0].Prop("node.description"), "Zorcam: Desk Camera");

  // A PipeWire consumer shares the read the loopback keeps going, mirrored.
  const fs::path frames = work_ / "desk.yuv";
  std::string log;
  ASSERT_EQ(session_->Run("gst-launch-1.0 -q pipewiresrc target-object=" + nodes[0].Prop("node.name") +
                              " num-buffers=10 ! video/x-raw,format=YUY2,width=640,height=480 ! filesink location='" +
                              frames.string() + "'",
                          &log),
            0)
      << log;
  const std::string bytes = ReadFile(frames);
  ASSERT_EQ(bytes.size(), 10u * 640 * 480 * 2);
  const size_t row = 9u * 640 * 480 * 2 + 640 * 2;  // row 1 of the last frame
  EXPECT_EQ(static_cast<unsigned char>(bytes[row]), 255u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[row + 639 * 2]), 0u);

  // Unplugged (its node file goes): the node is withdrawn and the loopback
  // stops; plugged in again: the same node name, and the loopback resumes.
  fs::remove(dev / "video0");
  EXPECT_TRUE(session_->WaitForNodes(pwcamera::kMarkerProperty, 0, 30s));
  std::ofstream(dev / "video0").close();
  EXPECT_TRUE(session_->WaitForNodes(pwcamera::kMarkerProperty, 1, 30s));
  const auto again = session_->NodesWith(pwcamera::kMarkerProperty);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Prop("node.name"), "zorcam_camera.desk_camera.usb-0000_00_14_0-1");
  const std::string loopbackLine = "loopback\t" + (dev / "video1").string() + "\tDesk Camera\n";
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::string all = PipeWireSession::OutputOf(host);
  while (std::chrono::steady_clock::now() < end && all.find(loopbackLine, all.find(loopbackLine) + 1) == std::string::npos) {
    std::this_thread::sleep_for(100ms);
    all = PipeWireSession::OutputOf(host);
  }
  EXPECT_NE(all.find("loopback\t" + (dev / "video1").string() + "\t\n"), std::string::npos) << all;
  EXPECT_NE(all.find(loopbackLine, all.find(loopbackLine) + 1), std::string::npos) << all;
  EXPECT_NE(all.find("withdrawn\tzorcam_camera.desk_camera.usb-0000_00_14_0-1\n"), std::string::npos) << all;
}

}  // namespace
