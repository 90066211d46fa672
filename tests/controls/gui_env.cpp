/*
 * Sets up one offscreen GUI environment per process and gives the control tests helpers around it:
 * a popup host window, an owner-drawn button's DrawItem rendered into an image, a grab of a
 * window's widget, PNG saving and dark-pixel counting. EnsureGuiEnvironment has to run before any
 * window is made, and HostWindow calls it itself. CountDark reads a clamped rectangle of an image,
 * and DarkRows calls it once for each one-pixel-high row to find where dark content starts and
 * ends.
 */
#include "gui_env.h"

#include <QDir>
#include <QPainter>
#include <QWidget>

#include <cstdlib>
#include <mutex>

#include "controls/thumbnail_loader.h"
#include "gdiplus/gdiplus.h"
#include "res/register_ui.h"
#include "ui/app.h"

namespace controls_test {

void EnsureGuiEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The last argument 0 keeps any QT_QPA_PLATFORM already in the environment, so offscreen is
    // only the default. It is set before ui::EnsureApplication runs.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::EnsureApplication();
    res::RegisterWithUi();
    // The token is static so it lives on after the lambda returns, for the rest of the process.
    static ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    thumbnail_loader::Start();
  });
}

HostWindow::HostWindow(int width, int height) {
  EnsureGuiEnvironment();
  CreateEx(0, WC_WINDOW, L"host", WS_POPUP | WS_VISIBLE, CRect(0, 0, width, height), nullptr, 0);
}

HostWindow::~HostWindow() {
  if (m_hWnd) DestroyWindow();
}

QImage RenderDrawItem(CButton& button, UINT itemState, int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // The fill is the panel colour that Row in the screenshot tests also uses, so rendered items
  // blend into the rows they are placed in.
  image.fill(QColor(233, 234, 227));
  QPainter painter(&image);
  CDC dc;
  dc.AttachPainter(&painter, SIZE{width, height});
  DRAWITEMSTRUCT dis;
  dis.CtlID = static_cast<UINT>(button.GetDlgCtrlID());
  dis.itemState = itemState;
  dis.hwndItem = button.m_hWnd;
  dis.hDC = dc.m_hDC;
  dis.rcItem = RECT{0, 0, width, height};
  button.DrawItem(&dis);
  // The DC is detached before painter.end(), so the DC no longer refers to the painter when
  // painting finishes.
  dc.DetachPainter();
  painter.end();
  return image;
}

QImage Grab(CWnd& window) {
  QWidget* widget = window.GetWidget();
  // A window without a widget yields a null QImage, which the tests' Save rejects.
  if (widget == nullptr) return {};
  return widget->grab().toImage();
}

std::string SaveScreenshot(const QImage& image, const std::string& name) {
  const char* env = std::getenv("ZORCAM_SCREENSHOT_DIR");
  // An empty variable counts as unset and falls back to the build-time default folder.
  QString dir = env && *env ? QString::fromLocal8Bit(env) : QStringLiteral(ZORCAM_SCREENSHOT_DEFAULT_DIR);
  QDir().mkpath(dir);
  QString path = dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
  image.save(path, "PNG");
  return path.toStdString();
}

int CountDark(const QImage& image, int x0, int y0, int x1, int y1, int threshold) {
  int n = 0;
  // The bounds are clamped to the image, and x1 and y1 are exclusive. With the default threshold
  // of 300, a pixel (100, 100, 90) sums to 290 and counts as dark, while the panel colour (233,
  // 234, 227) sums to 694 and never does.
  for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
      QRgb p = image.pixel(x, y);
      if (qRed(p) + qGreen(p) + qBlue(p) < threshold) ++n;
    }
  }
  return n;
}

std::pair<int, int> DarkRows(const QImage& image, int x0, int x1, int threshold) {
  int first = -1, last = -1;
  for (int y = 0; y < image.height(); ++y) {
    // Each row is the rectangle from (x0, y) to (x1, y+1). If no row has a dark pixel, both values
    // stay -1.
    if (CountDark(image, x0, y, x1, y + 1, threshold) > 0) {
      if (first < 0) first = y;
      last = y;
    }
  }
  return {first, last};
}

}  // namespace controls_test

// Under the address sanitizer: fontconfig (behind Qt's fonts) keeps a few
// caches for the life of the process and never frees them. They are the
// library's, made once, and are not reported as leaks of these tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
