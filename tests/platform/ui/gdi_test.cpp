// Drawing through the device context, checked pixel by pixel on grabbed
// windows and on memory bitmaps.
#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <malloc.h>

#include <functional>

#include "ui/gdi.h"
#include "ui/resources.h"
#include "ui_test_support.h"

namespace {

class GdiTest : public uitest::UiTest {};

// A window whose WM_PAINT runs the given drawing.
class Canvas : public CWnd {
 public:
  // Runs after the white fill in OnPaint, so any pixel a drawing leaves untouched reads as kWhite
  // in the checks; when empty, the canvas is plain white 100 x 100.
  std::function<void(CDC&)> draw;
  void OnPaint() override {
    CPaintDC dc(this);
    dc.FillSolidRect(0, 0, 100, 100, RGB(255, 255, 255));
    if (draw) draw(dc);
  }
};

// Builds a hidden popup Canvas, runs the drawing while the window exists, and returns only the
// grabbed image; the window is destroyed before returning, so a drawing's captured references need
// to live only for this call.
QImage Paint(const std::function<void(CDC&)>& draw) {
  Canvas c;
  c.draw = draw;
  c.CreateEx(0, WC_WINDOW, L"", WS_POPUP, RECT{0, 0, 100, 100}, nullptr, 0);
  // The window is created without WS_VISIBLE, yet the grab renders it through OnPaint, so the
  // image holds the drawing.
  QImage img = c.GetWidget()->grab().toImage();
  c.DestroyWindow();
  return img;
}

// Converts a grabbed pixel back to COLORREF, dropping alpha, so it compares directly with RGB(...)
// values.
COLORREF At(const QImage& img, int x, int y) {
  QColor c = img.pixelColor(x, y);
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = 0;

TEST_F(GdiTest, FillsAndRectanglesExcludeTheirRightAndBottomEdges) {
  QImage img = Paint([](CDC& dc) {
    dc.FillSolidRect(10, 10, 5, 5, RGB(233, 234, 227));
    CPen pen(PS_SOLID, 1, RGB(144, 144, 144));
    CBrush brush(RGB(192, 192, 192));
    dc.SelectObject(&pen);
    dc.SelectObject(&brush);
    dc.Rectangle(30, 30, 40, 36);
  });
  // FillSolidRect takes a width and height: 5 x 5 from (10, 10) covers 10..14 on each axis, so x
  // 15 and y 15 are already background.
  EXPECT_EQ(At(img, 10, 10), RGB(233, 234, 227));
  EXPECT_EQ(At(img, 14, 14), RGB(233, 234, 227));
  EXPECT_EQ(At(img, 15, 14), kWhite);
  EXPECT_EQ(At(img, 14, 15), kWhite);
  // Rectangle takes corners: (30, 30)-(40, 36) outlines x 30..39 and y 30..35 in the pen colour
  // and fills inside with the brush.
  EXPECT_EQ(At(img, 30, 30), RGB(144, 144, 144));  // outline
  EXPECT_EQ(At(img, 39, 35), RGB(144, 144, 144));
  EXPECT_EQ(At(img, 35, 33), RGB(192, 192, 192));  // inside
  EXPECT_EQ(At(img, 40, 33), kWhite);
  EXPECT_EQ(At(img, 35, 36), kWhite);
}

TEST_F(GdiTest, NotMixInvertsEveryPixelOfTheRectangleOnce) {
  QImage img = Paint([](CDC& dc) {
    dc.FillSolidRect(0, 0, 50, 100, RGB(10, 20, 30));
    CBrush brush(0x2F2F2F);
    dc.SelectObject(&brush);
    // With R2_NOT both the outline and the fill ignore their colours and invert the destination:
    // 255 minus (10, 20, 30) gives (245, 235, 225), and white becomes black.
    dc.SetROP2(R2_NOT);
    dc.Rectangle(40, 20, 60, 40);  // half over the dark part, half over white
  });
  // Inverting once is what the check needs: if the outline and then the fill both inverted this
  // pixel, it would be back to (10, 20, 30).
  EXPECT_EQ(At(img, 40, 20), RGB(245, 235, 225));  // outline over dark: inverted
  EXPECT_EQ(At(img, 45, 30), RGB(245, 235, 225));  // inside over dark
  EXPECT_EQ(At(img, 55, 30), kBlack);              // inside over white
  EXPECT_EQ(At(img, 59, 39), kBlack);              // bottom-right outline pixel
  EXPECT_EQ(At(img, 60, 30), kWhite);              // right edge excluded
  EXPECT_EQ(At(img, 39, 30), RGB(10, 20, 30));     // outside
}

TEST_F(GdiTest, DashedPenDrawsEighteenAndLeavesSixAndLinesStopBeforeTheEnd) {
  QImage img = Paint([](CDC& dc) {
    CPen dash(PS_DASH, 1, RGB(255, 0, 0));
    dc.SelectObject(&dash);
    dc.MoveTo(0, 10);
    dc.LineTo(60, 10);
    CPen solid(PS_SOLID, 1, RGB(0, 0, 255));
    dc.SelectObject(&solid);
    dc.MoveTo(5, 50);
    dc.LineTo(5, 60);
  });
  int drawn = 0;
  // The first dash covers x 0..17 and the gap 18..23, so the second dash starts at 24; the solid
  // line from (5, 50) to (5, 60) paints 50..59 and leaves its end point white.
  for (int x = 0; x < 18; ++x) drawn += At(img, x, 10) == RGB(255, 0, 0);
  EXPECT_EQ(drawn, 18);
  for (int x = 18; x < 24; ++x) EXPECT_EQ(At(img, x, 10), kWhite) << x;
  EXPECT_EQ(At(img, 24, 10), RGB(255, 0, 0));
  EXPECT_EQ(At(img, 5, 50), RGB(0, 0, 255));
  EXPECT_EQ(At(img, 5, 59), RGB(0, 0, 255));
  EXPECT_EQ(At(img, 5, 60), kWhite);
}

TEST_F(GdiTest, BitmapsCopyStretchAndTileAsPatterns) {
  CBitmap checker;
  // A 2 x 2 bitmap filled through a memory DC: red top-left, green top-right, blue bottom-left and
  // yellow bottom-right.
  ASSERT_TRUE(checker.CreateBitmap(2, 2));
  {
    CDC mem;
    mem.CreateCompatibleDC(nullptr);
    mem.SelectObject(&checker);
    mem.SetPixel(0, 0, RGB(255, 0, 0));
    mem.SetPixel(1, 0, RGB(0, 255, 0));
    mem.SetPixel(0, 1, RGB(0, 0, 255));
    mem.SetPixel(1, 1, RGB(255, 255, 0));
    EXPECT_EQ(mem.GetPixel(1, 1), RGB(255, 255, 0));
    mem.DeleteDC();
  }
  QImage img = Paint([&](CDC& dc) {
    dc.DrawBitmap(checker, 0, 0);
    dc.StretchBitmap(checker, RECT{10, 0, 14, 4});  // each pixel becomes 2 x 2
    CDC mem;
    mem.CreateCompatibleDC(&dc);
    CBitmap* old = mem.SelectObject(&checker);
    // Scales 2 x 2 to 6 x 6 at x 20: source column 0 lands on 20..22 and column 1 on 23..25, rows
    // on 0..2 and 3..5, so (25, 5) is the yellow corner.
    dc.StretchBlt(20, 0, 6, 6, &mem, 0, 0, 2, 2, SRCCOPY);
    // Restores the DC's previous bitmap once the blit is done.
    mem.SelectObject(old);
    CBrush pattern;
    pattern.CreatePatternBrush(&checker);
    RECT area{30, 30, 36, 36};
    // The brush tiles every 2 pixels from the DC origin, so within 30..35 even x and y give red,
    // odd x green, odd x and y yellow; FillRect stops before 36 on both axes.
    dc.FillRect(&area, &pattern);
  });
  EXPECT_EQ(At(img, 1, 1), RGB(255, 255, 0));
  // Stretched into x 10..13, each source pixel covers two columns: 10..11 red and 12..13 green in
  // the top rows.
  EXPECT_EQ(At(img, 11, 1), RGB(255, 0, 0));
  EXPECT_EQ(At(img, 12, 1), RGB(0, 255, 0));
  EXPECT_EQ(At(img, 13, 3), RGB(255, 255, 0));
  EXPECT_EQ(At(img, 22, 2), RGB(255, 0, 0));  // 2 pixels become 6: three each
  EXPECT_EQ(At(img, 23, 2), RGB(0, 255, 0));
  EXPECT_EQ(At(img, 25, 5), RGB(255, 255, 0));
  // The pattern is aligned to the DC's origin: (30, 30) is an even cell.
  EXPECT_EQ(At(img, 30, 30), RGB(255, 0, 0));
  EXPECT_EQ(At(img, 33, 30), RGB(0, 255, 0));
  EXPECT_EQ(At(img, 35, 35), RGB(255, 255, 0));
  EXPECT_EQ(At(img, 36, 36), kWhite);
}

TEST_F(GdiTest, PolygonsFillAndOutline) {
  QImage img = Paint([](CDC& dc) {
    CBrush brush(RGB(192, 192, 192));
    dc.SelectObject(&brush);
    dc.SelectStockObject(BLACK_PEN);
    // The outline closes back to (10, 10); the left side at x 10 takes the black stock pen, (14,
    // 15) lies inside the fill, and the rightmost vertex is (24, 17), so (26, 17) is outside.
    POINT pts[] = {{10, 10}, {10, 24}, {17, 24}, {24, 17}, {17, 10}};
    dc.Polygon(pts, 5);
  });
  EXPECT_EQ(At(img, 10, 15), kBlack);
  EXPECT_EQ(At(img, 14, 15), RGB(192, 192, 192));
  EXPECT_EQ(At(img, 26, 17), kWhite);
}

TEST_F(GdiTest, TextIsMeasuredWrappedCentredAndClipped) {
  CFont font;
  LOGFONTW lf;
  // FontHeightForPoints(9) is expected to give -12.
  lf.lfHeight = FontHeightForPoints(9);
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  EXPECT_EQ(lf.lfHeight, -12);
  int oneLine = 0, wrapped = 0;
  RECT measured{};
  QImage img = Paint([&](CDC& dc) {
    dc.SelectObject(&font);
    RECT r1{0, 0, 60, 0};
    // With DT_CALCRECT, DrawText draws nothing; it returns the text height and adjusts the
    // rectangle to fit.
    oneLine = dc.DrawText(L"Record", &r1, DT_CALCRECT | DT_SINGLELINE);
    RECT r2{0, 0, 60, 0};
    // DT_WORDBREAK within the 60-pixel right edge breaks this phrase onto two or more lines; r2's
    // top is 0, so its bottom equals the returned height.
    wrapped = dc.DrawText(L"Business card reader tool", &r2, DT_CALCRECT | DT_WORDBREAK);
    measured = r2;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 153));
    RECT box{20, 40, 80, 60};
    // Far wider than the 60-pixel box, so DT_CENTER makes it overflow on both sides, and only
    // clipping keeps x 19 and x 80 white.
    dc.DrawText(L"WWWWWWWWWWWWWWWWWWWWWWWW", &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  });
  EXPECT_GT(oneLine, 0);
  EXPECT_GE(wrapped, 2 * oneLine);  // wraps to at least two lines within 60 pixels
  EXPECT_EQ(measured.bottom, wrapped);
  EXPECT_LE(measured.right, 60);
  // The long text is drawn centred and clipped to its box.
  bool inside = false;
  for (int x = 20; x < 80; ++x)
    for (int y = 40; y < 60; ++y) inside |= At(img, x, y) != kWhite;
  EXPECT_TRUE(inside);
  // Rows 30..69 reach above and below the box, so text spilling past either side edge at any
  // height would show in these two columns.
  for (int y = 30; y < 70; ++y) {
    EXPECT_EQ(At(img, 19, y), kWhite);
    EXPECT_EQ(At(img, 80, y), kWhite);
  }
}

TEST_F(GdiTest, BitmapResourcesLoadByIdAndMissingOnesFail) {
  static QByteArray png;  // resource bytes live as long as the process
  QImage src(65, 19, QImage::Format_RGB32);
  src.fill(QColor(58, 58, 58));
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(src.save(&buffer, "PNG"));
  // Registers the encoded PNG as bitmap resource 157; the span points into png, which is why png
  // is static.
  ui::RegisterResource(RT_BITMAP, 157, std::as_bytes(std::span(png.constData(), static_cast<size_t>(png.size()))));
  CBitmap b;
  ASSERT_TRUE(b.LoadBitmap(157));
  EXPECT_EQ(b.GetSize().cx, 65);
  EXPECT_EQ(b.GetSize().cy, 19);
  CBitmap missing;
  // Nothing is registered under 158, so the load fails and the bitmap stays null.
  EXPECT_FALSE(missing.LoadBitmap(158));
  EXPECT_TRUE(missing.IsNull());
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(157), RT_BITMAP);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, found), static_cast<DWORD>(png.size()));
  // LockResource is expected to return the registered bytes themselves: the pointer equals png's
  // data.
  EXPECT_EQ(LockResource(LoadResource(nullptr, found)), static_cast<const void*>(png.constData()));
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(157), RT_PNG), nullptr);  // the type is part of the name
  HBITMAP loaded = LoadBitmapW(nullptr, MAKEINTRESOURCEW(157));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(CBitmap::FromHandle(loaded)->GetSize().cx, 65);
  // The test deletes the handle it loaded and expects DeleteObject to succeed.
  EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(loaded)));
}

// Icons are shared: a window that loads its icon each time it opens gets the
// same decoded image, and the process does not grow by one image per opening.
TEST_F(GdiTest, IconsAreSharedPerResourceId) {
  static QByteArray png;  // resource bytes live as long as the process
  QImage src(256, 256, QImage::Format_ARGB32);
  src.fill(QColor(20, 120, 220));
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(src.save(&buffer, "PNG"));
  // Registered as RT_GROUP_ICON, the type LoadIconW looks under; id 160 is unregistered, so it
  // yields null.
  ui::RegisterResource(RT_GROUP_ICON, 159, std::as_bytes(std::span(png.constData(), static_cast<size_t>(png.size()))));
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(160)), nullptr);
  HICON first = LoadIconW(nullptr, MAKEINTRESOURCEW(159));
  ASSERT_NE(first, nullptr);
  // uordblks is glibc's count of heap bytes in use, sampled after the first load so the one
  // decoded image is already counted.
  const size_t before = mallinfo2().uordblks;
  // The allowance is 256 * 256 * 4 / 4 = 65536 bytes, a quarter of one decoded image, against
  // about 13 MB for 50 copies.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(159)), first);
  // 50 decoded copies would be 50 * 256 * 256 * 4 bytes; allow far less than one.
  EXPECT_LT(mallinfo2().uordblks, before + 256u * 256u * 4u / 4u);
  // Deleting a shared icon leaves it for its other users.
  EXPECT_TRUE(DeleteObject(reinterpret_cast<HGDIOBJ>(first)));
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(159)), first);
  // The test reads the handle as a pointer to the CBitmap holding the decoded image, whose size is
  // the source's 256 x 256.
  auto* icon = static_cast<CBitmap*>(reinterpret_cast<CGdiObject*>(first));
  EXPECT_EQ(icon->GetSize().cx, 256);
  EXPECT_EQ(icon->GetSize().cy, 256);
}

TEST_F(GdiTest, IconStaticsDrawTheIconTheirTextNames) {
  static QByteArray png;  // resource bytes live as long as the process
  QImage src(32, 32, QImage::Format_ARGB32);
  src.fill(QColor(200, 30, 40));
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(src.save(&buffer, "PNG"));
  ui::RegisterResource(RT_GROUP_ICON, 171, std::as_bytes(std::span(png.constData(), static_cast<size_t>(png.size()))));

  struct Case {
    const wchar_t* text;
    bool drawn;
  } cases[] = {{L"#171", true}, {L"#172", false}, {L"#17x", false}, {L"171", false}};
  for (const Case& c : cases) {
    CWnd top;
    // A fresh parent for each case, so each static starts from its own text alone.
    ASSERT_TRUE(top.CreateEx(0, WC_WINDOW, L"", WS_POPUP, RECT{0, 0, 60, 60}, nullptr, 0));
    CWnd icon;
    ASSERT_TRUE(icon.CreateEx(0, WC_STATIC, c.text, WS_CHILD | WS_VISIBLE | SS_ICON, RECT{10, 10, 42, 42}, &top, 1));
    QImage img = icon.GetWidget()->grab().toImage();
    // The grab is in the control's own coordinates, so (16, 16) lies inside where the 32 x 32 red
    // icon would be.
    EXPECT_EQ(At(img, 16, 16) == RGB(200, 30, 40), c.drawn) << QString::fromWCharArray(c.text).toStdString();
    top.DestroyWindow();
  }
}

}  // namespace
