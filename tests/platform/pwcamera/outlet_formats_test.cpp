// What a camera offers to the desktop and what its node is called: the
// data ranges grouped per format and size with the preferred one first, and
// node names that follow the camera, not its /dev/videoN.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "fake_v4l2.h"
#include "pwcamera/outlet_formats.h"
#include "support/test_home.h"

namespace {

using pwcamera::OfferedFormat;

// Builds a minimal video data range: only the format size, major and sub type, width, height and
// average frame interval are set, everything else is zero.
KS_DATAFORMAT_VIDEOINFOHEADER Range(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME interval) {
  KS_DATAFORMAT_VIDEOINFOHEADER r{};
  r.DataFormat.FormatSize = sizeof r;
  r.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  r.DataFormat.SubFormat = subtype;
  r.VideoInfoHeader.bmiHeader.biWidth = width;
  r.VideoInfoHeader.bmiHeader.biHeight = height;
  r.VideoInfoHeader.AvgTimePerFrame = interval;
  return r;
}

// Renders each offered format as "KIND WxH @ intervals; ", so a whole result compares as one
// string; any format not flagged MJPEG is printed as YUY2.
std::string Describe(const std::vector<OfferedFormat>& formats) {
  std::string text;
  for (const OfferedFormat& f : formats) {
    text += (f.mjpeg ? "MJPG " : "YUY2 ") + std::to_string(f.width) + "x" + std::to_string(f.height) + " @";
    for (REFERENCE_TIME t : f.intervals) text += " " + std::to_string(t);
    text += "; ";
  }
  return text;
}

// Frame intervals in 100 ns units: 333333 is about 30 fps, 666666 about 15 fps and 1250000 exactly
// 8 fps.
constexpr REFERENCE_TIME k30 = 333333;
constexpr REFERENCE_TIME k15 = 666666;
constexpr REFERENCE_TIME k8 = 1250000;

struct FormatCase {
  const char* name;
  std::vector<KS_DATAFORMAT_VIDEOINFOHEADER> ranges;
  std::string expected;
};

// Within a group, intervals are listed shortest first; when no 640x480 YUY2 exists, the YUY2 size
// nearest to it leads (800x600 before 1920x1080), and the remaining groups keep the order they
// first appeared in.
TEST(OfferedFormatsTest, GroupsRangesPerSizeWithThePreferredFormatFirst) {
  const FormatCase cases[] = {
      {"the virtual camera's ranges: 640x480 YUY2 moves to the front, rates best first",
       {Range(MEDIASUBTYPE_YUY2, 320, 240, k30), Range(MEDIASUBTYPE_YUY2, 320, 240, k8),
        Range(MEDIASUBTYPE_YUY2, 640, 480, k8), Range(MEDIASUBTYPE_YUY2, 640, 480, k30),
        Range(MEDIASUBTYPE_MJPG, 1280, 720, k30)},
       "YUY2 640x480 @ 333333 1250000; YUY2 320x240 @ 333333 1250000; MJPG 1280x720 @ 333333; "},
      {"no 640x480: the nearest YUY2 size leads, MJPG of that size does not",
       {Range(MEDIASUBTYPE_MJPG, 800, 600, k30), Range(MEDIASUBTYPE_YUY2, 1920, 1080, k15),
        Range(MEDIASUBTYPE_YUY2, 800, 600, k15)},
       "YUY2 800x600 @ 666666; MJPG 800x600 @ 333333; YUY2 1920x1080 @ 666666; "},
      {"an MJPEG-only camera keeps its own order",
       {Range(MEDIASUBTYPE_MJPG, 1280, 720, k30), Range(MEDIASUBTYPE_MJPG, 640, 480, k30)},
       "MJPG 1280x720 @ 333333; MJPG 640x480 @ 333333; "},
      {"a bottom-up height counts as its size; a repeated range adds no rate",
       {Range(MEDIASUBTYPE_YUY2, 640, -480, k30), Range(MEDIASUBTYPE_YUY2, 640, 480, k30)},
       "YUY2 640x480 @ 333333; "},
      {"other subtypes, empty sizes and missing rates are left out",
       {Range(GUID_NULL, 640, 480, k30), Range(MEDIASUBTYPE_YUY2, 0, 480, k30),
        Range(MEDIASUBTYPE_YUY2, 640, 480, 0), Range(MEDIASUBTYPE_YUY2, 160, 120, k30)},
       "YUY2 160x120 @ 333333; "},
      {"nothing offered", {}, ""},
  };
  // The case name is streamed into a failure so the failing case can be told apart.
  for (const FormatCase& c : cases) {
    EXPECT_EQ(Describe(pwcamera::OfferedFormats(c.ranges)), c.expected) << c.name;
  }
}

// Identity fields, as the cases use them: virtual flag, name, port path, vendor:product, serial;
// names are trimmed and lowercased, non-ASCII letters and punctuation dropped or turned into
// underscores (":" and "." become "_", "-" stays), and a serial is preferred over the port so the
// name does not change with the USB port.
TEST(NodeNameTest, FollowsTheCameraNotItsDeviceNode) {
  struct Case {
    const char* name;
    pwcamera::CameraIdentity identity;
    const char* expected;
  } cases[] = {
      {"built-in camera", {true, "Zorcam Virtual Camera", "", "", ""}, "zorcam_camera.virtual.zorcam_virtual_camera"},
      {"serial number: the same on every USB port",
       {false, "HD Webcam C525", "usb-0000:00:14.0-2", "046d:0826", "8A3B/C0FF"},
       "zorcam_camera.usb.046d_0826.8a3b_c0ff"},
      {"no serial: name and port", {false, "USB Camera", "usb-0000:00:14.0-1", "0c45:6366", ""},
       "zorcam_camera.usb_camera.usb-0000_00_14_0-1"},
      {"nothing but a name", {false, "  Café Cam!  ", "", "", ""}, "zorcam_camera.caf_cam"},
      {"no usable character at all", {false, "***", "", "", ""}, "zorcam_camera.camera"},
  };
  for (const Case& c : cases) EXPECT_EQ(pwcamera::NodeNameFor(c.identity), c.expected) << c.name;
}

// The description is the camera name prefixed with "Zorcam: ".
TEST(NodeNameTest, DescriptionNamesTheCamera) {
  EXPECT_EQ(pwcamera::DescriptionFor(L"Zorcam Virtual Camera"), "Zorcam: Zorcam Virtual Camera");
}

TEST(NodeNameTest, ARealCameraKeepsItsNameWhenItComesBackAsAnotherNode) {
  const std::string dir = zorcam::testing::MakeTempDir("dev").string();
  fakev4l2::Add(dir + "/video0", fakev4l2::UvcCamera("Desk Camera"));
  kscamera::CameraEntry first{L"V4L2_0", L"Desk Camera", dir + "/video0", false, {}};
  const std::string before = pwcamera::NodeNameFor(pwcamera::IdentityOf(first));
  fakev4l2::Unplug(dir + "/video0");
  fakev4l2::Add(dir + "/video3", fakev4l2::UvcCamera("Desk Camera"));
  kscamera::CameraEntry again{L"V4L2_1", L"Desk Camera", dir + "/video3", false, {}};
  const std::string after = pwcamera::NodeNameFor(pwcamera::IdentityOf(again));
  fakev4l2::Reset();
  EXPECT_EQ(before, "zorcam_camera.desk_camera.usb-0000_00_14_0-1");
  EXPECT_EQ(after, before);
}

}  // namespace
