// Recordings from the virtual camera through the recording graph: the ASF
// file's video at the chosen size and rate, the sine source's sound, night
// mode through the frame-interval fallback, and a camera unplugged while it
// records.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture_fixture.h"
#include "common/process_values.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "ntkernel/pnp.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "win32/text.h"

namespace capturetest {
namespace {

using zorcam::testing::ProbeMedia;
using zorcam::testing::PulseServer;

class RecordingTest : public CaptureTest {
 protected:
  // Starts the preview, then restarts the graph as a recording (as the
  // capture window does), with the first microphone when `sound`.
  void StartRecording(bool sound) {
    ASSERT_EQ(manager_->StartGraph(), S_OK);
    ASSERT_TRUE(WaitForGrabberFrame());
    AppSettings& s = GetAppSettings();
    if (sound) {
      ASSERT_EQ(manager_->AddAudioDevices(), S_OK);
      for (NBPlayerDevice* d : manager_->devices) {
        if (!d->IsVideo) {
          s.SetCurrentAudioDevice(d->name);
          break;
        }
      }
      ASSERT_FALSE(s.GetCurrentAudioDevice().empty()) << "the sine source is a microphone";
    }
    ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &beforeRestart_));
    IsRecording = 1;
    ASSERT_EQ(manager_->RestartGraph(), S_OK);
    ASSERT_EQ(s.GetCurrentRecordingPath(path_), S_OK);
  }
  // Stops the recording and returns what ffprobe sees in the file.
  zorcam::testing::ProbedMedia Finish() {
    IsRecording = 0;
    EXPECT_EQ(manager_->StopGraph(), S_OK);
    manager_->RemoveAudioDevices();
    GetAppSettings().SetCurrentAudioDevice(L"");
    return ProbeMedia(win32::ToUtf8(path_));
  }
  std::wstring path_;
  kscamera::CameraStats beforeRestart_{};  // the camera's counts just before the recording graph ran
};

// Frames still on their way through the graph when it stops (at most the
// reads the camera source keeps queued) go with the stop.
constexpr long kReadsInFlight = 3;

struct SizeCase {
  int width;
  int height;
};

class RecordingSizes : public RecordingTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RecordingSizes, FiveSecondsOfVideoAndSound) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.error();
  BringUp();
  CurrentFrameSize = FrameSize{GetParam().width, GetParam().height};
  ASSERT_NE(Manager(), nullptr);
  ASSERT_EQ(manager_->SetGraphFrameSize(), S_OK);
  StartRecording(true);
  EXPECT_EQ(manager_->graph->GraphState, kGraphRecordingSound);
  kscamera::CameraStats before{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &before));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  kscamera::CameraStats after{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &after));
  const auto media = Finish();
  ASSERT_TRUE(media.ok) << media.output;
  EXPECT_EQ(media.format, "asf");
  const auto* video = media.Find("video");
  ASSERT_NE(video, nullptr) << media.output;
  EXPECT_EQ(video->codec, "wmv2");
  EXPECT_EQ(video->width, GetParam().width);
  EXPECT_EQ(video->height, GetParam().height);
  // Every frame the camera delivered while the recording ran is in the file.
  // How many that is depends on the machine's speed (a busy machine makes
  // the camera drop frames it could not hand over), so it is not asserted.
  kscamera::CameraStats stopped{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &stopped));
  const long delivered = static_cast<long>(after.framesDelivered - before.framesDelivered);
  const long deliveredAround = static_cast<long>(stopped.framesDelivered - beforeRestart_.framesDelivered);
  EXPECT_GT(delivered, 0);
  EXPECT_GE(video->frames, delivered - kReadsInFlight) << "no frame is lost between the camera and the file";
  EXPECT_LE(video->frames, deliveredAround) << "the file holds only frames the camera delivered";
  // The frames' times are the camera's pace: never more than 30 a second of
  // the file's length.
  EXPECT_LE(video->frames, static_cast<long>(media.duration * 30.0) + 2) << media.output;
  const auto* audio = media.Find("audio");
  ASSERT_NE(audio, nullptr) << media.output;
  EXPECT_EQ(audio->codec, "wmav2");
  EXPECT_EQ(win32::ToUtf8(path_).substr(win32::ToUtf8(path_).rfind('/') + 1), "Video_00001.wmv");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordingSizes, ::testing::Values(SizeCase{320, 240}, SizeCase{640, 480}, SizeCase{1280, 720}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(RecordingTest, NightModeThroughTheFallbackRecordsEightFramesPerSecond) {
  BringUp(true, true);  // the camera refuses auto-exposure priority
  GetAppSettings().FilterAdvanced.NightMode = 1;
  ASSERT_NE(Manager(), nullptr);
  StartRecording(false);  // the preview's ApplyCameraSettings switched the interval
  EXPECT_EQ(manager_->graph->NightMode, 1);
  EXPECT_EQ(manager_->graph->GraphState, kGraphRecordingPreview);
  kscamera::CameraStats before{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &before));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  kscamera::CameraStats after{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &after));
  EXPECT_EQ(after.format.interval, 1250000) << "the camera streams 8 frames a second";
  const auto media = Finish();
  ASSERT_TRUE(media.ok) << media.output;
  const auto* video = media.Find("video");
  ASSERT_NE(video, nullptr) << media.output;
  kscamera::CameraStats stopped{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &stopped));
  const long delivered = static_cast<long>(after.framesDelivered - before.framesDelivered);
  EXPECT_GT(delivered, 0);
  EXPECT_GE(video->frames, delivered - kReadsInFlight) << "no frame is lost between the camera and the file";
  EXPECT_LE(video->frames, static_cast<long>(stopped.framesDelivered - beforeRestart_.framesDelivered));
  // The file's times are the night pace: at most 8 frames a second of its length.
  EXPECT_LE(video->frames, static_cast<long>(media.duration * 8.0) + 2) << media.output;
  EXPECT_EQ(media.Find("audio"), nullptr) << "without a microphone the profile's sound stream is removed";
}

TEST_F(RecordingTest, AnUnpluggedCameraStopsTheGraphAndTheFileStaysPlayable) {
  BringUp();
  ASSERT_NE(Manager(), nullptr);
  StartRecording(false);
  kscamera::CameraStats before{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &before));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kscamera::CameraStats unplugged{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &unplugged));
  ASSERT_EQ(kscamera::UnplugCamera(VirtualCameraInstance(), true), STATUS_SUCCESS);
  ASSERT_TRUE(WaitForEvent(EC_DEVICE_LOST, 5000)) << "the graph reports the lost camera";
  // What the tool bar does with the event.
  IsRecording = 0;
  EXPECT_EQ(manager_->StopGraph(), S_OK);
  EXPECT_EQ(manager_->graph->GraphState, kGraphIdle);
  const auto media = ProbeMedia(win32::ToUtf8(path_));
  ASSERT_TRUE(media.ok) << media.output;
  const auto* video = media.Find("video");
  ASSERT_NE(video, nullptr) << media.output;
  const long delivered = static_cast<long>(unplugged.framesDelivered - before.framesDelivered);
  EXPECT_GT(delivered, 0);
  EXPECT_GE(video->frames, delivered - kReadsInFlight) << "the frames before the unplug are in the file";
  EXPECT_LE(video->frames, static_cast<long>(media.duration * 30.0) + 2) << media.output;
}

}  // namespace
}  // namespace capturetest
