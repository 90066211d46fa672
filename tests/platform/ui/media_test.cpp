// The media graph's window seams: graph events posted to the notify window,
// renderer frames painted into the owner window.
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <atomic>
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
#include "ui/window_picture.h"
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

// A frame of w x h whose top half is `top` and bottom half `bottom` (RGB), in
// the given layout; `pad` bytes end every row.
std::vector<BYTE> TwoBandFrame(int w, int h, int bytesPerPixel, bool bottomUp, int pad, COLORREF top,
                               COLORREF bottom) {
  const int stride = w * bytesPerPixel + pad;
  std::vector<BYTE> pixels(static_cast<size_t>(stride) * h, 0x5A);
  for (int y = 0; y < h; ++y) {
    const COLORREF c = y < h / 2 ? top : bottom;
    BYTE* row = &pixels[static_cast<size_t>((bottomUp ? h - 1 - y : y) * stride)];
    for (int x = 0; x < w; ++x) {
      row[x * bytesPerPixel] = GetBValue(c);
      row[x * bytesPerPixel + 1] = GetGValue(c);
      row[x * bytesPerPixel + 2] = GetRValue(c);
    }
  }
  return pixels;
}

// Frames of changing sizes and layouts follow each other into the window's
// reused buffers: each shows upright and whole, nothing of the one before.
TEST_F(MediaSeamsTest, EachFrameShowsUprightWhateverTheLayoutOfTheOneBefore) {
  auto surface = dshow::SurfaceFor(reinterpret_cast<OAHWND>(preview.m_hWnd));
  ASSERT_NE(surface, nullptr);
  const struct {
    int w, h, bytesPerPixel;
    bool bottomUp;
    int pad;
    COLORREF top, bottom;
  } cases[] = {
      {8, 6, 4, false, 0, RGB(255, 0, 0), RGB(0, 0, 255)},
      {4, 2, 3, true, 4, RGB(0, 255, 0), RGB(255, 255, 0)},    // smaller, padded rows
      {16, 12, 3, true, 0, RGB(0, 0, 255), RGB(255, 0, 255)},  // larger than any before
      {6, 4, 4, true, 8, RGB(255, 255, 255), RGB(0, 128, 0)},
      {6, 4, 4, false, 0, RGB(128, 0, 0), RGB(0, 0, 128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bpp " << c.bytesPerPixel << " bottomUp " << c.bottomUp);
    const std::vector<BYTE> pixels = TwoBandFrame(c.w, c.h, c.bytesPerPixel, c.bottomUp, c.pad, c.top, c.bottom);
    std::thread([&] {
      const dshow::VideoFrameView f{pixels.data(), c.w, c.h, c.w * c.bytesPerPixel + c.pad, c.bottomUp,
                                    c.bytesPerPixel};
      surface->Present(f, RECT{0, 0, 120, 90});
    }).join();
    QImage img;
    ASSERT_TRUE(WaitUntil([&] {
      img = preview.GetWidget()->grab().toImage();
      return At(img, 60, 10) == c.top && At(img, 60, 80) == c.bottom;
    })) << "top " << std::hex << At(img, 60, 10) << " bottom " << At(img, 60, 80);
    // Whole rows: the left and right edges too.
    EXPECT_EQ(At(img, 2, 10), c.top);
    EXPECT_EQ(At(img, 117, 80), c.bottom);
  }
}

// While an opaque picture covers the whole client area, the window paints
// opaquely (nothing beneath it first) and its own painting is clipped to
// what the picture leaves; a picture that covers part of it, an alpha
// picture, or none at all gives the window's ordinary painting back.
TEST_F(MediaSeamsTest, AWindowPaintsOpaquelyOnlyWhileAnOpaquePictureCoversIt) {
  QWidget* widget = preview.GetWidget();
  ASSERT_FALSE(widget->testAttribute(Qt::WA_OpaquePaintEvent));
  QImage rgb(4, 4, QImage::Format_RGB32);
  rgb.fill(QColor(255, 0, 0));
  QImage alpha(4, 4, QImage::Format_ARGB32);
  alpha.fill(QColor(0, 255, 0, 255));
  const struct {
    const QImage* picture;
    RECT target;
    bool opaque;
  } cases[] = {
      {&rgb, RECT{0, 0, 120, 90}, true},
      {&rgb, RECT{10, 10, 50, 50}, false},  // part of the client area
      {&rgb, RECT{-5, -5, 130, 100}, true},  // beyond it on every side
      {&alpha, RECT{0, 0, 120, 90}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target.left << "," << c.target.top << " " << c.target.right << ","
                                    << c.target.bottom << (c.picture == &alpha ? " alpha" : ""));
    std::thread([&] { EXPECT_TRUE(ui::ShowWindowPicture(preview.m_hWnd, *c.picture, c.target)); }).join();
    ASSERT_TRUE(WaitUntil([&] { return widget->testAttribute(Qt::WA_OpaquePaintEvent) == c.opaque; }));
    const QImage img = widget->grab().toImage();
    const COLORREF shown = c.picture == &alpha ? RGB(0, 255, 0) : RGB(255, 0, 0);
    EXPECT_EQ(At(img, 30, 30), shown);
    if (!c.opaque && c.picture != &alpha) {
      EXPECT_NE(At(img, 5, 5), shown);   // the window's own painting outside the target
      EXPECT_NE(At(img, 60, 60), shown);
    }
  }
  std::thread([&] { EXPECT_TRUE(ui::ShowWindowPicture(preview.m_hWnd, rgb, RECT{0, 0, 120, 90})); }).join();
  ASSERT_TRUE(WaitUntil([&] { return widget->testAttribute(Qt::WA_OpaquePaintEvent); }));
  ui::HideWindowPicture(preview.m_hWnd);
  ASSERT_TRUE(WaitUntil([&] { return !widget->testAttribute(Qt::WA_OpaquePaintEvent); }));
  ASSERT_TRUE(WaitUntil([&] { return At(widget->grab().toImage(), 30, 30) != RGB(255, 0, 0); }));
}

// A streaming thread presents frames without pause while the window paints
// them: the painted frame is always one whole frame, and the last one stays.
TEST_F(MediaSeamsTest, FramesPresentedWhileTheWindowPaintsNeverMix) {
  auto surface = dshow::SurfaceFor(reinterpret_cast<OAHWND>(preview.m_hWnd));
  ASSERT_NE(surface, nullptr);
  // Large frames, so that copying one takes long enough to be seen half done.
  constexpr int kColours = 32;
  constexpr int kPresents = 600;
  std::vector<std::vector<BYTE>> frames;
  auto colour = [](int i) { return RGB((i * 8) % 256, 255 - (i * 8) % 256, (i * 56) % 256); };
  for (int i = 0; i < kColours; ++i) frames.push_back(TwoBandFrame(320, 240, 4, true, 0, colour(i), colour(i)));
  std::atomic<bool> done{false};
  std::thread streaming([&] {
    for (int i = 0; i < kPresents; ++i) {
      const std::vector<BYTE>& f = frames[static_cast<size_t>(i % kColours)];
      surface->Present(dshow::VideoFrameView{f.data(), 320, 240, 1280, true, 4}, RECT{0, 0, 120, 90});
    }
    done = true;
  });
  int mixed = 0;
  int painted = 0;
  while (!done) {
    const QImage img = preview.GetWidget()->grab().toImage();
    ++painted;
    // One frame is one colour: the top and bottom rows agree.
    if (At(img, 60, 1) != At(img, 60, 88)) ++mixed;
    QCoreApplication::processEvents();
  }
  streaming.join();
  EXPECT_EQ(mixed, 0) << "of " << painted << " paints";
  const COLORREF last = colour((kPresents - 1) % kColours);
  ASSERT_TRUE(WaitUntil([&] { return At(preview.GetWidget()->grab().toImage(), 60, 45) == last; }));
}

}  // namespace
