// The media graph's window seams: graph events posted to the notify window,
// renderer frames painted into the owner window.
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <thread>
#include <vector>

#include "dshow/seams.h"
// The media graph's headers declare RECT, SIZE and WS_CHILD/WS_CLIP* without our guards.
#ifndef ZORCAM_RECT_DEFINED
#define ZORCAM_RECT_DEFINED
#define ZORCAM_SIZE_DEFINED
#define ZORCAM_WS_CHILD_DEFINED
#endif
#include "ui/media_seams.h"
#include "ui_test_support.h"

using uitest::RecordingWnd;
using uitest::WaitUntil;

namespace {

class MediaSeamsTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    ui::InstallMediaSeams();
    ASSERT_TRUE(preview.CreateEx(0, WC_WINDOW, L"", WS_POPUP | WS_VISIBLE, RECT{0, 0, 120, 90}, nullptr, 1005));
  }
  void TearDown() override {
    preview.DestroyWindow();
    dshow::SetNotifyPoster(nullptr);
    dshow::SetSurfaceProvider(nullptr);
    uitest::UiTest::TearDown();
  }
  RecordingWnd preview;
};

COLORREF At(const QImage& img, int x, int y) {
  QColor c = img.pixelColor(x, y);
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

TEST_F(MediaSeamsTest, GraphEventsArriveAsPostedMessages) {
  OAHWND h = reinterpret_cast<OAHWND>(preview.m_hWnd);
  std::thread([h] { EXPECT_TRUE(dshow::PostNotify(h, WM_USER + 1, 5, 6)); }).join();
  ASSERT_TRUE(WaitUntil([&] { return preview.Count(WM_USER + 1) == 1; }));
  EXPECT_EQ(preview.Last(WM_USER + 1)->w, 5u);
  EXPECT_EQ(preview.Last(WM_USER + 1)->l, 6);
  HWND gone = preview.m_hWnd;
  preview.DestroyWindow();
  EXPECT_FALSE(dshow::PostNotify(reinterpret_cast<OAHWND>(gone), WM_USER + 1, 0, 0));
}

TEST_F(MediaSeamsTest, RendererFramesPaintIntoTheOwnerWindowFromTheStreamingThread) {
  EXPECT_EQ(dshow::SurfaceFor(0), nullptr);
  auto surface = dshow::SurfaceFor(reinterpret_cast<OAHWND>(preview.m_hWnd));
  ASSERT_NE(surface, nullptr);
  // A bottom-up RGB24 frame of 4 x 2: the last row in memory is the top row.
  std::vector<BYTE> pixels(4 * 3 * 2);
  for (int x = 0; x < 4; ++x) {
    BYTE* bottom = &pixels[static_cast<size_t>(x * 3)];
    BYTE* top = &pixels[static_cast<size_t>(12 + x * 3)];
    bottom[0] = 255;  // blue (B, G, R)
    top[2] = 255;     // red
  }
  std::thread([&] {
    dshow::VideoFrameView f{pixels.data(), 4, 2, 12, true, 3};
    surface->Present(f, RECT{10, 10, 50, 50});
  }).join();
  QImage img;
  ASSERT_TRUE(WaitUntil([&] {
    img = preview.GetWidget()->grab().toImage();
    return At(img, 30, 15) == RGB(255, 0, 0);
  }));
  EXPECT_EQ(At(img, 30, 45), RGB(0, 0, 255));
  EXPECT_NE(At(img, 5, 5), RGB(255, 0, 0));  // outside the target
  surface->Hide();
  ASSERT_TRUE(WaitUntil([&] { return At(preview.GetWidget()->grab().toImage(), 30, 15) != RGB(255, 0, 0); }));
}

}  // namespace
