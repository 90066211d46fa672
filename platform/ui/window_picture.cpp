#include "ui/window_picture.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"

namespace {

// One frame's pixels, upright, rows `stride` bytes apart (a multiple of 4,
// as Qt wants for images over outside memory).
struct Slot {
  std::vector<uchar> bytes;
  int width = 0;
  int height = 0;
  qsizetype stride = 0;
  QImage::Format format = QImage::Format_RGB32;

  // Makes room for a width x height picture of `format`; allocates only when
  // the size grows.
  uchar* Prepare(int w, int h, qsizetype rowBytes, QImage::Format f) {
    width = w;
    height = h;
    format = f;
    stride = (rowBytes + 3) & ~qsizetype{3};
    const size_t needed = static_cast<size_t>(stride) * static_cast<size_t>(h);
    if (bytes.size() < needed) bytes.resize(needed);
    return bytes.data();
  }
};

// The picture of one window. Three slots: the newest complete frame
// (`latest`), the one the user-interface thread is drawing (`painting`), and
// a free one a new frame is copied into, outside the lock.
struct Picture {
  std::array<Slot, 3> buffers;
  int latest = -1;
  int painting = -1;
  int filling = -1;
  RECT target{};
};

std::mutex g_mutex;  // the map and every Picture's indices and target
std::map<HWND, std::shared_ptr<Picture>>& Pictures() {
  static std::map<HWND, std::shared_ptr<Picture>> pictures;
  return pictures;
}

bool Opaque(QImage::Format format) {
  if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB)
    return false;  // a colour table may hold transparency
  const QPixelFormat pixel = QImage::toPixelFormat(format);
  return pixel.alphaSize() == 0 || pixel.alphaUsage() == QPixelFormat::IgnoresAlpha;
}

// Takes a free slot of `window`'s picture (made if needed) for filling.
// False when the window is gone, or when every slot is in use (another
// thread fills the third for the same window: this frame is left out).
bool BeginFill(HWND window, std::shared_ptr<Picture>* picture, int* slot) {
  std::lock_guard lock(g_mutex);
  std::shared_ptr<Picture>& p = Pictures()[window];
  if (!p) p = std::make_shared<Picture>();
  for (int i = 0; i < 3; ++i) {
    if (i != p->latest && i != p->painting && i != p->filling) {
      p->filling = i;
      *picture = p;
      *slot = i;
      return true;
    }
  }
  return false;
}

// Publishes the filled slot as the newest frame and asks for a repaint.
BOOL EndFill(HWND window, const std::shared_ptr<Picture>& picture, int slot, const RECT& target) {
  bool opaque = false;
  {
    std::lock_guard lock(g_mutex);
    if (picture->filling == slot) picture->filling = -1;
    auto it = Pictures().find(window);
    // Hidden (or the window gone) while the frame was copied: dropped.
    if (it == Pictures().end() || it->second != picture) return FALSE;
    picture->latest = slot;
    picture->target = target;
    opaque = Opaque(picture->buffers[static_cast<size_t>(slot)].format);
  }
  const QRect area(target.left, target.top, target.right - target.left, target.bottom - target.top);
  return ui::detail::PostPictureRepaint(window, opaque ? area : QRect()) ? TRUE : FALSE;
}

}  // namespace

namespace ui {

BOOL ShowWindowFrame(HWND window, const WindowFrame& f, const RECT& target) {
  if (!f.pixels || f.width <= 0 || f.height <= 0 || (f.bytesPerPixel != 3 && f.bytesPerPixel != 4)) return FALSE;
  const qsizetype rowBytes = static_cast<qsizetype>(f.width) * f.bytesPerPixel;
  if (f.stride < rowBytes) return FALSE;
  if (!IsWindow(window)) return FALSE;
  std::shared_ptr<Picture> picture;
  int slot = -1;
  if (!BeginFill(window, &picture, &slot)) return IsWindow(window);
  Slot& s = picture->buffers[static_cast<size_t>(slot)];
  uchar* out = s.Prepare(f.width, f.height, rowBytes,
                         f.bytesPerPixel == 4 ? QImage::Format_RGB32 : QImage::Format_BGR888);
  for (int y = 0; y < f.height; ++y) {
    const int from = f.bottomUp ? f.height - 1 - y : y;
    std::memcpy(out + s.stride * y, f.pixels + f.stride * from, static_cast<size_t>(rowBytes));
  }
  return EndFill(window, picture, slot, target);
}

BOOL ShowWindowPicture(HWND window, const QImage& picture, const RECT& target) {
  if (picture.isNull()) return FALSE;
  if (!IsWindow(window)) return FALSE;
  std::shared_ptr<Picture> p;
  int slot = -1;
  if (!BeginFill(window, &p, &slot)) return IsWindow(window);
  Slot& s = p->buffers[static_cast<size_t>(slot)];
  const qsizetype rowBytes = (static_cast<qsizetype>(picture.width()) * picture.depth() + 7) / 8;
  uchar* out = s.Prepare(picture.width(), picture.height(), rowBytes, picture.format());
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(out + s.stride * y, picture.constScanLine(y), static_cast<size_t>(rowBytes));
  return EndFill(window, p, slot, target);
}

void HideWindowPicture(HWND window) {
  bool had;
  {
    std::lock_guard lock(g_mutex);
    had = Pictures().erase(window) > 0;
  }
  if (had) detail::PostPictureRepaint(window, QRect());
}

namespace detail {

bool WindowPictureCover(HWND window, QRect* cover) {
  std::lock_guard lock(g_mutex);
  auto it = Pictures().find(window);
  if (it == Pictures().end() || it->second->latest < 0) return false;
  const Picture& p = *it->second;
  if (!Opaque(p.buffers[static_cast<size_t>(p.latest)].format)) return false;
  *cover = QRect(p.target.left, p.target.top, p.target.right - p.target.left, p.target.bottom - p.target.top);
  return !cover->isEmpty();
}

void PaintWindowPicture(WindowState* s, QWidget* widget) {
  std::shared_ptr<Picture> picture;
  int slot = -1;
  RECT target{};
  {
    std::lock_guard lock(g_mutex);
    auto it = Pictures().find(s->handle);
    if (it == Pictures().end() || it->second->latest < 0) return;
    picture = it->second;
    slot = picture->latest;
    picture->painting = slot;
    target = picture->target;
  }
  {
    // The slot stays ours until `painting` is cleared: no writer touches it.
    const Slot& pixels = picture->buffers[static_cast<size_t>(slot)];
    const QImage view(pixels.bytes.data(), pixels.width, pixels.height, pixels.stride, pixels.format);
    QPainter painter(widget);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(target.left, target.top, target.right - target.left, target.bottom - target.top), view);
  }
  std::lock_guard lock(g_mutex);
  if (picture->painting == slot) picture->painting = -1;
}

void ForgetWindowPicture(HWND window) {
  std::lock_guard lock(g_mutex);
  Pictures().erase(window);
}

}  // namespace detail
}  // namespace ui
