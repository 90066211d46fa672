// The camera stack from a camera application's side: format negotiation,
// reads at the negotiated rate in both formats and every size through a
// pass-through upper filter, the test picture following the proc-amp
// values, the properties, stream states and two cameras at once.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <mutex>
#include <thread>

#include "kscamera/camera_app.h"
#include "platform/ntkernel/test_driver.h"
#include "win32/devio.h"

namespace kerneltest {
namespace {

using kscamera::CameraApp;
using kscamera::VideoFormat;

// The filter's dispatch routine is a captureless lambda and cannot reach fixture members, so the
// read count lives at namespace scope; SetUp resets it so it covers one test's reads only.
std::atomic<int> g_filteredReads{0};

// Slot 1 is a pass-through class upper filter that counts the reads it forwards.
class CameraTest : public KernelTest {
 protected:
  // The order matters: the slot is registered, made a filter and given its dispatch routine, then
  // listed as an upper filter of the camera class, and only then is the camera plugged, so the
  // stack PlugCamera builds already includes the counting filter.
  void SetUp() override {
    g_filteredReads = 0;
    RegisterSlot(1, L"PassFilter");
    MakeFilter(1);
    // Only IOCTL_KS_READ_STREAM requests are counted; every device control, counted or not, goes
    // on through DefaultHandling, so the filter changes no request's result.
    Slots()[1].dispatch[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT device, PIRP irp) {
      if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_READ_STREAM) {
        ++g_filteredReads;
      }
      return DefaultHandling(device, irp);
    };
    ntkernel::AddClassUpperFilter(ntkernel::kCameraClass, L"PassFilter");
    // A fatal failure here ends SetUp and gtest then skips the test body; id_ receives the device
    // id that the surprise-removal test later passes to UnplugCamera.
    ASSERT_EQ(kscamera::PlugCamera(kscamera::CreateVirtualCamera(), {}, &id_), STATUS_SUCCESS);
    ASSERT_TRUE(app_.Open(L"Zorcam Virtual Camera"));
  }
  // The app's handle is closed before the base class tears down the kernel test environment.
  void TearDown() override {
    app_.Close();
    KernelTest::TearDown();
  }

  // Grabs `count` successful frames at `format`; returns them and the time
  // from starting the stream to the last one.
  struct Capture {
    // Copies of the bytes of successful frames, at most `count` of them, index-aligned with times
    // and arrivals.
    std::vector<std::vector<BYTE>> frames;
    // Presentation times in 100-ns units: the tests divide by 1e7 to get seconds.
    std::vector<LONGLONG> times;
    std::vector<double> arrivals;  // seconds from starting the stream to each frame's arrival
    // Stays 0 if `count` frames do not arrive before the 10-second deadline.
    double seconds = 0;
    // Statuses of failed frames; they never count toward `count` and are still recorded after it
    // is reached.
    std::vector<NTSTATUS> failures;
  };
  // The callback is shared with whatever thread delivers frames, so every access to capture,
  // including the wait predicate below, is made under lock; a failed negotiation only marks the
  // test failed, and callers check how many frames came back.
  Capture Grab(CameraApp& app, const VideoFormat& format, int count) {
    Capture capture;
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    EXPECT_TRUE(app.Negotiate(format, &negotiated));
    std::mutex lock;
    std::condition_variable cv;
    auto start = std::chrono::steady_clock::now();  // the stream runs after this; frame k is due k intervals later
    EXPECT_TRUE(app.Start(
        [&](const kscamera::Frame& frame) {
          std::lock_guard<std::mutex> guard(lock);
          if (!NT_SUCCESS(frame.status)) {
            capture.failures.push_back(frame.status);
            return;
          }
          // Frames keep arriving until Stop; later ones are dropped so frames, times and arrivals
          // stay exactly `count` long and aligned.
          if (static_cast<int>(capture.frames.size()) >= count) return;
          capture.frames.emplace_back(frame.data, frame.data + frame.used);
          capture.times.push_back(frame.presentationTime);
          capture.arrivals.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          // Equality suffices because the return above stops the vector growing past count, so cv
          // is notified once, with seconds taken at the last frame.
          if (static_cast<int>(capture.frames.size()) == count) {
            capture.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cv.notify_all();
          }
        },
        3));
    {
      std::unique_lock<std::mutex> guard(lock);
      // The predicate covers a notify that came before the wait and spurious wakeups; after 10
      // seconds the wait gives up and returns whatever was captured.
      cv.wait_until(guard, start + std::chrono::seconds(10),
                    [&] { return static_cast<int>(capture.frames.size()) >= count; });
    }
    // Stop is called while lock, cv and capture still exist, since the callback refers to all
    // three.
    app.Stop();
    return capture;
  }

  std::wstring id_;
  CameraApp app_;
};

// One streaming case: name becomes gtest's test suffix, interval is in 100-ns units (333333 is
// about 30 frames per second, 1250000 is 8), frames is how many to grab.
struct ReadCase {
  const char* name;
  GUID subtype;
  LONG width;
  LONG height;
  REFERENCE_TIME interval;
  int frames;
};

class CameraReads : public CameraTest, public ::testing::WithParamInterface<ReadCase> {};

// Dimensions and sampling of a JPEG, or false if it does not decode.
struct JpegInfo {
  // Filled from the header; lumaH and lumaV are the first component's sampling factors, which the
  // read test expects to be 2 and 1.
  int width = 0;
  int height = 0;
  int lumaH = 0;
  int lumaV = 0;
};
// pub must stay the first member so the jpeg_error_mgr pointer libjpeg keeps in cinfo.err can be
// cast back to JpegError in error_exit.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// Decodes every scanline, not only the header, so a frame whose body is corrupt also returns
// false.
bool ReadJpeg(const std::vector<BYTE>& data, JpegInfo* info) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  // libjpeg's default error_exit ends the process; this one jumps back to the setjmp below
  // instead, turning any decode error into a false return.
  err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  // Warnings are silenced so a bad frame prints nothing.
  err.pub.output_message = [](j_common_ptr) {};
  // setjmp returns 0 on the first pass and nonzero only after error_exit jumps here, when the
  // decompressor is destroyed before returning.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  info->width = static_cast<int>(cinfo.image_width);
  info->height = static_cast<int>(cinfo.image_height);
  info->lumaH = cinfo.comp_info[0].h_samp_factor;
  info->lumaV = cinfo.comp_info[0].v_samp_factor;
  jpeg_start_decompress(&cinfo);
  // One scanline's buffer, reused for every row: for a 320-wide image with 3 output components
  // that is 960 samples.
  std::vector<JSAMPLE> row(cinfo.output_width * cinfo.output_components);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

TEST_P(CameraReads, FramesArriveThroughTheFilterAtTheNegotiatedRate) {
  const ReadCase& c = GetParam();
  Capture capture = Grab(app_, VideoFormat{c.subtype, c.width, c.height, c.interval}, c.frames);
  ASSERT_EQ(static_cast<int>(capture.frames.size()), c.frames);
  EXPECT_TRUE(capture.failures.empty());
  // The time the stream needs at the negotiated rate: 10 frames × 333333 / 1e7 ≈ 0.333 s; the 0.95
  // factor allows 5% slack.
  const double expected = c.frames * c.interval / 1e7;
  EXPECT_GT(capture.seconds, expected * 0.95) << "never faster than the negotiated interval";
  // The camera's presentation times follow its own frame clock: a frame due
  // while the machine was busy is dropped and the next one carries its own
  // slot's time. So the rate shows in the times themselves: consecutive
  // frames are whole intervals apart, and at least one pair is exactly one
  // interval apart (a camera running at another rate has none).
  bool oneIntervalApart = false;
  for (size_t i = 1; i < capture.times.size(); ++i) {
    // A step of 333333 or 666666 passes at 30 frames per second; a step of 400000, from a camera
    // running at 25, fails.
    EXPECT_EQ((capture.times[i] - capture.times[i - 1]) % c.interval, 0) << "presentation times step by the interval";
    EXPECT_GT(capture.times[i], capture.times[i - 1]);
    oneIntervalApart = oneIntervalApart || capture.times[i] - capture.times[i - 1] == c.interval;
  }
  EXPECT_TRUE(oneIntervalApart) << "no two frames one negotiated interval apart";
  // And the times keep up with the clock: arrival minus presentation time is
  // the delivery delay, which a busy machine makes longer for some frames but
  // which does not grow over the stream. A camera paced slower than its
  // times claim adds at least one interval per frame; compare the best delay
  // of the later half with the best of the earlier half.
  const size_t half = capture.times.size() / 2;
  // 1e9 seconds is a sentinel above any real delay; each half keeps its smallest delay.
  double earlyBest = 1e9, lateBest = 1e9;
  for (size_t i = 0; i < capture.times.size(); ++i) {
    // Any fixed offset between the stream clock and the presentation times is the same in both
    // halves and cancels in lateBest − earlyBest.
    const double delay = capture.arrivals[i] - capture.times[i] / 1e7;
    (i < half ? earlyBest : lateBest) = std::min(i < half ? earlyBest : lateBest, delay);
  }
  // What a camera paced one interval per frame too slow would add over half the stream: for 10
  // frames, 5 × 0.0333 s ≈ 0.167 s, and the check below allows half of that.
  const double slowCameraDrift = static_cast<double>(half) * c.interval / 1e7;
#if !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer the reader itself cannot take 1280 x 720 frames 30
  // times a second on a busy machine, so a backlog builds that says nothing
  // about the camera; the whole-interval steps above still catch a wrong rate.
  EXPECT_LT(lateBest - earlyBest, slowCameraDrift / 2) << "presentation times fall behind the clock";
#else
  (void)slowCameraDrift;
#endif
  // At least, not exactly, c.frames: reads issued for frames Grab drops after reaching its count,
  // and before Stop, pass the filter too.
  EXPECT_GE(g_filteredReads.load(), c.frames) << "every read passed the upper filter";
  for (const auto& frame : capture.frames) {
    if (c.subtype == MEDIASUBTYPE_YUY2) {
      // YUY2 takes 2 bytes per pixel: 320 × 240 × 2 = 153600.
      ASSERT_EQ(frame.size(), static_cast<size_t>(c.width) * c.height * 2);
    } else {
      ASSERT_GT(frame.size(), 1000u);
      // 0xFF 0xD8 is the JPEG start-of-image marker.
      EXPECT_EQ(frame[0], 0xFF);
      EXPECT_EQ(frame[1], 0xD8);
      JpegInfo info;
      ASSERT_TRUE(ReadJpeg(frame, &info));
      EXPECT_EQ(info.width, c.width);
      EXPECT_EQ(info.height, c.height);
      EXPECT_EQ(info.lumaH, 2) << "4:2:2";
      EXPECT_EQ(info.lumaV, 1) << "4:2:2";
    }
  }
  EXPECT_NE(capture.frames.front(), capture.frames.back()) << "the picture moves";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CameraReads,
    ::testing::Values(ReadCase{"Yuy2_320x240_30", MEDIASUBTYPE_YUY2, 320, 240, 333333, 10},
                      ReadCase{"Yuy2_640x480_30", MEDIASUBTYPE_YUY2, 640, 480, 333333, 10},
                      ReadCase{"Yuy2_1280x720_30", MEDIASUBTYPE_YUY2, 1280, 720, 333333, 8},
                      ReadCase{"Yuy2_640x480_8", MEDIASUBTYPE_YUY2, 640, 480, 1250000, 4},
                      ReadCase{"Mjpg_320x240_30", MEDIASUBTYPE_MJPG, 320, 240, 333333, 10},
                      ReadCase{"Mjpg_640x480_30", MEDIASUBTYPE_MJPG, 640, 480, 333333, 10},
                      ReadCase{"Mjpg_1280x720_30", MEDIASUBTYPE_MJPG, 1280, 720, 333333, 8},
                      ReadCase{"Mjpg_320x240_8", MEDIASUBTYPE_MJPG, 320, 240, 1250000, 4}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// Twelve ranges in all: half must be YUY2 and half must carry the 8-frames-per-second interval of
// 1250000.
TEST_F(CameraTest, DataRangesListEveryFormatSizeAndInterval) {
  auto ranges = app_.DataRanges();
  ASSERT_EQ(ranges.size(), 12u);
  int yuy2 = 0;
  int nightMode = 0;
  for (const auto& r : ranges) {
    EXPECT_EQ(r.DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    EXPECT_EQ(r.DataFormat.MajorFormat, KSDATAFORMAT_TYPE_VIDEO);
    // The subtype GUID's first field holds the same fourcc as the bitmap header's compression.
    EXPECT_EQ(r.VideoInfoHeader.bmiHeader.biCompression, r.DataFormat.SubFormat.Data1);
    if (r.DataFormat.SubFormat == MEDIASUBTYPE_YUY2) ++yuy2;
    if (r.VideoInfoHeader.AvgTimePerFrame == 1250000) ++nightMode;
  }
  EXPECT_EQ(yuy2, 6);
  EXPECT_EQ(nightMode, 6);
}

TEST_F(CameraTest, IntersectionReturnsAVideoInfoFormatForWhatWasAsked) {
  struct Case {
    VideoFormat wanted;
    bool ok;
    DWORD fourcc;
    LONG width, height;
    REFERENCE_TIME interval;
  };
  for (const Case& c : {
           // 400000 lies between the offered 333333 and 1250000; it is 66667 from the first and
           // 850000 from the second, so the nearer 333333 is chosen. GUID_NULL with zero size gets
           // the first offered range; 800 x 600 is not offered, so negotiation fails.
           Case{{MEDIASUBTYPE_MJPG, 1280, 720, 333333}, true, KS_FOURCC_MJPG, 1280, 720, 333333},
           Case{{MEDIASUBTYPE_YUY2, 320, 240, 1250000}, true, KS_FOURCC_YUY2, 320, 240, 1250000},
           Case{{MEDIASUBTYPE_YUY2, 640, 480, 400000}, true, KS_FOURCC_YUY2, 640, 480, 333333},  // nearest
           Case{{GUID_NULL, 0, 0, 0}, true, KS_FOURCC_YUY2, 640, 480, 333333},                   // first offered
           Case{{MEDIASUBTYPE_YUY2, 800, 600, 333333}, false, 0, 0, 0, 0},
       }) {
    KS_DATAFORMAT_VIDEOINFOHEADER result{};
    // The width is streamed out so a failure names its case.
    ASSERT_EQ(app_.Negotiate(c.wanted, &result), c.ok) << c.wanted.width;
    if (!c.ok) continue;
    EXPECT_EQ(result.DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    EXPECT_EQ(result.DataFormat.FormatSize, sizeof result);
    EXPECT_EQ(result.VideoInfoHeader.bmiHeader.biCompression, c.fourcc);
    EXPECT_EQ(result.VideoInfoHeader.bmiHeader.biWidth, c.width);
    EXPECT_EQ(result.VideoInfoHeader.bmiHeader.biHeight, c.height);
    EXPECT_EQ(result.VideoInfoHeader.AvgTimePerFrame, c.interval);
    // width × height × 2 for both subtypes, e.g. 1280 × 720 × 2 = 1843200 for the MJPG case.
    EXPECT_EQ(result.VideoInfoHeader.bmiHeader.biSizeImage, static_cast<DWORD>(c.width * c.height * 2));
  }
}

// Mean luma and mean distance of chroma from grey of a YUY2 frame.
struct Stats {
  // Mean of the Y bytes.
  double luma = 0;
  // Mean of |U − 128| and |V − 128| over the odd bytes.
  double chroma = 0;
  // Standard deviation of the Y bytes.
  double lumaSpread = 0;
};
// YUY2 stores Y0 U Y1 V, so even bytes are luma and odd bytes alternate U and V; n is the pixel
// count. The spread is sqrt(E[Y²] − mean²): pixels of 0 and 200 in equal numbers give mean 100,
// E[Y²] = 20000, sqrt(10000) = 100.
Stats Measure(const std::vector<BYTE>& f) {
  Stats s;
  double sumSq = 0;
  size_t n = f.size() / 2;
  for (size_t i = 0; i < f.size(); i += 2) {
    s.luma += f[i];
    sumSq += static_cast<double>(f[i]) * f[i];
    s.chroma += std::abs(static_cast<int>(f[i + 1]) - 128);
  }
  s.luma /= static_cast<double>(n);
  s.chroma /= static_cast<double>(n);
  s.lumaSpread = std::sqrt(sumSq / static_cast<double>(n) - s.luma * s.luma);
  return s;
}

TEST_F(CameraTest, PictureIsDetailedAndFollowsTheProcAmpValues) {
  const VideoFormat format{MEDIASUBTYPE_YUY2, 320, 240, 333333};
  // .at(0) throws when no frame came back, failing the test instead of reading past the vector.
  Stats base = Measure(Grab(app_, format, 1).frames.at(0));
  EXPECT_GT(base.lumaSpread, 40) << "not a flat picture";
  EXPECT_GT(base.chroma, 10) << "has colour";
  struct Case {
    ULONG property;
    LONG value;
    std::function<void(const Stats&)> check;
  };
  // Each case changes one property, measures a fresh frame against base, and is restored to its
  // default before the next, so the cases do not add up.
  const Case cases[] = {
      {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 80, [&](const Stats& s) { EXPECT_GT(s.luma, base.luma + 40); }},
      {KSPROPERTY_VIDEOPROCAMP_CONTRAST, 10, [&](const Stats& s) { EXPECT_LT(s.lumaSpread, base.lumaSpread / 2); }},
      {KSPROPERTY_VIDEOPROCAMP_SATURATION, 0, [&](const Stats& s) { EXPECT_LT(s.chroma, 3); }},
      {KSPROPERTY_VIDEOPROCAMP_COLORENABLE, 0, [&](const Stats& s) { EXPECT_LT(s.chroma, 3); }},
      {KSPROPERTY_VIDEOPROCAMP_GAMMA, 300, [&](const Stats& s) { EXPECT_GT(s.luma, base.luma + 10); }},
      {KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION, 2, [&](const Stats& s) { EXPECT_GT(s.luma, base.luma); }},
  };
  for (const Case& c : cases) {
    kscamera::ControlRange range;
    // The range is read before setting so its default can be put back afterwards.
    ASSERT_TRUE(app_.GetProcAmpRange(c.property, &range));
    ASSERT_TRUE(app_.SetProcAmp(c.property, c.value));
    c.check(Measure(Grab(app_, format, 1).frames.at(0)));
    ASSERT_TRUE(app_.SetProcAmp(c.property, range.defaultValue));
  }
  // Hue and sharpness change the picture too (compared byte for byte).
  auto reference = Grab(app_, format, 1).frames.at(0);
  // The reference is grabbed after all six properties are back at their defaults; 90L and 7L make
  // value a LONG, as SetProcAmp takes.
  for (auto [property, value] : {std::pair{KSPROPERTY_VIDEOPROCAMP_HUE, 90L},
                                 std::pair{KSPROPERTY_VIDEOPROCAMP_SHARPNESS, 7L}}) {
    kscamera::ControlRange range;
    ASSERT_TRUE(app_.GetProcAmpRange(property, &range));
    ASSERT_TRUE(app_.SetProcAmp(property, value));
    auto changed = Grab(app_, format, 1).frames.at(0);
    EXPECT_NE(changed, reference) << property;
    ASSERT_TRUE(app_.SetProcAmp(property, range.defaultValue));
  }
}

TEST_F(CameraTest, ProcAmpOffersTenPropertiesWithRangesDefaultsAndChecksValues) {
  // Property ids 0 through 9 must all answer, each checked against the camera's fresh defaults
  // from SetUp, and 10 must not.
  for (ULONG p = 0; p < 10; ++p) {
    kscamera::ControlRange range;
    ASSERT_TRUE(app_.GetProcAmpRange(p, &range)) << p;
    EXPECT_LT(range.minimum, range.maximum);
    EXPECT_GE(range.defaultValue, range.minimum);
    EXPECT_LE(range.defaultValue, range.maximum);
    LONG value = 0;
    ASSERT_TRUE(app_.GetProcAmp(p, &value));
    EXPECT_EQ(value, range.defaultValue);
    EXPECT_TRUE(app_.SetProcAmp(p, range.maximum));
    ASSERT_TRUE(app_.GetProcAmp(p, &value));
    EXPECT_EQ(value, range.maximum);
    // One past the maximum is refused, and the failure's code is read immediately, before another
    // call can change GetLastError.
    EXPECT_FALSE(app_.SetProcAmp(p, range.maximum + 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  LONG value = 0;
  EXPECT_FALSE(app_.GetProcAmp(10, &value)) << "no property 10";
}

TEST_F(CameraTest, TopologyNodesFocusPowerLineAndAutoExposurePriority) {
  std::vector<GUID> nodes;
  ASSERT_TRUE(app_.TopologyNodes(&nodes));
  ASSERT_EQ(nodes.size(), 2u);
  // The camera terminal comes first, then the processing node.
  EXPECT_EQ(nodes[0], KSNODETYPE_VIDEO_CAMERA_TERMINAL);
  EXPECT_EQ(nodes[1], KSNODETYPE_VIDEO_PROCESSING);

  LONG value = -1;
  ULONG flags = 0;
  ASSERT_TRUE(app_.SetFocus(1, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
  ASSERT_TRUE(app_.GetFocus(&value, &flags));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(flags, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
  // Value 1 is passed again; only the flag is expected to change to auto.
  ASSERT_TRUE(app_.SetFocus(1, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO));
  ASSERT_TRUE(app_.GetFocus(&value, &flags));
  EXPECT_EQ(flags, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO);

  kscamera::ControlRange range;
  ASSERT_TRUE(app_.GetPowerLineFrequencyRange(&range));
  EXPECT_EQ(range.minimum, 1);
  EXPECT_EQ(range.maximum, 2);
  ASSERT_TRUE(app_.GetPowerLineFrequency(&value, &flags));
  EXPECT_EQ(value, range.defaultValue);
  ASSERT_TRUE(app_.SetPowerLineFrequency(1));
  ASSERT_TRUE(app_.GetPowerLineFrequency(&value, &flags));
  EXPECT_EQ(value, 1);
  // 3 lies outside the range just checked (1 to 2), so it is refused.
  EXPECT_FALSE(app_.SetPowerLineFrequency(3));

  ASSERT_TRUE(app_.GetAutoExposurePriority(&value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(app_.SetAutoExposurePriority(1));
  ASSERT_TRUE(app_.GetAutoExposurePriority(&value));
  EXPECT_EQ(value, 1);
}

// Auto-exposure priority answers as a camera in a dim room does: the
// exposure lengthens, so the picture brightens and the frames come at 15 per
// second instead of 30; an 8-per-second format keeps its interval.
TEST_F(CameraTest, AutoExposurePriorityLengthensTheExposure) {
  // Presentation times step by whole frame slots (a slot missed on a busy
  // machine adds one more), so the slot is what every step is a multiple of.
  auto steps = [](const Capture& c) {
    // One entry per consecutive pair, so n frames give n − 1 steps.
    std::vector<LONGLONG> s;
    for (size_t i = 1; i < c.times.size(); ++i) s.push_back(c.times[i] - c.times[i - 1]);
    return s;
  };
  auto allMultiplesOf = [](const std::vector<LONGLONG>& s, LONGLONG slot) {
    for (LONGLONG step : s) {
      // A zero or negative step means repeated or backward times; with slot 333333, a step of
      // 999999 (three slots) passes, while with slot 666666 a step of 333333 fails.
      if (step <= 0 || step % slot != 0) return false;
    }
    return true;
  };
  auto count = [](const std::vector<LONGLONG>& s, LONGLONG value) { return std::count(s.begin(), s.end(), value); };
  const VideoFormat day{MEDIASUBTYPE_YUY2, 320, 240, 333333};
  Capture normal = Grab(app_, day, 10);
  ASSERT_EQ(normal.frames.size(), 10u);
  EXPECT_TRUE(allMultiplesOf(steps(normal), 333333));
  EXPECT_GT(count(steps(normal), 333333), 0) << "30 frames per second";
  ASSERT_TRUE(app_.SetAutoExposurePriority(1));
  Capture longer = Grab(app_, day, 6);
  ASSERT_EQ(longer.frames.size(), 6u);
  // 666666 is two 30-per-second slots, i.e. at most 15 frames per second.
  EXPECT_TRUE(allMultiplesOf(steps(longer), 666666)) << "at most 15 frames per second";
  // 6 frames span 5 steps: 5 × 0.0666666 s ≈ 0.333 s, and with 5% slack ≈ 0.317 s.
  EXPECT_GT(longer.seconds, 5 * 0.0666666 * 0.95);
  EXPECT_GT(Measure(longer.frames[0]).luma, Measure(normal.frames[0]).luma + 10) << "brighter";

  // Priority is still on here; 1250000 is already longer than 666666, so this format keeps its own
  // interval.
  Capture night = Grab(app_, VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 1250000}, 2);
  ASSERT_EQ(night.times.size(), 2u);
  EXPECT_TRUE(allMultiplesOf(steps(night), 1250000)) << "an 8 fps format keeps its interval";

  ASSERT_TRUE(app_.SetAutoExposurePriority(0));
  Capture back = Grab(app_, day, 10);
  ASSERT_EQ(back.times.size(), 10u);
  EXPECT_GT(count(steps(back), 333333), 0) << "back to 30 frames per second";
  // With the priority off again, brightness returns to within 1.0 of the first capture's mean
  // luma.
  EXPECT_NEAR(Measure(back.frames[0]).luma, Measure(normal.frames[0]).luma, 1.0);
}

// The plain KernelTest fixture: no counting filter and no camera from SetUp, so this camera is
// plugged with options that refuse auto-exposure priority.
TEST_F(KernelTest, ACameraWithoutAutoExposurePriorityRefusesIt) {
  kscamera::CameraOptions options;
  options.refuseAutoExposurePriority = true;
  std::wstring id;
  ASSERT_EQ(kscamera::PlugCamera(kscamera::CreateVirtualCamera(L"Plain Camera"), options, &id), STATUS_SUCCESS);
  CameraApp app;
  ASSERT_TRUE(app.Open(L"Plain Camera"));
  LONG value = 0;
  EXPECT_FALSE(app.GetAutoExposurePriority(&value));
  EXPECT_FALSE(app.SetAutoExposurePriority(1));
  EXPECT_TRUE(app.GetProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &value)) << "the other controls still answer";
  app.Close();
}

// The pin moves stop → pause → stop: in stop a read fails at once, in pause a too-small buffer
// fails and a full one queues, and going back to stop aborts the queued read.
TEST_F(CameraTest, ReadsFailInStopAndAreCancelledByStopping) {
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  ASSERT_TRUE(app_.Negotiate(VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 1250000}, &format));
  // One 320 x 240 YUY2 frame, 153600 bytes; the 100-byte buffer below is far smaller.
  std::vector<BYTE> frame(320 * 240 * 2);
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.FrameExtent = static_cast<ULONG>(frame.size());
  header.Data = frame.data();
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(app_.Handle(), IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header, &bytes,
                               nullptr));
  EXPECT_EQ(GetLastError(), 5023u) << "stopped pin";

  ASSERT_TRUE(app_.SetState(KSSTATE_PAUSE));
  KSSTREAM_HEADER small = header;
  small.FrameExtent = 100;
  EXPECT_FALSE(DeviceIoControl(app_.Handle(), IOCTL_KS_READ_STREAM, nullptr, 0, &small, sizeof small, &bytes,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  OVERLAPPED ov{};
  // A manual-reset event, initially unsignalled, for the overlapped read.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(DeviceIoControl(app_.Handle(), IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header, nullptr, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING) << "queued while paused";
  ASSERT_TRUE(app_.SetState(KSSTATE_STOP));
  // bWait TRUE blocks until the queued read has completed, which here is its cancellation by the
  // stop.
  EXPECT_FALSE(GetOverlappedResult(app_.Handle(), &ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  CloseHandle(ov.hEvent);
  KSSTATE state;
  ASSERT_TRUE(app_.GetState(&state));
  EXPECT_EQ(state, KSSTATE_STOP);
}

TEST_F(CameraTest, TwoCamerasStreamAtOnce) {
  std::wstring second;
  ASSERT_EQ(kscamera::PlugCamera(kscamera::CreateVirtualCamera(L"Zorcam Test Camera 2"), {}, &second),
            STATUS_SUCCESS);
  EXPECT_EQ(ntkernel::ListDevices().size(), 2u);
  CameraApp other;
  ASSERT_TRUE(other.Open(L"Zorcam Test Camera 2"));
  Capture a;
  // a is written only by this thread and read only after join, so the two grabs run at once
  // without sharing any state.
  std::thread t([&] { a = Grab(other, VideoFormat{MEDIASUBTYPE_MJPG, 320, 240, 333333}, 6); });
  Capture b = Grab(app_, VideoFormat{MEDIASUBTYPE_YUY2, 640, 480, 333333}, 6);
  t.join();
  EXPECT_EQ(a.frames.size(), 6u);
  EXPECT_EQ(b.frames.size(), 6u);
  other.Close();
  // Unplugging the second camera leaves only the one from SetUp.
  EXPECT_EQ(kscamera::UnplugCamera(second), STATUS_SUCCESS);
  EXPECT_EQ(ntkernel::ListDevices().size(), 1u);
}

TEST_F(CameraTest, SurpriseRemovalEndsTheStreamWithAnError) {
  // nullptr as the output: only acceptance of the format matters here.
  ASSERT_TRUE(app_.Negotiate(VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 333333}, nullptr));
  std::atomic<int> failures{0};
  std::atomic<int> frames{0};
  // The callback counts into atomics because the test thread polls them while frames are being
  // delivered.
  ASSERT_TRUE(app_.Start([&](const kscamera::Frame& f) { NT_SUCCESS(f.status) ? ++frames : ++failures; }, 2));
  while (frames.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Unplugged while streaming; the poll below waits at most 200 × 5 ms = 1 s for a failed frame.
  EXPECT_EQ(kscamera::UnplugCamera(id_, true), STATUS_SUCCESS);
  for (int i = 0; i < 200 && failures.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(failures.load(), 0);
  app_.Close();  // the last handle: the stack is removed now
  EXPECT_TRUE(ntkernel::ListDevices().empty());
  CameraApp late;
  // Once the stack is removed, no camera answers to this name.
  EXPECT_FALSE(late.Open(L"Zorcam Virtual Camera"));
}

TEST_F(KernelTest, DefaultCameraIsPluggedOnceAndFound) {
  // EnsureDefaultCamera is called twice; the second call must return the same id and leave only
  // one device listed.
  std::wstring first = kscamera::EnsureDefaultCamera();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(kscamera::EnsureDefaultCamera(), first);
  auto devices = ntkernel::ListDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].friendlyName, L"Zorcam Virtual Camera");
}

}  // namespace
}  // namespace kerneltest
