#include "ui/window_picture.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QWidget>

#include <map>
#include <mutex>

#include "internal.h"

namespace {

struct Picture {
  QImage image;
  RECT target;
};

std::mutex g_mutex;
std::map<HWND, Picture>& Pictures() {
  static std::map<HWND, Picture> pictures;
  return pictures;
}

}  // namespace

namespace ui {

BOOL ShowWindowPicture(HWND window, const QImage& picture, const RECT& target) {
  if (!IsWindow(window)) return FALSE;
  {
    std::lock_guard lock(g_mutex);
    Pictures()[window] = Picture{picture, target};
  }
  return detail::PostRepaint(window) ? TRUE : FALSE;
}

void HideWindowPicture(HWND window) {
  bool had;
  {
    std::lock_guard lock(g_mutex);
    had = Pictures().erase(window) > 0;
  }
  if (had) detail::PostRepaint(window);
}

namespace detail {

void PaintWindowPicture(WindowState* s, QWidget* widget) {
  Picture p;
  {
    std::lock_guard lock(g_mutex);
    auto it = Pictures().find(s->handle);
    if (it == Pictures().end()) return;
    p = it->second;
  }
  QPainter painter(widget);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRect(p.target.left, p.target.top, p.target.right - p.target.left, p.target.bottom - p.target.top),
                    p.image);
}

void ForgetWindowPicture(HWND window) {
  std::lock_guard lock(g_mutex);
  Pictures().erase(window);
}

}  // namespace detail
}  // namespace ui
