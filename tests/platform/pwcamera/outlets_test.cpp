// Cameras of the kernel model as PipeWire cameras, read by a consumer nobody
// here wrote (GStreamer's pipewiresrc in gst-launch-1.0) on a private
// PipeWire session: the node's properties, frames in order without repeats
// at the camera's pace, the consumer's format choice reaching the camera,
// one shared read for two consumers, the camera released after the last
// consumer (also one killed with SIGKILL), and the effects applied.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_rig.h"
#include "effects/effect_layers.h"
#include "effects/effect_mgr.h"
#include "hook/corcam_streamctrl.h"
#include "pwcamera/camera_outlets.h"
#include "support/pattern_frames.h"
#include "support/pipewire_session.h"
#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zorcam::testing::IsMirroredPattern;
using zorcam::testing::PipeWireSession;
using zorcam::testing::PipeWireSuite;

constexpr LONG kWidth = 640;
constexpr LONG kHeight = 480;
constexpr size_t kFrameBytes = kWidth * kHeight * 2;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frame numbers of a file of whole pattern frames; false if a frame is
// not an untouched pattern frame.
bool PatternNumbers(const std::string& bytes, size_t frameBytes, std::vector<uint64_t>* numbers) {
  if (bytes.empty() || bytes.size() % frameBytes != 0) return false;
  for (size_t at = 0; at < bytes.size(); at += frameBytes) {
    uint64_t n = 0;
    if (!nbtest::IsPatternFrame(reinterpret_cast<const BYTE*>(bytes.data() + at), static_cast<ULONG>(frameBytes), &n)) {
      return false;
    }
    numbers->push_back(n);
  }
  return true;
}

bool StrictlyIncreasing(const std::vector<uint64_t>& numbers) {
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] <= numbers[i - 1]) return false;
  }
  return true;
}

class OutletsTest : public PipeWireSuite {
 protected:
  void SetUp() override {
    PipeWireSuite::SetUp();
    if (HasFatalFailure()) return;
    work_ = zorcam::testing::MakeTempDir("outlets");
  }

  // Plugs the pattern camera and publishes it; returns its node name.
  std::string Publish(std::vector<kscamera::VideoFormat> formats = {nbtest::Yuy2(kWidth, kHeight)}) {
    instance_ = rig_.PlugPattern(L"PatternCam", formats, 1.0, L"Pattern Camera");
    outlets_ = std::make_unique<pwcamera::CameraOutlets>();
    std::string error;
    EXPECT_TRUE(outlets_->Connect(&error)) << error;
    EXPECT_EQ(outlets_->Publish({kscamera::CameraEntry{instance_, L"Pattern Camera", "", false, formats}}), 1u);
    EXPECT_TRUE(session_->WaitForNodes(pwcamera::kMarkerProperty, 1, 20s));
    const std::vector<pwcamera::NodeStatus> status = outlets_->Status();
    return status.empty() ? std::string() : status.front().nodeName;
  }

  pwcamera::FeedStats Feed() const {
    const std::vector<pwcamera::NodeStatus> status = outlets_->Status();
    return status.empty() ? pwcamera::FeedStats{} : status.front().feed;
  }

  // Waits until the camera is read (true) or released (false); returns how
  // long that took, or nothing after `timeout`.
  std::optional<std::chrono::milliseconds> WaitReading(bool reading, std::chrono::milliseconds timeout) const {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < timeout) {
      kscamera::CameraStats stats{};
      const bool stopped = kscamera::QueryCameraStats(instance_, &stats) && stats.state == KSSTATE_STOP;
      if (Feed().reading == reading && stopped != reading) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // gst-launch-1.0 reading `buffers` buffers of the node into a file. The
  // caps filter is needed: this pipewiresrc cannot connect with ANY caps.
  std::string Gst(const std::string& node, int buffers, const std::string& caps, const fs::path& out) const {
    return "gst-launch-1.0 -q pipewiresrc target-object=" + node + " num-buffers=" + std::to_string(buffers) + " ! " +
           caps + " ! filesink location='" + out.string() + "'";
  }

  nbtest::KernelRig rig_;
  std::unique_ptr<pwcamera::CameraOutlets> outlets_;
  std::wstring instance_;
  fs::path work_;
};

TEST_F(OutletsTest, TheNodeIsACameraNamedAfterItAndTheCameraStaysClosedUntilSomebodyStreams) {
  const std::string name = Publish();
  EXPECT_EQ(name, "zorcam_camera.virtual.pattern_camera");
  const auto nodes = session_->NodesWith(pwcamera::kMarkerProperty);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Prop("media.class"), "Video/Source");
  EXPECT_EQ(nodes[0].Prop("media.role"), "Camera");
  EXPECT_EQ(nodes[0].Prop("node.name"), name);
  EXPECT_EQ(nodes[0].Prop("node.description"), "Zorcam: Pattern Camera");
  EXPECT_EQ(nodes[0].Prop(pwcamera::kMarkerProperty), "virtual.pattern_camera");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Feed().opens, 0u);

  // Withdrawn when the camera is no longer listed.
  EXPECT_EQ(outlets_->Publish({}), 0u);
  EXPECT_TRUE(session_->WaitForNodes(pwcamera::kMarkerProperty, 0, 20s));
}

TEST_F(OutletsTest, AConsumerGetsTheCamerasFramesInOrderAtItsPaceAndTheCameraIsReleasedAfterwards) {
  const std::string node = Publish();
  const fs::path out = work_ / "frames.yuv";
  const auto start = std::chrono::steady_clock::now();
  std::string log;
  ASSERT_EQ(session_->Run(Gst(node, 30, "video/x-raw", out), &log), 0) << log;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<uint64_t> numbers;
  ASSERT_TRUE(PatternNumbers(ReadFile(out), kFrameBytes, &numbers)) << fs::file_size(out);
  ASSERT_EQ(numbers.size(), 30u);
  // Every buffer is a new camera frame (no repeats), so 30 buffers take at
  // least 29 frame intervals of the 30 fps camera.
  EXPECT_TRUE(StrictlyIncreasing(numbers));
  EXPECT_GE(seconds, 29 / 30.0 * 0.95);
  const auto released = WaitReading(false, 5s);
  ASSERT_TRUE(released.has_value()) << "the camera was not released";
  EXPECT_LE(released->count(), 2000);
  EXPECT_EQ(Feed().opens, 1u);
}

TEST_F(OutletsTest, TheConsumersFormatChoiceSetsTheCamerasFormat) {
  struct Case {
    const char* caps;
    GUID subtype;
    LONG width;
    LONG height;
  } cases[] = {
      {"video/x-raw", MEDIASUBTYPE_YUY2, 640, 480},  // no size asked for: the preferred format
      {"video/x-raw,format=YUY2,width=320,height=240", MEDIASUBTYPE_YUY2, 320, 240},
      {"image/jpeg,width=1280,height=720", MEDIASUBTYPE_MJPG, 1280, 720},
  };
  const std::string node = Publish({nbtest::Yuy2(320, 240), nbtest::Mjpg(1280, 720), nbtest::Yuy2(640, 480)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    const fs::path out = work_ / "frames";
    std::string log;
    ASSERT_EQ(session_->Run(Gst(node, 5, c.caps, out), &log), 0) << log;
    const kscamera::VideoFormat format{c.subtype, c.width, c.height, 333333};
    std::vector<uint64_t> numbers;
    EXPECT_TRUE(PatternNumbers(ReadFile(out), nbtest::PatternLength(format), &numbers));
    EXPECT_EQ(numbers.size(), 5u);
    kscamera::CameraStats stats{};
    ASSERT_TRUE(kscamera::QueryCameraStats(instance_, &stats));
    EXPECT_EQ(stats.format.subtype, c.subtype);
    EXPECT_EQ(stats.format.width, c.width);
    EXPECT_EQ(stats.format.height, c.height);
    ASSERT_TRUE(WaitReading(false, 5s).has_value());
  }
}

TEST_F(OutletsTest, TwoConsumersAtOnceShareOneReadOfTheCamera) {
  const std::string node = Publish();
  const fs::path a = work_ / "a.yuv";
  const fs::path b = work_ / "b.yuv";
  // The first reads long enough (5 s) for the second to start while it
  // still reads, even on a loaded machine.
  const auto first = session_->Spawn(Gst(node, 150, "video/x-raw", a));
  const auto second = session_->Spawn(Gst(node, 60, "video/x-raw", b));
  ASSERT_EQ(PipeWireSession::Wait(first, 60s), 0) << PipeWireSession::OutputOf(first);
  ASSERT_EQ(PipeWireSession::Wait(second, 60s), 0) << PipeWireSession::OutputOf(second);
  std::vector<uint64_t> na;
  std::vector<uint64_t> nb;
  ASSERT_TRUE(PatternNumbers(ReadFile(a), kFrameBytes, &na));
  ASSERT_TRUE(PatternNumbers(ReadFile(b), kFrameBytes, &nb));
  EXPECT_EQ(na.size(), 150u);
  EXPECT_EQ(nb.size(), 60u);
  EXPECT_TRUE(StrictlyIncreasing(na));
  EXPECT_TRUE(StrictlyIncreasing(nb));
  // The same camera frames reached both while they overlapped.
  size_t common = 0;
  for (uint64_t n : na) common += std::count(nb.begin(), nb.end(), n);
  EXPECT_GT(common, 0u);
  ASSERT_TRUE(WaitReading(false, 5s).has_value());
  EXPECT_EQ(Feed().opens, 1u);
}

TEST_F(OutletsTest, AConsumerKilledWithSigkillReleasesTheCamera) {
  const std::string node = Publish();
  const auto consumer = session_->Spawn("gst-launch-1.0 -q pipewiresrc target-object=" + node + " ! video/x-raw ! fakesink");
  ASSERT_TRUE(WaitReading(true, 30s).has_value()) << PipeWireSession::OutputOf(consumer);
  kill(consumer.pid, SIGKILL);
  const auto released = WaitReading(false, 10s);
  PipeWireSession::Wait(consumer, 10s);
  ASSERT_TRUE(released.has_value()) << "the camera was not released";
  EXPECT_LE(released->count(), 2000);
  EXPECT_FALSE(outlets_->Status().front().streaming);
}

TEST_F(OutletsTest, TheConsumerGetsTheFramesWithTheEffects) {
  SetProgramFolderOverride(zorcam::testing::MakeTempDir("program").wstring());  // empty collections
  InstallCorCamStreamCtrl();
  INBEffectMgr* manager = nullptr;
  ASSERT_EQ(CreateEffectMgr(&manager), S_OK);
  const std::string node = Publish();
  ASSERT_EQ(manager->SetEffect(1, 1, 0, 0), S_OK);
  ASSERT_EQ(manager->Start(), S_OK);
  const fs::path out = work_ / "mirrored.yuv";
  std::string log;
  const int status = session_->Run(Gst(node, 20, "video/x-raw", out), &log);
  outlets_.reset();  // the camera is released before the hook ends
  delete manager;
  SetStreamCtrlFactory(nullptr);
  SetProgramFolderOverride(L"");
  ASSERT_EQ(status, 0) << log;
  const std::string bytes = ReadFile(out);
  ASSERT_EQ(bytes.size(), 20 * kFrameBytes);
  // The first frames may pass before the hook has its buffers; the last
  // ones are mirrored.
  for (size_t f = 15; f < 20; ++f) {
    EXPECT_TRUE(IsMirroredPattern(reinterpret_cast<const BYTE*>(bytes.data() + f * kFrameBytes), kFrameBytes, kWidth, kHeight)) << f;
  }
}

}  // namespace
