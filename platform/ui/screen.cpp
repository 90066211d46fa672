// Screens over QScreen, the pointer over QCursor, and the composition query
// over the X11 compositing-manager selection.
#include "ui/screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "internal.h"
#include "ui/app.h"
#include "ui/window.h"

namespace {

// QRect's right() and bottom() are inclusive, so the edges are built from width and height. For
// example, QRect(0,0,1920,1080) becomes {0,0,1920,1080}.
RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QScreen* Primary() { return QGuiApplication::primaryScreen(); }

// An HMONITOR is a QScreen pointer. Matching it against the current screens makes a handle to a
// removed screen come back null.
QScreen* Valid(HMONITOR m) {
  for (QScreen* s : QGuiApplication::screens())
    if (reinterpret_cast<HMONITOR>(s) == m) return s;
  return nullptr;
}

// Squared distance from the point to the nearest point of the rectangle, and 0 inside it.
long long DistanceSq(const QRect& r, QPoint p) {
  long long dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
  long long dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
  return dx * dx + dy * dy;
}

// Picks the screen with the largest overlap, and ties keep the earlier screen. With no overlap,
// MONITOR_DEFAULTTOPRIMARY gives the primary screen, MONITOR_DEFAULTTONEAREST the screen closest
// to the rectangle's centre, and any other flag null.
HMONITOR FromQRect(const QRect& rect, DWORD flags) {
  QScreen* best = nullptr;
  long long bestArea = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    QRect i = s->geometry().intersected(rect);
    long long area = i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
    if (area > bestArea) {
      bestArea = area;
      best = s;
    }
  }
  if (!best) {
    if (flags == MONITOR_DEFAULTTOPRIMARY) best = Primary();
    else if (flags == MONITOR_DEFAULTTONEAREST) {
      long long bestDist = -1;
      QPoint c = rect.center();
      for (QScreen* s : QGuiApplication::screens()) {
        long long d = DistanceSq(s->geometry(), c);
        if (bestDist < 0 || d < bestDist) {
          bestDist = d;
          best = s;
        }
      }
    }
  }
  return reinterpret_cast<HMONITOR>(best);
}

// Reads the number after the dot that follows the last colon: ":0.1" gives 1, while "host:10" or
// an unset DISPLAY gives 0.
int DefaultScreenNumber() {
  const char* d = std::getenv("DISPLAY");
  if (!d) return 0;
  std::string s(d);
  auto colon = s.rfind(':');
  auto dot = s.find('.', colon == std::string::npos ? 0 : colon);
  return dot == std::string::npos ? 0 : std::atoi(s.c_str() + dot + 1);
}

}  // namespace

// Screen sizes come from the primary screen, with an empty QRect when there is none. Frame,
// caption and icon sizes are fixed, and unknown indices give 0.
int GetSystemMetrics(int index) {
  ui::EnsureApplication();
  QScreen* p = Primary();
  QRect g = p ? p->geometry() : QRect();
  QRect v = p ? p->virtualGeometry() : QRect();
  switch (index) {
    case SM_CXSCREEN: return g.width();
    case SM_CYSCREEN: return g.height();
    case SM_XVIRTUALSCREEN: return v.left();
    case SM_YVIRTUALSCREEN: return v.top();
    case SM_CXVIRTUALSCREEN: return v.width();
    case SM_CYVIRTUALSCREEN: return v.height();
    case SM_CMONITORS: return static_cast<int>(QGuiApplication::screens().size());
    case SM_CXVSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return kFramelessBorder;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
  }
}

// Only SPI_GETWORKAREA is answered.
BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT) {
  ui::EnsureApplication();
  if (action != SPI_GETWORKAREA || !pvParam || !Primary()) return FALSE;
  *static_cast<RECT*>(pvParam) = ToRect(Primary()->availableGeometry());
  return TRUE;
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  ui::EnsureApplication();
  if (!rect) return nullptr;
  // The exclusive right and bottom edges become inclusive corners. An empty or inverted rectangle
  // shrinks to 1x1 at its top-left so it can still hit a screen.
  QRect r(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
  if (rect->right <= rect->left || rect->bottom <= rect->top) r = QRect(rect->left, rect->top, 1, 1);
  return FromQRect(r, flags);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  ui::EnsureApplication();
  return FromQRect(QRect(pt.x, pt.y, 1, 1), flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r{};
  // When the window rectangle cannot be read, every flag except MONITOR_DEFAULTTONULL yields the
  // primary screen.
  if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : reinterpret_cast<HMONITOR>(Primary());
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  QScreen* s = Valid(monitor);
  if (!s || !info) return FALSE;
  info->rcMonitor = ToRect(s->geometry());
  info->rcWork = ToRect(s->availableGeometry());
  info->dwFlags = s == Primary() ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  ui::EnsureApplication();
  if (!point) return FALSE;
  QPoint p = QCursor::pos();
  *point = POINT{p.x(), p.y()};
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  ui::EnsureApplication();
  QCursor::setPos(x, y);
  return TRUE;
}

namespace ui {

bool CompositionManagerRunning(xcb_connection_t* c, int screen) {
  if (!c || xcb_connection_has_error(c)) return false;
  std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  // The only_if_exists argument of 1 means no atom is created. A missing atom means no compositor
  // has claimed the selection, and a selection with an owner means one is running.
  xcb_intern_atom_cookie_t ck = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str());
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, ck, nullptr);
  if (!atom) return false;
  xcb_atom_t a = atom->atom;
  // xcb replies are malloc'd, so they are released with free.
  std::free(atom);
  if (a == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
  bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

void BroadcastDisplayChange() {
  QScreen* p = Primary();
  if (!p) return;
  QSize sz = p->geometry().size();
  LPARAM l = MAKELPARAM(sz.width(), sz.height());
  // Sending goes over a copy of the top-level list, and IsWindow skips any window closed by an
  // earlier handler. wParam carries the primary screen's depth and lParam its packed size.
  std::vector<HWND> tops = ui::detail::TopLevelsCopy();
  for (HWND h : tops)
    if (IsWindow(h)) SendMessageW(h, WM_DISPLAYCHANGE, static_cast<WPARAM>(p->depth()), l);
}

}  // namespace ui

// Reports FALSE but still returns S_OK when there is no X11 connection. Otherwise the result
// depends on the compositor check for DISPLAY's screen.
HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  *enabled = FALSE;
  ui::EnsureApplication();
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 && x11->connection()) *enabled = ui::CompositionManagerRunning(x11->connection(), DefaultScreenNumber()) ? TRUE : FALSE;
  return S_OK;
}
