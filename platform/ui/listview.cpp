// The list view window class, in icon view (and a plain report view):
// items placed in cells of the icon spacing, scrolled vertically, drawn with
// the custom-draw stages, selected and activated with mouse and keys.
//
// Item bounds: the item's position (the top-left of its cell unless moved
// with LVM_SETITEMPOSITION/32) and the cell size less 4 pixels in each
// direction, so that neighbouring items keep a gap. Positions are view
// coordinates; the LVM_* messages answer client coordinates (view minus the
// scroll offset).
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "internal.h"
#include "ui/controls.h"

namespace ui::detail {
namespace {

// Subtracted from the cell size to give item bounds. It is also added below the lowest item when
// sizing the scroll range and when scrolling an item into view, and padded twice around image-list
// pictures.
constexpr int kItemGap = 4;
// Offset of the first icon-view cell from the left and top edges; PerRow also takes it off the
// usable width.
constexpr int kMargin = 2;
// Height of every report-view row, and the scroll step in report view.
constexpr int kReportRow = 18;

struct Item {
  std::wstring text;
  int image = 0;
  LPARAM param = 0;
  UINT state = 0;
  bool placed = false;  // moved by the program: keeps its position
  QPoint pos;           // view coordinates
};

// Owned through WindowState::data and created in MakeListView; Data() casts without checking, so
// it only applies to windows made there.
struct ListData : ControlData {
  std::vector<Item> items;
  CImageList* images[2] = {nullptr, nullptr};
  DWORD exStyle = 0;
  // Icon cell size: grown by a normal image list, replaced by LVM_SETICONSPACING.
  SIZE spacing{75, 70};
  int columns = 0;
  int scroll = 0;  // pixels scrolled down
  // A child of the list widget; UpdateScroll shows it only while the content is taller than the
  // client area.
  QScrollBar* bar = nullptr;
  // The item under the last button press, -1 for none; left button up resets it.
  int pressed = -1;
};

ListData* Data(WindowState* s) { return static_cast<ListData*>(s->data.get()); }
// Small-icon style is laid out and drawn exactly like icon view.
bool IconView(WindowState* s) { return (s->style & LVS_TYPEMASK) == LVS_ICON || (s->style & LVS_TYPEMASK) == LVS_SMALLICON; }

// The arrangement depends on whether the bar is visible, which is why UpdateScroll re-arranges
// after showing or hiding it; the result is at least 1.
int ViewWidth(WindowState* s) {
  ListData* d = Data(s);
  int w = s->client->width();
  if (d->bar && d->bar->isVisible()) w -= d->bar->width();
  return std::max(1, w);
}

// For example, width 300 and spacing 75 give (300 - 2) / 75 = 3 cells per row; the result is never
// below 1.
int PerRow(WindowState* s) {
  ListData* d = Data(s);
  return std::max(1, (ViewWidth(s) - kMargin) / std::max<LONG>(1, d->spacing.cx));
}

// Places the items that the program has not moved, row by row.
void Arrange(WindowState* s) {
  ListData* d = Data(s);
  int perRow = PerRow(s);
  for (size_t i = 0; i < d->items.size(); ++i) {
    Item& it = d->items[i];
    if (it.placed) continue;
    int idx = static_cast<int>(i);
    // Every unplaced item is recomputed from its index, so inserting or deleting moves the
    // unplaced items after it; e.g. index 7 with 3 per row lands at (2 + 75, 2 + 140) = (77, 142).
    if (IconView(s))
      it.pos = QPoint(kMargin + (idx % perRow) * d->spacing.cx, kMargin + (idx / perRow) * d->spacing.cy);
    else
      it.pos = QPoint(0, idx * kReportRow);
  }
}

// Client coordinates. Report rows span the view width; icon cells of 75x70 give 71x66 bounds.
QRect Bounds(WindowState* s, int i) {
  ListData* d = Data(s);
  const Item& it = d->items[static_cast<size_t>(i)];
  QPoint p = it.pos - QPoint(0, d->scroll);
  if (!IconView(s)) return QRect(p, QSize(ViewWidth(s), kReportRow));
  return QRect(p, QSize(std::max<LONG>(1, d->spacing.cx - kItemGap), std::max<LONG>(1, d->spacing.cy - kItemGap)));
}

// Re-arranges, then finds the content bottom in view coordinates by adding the scroll back. For
// example, the lowest item at y 212 with 66-pixel bounds ends at 277, giving a content bottom of
// 282; with a 200-pixel page the range is 0..82.
void UpdateScroll(WindowState* s) {
  ListData* d = Data(s);
  Arrange(s);
  int contentBottom = 0;
  for (size_t i = 0; i < d->items.size(); ++i) {
    QRect b = Bounds(s, static_cast<int>(i)).translated(0, d->scroll);
    contentBottom = std::max(contentBottom, b.bottom() + 1 + kItemGap);
  }
  int page = s->client->height();
  int max = std::max(0, contentBottom - page);
  bool need = max > 0;
  // Showing or hiding the bar changes the view width and so the items per row, hence the second
  // Arrange.
  if (d->bar->isVisible() != need) {
    d->bar->setVisible(need);
    Arrange(s);
  }
  d->bar->setGeometry(s->client->width() - d->bar->sizeHint().width(), 0, d->bar->sizeHint().width(), page);
  d->bar->setRange(0, max);
  d->bar->setPageStep(std::max(1, page));
  d->bar->setSingleStep(IconView(s) ? std::max<LONG>(1, d->spacing.cy) : kReportRow);
  // Pulls the offset back into range, e.g. after deletions shrink the content.
  d->scroll = std::clamp(d->scroll, 0, max);
  if (d->bar->value() != d->scroll) {
    // Keeps the valueChanged handler from MakeListView out of a change made here.
    QSignalBlocker block(d->bar);
    d->bar->setValue(d->scroll);
  }
}

// Walks from the last item down, so where moved items overlap, the later one wins; the point is in
// client coordinates and -1 means no item.
int HitTest(WindowState* s, QPoint client) {
  ListData* d = Data(s);
  for (int i = static_cast<int>(d->items.size()) - 1; i >= 0; --i)
    if (Bounds(s, i).contains(client)) return i;
  return -1;
}

// The first item with the focus bit, or -1.
int Focused(ListData* d) {
  for (size_t i = 0; i < d->items.size(); ++i)
    if (d->items[i].state & LVIS_FOCUSED) return static_cast<int>(i);
  return -1;
}

void RedrawItem(WindowState* s, int i) {
  ListData* d = Data(s);
  // Out-of-range indexes are ignored, so a -1 from Focused or HitTest is harmless; the area is
  // grown by 2 pixels on each side.
  if (i >= 0 && i < static_cast<int>(d->items.size())) s->client->update(Bounds(s, i).adjusted(-2, -2, 2, 2));
}

// Index -1 applies the change to every item, without the one-item rules below; only items whose
// state actually changes are redrawn.
void SetState(WindowState* s, int i, UINT state, UINT mask) {
  ListData* d = Data(s);
  auto apply = [&](int k) {
    Item& it = d->items[static_cast<size_t>(k)];
    UINT before = it.state;
    // Bits outside `mask` keep their old values.
    it.state = (it.state & ~mask) | (state & mask);
    if (before != it.state) RedrawItem(s, k);
  };
  if (i == -1) {
    for (size_t k = 0; k < d->items.size(); ++k) apply(static_cast<int>(k));
  } else if (i >= 0 && i < static_cast<int>(d->items.size())) {
    // Focus and single selection belong to one item at a time.
    if (state & mask & LVIS_FOCUSED)
      for (size_t k = 0; k < d->items.size(); ++k)
        if (static_cast<int>(k) != i && (d->items[k].state & LVIS_FOCUSED)) {
          d->items[k].state &= ~LVIS_FOCUSED;
          RedrawItem(s, static_cast<int>(k));
        }
    if ((state & mask & LVIS_SELECTED) && (s->style & LVS_SINGLESEL))
      for (size_t k = 0; k < d->items.size(); ++k)
        if (static_cast<int>(k) != i && (d->items[k].state & LVIS_SELECTED)) {
          d->items[k].state &= ~LVIS_SELECTED;
          RedrawItem(s, static_cast<int>(k));
        }
    // Runs after the other items have been cleared, so the target ends up as the only focused
    // (and, with LVS_SINGLESEL, selected) item.
    apply(i);
  }
}

void EnsureVisible(WindowState* s, int i) {
  ListData* d = Data(s);
  if (i < 0 || i >= static_cast<int>(d->items.size())) return;
  // Brings layout and offset up to date so that Bounds reflects the current scroll.
  UpdateScroll(s);
  QRect b = Bounds(s, i);
  int h = s->client->height();
  if (b.top() < 0) d->scroll += b.top();
  else if (b.bottom() >= h) d->scroll += b.bottom() - h + 1 + kItemGap;
  UpdateScroll(s);
  s->client->update();
}

void FocusItem(WindowState* s, int i) {
  // Without LVS_SINGLESEL, other selected items stay selected.
  SetState(s, i, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  EnsureVisible(s, i);
}

void Activate(WindowState* s, UINT code, int item, QPoint at) {
  // The clicked item goes in iItem, -1 when the click hit no item, and the point in client
  // coordinates goes in ptAction.
  NMITEMACTIVATE nm;
  nm.iItem = item;
  nm.ptAction = POINT{at.x(), at.y()};
  NotifyParent(s, code, &nm.hdr);
}

void Paint(WindowState* s) {
  ListData* d = Data(s);
  UpdateScroll(s);
  WithDC(s, [&](CDC& dc) {
    QPainter* p = dc.Painter();
    // The whole client area is cleared to white first, so a prepaint answer of CDRF_SKIPDEFAULT
    // leaves a blank view.
    p->fillRect(s->client->rect(), Qt::white);
    NMLVCUSTOMDRAW cd;
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = dc.m_hDC;
    cd.nmcd.rc = RECT{0, 0, s->client->width(), s->client->height()};
    LRESULT pre = NotifyParent(s, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    if (pre & CDRF_SKIPDEFAULT) return;
    const bool hasFocus = s->client->hasFocus();
    for (size_t i = 0; i < d->items.size(); ++i) {
      QRect b = Bounds(s, static_cast<int>(i));
      // Items outside the client area get neither a notification nor drawing.
      if (!b.intersects(s->client->rect())) continue;
      Item& it = d->items[i];
      if (pre & CDRF_NOTIFYITEMDRAW) {
        NMLVCUSTOMDRAW icd;
        icd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        icd.nmcd.hdc = dc.m_hDC;
        icd.nmcd.dwItemSpec = i;
        // QRect right and bottom are inclusive, so 1 is added to give the exclusive RECT edges.
        icd.nmcd.rc = RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
        icd.nmcd.uItemState = ((it.state & LVIS_FOCUSED) && hasFocus ? CDIS_FOCUS : 0) |
                              ((it.state & LVIS_SELECTED) ? CDIS_SELECTED : 0);
        icd.nmcd.lItemlParam = it.param;
        icd.clrText = 0;
        icd.clrTextBk = 0xFFFFFF;
        // Whatever pen, brush or transform the parent sets while drawing does not reach the
        // standard drawing or later items.
        p->save();
        LRESULT r = NotifyParent(s, NM_CUSTOMDRAW, &icd.nmcd.hdr);
        p->restore();
        // Skips only this item's default drawing; the loop goes on.
        if (r & CDRF_SKIPDEFAULT) continue;
      }
      // Standard drawing: a selection band and the text.
      if (it.state & LVIS_SELECTED) p->fillRect(b, ToQColor(RGB(204, 232, 255)));
      p->setPen(Qt::black);
      // Text sits at the bottom centre of the bounds and wraps; the standard drawing draws no
      // image.
      p->drawText(b, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, QString::fromStdWString(it.text));
      // The dotted rectangle appears only while the widget has keyboard focus, which is why focus
      // changes redraw the focused item.
      if ((it.state & LVIS_FOCUSED) && hasFocus) {
        QPen pen(Qt::DotLine);
        p->setPen(pen);
        p->drawRect(b.adjusted(0, 0, -1, -1));
      }
    }
  });
}

}  // namespace

LRESULT ListViewProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  ListData* d = Data(s);
  // Captured on entry: the count before any insertion or deletion in this call.
  const int count = static_cast<int>(d->items.size());
  // Casting to signed first makes -1 and other negative indexes invalid.
  auto valid = [&](WPARAM i) { return static_cast<INT_PTR>(i) >= 0 && static_cast<INT_PTR>(i) < count; };
  switch (msg) {
    case LVM_INSERTITEMW: {
      auto* lv = reinterpret_cast<LVITEMW*>(l);
      if (!lv) return -1;
      Item it;
      if ((lv->mask & LVIF_TEXT) && lv->pszText) it.text = lv->pszText;
      if (lv->mask & LVIF_IMAGE) it.image = lv->iImage;
      if (lv->mask & LVIF_PARAM) it.param = lv->lParam;
      // Only the state bits named in stateMask are kept.
      if (lv->mask & LVIF_STATE) it.state = lv->state & lv->stateMask;
      // Out-of-range positions are clamped: negative inserts at the front, and e.g. 99 with 5
      // items appends at 5; the index used is returned.
      int i = std::clamp(lv->iItem, 0, count);
      d->items.insert(d->items.begin() + i, it);
      UpdateScroll(s);
      s->client->update();
      return i;
    }
    case LVM_DELETEITEM:
      if (!valid(w)) return FALSE;
      // Later indexes shift down by one.
      d->items.erase(d->items.begin() + static_cast<INT_PTR>(w));
      UpdateScroll(s);
      s->client->update();
      return TRUE;
    case LVM_DELETEALLITEMS:
      d->items.clear();
      d->scroll = 0;
      UpdateScroll(s);
      s->client->update();
      return TRUE;
    case LVM_GETITEMCOUNT: return count;
    case LVM_SETIMAGELIST: {
      int type = static_cast<int>(w);
      // Only the two image-list types 0 and 1 are accepted; the previous pointer is returned.
      if (type < 0 || type > 1) return 0;
      CImageList* old = d->images[type];
      d->images[type] = reinterpret_cast<CImageList*>(l);
      if (type == LVSIL_NORMAL && d->images[0]) {
        // For example, 48x48 pictures raise the spacing to at least 56x56; the spacing never
        // shrinks here.
        SIZE sz = d->images[0]->ImageSize();
        // Like the system control: an image list makes the cells at least
        // as large as its pictures.
        d->spacing.cx = std::max<LONG>(d->spacing.cx, sz.cx + 2 * kItemGap);
        d->spacing.cy = std::max<LONG>(d->spacing.cy, sz.cy + 2 * kItemGap);
      }
      UpdateScroll(s);
      s->client->update();
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST: {
      int type = static_cast<int>(w);
      return type < 0 || type > 1 ? 0 : reinterpret_cast<LRESULT>(d->images[type]);
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = d->exStyle;
      // A zero mask changes every bit.
      DWORD mask = w ? static_cast<DWORD>(w) : 0xFFFFFFFFu;
      d->exStyle = (d->exStyle & ~mask) | (static_cast<DWORD>(l) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return d->exStyle;
    case LVM_SETICONSPACING: {
      LRESULT old = MAKELPARAM(d->spacing.cx, d->spacing.cy);
      // Read as signed 16-bit halves; a zero or negative half keeps the current value, and the old
      // spacing is returned packed the same way.
      int cx = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(l)));
      int cy = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(l)));
      if (cx > 0) d->spacing.cx = cx;
      if (cy > 0) d->spacing.cy = cy;
      UpdateScroll(s);
      s->client->update();
      return old;
    }
    case LVM_SETVIEW:
      // Only views up to LV_VIEW_DETAILS are accepted: icon view becomes LVS_ICON, the other
      // becomes LVS_REPORT.
      if (w > LV_VIEW_DETAILS) return -1;
      s->style = (s->style & ~LVS_TYPEMASK) | (w == LV_VIEW_ICON ? LVS_ICON : LVS_REPORT);
      // Positions set by the program are dropped so that every item is laid out again for the new
      // view.
      for (auto& it : d->items) it.placed = false;
      UpdateScroll(s);
      s->client->update();
      return 1;
    case LVM_GETITEMPOSITION: {
      if (!valid(w) || !l) return FALSE;
      // Gives unplaced items a position before the value is read.
      Arrange(s);
      QPoint p = d->items[w].pos - QPoint(0, d->scroll);
      *reinterpret_cast<POINT*>(l) = POINT{p.x(), p.y()};
      return TRUE;
    }
    case LVM_SETITEMPOSITION:
    case LVM_SETITEMPOSITION32: {
      if (!valid(w)) return FALSE;
      POINT pt;
      if (msg == LVM_SETITEMPOSITION32) {
        if (!l) return FALSE;
        pt = *reinterpret_cast<POINT*>(l);
      } else {
        // This form packs the point as two signed 16-bit coordinates.
        pt = POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      }
      Item& it = d->items[w];
      // Stored in view coordinates by adding the offset, so the item stays at its place in the
      // content when the view scrolls.
      it.pos = QPoint(pt.x, pt.y + d->scroll);
      it.placed = true;
      UpdateScroll(s);
      s->client->update();
      return TRUE;
    }
    case LVM_GETITEMRECT: {
      if (!valid(w) || !l) return FALSE;
      UpdateScroll(s);
      QRect b = Bounds(s, static_cast<int>(w));
      *reinterpret_cast<RECT*>(l) = RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
      return TRUE;
    }
    case LVM_REDRAWITEMS: {
      // An inclusive range clamped to the items; when first is greater than last, nothing is
      // redrawn.
      int first = std::max(0, static_cast<int>(static_cast<INT_PTR>(w)));
      int last = std::min(count - 1, static_cast<int>(l));
      for (int i = first; i <= last; ++i) RedrawItem(s, i);
      return TRUE;
    }
    case LVM_GETNEXTITEM: {
      // The search starts after `start`, so -1 begins at item 0, and it only goes forward; with no
      // flags the next item matches, and with both flags both bits are needed.
      int start = static_cast<int>(static_cast<INT_PTR>(w));
      UINT flags = static_cast<UINT>(l);
      for (int i = start + 1; i < count; ++i) {
        UINT st = d->items[static_cast<size_t>(i)].state;
        if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
        if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_SETITEMSTATE: {
      auto* lv = reinterpret_cast<LVITEMW*>(l);
      if (!lv) return FALSE;
      int i = static_cast<int>(static_cast<INT_PTR>(w));
      // -1 applies the state to all items.
      if (i != -1 && !valid(w)) return FALSE;
      SetState(s, i, lv->state, lv->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      // Only the bits asked for in `l` are returned.
      return valid(w) ? (d->items[w].state & static_cast<UINT>(l)) : 0;
    case LVM_HITTEST: {
      auto* ht = reinterpret_cast<LVHITTESTINFO*>(l);
      if (!ht) return -1;
      UpdateScroll(s);
      ht->iItem = HitTest(s, QPoint(ht->pt.x, ht->pt.y));
      ht->flags = ht->iItem >= 0 ? LVHT_ONITEM : LVHT_NOWHERE;
      return ht->iItem;
    }
    case LVM_ENSUREVISIBLE:
      EnsureVisible(s, static_cast<int>(w));
      return TRUE;
    case LVM_GETTOPINDEX: {
      UpdateScroll(s);
      // The first item, in index order, whose bounds reach the top edge or below it; 0 when there
      // are no items.
      for (int i = 0; i < count; ++i)
        if (Bounds(s, i).bottom() >= 0) return i;
      return 0;
    }
    case LVM_GETCOUNTPERPAGE: {
      // Only whole rows count: a 200-pixel height with 70-pixel cells and 3 per row gives 2 * 3 =
      // 6.
      int rows = std::max(1, s->client->height() / std::max<LONG>(1, IconView(s) ? d->spacing.cy : kReportRow));
      return IconView(s) ? rows * PerRow(s) : rows;
    }
    case LVM_INSERTCOLUMNW:
      // Columns are not stored; the requested index is returned.
      return static_cast<LRESULT>(w);
    case WM_PAINT:
      Paint(s);
      return 0;
    case WM_SIZE:
      UpdateScroll(s);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      int f = Focused(d);
      // Redraws the focused item so its focus rectangle follows the focus change.
      RedrawItem(s, f);
      NMHDR hdr;
      NotifyParent(s, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &hdr);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      QPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      // Either button takes the keyboard focus before the hit test.
      s->client->setFocus(Qt::MouseFocusReason);
      int i = HitTest(s, p);
      d->pressed = i;
      // A press on empty space leaves focus and selection as they were.
      if (i >= 0) FocusItem(s, i);
      return 0;
    }
    case WM_LBUTTONUP: {
      QPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      int i = HitTest(s, p);
      d->pressed = -1;
      // NM_CLICK is sent wherever the button comes up, with -1 when it is not over an item.
      Activate(s, NM_CLICK, i, p);
      return 0;
    }
    case WM_RBUTTONUP: {
      QPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      Activate(s, NM_RCLICK, HitTest(s, p), p);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      QPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      int i = HitTest(s, p);
      if (i >= 0) FocusItem(s, i);
      Activate(s, NM_DBLCLK, i, p);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      int delta = GET_WHEEL_DELTA_WPARAM(w);
      int step = IconView(s) ? static_cast<int>(d->spacing.cy) : kReportRow;
      // Integer division: deltas under WHEEL_DELTA scroll nothing, and +240 scrolls two steps
      // towards the top.
      d->scroll -= delta / WHEEL_DELTA * step;
      UpdateScroll(s);
      s->client->update();
      return 0;
    }
    case WM_KEYDOWN: {
      if (count == 0) return 0;
      // With no focused item, moves start from item 0.
      int f = std::max(0, Focused(d));
      int perRow = IconView(s) ? PerRow(s) : 1;
      int next = f;
      switch (w) {
        // In report view left and right stay on the same item, but it still gets focused and
        // selected, as Space does.
        case VK_LEFT: next = IconView(s) ? f - 1 : f; break;
        case VK_RIGHT: next = IconView(s) ? f + 1 : f; break;
        // Moves one row: with 3 per row, item 4 goes to 1 on Up and 7 on Down.
        case VK_UP: next = f - perRow; break;
        case VK_DOWN: next = f + perRow; break;
        case VK_HOME: next = 0; break;
        case VK_END: next = count - 1; break;
        case VK_SPACE: next = f; break;
        case VK_RETURN: {
          NMHDR hdr;
          NotifyParent(s, NM_RETURN, &hdr);
          return 0;
        }
        default: return 0;
      }
      // Moves past either end stop at the first or last item.
      next = std::clamp(next, 0, count - 1);
      FocusItem(s, next);
      return 0;
    }
    case WM_GETDLGCODE:
      return 0x0001 | 0x0080;  // arrows and characters
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

QWidget* MakeListView(WindowState* s, QWidget* parent) {
  auto* w = new MsgWidget<QWidget>(s, parent);
  auto data = std::make_unique<ListData>();
  data->bar = new QScrollBar(Qt::Vertical, w);
  data->bar->hide();
  QScrollBar* bar = data->bar;
  // Reads the state through the widget, so after Detach the slot does nothing; dragging the bar
  // sets the offset and repaints.
  QObject::connect(bar, &QScrollBar::valueChanged, w, [w, bar](int v) {
    WindowState* st = w->state();
    if (!st) return;
    Data(st)->scroll = v;
    (void)bar;
    st->client->update();
  });
  s->data = std::move(data);
  w->setFocusPolicy(Qt::StrongFocus);
  // Paint fills the whole client area, so Qt need not clear the background first.
  w->setAttribute(Qt::WA_OpaquePaintEvent);
  return w;
}

}  // namespace ui::detail
