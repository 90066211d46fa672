// The ASF writer core: files ffprobe reads back with the right streams, the
// RGB orientation, the three profiles, a writer killed midway, unwritable
// paths and a full disk.
#include "dshow/wmf/asf_file_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "support/media_probe.h"
#include "support/test_home.h"

namespace {

using namespace wmf;
using zorcam::testing::MakeTempDir;
using zorcam::testing::ProbeMedia;

// A synthetic frame whose top half is red and bottom half blue, in the
// layout of `in` (YUY2 top-down, RGB bottom-up as bitmaps store it).
std::vector<std::uint8_t> TwoColourFrame(const VideoInput& in) {
  // The buffer size comes from FrameBytes, so the row arithmetic below has to lay each format out
  // the same way the writer will read it.
  std::vector<std::uint8_t> f(in.FrameBytes());
  for (int y = 0; y < in.height; ++y) {
    // With a height of 240, rows 0 to 119 are the red half and rows 120 to 239 the blue half.
    bool top = y < in.height / 2;
    if (in.format == VideoInputFormat::kYuy2) {
      // Red: Y 81 U 90 V 240; blue: Y 41 U 240 V 110.
      std::uint8_t Y = top ? 81 : 41, U = top ? 90 : 240, V = top ? 240 : 110;
      // YUY2 rows are packed with no padding, at two bytes per pixel, so a 320 pixel row takes 640
      // bytes.
      std::uint8_t* row = f.data() + static_cast<std::size_t>(y) * in.width * 2;
      // Each step covers a pair of pixels, which share one U and one V in four bytes (Y U Y V).
      // The pair that starts at pixel x therefore starts at byte 2*x.
      for (int x = 0; x < in.width; x += 2) {
        row[2 * x] = Y;
        row[2 * x + 1] = U;
        row[2 * x + 2] = Y;
        row[2 * x + 3] = V;
      }
    } else {
      int bpp = in.format == VideoInputFormat::kRgb24 ? 3 : 4;
      // Bitmap rows are padded to a multiple of four bytes. An RGB24 row 321 pixels wide has 963
      // bytes and is padded to 964, while a 320 pixel row has exactly 960 bytes.
      std::size_t stride = (static_cast<std::size_t>(in.width) * bpp + 3) & ~std::size_t{3};
      // Picture row y is stored at buffer row height-1-y, so the red top half goes at the end of
      // the buffer. That is how the test checks that the writer flips bottom-up input.
      std::uint8_t* row = f.data() + stride * (in.height - 1 - y);  // bottom-up
      for (int x = 0; x < in.width; ++x) {
        std::uint8_t* px = row + x * bpp;  // B, G, R
        // In B, G, R order, red is R=255 with B=0, and blue is B=255 with R=0.
        px[0] = top ? 0 : 255;
        px[1] = 0;
        px[2] = top ? 255 : 0;
      }
    }
  }
  return f;
}

// Builds interleaved 16-bit little-endian PCM holding a 440 Hz sine at amplitude 10000, with the
// same sample in every channel. Because `offset` counts frames already produced, consecutive
// chunks join without a phase jump.
std::vector<std::uint8_t> Sine(int rate, int channels, int frames, int offset) {
  std::vector<std::uint8_t> pcm(static_cast<std::size_t>(frames) * channels * 2);
  for (int i = 0; i < frames; ++i) {
    auto s = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 440.0 * (offset + i) / rate));
    for (int c = 0; c < channels; ++c) {
      std::size_t at = (static_cast<std::size_t>(i) * channels + c) * 2;
      // The low byte is written first, as little-endian PCM requires.
      pcm[at] = static_cast<std::uint8_t>(s & 0xFF);
      pcm[at + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
    }
  }
  return pcm;
}

// Writes `seconds` of 30 fps video (and sound, when `audio`), one frame and
// one frame's worth of sound at a time, as a capture graph would.
HRESULT WriteSeconds(AsfFileWriter& w, const VideoInput* video, const AudioInput* audio, double seconds,
                     int* framesDone = nullptr) {
  std::vector<std::uint8_t> frame = video ? TwoColourFrame(*video) : std::vector<std::uint8_t>{};
  // For 2.0 seconds this gives 60 frames. For 20.0 seconds it gives 600.
  int frames = static_cast<int>(seconds * 30);
  for (int i = 0; i < frames; ++i) {
    // Times are in 100 ns units, and 333333 units is about a thirtieth of a second. Frame 30, for
    // example, is stamped 9,999,990.
    std::int64_t t = i * 333333LL;
    if (video) {
      HRESULT hr = w.WriteVideo(frame.data(), frame.size(), t);
      if (FAILED(hr)) return hr;
    }
    if (audio) {
      // At 44100 Hz this gives 1470 frames of sound per video frame, exactly. Rates not divisible
      // by 30 lose the remainder to integer division.
      int per = audio->sampleRate / 30;
      auto pcm = Sine(audio->sampleRate, audio->channels, per, i * per);
      // The sound chunk carries the same time stamp as the video frame it goes with.
      HRESULT hr = w.WriteAudio(pcm.data(), pcm.size(), t);
      if (FAILED(hr)) return hr;
    }
    // This counts only the iterations whose video and sound were both accepted, so the full-disk
    // test can tell how far writing got.
    if (framesDone) *framesDone = i + 1;
  }
  return S_OK;
}

// `name` becomes the test's name suffix, through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct FormatCase {
  const char* name;
  VideoInputFormat format;
  bool audio;
};

class AsfWriterFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AsfWriterFormats, WritesAFileWithTheStreamsAndPictureAsGiven) {
  const FormatCase& c = GetParam();
  auto path = (MakeTempDir("asf") / "Video_00001.wmv").string();
  VideoInput video{c.format, 320, 240};
  AudioInput audio{44100, 2};
  AsfFileWriter w;
  // A null audio input asks for a video-only file. The same choice is passed to WriteSeconds so
  // that no audio is written to a missing stream.
  ASSERT_EQ(w.Open(path, MakeProfile(AsfQuality::kHigh), &video, c.audio ? &audio : nullptr), S_OK);
  ASSERT_EQ(WriteSeconds(w, &video, c.audio ? &audio : nullptr, 2.0), S_OK);
  ASSERT_EQ(w.Close(), S_OK);
  // 60 frames are 2 seconds at 30 fps, and the counter still answers after Close.
  EXPECT_EQ(w.videoFramesWritten(), 60) << "the counters describe the file just closed";

  auto m = ProbeMedia(path);
  ASSERT_TRUE(m.ok) << m.output;
  EXPECT_EQ(m.format, "asf");
  const auto* v = m.Find("video");
  ASSERT_NE(v, nullptr) << m.output;
  EXPECT_EQ(v->codec, "wmv2");
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(v->height, 240);
  EXPECT_EQ(v->frames, 60);
  const auto* a = m.Find("audio");
  if (c.audio) {
    ASSERT_NE(a, nullptr) << m.output;
    EXPECT_EQ(a->codec, "wmav2");
    EXPECT_EQ(a->sampleRate, 44100);
    EXPECT_EQ(a->channels, 2);
    // Duration is checked only when there is sound. The 0.25 s tolerance allows for the
    // container's rounding.
    EXPECT_NEAR(m.duration, 2.0, 0.25);
  } else {
    EXPECT_EQ(a, nullptr) << m.output;
  }

  // Top of the picture red, bottom blue, whatever the input's row order.
  std::string rgb = zorcam::testing::FirstFrameRgb(path);
  // FirstFrameRgb returns packed 3-byte pixels, rows top-down. The `px` lambda indexes them as
  // (y*320+x)*3, with [0] red and [2] blue.
  ASSERT_EQ(rgb.size(), 320u * 240 * 3);
  auto px = [&](int x, int y) { return reinterpret_cast<const std::uint8_t*>(rgb.data()) + (y * 320 + x) * 3; };
  // Row 20 lies in the red half and row 220 in the blue half. The loose thresholds (over 180,
  // under 80) leave room for lossy coding and colour conversion.
  EXPECT_GT(px(160, 20)[0], 180);
  EXPECT_LT(px(160, 20)[2], 80);
  EXPECT_GT(px(160, 220)[2], 180);
  EXPECT_LT(px(160, 220)[0], 80);
}

// The four cases cover each input format, and YUY2 both with and without sound.
INSTANTIATE_TEST_SUITE_P(Inputs, AsfWriterFormats,
                         ::testing::Values(FormatCase{"Yuy2WithSound", VideoInputFormat::kYuy2, true},
                                           FormatCase{"Rgb24BottomUp", VideoInputFormat::kRgb24, false},
                                           FormatCase{"Rgb32BottomUpWithSound", VideoInputFormat::kRgb32, true},
                                           FormatCase{"Yuy2VideoOnly", VideoInputFormat::kYuy2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsfProfiles, SystemIdsMapToBestHighFair) {
  struct Case {
    GUID id;
    AsfQuality quality;
  };
  // Starting at INT64_MAX lets the first profile pass the "smaller than before" checks.
  std::int64_t previousVideo = INT64_MAX, previousAudio = INT64_MAX;
  for (const Case& c : {Case{WMProfile_V80_BESTVBRVideo, AsfQuality::kBest},
                        Case{WMProfile_V80_HIGHVBRVideo, AsfQuality::kHigh},
                        Case{WMProfile_V80_FAIRVBRVideo, AsfQuality::kFair}}) {
    AsfProfile p;
    ASSERT_TRUE(ProfileForSystemId(c.id, &p));
    EXPECT_EQ(p.id, c.id);
    EXPECT_EQ(p.video.bitRate, MakeProfile(c.quality).video.bitRate);
    EXPECT_TRUE(p.hasVideo && p.hasAudio);
    // The cases run from best to fair. Video bit rates must fall strictly, while audio may stay
    // equal.
    EXPECT_LT(p.video.bitRate, previousVideo) << "each step down is smaller";
    EXPECT_LE(p.audio.bitRate, previousAudio);
    previousVideo = p.video.bitRate;
    previousAudio = p.audio.bitRate;
  }
  // An unknown id returns false, even with a null output pointer.
  EXPECT_FALSE(ProfileForSystemId(GUID{0x12345678, 0, 0, {0}}, nullptr));
}

TEST(AsfFileWriter, RejectsBadInputWithClearCodes) {
  auto dir = MakeTempDir("bad");
  VideoInput video{VideoInputFormat::kYuy2, 320, 240};
  VideoInput odd{VideoInputFormat::kYuy2, 321, 240};
  AsfFileWriter w;
  std::vector<std::uint8_t> frame(video.FrameBytes());
  // The calls below depend on their order: writing before Open is a state error, not an argument
  // error.
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 0), E_WRONG_STATE);
  // A call with no video input, and one with an odd width that YUY2's two-pixel groups cannot
  // hold, are both rejected, and the writer stays closed.
  EXPECT_EQ(w.Open((dir / "a.wmv").string(), MakeProfile(AsfQuality::kFair), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.Open((dir / "b.wmv").string(), MakeProfile(AsfQuality::kFair), &odd, nullptr), E_INVALIDARG);
  ASSERT_EQ(w.Open((dir / "c.wmv").string(), MakeProfile(AsfQuality::kFair), &video, nullptr), S_OK);
  // A second Open while c.wmv is open is refused, and c.wmv stays the open file.
  EXPECT_EQ(w.Open((dir / "d.wmv").string(), MakeProfile(AsfQuality::kFair), &video, nullptr), E_WRONG_STATE);
  // A frame two bytes short of FrameBytes is rejected.
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size() - 2, 0), E_INVALIDARG);
  // Audio is refused because c.wmv was opened without an audio input.
  EXPECT_EQ(w.WriteAudio(frame.data(), 4, 0), E_WRONG_STATE) << "no audio stream";
  // 1,000,000 is 100 ms, the first accepted frame.
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 1'000'000), S_OK);
  // Frames in the same millisecond (a burst from a busy machine) are all
  // written, each a millisecond later; an earlier time is dropped.
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 1'000'500), S_OK);
  // 1,000,700 falls in the same millisecond as the frames before it, so it is also written, one
  // millisecond later again.
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 1'000'700), S_OK);
  // 1,000,600 comes before the previous input time of 1,000,700, so it is dropped with S_FALSE,
  // and so is 0 below.
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 1'000'600), S_FALSE);
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 0), S_FALSE);
  // 140 ms is well after everything before it. Four frames are written in all (100, 100.05, 100.07
  // and 140 ms input times) and two are dropped.
  EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 1'400'000), S_OK);
  EXPECT_EQ(w.videoFramesWritten(), 4);
  EXPECT_EQ(w.videoFramesDropped(), 2);
  EXPECT_EQ(w.Close(), S_OK);
  auto m = ProbeMedia((dir / "c.wmv").string());
  ASSERT_TRUE(m.ok) << m.output;
  ASSERT_NE(m.Find("video"), nullptr);
  // The file holds exactly the four written frames; the dropped ones leave nothing in it.
  EXPECT_EQ(m.Find("video")->frames, 4);
}

TEST(AsfFileWriter, UnwritablePathsGiveClearCodes) {
  auto dir = MakeTempDir("paths");
  zorcam::testing::WriteFile(dir / "plainfile", "x");
  std::filesystem::create_directories(dir / "adir");
  struct Case {
    std::string path;
    HRESULT expected;
  };
  VideoInput video{VideoInputFormat::kYuy2, 320, 240};
  // A missing parent directory, and a parent that is a plain file, both give E_PATH_NOT_FOUND. A
  // path that is itself a directory gives E_ACCESS_DENIED.
  for (const Case& c : {Case{(dir / "missing" / "v.wmv").string(), E_PATH_NOT_FOUND},
                        Case{(dir / "plainfile" / "v.wmv").string(), E_PATH_NOT_FOUND},
                        Case{(dir / "adir").string(), E_ACCESS_DENIED}}) {
    SCOPED_TRACE(c.path);
    AsfFileWriter w;
    EXPECT_EQ(w.Open(c.path, MakeProfile(AsfQuality::kBest), &video, nullptr), c.expected);
    // A failed Open leaves the writer closed, so nothing needs closing.
    EXPECT_FALSE(w.isOpen());
  }
}

// A small tmpfs fills up during the recording: the write reports the full
// disk, later writes keep reporting it, and the file holds what fitted.
TEST(AsfFileWriter, FullDiskIsReportedAndTheFileStaysReadable) {
  auto dir = MakeTempDir("tiny");
  // Mounting needs root; without it the test is skipped rather than failed. 192 KiB is far less
  // than 20 seconds of the best profile.
  if (mount("zorcam-tiny", dir.c_str(), "tmpfs", 0, "size=192k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
  }
  // The guard detaches the mount even when an ASSERT returns early. MNT_DETACH lets the unmount go
  // ahead while files are still open.
  struct Unmount {
    std::filesystem::path dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  auto path = (dir / "Video_00001.wmv").string();
  VideoInput video{VideoInputFormat::kYuy2, 320, 240};
  AudioInput audio{44100, 2};
  HRESULT writeResult = S_OK;
  HRESULT closeResult = S_OK;
  {
    // The writer lives in its own scope, so it is destroyed before the file is probed.
    AsfFileWriter w;
    ASSERT_EQ(w.Open(path, MakeProfile(AsfQuality::kBest), &video, &audio), S_OK);
    int done = 0;
    writeResult = WriteSeconds(w, &video, &audio, 20.0, &done);
    // Fewer than 600 iterations (20 s at 30 fps) shows that writing stopped at the full disk.
    EXPECT_LT(done, 600) << "the disk never filled";
    std::vector<std::uint8_t> frame = TwoColourFrame(video);
    // 900,000,000 is 90 seconds, later than any time already written. A result other than
    // E_DISK_FULL here could therefore not come from dropping a late frame.
    EXPECT_EQ(w.WriteVideo(frame.data(), frame.size(), 900'000'000), E_DISK_FULL);
    closeResult = w.Close();
  }
  EXPECT_EQ(writeResult, E_DISK_FULL);
  // Close reports the same full disk, after writing what it can.
  EXPECT_EQ(closeResult, E_DISK_FULL);
  auto m = ProbeMedia(path);
  ASSERT_TRUE(m.ok) << m.output;
  ASSERT_NE(m.Find("video"), nullptr) << m.output;
  // More than 5 frames must have fitted and remain readable.
  EXPECT_GT(m.Find("video")->frames, 5);
}

// A recording process killed without warning leaves a file that ffprobe
// reads up to about the last half second before the kill.
TEST(AsfFileWriter, FileOfAKilledWriterStaysReadable) {
  auto path = (MakeTempDir("killed") / "Video_00001.wmv").string();
  // The pipe tells the parent that the child has written everything. Only then is the kill sent.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // 90 frames are 3 seconds at 30 fps.
  const int framesBeforeKill = 90;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    VideoInput video{VideoInputFormat::kYuy2, 320, 240};
    AudioInput audio{44100, 2};
    AsfFileWriter w;
    // Each failure stage exits with its own code before writing to the pipe.
    if (FAILED(w.Open(path, MakeProfile(AsfQuality::kHigh), &video, &audio))) _exit(1);
    if (FAILED(WriteSeconds(w, &video, &audio, framesBeforeKill / 30.0))) _exit(2);
    char one = 1;
    // One byte on the pipe means the frames were handed to the writer.
    if (write(ready[1], &one, 1) != 1) _exit(3);
    pause();  // killed here, the file never closed
    _exit(4);
  }
  // The parent closes its write end. If the child exits early, read then sees end-of-file and
  // returns 0, which fails the assertion instead of blocking.
  close(ready[1]);
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1) << "the writer process failed";
  close(ready[0]);
  // SIGKILL runs no handlers or destructors, so the writer is never closed.
  kill(child, SIGKILL);
  int status = 0;
  // Reaping the child ensures it is gone before the file is probed.
  waitpid(child, &status, 0);

  auto m = ProbeMedia(path);
  ASSERT_TRUE(m.ok) << m.output;
  EXPECT_EQ(m.format, "asf");
  const auto* v = m.Find("video");
  ASSERT_NE(v, nullptr) << m.output;
  EXPECT_EQ(v->codec, "wmv2");
  // 90 − 16 = 74, so at most 16 frames (about 0.53 s at 30 fps) may be missing from the tail.
  EXPECT_GE(v->frames, framesBeforeKill - 16) << "more than half a second was lost";
  EXPECT_LE(v->frames, framesBeforeKill);
  ASSERT_NE(m.Find("audio"), nullptr);
}

}  // namespace
