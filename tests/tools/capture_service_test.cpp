// zorcam-capture and zorcam-hookdemo as clients of the camera service: each
// run is a process that reaches the virtual camera through zorcam-camerad,
// which the first run starts (no session bus here: the client spawns it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "com/server_registration.h"
#include "devlink/client.h"
#include "devlink/runtime.h"
#include "support/media_probe.h"
#include "support/test_home.h"

namespace zorcam::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CaptureServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string detail;
    ASSERT_EQ(com::RegisterServer(STAMPIX_PATH, true, &detail), S_OK) << detail;
    setenv("ZORCAM_CAMERAS", "virtual", 1);
    setenv("ZORCAM_CAMERA_SERVICE", "1", 1);
    setenv("ZORCAM_CAMERAD", ZORCAM_CAMERAD_PATH, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::string error;
    ASSERT_TRUE(devlink::RuntimeFolder(&folder_, &error)) << error;
  }
  void TearDown() override {
    // The service a run started ends on SIGTERM (it would also end a few
    // seconds after its last client).
    if (pid_t pid = ServicePid(); pid > 0) {
      kill(pid, SIGTERM);
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    }
    unsetenv("ZORCAM_CAMERA_SERVICE");
    unsetenv("ZORCAM_CAMERAD");
    unsetenv("ZORCAM_CAMERAS");
  }

  // The pid of the running service, 0 when none listens.
  pid_t ServicePid() {
    std::string error;
    auto client = devlink::Client::Connect(devlink::SocketPath(folder_), L"", &error);
    return client ? client->ServicePid() : 0;
  }

  ShellRun Run(const std::string& args, const std::string& program = ZORCAM_CAPTURE_PATH) {
    return RunShell(program + " " + args);
  }

  std::string folder_;
};

TEST_F(CaptureServiceTest, HelpSaysHowToUseTheService) {
  for (const std::string program : {ZORCAM_CAPTURE_PATH, ZORCAM_HOOKDEMO_PATH}) {
    const ShellRun r = Run("--help", program);
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_NE(r.out.find("ZORCAM_CAMERA_SERVICE=1"), std::string::npos) << program << r.out;
    EXPECT_NE(r.out.find("zorcam-camerad"), std::string::npos) << program;
  }
  EXPECT_EQ(ServicePid(), 0) << "--help starts no service";
}

TEST_F(CaptureServiceTest, PhotoAndRecordingComeFromTheServicesCamera) {
  ASSERT_EQ(ServicePid(), 0) << "no service before the first run";
  const fs::path photo = MakeTempDir("shots") / "shot.jpg";
  ShellRun r = Run("--size 320x240 photo " + photo.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, photo.string() + "\n");
  EXPECT_EQ(QImage(QString::fromStdString(photo.string())).size(), QSize(320, 240));
  const pid_t service = ServicePid();
  EXPECT_GT(service, 0) << "the run started the camera service and used it";

  const fs::path video = MakeTempDir("videos") / "clip.wmv";
  r = Run("--size 320x240 record --seconds 2 --no-audio " + video.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const ProbedMedia media = ProbeMedia(video.string());
  ASSERT_TRUE(media.ok) << media.output;
  const ProbedStream* stream = media.Find("video");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->width, 320);
  EXPECT_EQ(stream->height, 240);
  EXPECT_GE(stream->frames, 20) << "frames crossed from the service for the whole recording";
}

// How far frame `a` is from frame `b` (mirrored left-right when `mirrored`)
// on the staircase rows at the bottom of the virtual camera's picture: the
// mean luma difference at the best sideways offset, since the staircase
// scrolls between frames taken at different times.
double StaircaseDifference(const std::string& a, const std::string& b, bool mirrored) {
  auto luma = [](const std::string& frame, int y, int x) {
    return static_cast<int>(static_cast<unsigned char>(frame[(static_cast<size_t>(y) * 640 + x) * 2]));
  };
  double best = 1e9;
  for (int shift = 0; shift < 640; ++shift) {
    long total = 0;
    long count = 0;
    for (int y = 380; y < 470; y += 10) {
      for (int x = 0; x < 640; x += 2, ++count) {
        const int from = ((mirrored ? 639 - x : x) + shift) % 640;
        total += std::abs(luma(a, y, x) - luma(b, y, from));
      }
    }
    best = std::min(best, static_cast<double>(total) / count);
  }
  return best;
}

TEST_F(CaptureServiceTest, HookdemoHooksTheServicesCamera) {
  constexpr size_t kFrame = 640 * 480 * 2;
  const fs::path dir = MakeTempDir("frames");
  ShellRun r = Run("--list", ZORCAM_HOOKDEMO_PATH);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Zorcam Virtual Camera"), std::string::npos) << r.out;
  EXPECT_GT(ServicePid(), 0) << "the list came from the camera service";

  r = Run("--no-hook --frames 5 " + (dir / "plain.yuv").string(), ZORCAM_HOOKDEMO_PATH);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run("--mirror --frames 20 " + (dir / "mirrored.yuv").string(), ZORCAM_HOOKDEMO_PATH);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("camera Zorcam Virtual Camera"), std::string::npos) << r.err;
  const std::string plain = ReadFile(dir / "plain.yuv");
  const std::string mirrored = ReadFile(dir / "mirrored.yuv");
  ASSERT_EQ(plain.size(), 5 * kFrame);
  ASSERT_EQ(mirrored.size(), 20 * kFrame);
  // The last frame went through the service's NBEffect to this run's hook
  // client and back: it is the camera's picture, mirrored.
  const std::string before = plain.substr(4 * kFrame);
  const std::string after = mirrored.substr(19 * kFrame);
  EXPECT_LT(StaircaseDifference(after, before, true), 10.0);
  EXPECT_GT(StaircaseDifference(after, before, false), 30.0);
}

}  // namespace
}  // namespace zorcam::testing
