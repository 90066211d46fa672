// The zoom window's arithmetic: the kept square stays inside the picture,
// zooming keeps its centre, bad values change nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "controls/zoom_geometry.h"

namespace {

// The default window is the whole picture: 100 percent, with a side of 1.
TEST(ZoomGeometry, StartsWithTheWholePicture) {
  ZoomGeometry z;
  EXPECT_EQ(z.Percentage(), 100);
  EXPECT_EQ(z.OriginX(), 0.0f);
  EXPECT_EQ(z.OriginY(), 0.0f);
  EXPECT_EQ(z.Side(), 1.0f);
}

TEST(ZoomGeometry, ZoomKeepsTheCentre) {
  ZoomGeometry z;
  // At 200 the side is 0.5. Keeping the centre at 0.5 gives an origin of 0.5 - 0.25 = 0.25.
  ASSERT_EQ(z.SetZoom(200), S_OK);
  EXPECT_FLOAT_EQ(z.OriginX(), 0.25f);
  EXPECT_FLOAT_EQ(z.OriginY(), 0.25f);
  // Back to 100: the square grows around its centre and is clamped to 0.
  ASSERT_EQ(z.SetOrigin(0.5f, 0.0f), S_OK);
  // The centre is (0.75, 0.25). With a side of 1 the origin would be (0.25, -0.25), and both
  // values are clamped to the only allowed value, 1 - 1 = 0.
  ASSERT_EQ(z.SetZoom(100), S_OK);
  EXPECT_EQ(z.OriginX(), 0.0f);
  EXPECT_EQ(z.OriginY(), 0.0f);
}

TEST(ZoomGeometry, RejectsPercentagesOutsideTheRange) {
  ZoomGeometry z;
  ASSERT_EQ(z.SetZoom(250), S_OK);
  const float x = z.OriginX();
  // 99 and 401 lie just outside the accepted range. A refusal leaves both the percentage and the
  // origin unchanged.
  for (int bad : {99, 401, 0, -100}) {
    EXPECT_EQ(z.SetZoom(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(z.Percentage(), 250);
    EXPECT_EQ(z.OriginX(), x);
  }
  // Both ends of the range, 100 and 400, are accepted.
  EXPECT_EQ(z.SetZoom(400), S_OK);
  EXPECT_EQ(z.SetZoom(100), S_OK);
}

TEST(ZoomGeometry, SetOriginChecksAndClamps) {
  struct Case {
    int zoom;
    float x, y;
    HRESULT hr;
    float wantX, wantY;
  };
  // Values outside [0, 1], or NaN, are refused and the origin stays at 0. Valid values are clamped
  // to 1 - side. For example, at 200, 0.9 becomes 0.5.
  const Case cases[] = {
      {100, 1.5f, 0.0f, E_INVALIDARG, 0.0f, 0.0f},   // a stored 1.5 is ignored
      {100, 0.0f, -0.1f, E_INVALIDARG, 0.0f, 0.0f},
      {100, NAN, 0.0f, E_INVALIDARG, 0.0f, 0.0f},
      {100, 0.3f, 0.3f, S_OK, 0.0f, 0.0f},           // at 100 the square is the picture
      {200, 0.3f, 0.2f, S_OK, 0.3f, 0.2f},
      {200, 0.9f, 1.0f, S_OK, 0.5f, 0.5f},           // valid but runs over: clamped
      {400, 1.0f, 0.0f, S_OK, 0.75f, 0.0f},
  };
  for (const Case& c : cases) {
    ZoomGeometry z;
    ASSERT_EQ(z.SetZoom(c.zoom), S_OK);
    ASSERT_EQ(z.SetOrigin(0.0f, 0.0f), S_OK);
    EXPECT_EQ(z.SetOrigin(c.x, c.y), c.hr) << c.zoom << " " << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(z.OriginX(), c.wantX) << c.zoom << " " << c.x;
    EXPECT_FLOAT_EQ(z.OriginY(), c.wantY) << c.zoom << " " << c.y;
  }
}

TEST(ZoomGeometry, MovesStopAtTheEdges) {
  ZoomGeometry z;
  ASSERT_EQ(z.SetZoom(200), S_OK);
  ASSERT_EQ(z.SetOrigin(0.0f, 0.0f), S_OK);
  // Twenty steps of 0.05 sum to 1.0, far past the largest origin of 1 - 0.5 = 0.5.
  for (int i = 0; i < 20; ++i) z.MoveBy(0.05f, 0.0f);  // twenty presses of Right
  EXPECT_FLOAT_EQ(z.OriginX(), 0.5f);
  EXPECT_LE(z.OriginX() + z.Side(), 1.0f);
  for (int i = 0; i < 30; ++i) z.MoveBy(0.0f, -0.05f);
  EXPECT_EQ(z.OriginY(), 0.0f);

  ZoomGeometry q;
  ASSERT_EQ(q.SetZoom(400), S_OK);
  // MoveBy refuses nothing; it only clamps. At 400 the limit is 1 - 0.25.
  q.MoveBy(3.0f, 0.0f);  // a drag far past the right edge
  EXPECT_FLOAT_EQ(q.OriginX(), 0.75f);
  EXPECT_FLOAT_EQ(q.OriginX() + q.Side(), 1.0f);
}

TEST(ZoomGeometry, HitTestIsHalfOpen) {
  ZoomGeometry z;
  // The square spans [0.5, 0.75) by [0.25, 0.5). Each far edge is excluded.
  ASSERT_EQ(z.SetZoom(400), S_OK);
  ASSERT_EQ(z.SetOrigin(0.5f, 0.25f), S_OK);
  EXPECT_TRUE(z.HitTest(0.5f, 0.25f));
  EXPECT_TRUE(z.HitTest(0.74f, 0.49f));
  EXPECT_FALSE(z.HitTest(0.75f, 0.3f));
  EXPECT_FALSE(z.HitTest(0.6f, 0.5f));
  EXPECT_FALSE(z.HitTest(0.49f, 0.3f));
}

TEST(ZoomGeometry, KeptRectTruncatesEachProduct) {
  ZoomGeometry z;
  ASSERT_EQ(z.SetZoom(300), S_OK);  // side 1/3
  ASSERT_EQ(z.SetOrigin(0.1f, 0.2f), S_OK);
  LONG l, t, r, b;
  // Each edge is truncated on its own: left is 0.1 * 100 = 10 and top is 0.2 * 70 = 14.
  z.KeptRect(100, 70, &l, &t, &r, &b);
  EXPECT_EQ(l, 10);
  EXPECT_EQ(t, 14);
  EXPECT_EQ(r, 43);  // (0.1 + 0.333) * 100 = 43.3
  EXPECT_EQ(b, 37);  // (0.2 + 0.333) * 70 = 37.3
}

}  // namespace
