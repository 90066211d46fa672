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
};

struct SizeCase {
  int width;
  int height;
  // Of the 150 frames of 5 s at 30 fps. At 1280 x 720 a loaded two-processor
  // machine cannot encode 30 a second and the camera drops frames; 60 still
  // tells the day interval from the night one (40).
  int minimumFrames;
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
  // Every frame the camera delivered while recording is in the file; the
  // camera delivers 30 a second unless the pipeline falls behind (the large
  // size on a loaded two-processor machine), when it drops frames.
  const long delivered = static_cast<long>(after.framesDelivered - before.framesDelivered);
  EXPECT_NEAR(video->frames, delivered, 3) << "no frame is lost between the camera and the file";
  EXPECT_GE(video->frames, GetParam().minimumFrames) << "30 frames per second for 5 s";
  EXPECT_LE(video->frames, 165);
  const auto* audio = media.Find("audio");
  ASSERT_NE(audio, nullptr) << media.output;
  EXPECT_EQ(audio->codec, "wmav2");
  EXPECT_EQ(win32::ToUtf8(path_).substr(win32::ToUtf8(path_).rfind('/') + 1), "Video_00001.wmv");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordingSizes, ::testing::Values(SizeCase{320, 240, 135}, SizeCase{640, 480, 135},
                                                                  SizeCase{1280, 720, 60}),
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
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto media = Finish();
  ASSERT_TRUE(media.ok) << media.output;
  const auto* video = media.Find("video");
  ASSERT_NE(video, nullptr) << media.output;
  EXPECT_GE(video->frames, 34) << "8 frames per second for 5 s";
  EXPECT_LE(video->frames, 46);
  EXPECT_EQ(media.Find("audio"), nullptr) << "without a microphone the profile's sound stream is removed";
}

TEST_F(RecordingTest, AnUnpluggedCameraStopsTheGraphAndTheFileStaysPlayable) {
  BringUp();
  ASSERT_NE(Manager(), nullptr);
  StartRecording(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
  EXPECT_GE(video->frames, 15) << "the frames before the unplug are in the file";
  EXPECT_LE(video->frames, 75);
}

}  // namespace
}  // namespace capturetest
