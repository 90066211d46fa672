// The scene value arithmetic, the scene table built from the camera's
// ranges, and the graph's small rules (frame interval, recording profile,
// capability choice, row and bitmap sizes).
#include <gtest/gtest.h>

#include "capture/graph_rules.h"
#include "capture/scene_presets.h"
#include "config/result_codes.h"
#include "win32/media_guids.h"

namespace {

// The fixture empties the property tables before and after each test, so a test that reports
// nothing sees every property unsupported and no test leaves its table behind.
class ScenePresetsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetCameraPropertyTables(); }
  void TearDown() override { ResetCameraPropertyTables(); }

  // Fills the table as the virtual camera reports its properties.
  static void ReportVirtualCamera() {
    // Each row is one property's minimum, maximum and default, and the entry is built as supported
    // with that maximum, minimum and the default twice.
    const int ranges[kProcAmpProperties][3] = {{-128, 127, 0}, {0, 100, 45},    {-180, 180, 0},
                                               {0, 200, 64},   {0, 7, 2},       {1, 500, 99},
                                               {0, 1, 1},      {2800, 6500, 4600}, {0, 2, 0}, {0, 255, 0}};
    for (int p = 0; p < kProcAmpProperties; ++p) {
      ProcAmpTable[p] = ProcAmpTableEntry{1, ranges[p][1], ranges[p][0], ranges[p][2], ranges[p][2]};
    }
  }
};

// SceneValue adds percent times the span (max minus min) divided by 100 to the default, with
// integer division truncating toward zero, and then clamps to the range; for example 0 plus -10
// times 128 is -1280, which divides to -12.
TEST(SceneValue, TruncatesTowardZeroThenClamps) {
  struct Case {
    int def, min, max, percent, expected;
  };
  const Case cases[] = {
      {0, -64, 64, -10, -12},  // -1280 / 100 truncates to -12, not -13
      {0, -64, 64, 10, 12},
      {40, -64, 64, 25, 64},   // 72 clamped to the maximum
      {-60, -64, 64, -10, -64},  // -72 clamped to the minimum
      {5, 0, 7, -14, 5},       // -98 / 100 = 0
      {2, 0, 7, 28, 3},        // 196 / 100 = 1
      {99, 1, 500, 10, 148},
      {0, 0, 0, 50, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SceneValue(c.def, c.min, c.max, c.percent), c.expected)
        << c.def << " " << c.min << ".." << c.max << " " << c.percent << "%";
  }
}

TEST_F(ScenePresetsTest, AllSixSupportedComputesEveryRowFromTheRanges) {
  ReportVirtualCamera();
  ASSERT_EQ(BuildScenePresets(), S_OK);
  // Scene 0 is the camera's defaults: the third value of each of the first six ranges.
  const int row0[kSceneColumns] = {0, 45, 0, 64, 2, 99};
  for (int p = 0; p < kSceneColumns; ++p) EXPECT_EQ(ScenePresetTable[0][p], row0[p]);
  // Scene 7: brightness 0 + 25 * 255 / 100 = 63; contrast 45 + 3 = 48; hue
  // 0 + 24 * 360 / 100 = 86; saturation 64; sharpness 2 + (-98 / 100 = 0);
  // gamma 99 + 10 * 499 / 100 = 148.
  const int row7[kSceneColumns] = {63, 48, 86, 64, 2, 148};
  for (int p = 0; p < kSceneColumns; ++p) EXPECT_EQ(ScenePresetTable[7][p], row7[p]) << p;
  // Scene 10: brightness 0 - 30 * 255 / 100 = -76; gamma 99 - 1497 / 100 = 85.
  EXPECT_EQ(ScenePresetTable[10][0], -76);
  EXPECT_EQ(ScenePresetTable[10][5], 85);
  EXPECT_EQ(ScenePresetTable[10][4], 2) << "-14 % of the span 7 is -98 / 100, which truncates to 0";
  // Saturation has the span 200, so 19 percent adds 38 to 64, giving 102.
  EXPECT_EQ(ScenePresetTable[3][3], 64 + 19 * 200 / 100);
}

// Gamma is made unsupported while the first three defaults are changed, to show where the build
// stops: it fails at the first unsupported property in its checking order. Row 0 has already taken
// the new defaults for the properties it checks before gamma, and every other row keeps its
// built-in values.
TEST_F(ScenePresetsTest, UnsupportedGammaKeepsTheBuiltInRows) {
  ReportVirtualCamera();
  ProcAmpTable[0].Default = 7;
  ProcAmpTable[1].Default = 50;
  ProcAmpTable[2].Default = 33;  // hue: checked after gamma
  ProcAmpTable[5].Supported = 0;
  EXPECT_EQ(BuildScenePresets(), NIMBO_E_FAIL);
  EXPECT_EQ(ScenePresetTable[0][0], 7) << "brightness is checked before gamma";
  EXPECT_EQ(ScenePresetTable[0][1], 50) << "contrast is checked before gamma";
  EXPECT_EQ(ScenePresetTable[0][2], 0) << "hue comes after gamma";
  EXPECT_EQ(ScenePresetTable[0][5], 99);
  for (int s = 1; s < kSceneCount; ++s) {
    for (int p = 0; p < kSceneColumns; ++p) EXPECT_EQ(ScenePresetTable[s][p], kBuiltInScenePresets[s][p]);
  }
}

TEST_F(ScenePresetsTest, NothingSupportedChangesNothing) {
  EXPECT_EQ(BuildScenePresets(), NIMBO_E_FAIL);
  for (int s = 0; s < kSceneCount; ++s) {
    for (int p = 0; p < kSceneColumns; ++p) EXPECT_EQ(ScenePresetTable[s][p], kBuiltInScenePresets[s][p]);
  }
}

TEST(GraphRules, FrameIntervalRecordingProfileAndSizes) {
  // Intervals are in 100-nanosecond units: 1250000 is 8 frames a second and 333333 is about 30.
  EXPECT_EQ(CaptureFrameInterval(1), 1250000);
  EXPECT_EQ(CaptureFrameInterval(0), 333333);
  EXPECT_EQ(CaptureFrameInterval(2), 333333) << "only 1 is night mode";

  // Only qualities 0 and 1 have their own profile; any other value, negative ones included, gets
  // the fair profile.
  EXPECT_EQ(RecordProfileFor(0), kRecordProfileBest);
  EXPECT_EQ(RecordProfileFor(1), kRecordProfileHigh);
  for (int quality : {2, 7, -1}) EXPECT_EQ(RecordProfileFor(quality), kRecordProfileFair) << quality;

  // The stride is bytes per pixel times the width, rounded up to a multiple of 4: 3 times 642 is
  // 1926, which rounds up to 1928, and 2 times 321 is 642, which rounds up to 644.
  EXPECT_EQ(GrabberStride(3, 640), 1920);
  EXPECT_EQ(GrabberStride(3, 642), 1928);
  EXPECT_EQ(GrabberStride(4, 642), 2568);
  EXPECT_EQ(GrabberStride(2, 321), 644);

  // The size is the row of bits times width over 8, padded to 4 bytes, times the height's
  // magnitude: 24 times 642 bits is 1926 bytes, padded to 1928, times 2 rows is 3856.
  EXPECT_EQ(BitmapImageSize(24, 320, 240), 230400u);
  EXPECT_EQ(BitmapImageSize(24, 642, -2), 3856u) << "rows padded to 32 bits, height taken positive";
  EXPECT_EQ(BitmapImageSize(16, 1280, 720), 1843200u);
}

// YUY2 is taken whenever the camera offers it, with useMjpeg set to 0. MJPG is taken only when
// there is no YUY2, with useMjpeg set to 1. A code that is not taken leaves useMjpeg at its -1.
TEST(GraphRules, Yuy2IsPreferredOverMjpgAndOtherCodesArePassedOver) {
  const DWORD yuy2 = MEDIASUBTYPE_YUY2.Data1;
  const DWORD mjpg = MEDIASUBTYPE_MJPG.Data1;
  const DWORD rgb = 0;  // BI_RGB
  struct Case {
    DWORD code;
    int hasYuy2, hasMjpg;
    bool taken;
    int useMjpeg;
  };
  const Case cases[] = {
      {yuy2, 1, 1, true, 0},  {mjpg, 1, 1, false, -1}, {mjpg, 0, 1, true, 1},
      {yuy2, 0, 1, false, -1}, {rgb, 1, 1, false, -1},  {rgb, 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    int useMjpeg = -1;
    EXPECT_EQ(TakesCapability(c.code, c.hasYuy2, c.hasMjpg, &useMjpeg), c.taken) << std::hex << c.code;
    EXPECT_EQ(useMjpeg, c.useMjpeg);
  }
}

}  // namespace
