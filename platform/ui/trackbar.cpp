// The track bar window class: a range with a thumb, moved by mouse and keys,
// reporting through WM_HSCROLL/WM_VSCROLL, drawn through the custom-draw
// stages (tics, channel, thumb).
//
// Geometry (horizontal; a vertical bar is the same turned): the channel runs
// from x 8 to width - 8 at y 9..13; the thumb is 15 x 15 pixels with its
// centre over the position, top at y 4; tics are 3-pixel lines at y 21..23.
// A vertical bar's thumb is 14 wide and 20 tall: custom-draw code tells the
// two kinds apart by the thumb's shape (at least as wide as tall: horizontal).
#include <QPainter>

#include <algorithm>

#include "internal.h"
#include "ui/controls.h"

namespace ui::detail {
namespace {

constexpr int kEnd = 8;
constexpr int kThumb = 15;
constexpr int kThumbLong = 20;

// The defaults are a range of 0 to 100, a page of 20, a line of 1 and a tic every unit.
struct TrackData : ControlData {
  int min = 0, max = 100, pos = 0;
  int page = 20, line = 1, ticFreq = 1;
  std::vector<int> tics;
  bool dragging = false;
  int dragOffset = 0;
};

// The data is created by MakeTrackBar, so every message handler can rely on it being present.
TrackData* Data(WindowState* s) { return static_cast<TrackData*>(s->data.get()); }
bool Vertical(WindowState* s) { return (s->style & TBS_VERT) != 0; }

QRect Channel(WindowState* s) {
  int len = Vertical(s) ? s->client->height() : s->client->width();
  // For example, a client 200 pixels wide gives a channel from x 8, 184 pixels long. The length is
  // never below 1.
  QRect r(kEnd, 9, std::max(1, len - 2 * kEnd), 4);
  return Vertical(s) ? r.transposed() : r;
}

int Offset(WindowState* s, int pos) {
  TrackData* d = Data(s);
  QRect c = Channel(s);
  int len = Vertical(s) ? c.height() : c.width();
  int span = d->max - d->min;
  if (span <= 0) return kEnd;
  // Positions map linearly onto the channel. With a range of 0 to 100 and a length of 184,
  // position 50 lands at 8 + 183 * 50 / 100 = 99. An empty or reversed range puts every position
  // at the start.
  return kEnd + static_cast<int>(static_cast<long long>(len - 1) * (pos - d->min) / span);
}

QRect Thumb(WindowState* s) {
  int centre = Offset(s, Data(s)->pos);
  // A vertical thumb is kThumb - 1 wide, so it is never at least as wide as tall. Custom-draw code
  // relies on that shape to tell the two kinds apart.
  if (Vertical(s)) return QRect(4, centre - kThumbLong / 2, kThumb - 1, kThumbLong);
  return QRect(centre - kThumb / 2, 4, kThumb, kThumb);
}

int PosAt(WindowState* s, int offset) {
  TrackData* d = Data(s);
  QRect c = Channel(s);
  int len = Vertical(s) ? c.height() : c.width();
  if (len <= 1) return d->min;
  int span = d->max - d->min;
  long long v = static_cast<long long>(offset - kEnd) * span;
  // This is the inverse of Offset, rounded to the nearest position. Offset 99 gives (91 * 100 +
  // 91) / 183 = 50, and the result is clamped to the range.
  int p = d->min + static_cast<int>((v + (len - 1) / 2) / (len - 1));
  return std::clamp(p, d->min, d->max);
}

void Notify(WindowState* s, WORD code, int pos) {
  WindowState* p = ParentState(s);
  if (!p) return;
  // The notification code goes in the low word and the position in the high word. lParam carries
  // this bar's handle so the parent can tell which bar sent it.
  Dispatch(p, Vertical(s) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(s->handle));
}

void SetPos(WindowState* s, int pos) {
  TrackData* d = Data(s);
  int p = std::clamp(pos, d->min, d->max);
  // The bar is repainted only when the clamped position actually changes.
  if (p != d->pos) {
    d->pos = p;
    s->client->update();
  }
}

// QRect's right and bottom edges are inclusive, while a RECT's are exclusive, hence the +1.
RECT ToRect(QRect r) { return RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

void Paint(WindowState* s) {
  TrackData* d = Data(s);
  WithDC(s, [&](CDC& dc) {
    QPainter* p = dc.Painter();
    NMCUSTOMDRAW cd;
    cd.dwDrawStage = CDDS_PREPAINT;
    cd.hdc = dc.m_hDC;
    cd.rc = RECT{0, 0, s->client->width(), s->client->height()};
    cd.uItemState = s->client->hasFocus() ? CDIS_FOCUS : 0;
    LRESULT pre = NotifyParent(s, NM_CUSTOMDRAW, &cd.hdr);
    // A parent answering CDRF_SKIPDEFAULT to the prepaint takes over all drawing.
    if (pre & CDRF_SKIPDEFAULT) return;
    auto stage = [&](std::uintptr_t part, QRect area) {
      // The parent is asked about each part only if it requested item notifications. The painter
      // state is saved and restored around the parent's drawing, so its pen and brush changes do
      // not leak into the default drawing.
      if (!(pre & CDRF_NOTIFYITEMDRAW)) return false;
      NMCUSTOMDRAW icd = cd;
      icd.dwDrawStage = CDDS_ITEMPREPAINT;
      icd.dwItemSpec = part;
      icd.rc = ToRect(area);
      p->save();
      LRESULT r = NotifyParent(s, NM_CUSTOMDRAW, &icd.hdr);
      p->restore();
      return (r & CDRF_SKIPDEFAULT) != 0;
    };
    // Tics.
    QRect ticArea = Vertical(s) ? QRect(21, 0, 3, s->client->height()) : QRect(0, 21, s->client->width(), 3);
    if (!(s->style & TBS_NOTICKS) && !stage(TBCD_TICS, ticArea)) {
      p->setPen(ToQColor(0x00808080));
      // Explicit tics, then automatic ones every ticFreq when TBS_AUTOTICKS is set, then both ends
      // of the range, which always get a tic.
      std::vector<int> at = d->tics;
      if (s->style & TBS_AUTOTICKS)
        for (int v = d->min; v <= d->max && d->ticFreq > 0; v += d->ticFreq) at.push_back(v);
      at.push_back(d->min);
      at.push_back(d->max);
      for (int v : at) {
        int o = Offset(s, v);
        if (Vertical(s)) p->drawLine(21, o, 23, o);
        else p->drawLine(o, 21, o, 23);
      }
    }
    // Channel.
    QRect channel = Channel(s);
    if (!stage(TBCD_CHANNEL, channel)) {
      p->fillRect(channel, Qt::white);
      p->setPen(ToQColor(0x00A0A0A0));
      p->drawRect(channel.adjusted(0, 0, -1, -1));
    }
    // Thumb.
    QRect thumb = Thumb(s);
    if (!stage(TBCD_THUMB, thumb)) {
      p->fillRect(thumb, ToQColor(s->client->hasFocus() ? RGB(200, 220, 245) : RGB(225, 225, 225)));
      p->setPen(ToQColor(0x00707070));
      p->drawRect(thumb.adjusted(0, 0, -1, -1));
    }
  });
}

void Step(WindowState* s, WORD code, int newPos) {
  SetPos(s, newPos);
  // The position is not carried for these codes, so the parent reads it with TBM_GETPOS.
  Notify(s, code, 0);
}

}  // namespace

LRESULT TrackBarProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  TrackData* d = Data(s);
  switch (msg) {
    case TBM_GETPOS: return d->pos;
    case TBM_GETRANGEMIN: return d->min;
    case TBM_GETRANGEMAX: return d->max;
    case TBM_SETPOS:
      SetPos(s, static_cast<int>(l));
      return 0;
    case TBM_SETRANGE:
      // Both ends of the range are signed 16-bit values. The upper bound of the clamp is at least
      // min, which keeps std::clamp valid when max is less than min.
      d->min = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(l)));
      d->max = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(l)));
      d->pos = std::clamp(d->pos, d->min, std::max(d->min, d->max));
      if (w) s->client->update();
      return 0;
    case TBM_SETRANGEMIN:
      d->min = static_cast<int>(l);
      // Raising the minimum pushes the position up. Lowering it leaves the position unchanged.
      d->pos = std::max(d->pos, d->min);
      if (w) s->client->update();
      return 0;
    case TBM_SETRANGEMAX:
      d->max = static_cast<int>(l);
      d->pos = std::min(d->pos, d->max);
      if (w) s->client->update();
      return 0;
    case TBM_SETTICFREQ:
      // A frequency below 1 becomes 1, so the automatic tic loop always moves forward.
      d->ticFreq = std::max(1, static_cast<int>(w));
      s->client->update();
      return 0;
    case TBM_SETTIC:
      d->tics.push_back(static_cast<int>(l));
      s->client->update();
      return TRUE;
    case TBM_CLEARTICS:
      d->tics.clear();
      if (w) s->client->update();
      return 0;
    case TBM_SETPAGESIZE: {
      int old = d->page;
      // The page size is stored without any check, and the old size is returned.
      d->page = static_cast<int>(l);
      return old;
    }
    case TBM_GETPAGESIZE: return d->page;
    case TBM_SETLINESIZE: {
      int old = d->line;
      d->line = static_cast<int>(l);
      return old;
    }
    case TBM_GETLINESIZE: return d->line;
    case TBM_GETTHUMBRECT:
      if (l) *reinterpret_cast<RECT*>(l) = ToRect(Thumb(s));
      return 0;
    case TBM_GETCHANNELRECT:
      if (l) *reinterpret_cast<RECT*>(l) = ToRect(Channel(s));
      return 0;
    case WM_PAINT:
      Paint(s);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->client->update();
      return 0;
    case WM_LBUTTONDOWN: {
      s->client->setFocus(Qt::MouseFocusReason);
      QPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      QRect thumb = Thumb(s);
      int along = Vertical(s) ? p.y() : p.x();
      if (thumb.contains(p)) {
        d->dragging = true;
        // The click's distance from the thumb's centre is kept, so dragging does not make the
        // thumb jump under the pointer.
        d->dragOffset = along - Offset(s, d->pos);
        s->client->grabMouse();
      } else {
        int centre = Offset(s, d->pos);
        // A click beside the thumb moves one page toward the click, then ends the track.
        if (along < centre) Step(s, TB_PAGEUP, d->pos - d->page);
        else Step(s, TB_PAGEDOWN, d->pos + d->page);
        Notify(s, TB_ENDTRACK, 0);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d->dragging) {
        QPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        int along = (Vertical(s) ? p.y() : p.x()) - d->dragOffset;
        int np = PosAt(s, along);
        // TB_THUMBTRACK is sent only when the position changes, and it carries the new position.
        if (np != d->pos) {
          SetPos(s, np);
          Notify(s, TB_THUMBTRACK, np);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (d->dragging) {
        d->dragging = false;
        s->client->releaseMouse();
        // On release, the final position is reported and then TB_ENDTRACK.
        Notify(s, TB_THUMBPOSITION, d->pos);
        Notify(s, TB_ENDTRACK, 0);
      }
      return 0;
    case WM_KEYDOWN:
      switch (w) {
        case VK_LEFT:
        // Left and Up lower the position; Right and Down raise it.
        case VK_UP: Step(s, TB_LINEUP, d->pos - d->line); return 0;
        case VK_RIGHT:
        case VK_DOWN: Step(s, TB_LINEDOWN, d->pos + d->line); return 0;
        case VK_PRIOR: Step(s, TB_PAGEUP, d->pos - d->page); return 0;
        case VK_NEXT: Step(s, TB_PAGEDOWN, d->pos + d->page); return 0;
        case VK_HOME: Step(s, TB_TOP, d->min); return 0;
        case VK_END: Step(s, TB_BOTTOM, d->max); return 0;
        default: return GenericDefProc(s, msg, w, l);
      }
    case WM_KEYUP:
      switch (w) {
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        // Releasing any key that moves the bar ends the track.
        case VK_END: Notify(s, TB_ENDTRACK, 0); return 0;
        default: return GenericDefProc(s, msg, w, l);
      }
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

QWidget* MakeTrackBar(WindowState* s, QWidget* parent) {
  auto* w = new MsgWidget<QWidget>(s, parent);
  s->data = std::make_unique<TrackData>();
  // Without WS_TABSTOP, the bar takes focus only by click.
  w->setFocusPolicy((s->style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  return w;
}

}  // namespace ui::detail
