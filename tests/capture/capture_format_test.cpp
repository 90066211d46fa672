// The capture-format walk against a stream configuration whose capabilities
// the test chooses: YUY2 preferred over MJPG, MJPG when it is all there is,
// the night-mode interval, the frame size written or read, and a camera
// without capabilities keeping its format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/filter_graph.h"
#include "com/object.h"
#include "dshow/media_types.h"

namespace {

constexpr DWORD kRgb = 0;  // BI_RGB: neither YUY2 nor MJPG

// One capability offered by the fake: its compression code, its size, and whether it comes as
// VIDEOINFOHEADER2.
struct Capability {
  DWORD code;
  LONG width;
  LONG height;
  bool videoInfo2 = false;
};

// A stream configuration whose capabilities the test chooses. It counts the capabilities read and
// the SetFormat calls, and keeps a copy of the last format set, so the test can inspect what the
// walk wrote.
class FakeStreamConfig final : public com::Implements<IAMStreamConfig> {
 public:
  explicit FakeStreamConfig(std::vector<Capability> caps) : caps_(std::move(caps)) {}

  HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
    ++setFormatCalls;
    if (type == nullptr) return E_POINTER;
    last = *type;  // CMediaType copies the format block
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = static_cast<int>(caps_.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (index < 0 || index >= static_cast<int>(caps_.size())) return E_INVALIDARG;
    // The count is taken after the range check, so it counts only valid indexes; the walk test
    // expects it to stop one past the chosen index.
    ++examined;
    const Capability& c = caps_[index];
    CMediaType mt(&MEDIATYPE_Video);
    const GUID subtype = c.code == kRgb ? MEDIASUBTYPE_RGB24 : FourccSubtype(c.code);
    mt.SetSubtype(&subtype);
    BITMAPINFOHEADER* bmi;
    if (c.videoInfo2) {
      auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
      // Both layouts start at this same interval, so the later check for 333333 or 1250000 shows
      // whether the walk wrote its own interval.
      info->AvgTimePerFrame = 666666;
      bmi = &info->bmiHeader;
      mt.SetFormatType(&FORMAT_VideoInfo2);
    } else {
      auto* info = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
      info->AvgTimePerFrame = 666666;
      bmi = &info->bmiHeader;
      mt.SetFormatType(&FORMAT_VideoInfo);
    }
    bmi->biSize = sizeof *bmi;
    bmi->biWidth = c.width;
    bmi->biHeight = c.height;
    // Every code gets 16 bits per pixel, the RGB24 entries included.
    bmi->biBitCount = 16;
    bmi->biCompression = c.code;
    // Only the caps block is zeroed, so all of its size and interval fields read as 0.
    std::memset(caps, 0, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    *type = CreateMediaType(&mt);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  int setFormatCalls = 0;
  int examined = 0;
  CMediaType last;

 private:
  std::vector<Capability> caps_;
};

// Data1 of these subtypes is the four-character code that GetStreamCaps passes to FourccSubtype.
const DWORD kYuy2 = MEDIASUBTYPE_YUY2.Data1;
const DWORD kMjpg = MEDIASUBTYPE_MJPG.Data1;

// One row of the walk: the capabilities offered, the graph's flags before the walk, and what the
// walk must choose and write.
struct WalkCase {
  const char* name;
  std::vector<Capability> caps;
  int hasYuy2, hasMjpg, nightMode;
  int width, height;  // requested (0 = the camera's)
  int setIndex;       // capability handed to SetFormat
  int useMjpeg;
  LONG expectWidth, expectHeight;
};

class CaptureFormatWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CaptureFormatWalk, ChoosesTheCapabilityAndWritesSizeAndInterval) {
  const WalkCase& c = GetParam();
  auto* config = new FakeStreamConfig(c.caps);
  NBFilterGraph graph;
  graph.cameraStreamConfig = config;  // the graph releases it
  graph.HasYuy2 = c.hasYuy2;
  graph.HasMjpg = c.hasMjpg;
  graph.NightMode = c.nightMode;
  graph.width = c.width;
  graph.height = c.height;
  // Starting at -1 lets the test see the walk write UseMjpeg; the case where nothing matches
  // expects it left at -1.
  graph.UseMjpeg = -1;
  ASSERT_EQ(graph.SetCaptureFormat(), S_OK);
  ASSERT_EQ(config->setFormatCalls, 1);
  // Example: in Yuy2BeforeMjpgEvenWhenMjpgComesFirst, index 1 is chosen, so exactly two
  // capabilities were read.
  EXPECT_EQ(config->examined, c.setIndex + 1) << "the walk stops at the chosen capability";
  const BITMAPINFOHEADER* bmi = dshow::BitmapHeader(config->last);
  ASSERT_NE(bmi, nullptr);
  EXPECT_EQ(bmi->biCompression, c.caps[c.setIndex].code);
  EXPECT_EQ(bmi->biWidth, c.expectWidth);
  EXPECT_EQ(bmi->biHeight, c.expectHeight);
  EXPECT_EQ(dshow::FrameInterval(config->last), c.nightMode ? 1250000 : 333333);
  EXPECT_EQ(graph.UseMjpeg, c.useMjpeg);
  EXPECT_EQ(graph.width, c.expectWidth);
  EXPECT_EQ(graph.height, c.expectHeight);
}

// In RequestedSizeIsWrittenIntoTheFormat, the RGB capability at 0 is passed over and YUY2 at 1 is
// chosen, with its 640 x 480 replaced by the requested 320 x 240. With no size requested, the
// first capability's 1280 x 720 is expected although index 1 is set. When nothing matches, the
// last index is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureFormatWalk,
    ::testing::Values(
        WalkCase{"Yuy2BeforeMjpgEvenWhenMjpgComesFirst", {{kMjpg, 640, 480}, {kYuy2, 640, 480}}, 1, 1, 0, 0, 0, 1, 0,
                 640, 480},
        WalkCase{"OnlyMjpgIsOpenedInMjpg", {{kRgb, 640, 480}, {kMjpg, 640, 480}}, 0, 1, 0, 0, 0, 1, 1, 640, 480},
        WalkCase{"NightModeIntervalOnVideoInfo2", {{kYuy2, 320, 240, true}}, 1, 0, 1, 0, 0, 0, 0, 320, 240},
        WalkCase{"RequestedSizeIsWrittenIntoTheFormat", {{kRgb, 1280, 720}, {kYuy2, 640, 480}}, 1, 0, 1, 320, 240, 1, 0,
                 320, 240},
        WalkCase{"TheFirstCapabilitySizeIsTakenWhenNoneIsAsked", {{kRgb, 1280, 720}, {kYuy2, 640, 480}}, 1, 0, 0, 0, 0,
                 1, 0, 1280, 720},
        WalkCase{"NothingMatchingSetsTheLast", {{kRgb, 640, 480}, {kRgb, 320, 240}}, 0, 0, 0, 0, 0, 1, -1, 640, 480}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(CaptureFormat, ACameraWithoutCapabilitiesKeepsItsFormat) {
  // With an empty list, the walk finds no media type and never calls SetFormat.
  auto* config = new FakeStreamConfig({});
  NBFilterGraph graph;
  graph.cameraStreamConfig = config;
  graph.HasYuy2 = 1;
  // The test holds a reference of its own while it reads the counters; that reference is dropped
  // at the end, before the graph goes out of scope.
  config->AddRef();
  EXPECT_EQ(graph.SetCaptureFormat(), S_OK);
  EXPECT_EQ(config->setFormatCalls, 0) << "no media type: SetFormat is not called";
  EXPECT_EQ(graph.width, 0);
  config->Release();
}

TEST(CaptureFormat, NoStreamConfigurationIsAPointerError) {
  NBFilterGraph graph;
  EXPECT_EQ(graph.SetCaptureFormat(), E_POINTER);
}

}  // namespace
