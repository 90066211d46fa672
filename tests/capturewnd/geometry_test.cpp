// The capture window's arithmetic: the preview band's height for a work area
// and where the preview control goes for a frame size.
#include <gtest/gtest.h>

#include "capturewnd/capture_dlg.h"

namespace {

TEST(PreviewHeight, FollowsTheWorkAreaOnlyBetween90And568Pixels) {
  struct Case {
    int workArea, expected;
  } const cases[] = {{600, 480}, {500, 411}, {80, 480}, {89, 480}, {90, 1}, {568, 479}, {569, 480}};
  for (const Case& c : cases) EXPECT_EQ(PreviewHeightForWorkArea(c.workArea), c.expected) << c.workArea;
}

TEST(PreviewPlacement, ShowsSmallFramesAtTheirOwnScaleAndFitsLargeOnesIntoTheBand) {
  struct Case {
    int band, width, height;
    CRect expected;
  } const cases[] = {
      {480, 320, 240, CRect(160, 139, 160 + 320, 139 + 240)},  // smaller than the band: centred, not stretched
      {480, 1280, 720, CRect(0, 79, 640, 79 + 360)},            // wider: full width, centred vertically
      {411, 640, 480, CRect(46, 19, 46 + 548, 19 + 411)},       // scaled with the band
      {480, 640, 480, CRect(0, 19, 640, 499)},                  // exactly the band
      {480, 1280, 1024, CRect(20, 19, 20 + 600, 19 + 480)},     // taller than 4:3: full height
      {480, 0, 0, CRect(320, 259, 320, 259)},                   // no size yet: nothing shown, no fault
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewPlacement(c.band, c.width, c.height), c.expected)
        << c.width << "x" << c.height << " in a band of " << c.band;
  }
}

}  // namespace
