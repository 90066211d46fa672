// The window classes of the standard controls: their Qt widgets and their
// procedures (the messages of each class and its default behaviour).
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "internal.h"
#include "ui/controls.h"
#include "ui/resources.h"

namespace ui::detail {
namespace {

// Compares class names without regard to case, one towlower'd character at a time, after the
// lengths match.
bool SameClass(const std::wstring& a, const wchar_t* b) {
  std::wstring bb(b);
  if (a.size() != bb.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(bb[i])) return false;
  return true;
}

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

// Returns null both for unknown handles and for windows already marked destroyed, so dead siblings
// drop out of group handling.
WindowState* StateOfHandle(HWND h) {
  WindowState* s = LookupOnUi(h);
  return s && !s->destroyed ? s : nullptr;
}

// Controls that cannot take focus never get it. Focusable ones take Tab and click focus with
// WS_TABSTOP, and click focus only without it.
void SetFocusPolicyFromStyle(WindowState* s, QWidget* w, bool focusable) {
  if (!focusable) w->setFocusPolicy(Qt::NoFocus);
  else w->setFocusPolicy((s->style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
}

// ---- Buttons ------------------------------------------------------------------

DWORD ButtonType(const WindowState* s) { return s->style & BS_TYPEMASK; }
bool IsRadio(const WindowState* s) {
  return ButtonType(s) == BS_RADIOBUTTON || ButtonType(s) == BS_AUTORADIOBUTTON;
}

// Returns null when the client is not a Qt button, as with a group box, which is a plain QWidget.
QAbstractButton* AsButton(WindowState* s) { return dynamic_cast<QAbstractButton*>(s->client); }

// Automatic radio buttons: checking one unchecks the others of its group
// (the siblings from the last WS_GROUP before it to the next WS_GROUP).
void CheckInGroup(WindowState* s) {
  WindowState* p = ParentState(s);
  // A button with no parent has no group to update.
  if (!p) return;
  std::vector<WindowState*> siblings;
  for (HWND h : ChildrenOf(p->handle, false))
    if (WindowState* c = StateOfHandle(h)) siblings.push_back(c);
  auto me = std::find(siblings.begin(), siblings.end(), s);
  if (me == siblings.end()) return;
  // The range starts at the nearest WS_GROUP sibling at or before this button, or at the first
  // sibling, and ends before the next WS_GROUP sibling. For siblings [A(group), B, C, D(group)]
  // with this button being C, the range is A..C.
  auto first = me;
  while (first != siblings.begin() && !((*first)->style & WS_GROUP)) --first;
  auto last = me + 1;
  while (last != siblings.end() && !((*last)->style & WS_GROUP)) ++last;
  for (auto it = first; it != last; ++it) {
    WindowState* c = *it;
    // Only radio-type buttons of the button class are unchecked; other controls in the range are
    // left alone.
    if (c == s || !SameClass(c->className, WC_BUTTON) || !IsRadio(c)) continue;
    if (auto* b = AsButton(c)) {
      // Blocking signals keeps the unchecking from reaching handlers connected to the sibling's
      // signals.
      QSignalBlocker block(b);
      b->setChecked(false);
    }
  }
}

class ButtonData : public ControlData {};

LRESULT ButtonProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  QAbstractButton* b = AsButton(s);
  switch (msg) {
    case BM_GETCHECK:
      // Push buttons are not checkable, so they always report BST_UNCHECKED.
      return b && b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      if (b && b->isCheckable()) {
        QSignalBlocker block(b);
        // Any value other than BST_CHECKED unchecks, including an indeterminate state.
        b->setChecked(w == BST_CHECKED);
      }
      return 0;
    case BM_GETSTATE: {
      LRESULT st = 0;
      if (b && b->isDown()) st |= BST_PUSHED;
      if (s->client->hasFocus()) st |= BST_FOCUS;
      if (b && b->isCheckable() && b->isChecked()) st |= BST_CHECKED;
      return st;
    }
    case BM_SETSTATE:
      if (b) b->setDown(w != 0);
      s->client->update();
      return 0;
    case BM_SETSTYLE:
      // Replaces the low 16 style bits and keeps the high word. For example, style 0x50010001 with
      // w = 0 becomes 0x50010000.
      s->style = (s->style & ~0xFFFFu) | static_cast<DWORD>(w & 0xFFFF);
      if (auto* pb = dynamic_cast<QPushButton*>(b)) pb->setDefault(ButtonType(s) == BS_DEFPUSHBUTTON);
      // l is the redraw flag.
      if (l) s->client->update();
      return 0;
    case BM_CLICK:
      // click() emits clicked, which MakeButton's handler turns into BN_CLICKED. Disabled buttons
      // ignore the message.
      if (b && s->client->isEnabled()) b->click();
      return 0;
    case WM_SETTEXT:
      s->text = l ? reinterpret_cast<LPCWSTR>(l) : L"";
      if (b) b->setText(Q(s->text));
      s->client->update();
      return TRUE;
    case WM_PAINT:
      // An owner-drawn button fills a DRAWITEMSTRUCT for its whole client area and sends
      // WM_DRAWITEM to its parent. With no parent, the struct goes to the button's own object, for
      // example CButton::OnChildNotify, which calls DrawItem.
      if (ButtonType(s) == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis;
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = s->id;
        dis.itemAction = ODA_DRAWENTIRE;
        if (b && b->isDown()) dis.itemState |= ODS_SELECTED;
        if (s->client->hasFocus()) dis.itemState |= ODS_FOCUS;
        if (!s->client->isEnabled()) dis.itemState |= ODS_DISABLED;
        dis.hwndItem = s->handle;
        dis.rcItem = RECT{0, 0, s->client->width(), s->client->height()};
        WithDC(s, [&](CDC& dc) {
          dis.hDC = dc.m_hDC;
          if (WindowState* p = ParentState(s)) {
            Dispatch(p, WM_DRAWITEM, s->id, reinterpret_cast<LPARAM>(&dis));
          } else if (s->object) {
            LRESULT r = 0;
            s->object->OnChildNotify(WM_DRAWITEM, s->id, reinterpret_cast<LPARAM>(&dis), &r);
          }
        });
        return 0;
      }
      if (ButtonType(s) == BS_GROUPBOX) {
        WithDC(s, [&](CDC& dc) {
          QPainter* p = dc.Painter();
          QFontMetrics fm(p->font());
          // The frame starts half a font height down, so the caption sits across its top line. The
          // caption is drawn 8 px in, on a window-coloured patch 4 px wider than the text, which
          // breaks the line behind it.
          int top = fm.height() / 2;
          p->setPen(ToQColor(0x00A0A0A0));
          p->drawRect(QRect(0, top, s->client->width() - 1, s->client->height() - top - 1));
          QString t = Q(s->text);
          if (!t.isEmpty()) {
            QRect tr(8, 0, fm.horizontalAdvance(t) + 4, fm.height());
            p->fillRect(tr, s->client->palette().window());
            p->setPen(Qt::black);
            p->drawText(tr, Qt::AlignCenter, t);
          }
        });
        return 0;
      }
      return GenericDefProc(s, msg, w, l);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Repaints on focus changes so focus-dependent drawing, such as ODS_FOCUS for owner-drawn
      // buttons, is refreshed.
      s->client->update();
      return 0;
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

// Check boxes and radio buttons react to a click anywhere on their window,
// not only on their box and label.
template <class Base>
class WholeHit : public Base {
 public:
  using Base::Base;

 protected:
  // Any point inside the widget's rectangle counts as a hit on the button.
  bool hitButton(const QPoint& p) const override { return this->rect().contains(p); }
};

template <class Base>
QWidget* MakeButton(WindowState* s, QWidget* parent) {
  auto* b = new MsgWidget<Base>(s, parent);
  b->setText(Q(s->text));
  QObject::connect(b, &QAbstractButton::clicked, [b, s]() {
    // A null state() means the window is already gone, so the click is ignored.
    if (!b->state()) return;
    // Auto-exclusivity is off, so a click on a checked auto radio would toggle it off. Forcing it
    // checked, then unchecking its group, keeps exactly this one on before the parent hears
    // BN_CLICKED.
    if (ButtonType(s) == BS_AUTORADIOBUTTON) {
      QSignalBlocker block(b);
      b->setChecked(true);
      CheckInGroup(s);
    }
    // Every button built here reports BN_CLICKED on click, check boxes included.
    CommandParent(s, BN_CLICKED);
  });
  return b;
}

QWidget* MakeButtonWidget(WindowState* s, QWidget* parent) {
  QWidget* w = nullptr;
  switch (ButtonType(s)) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX: w = MakeButton<WholeHit<QCheckBox>>(s, parent); break;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
      w = MakeButton<WholeHit<QRadioButton>>(s, parent);
      // Qt's per-parent exclusivity is turned off so grouping follows WS_GROUP through
      // CheckInGroup.
      static_cast<QRadioButton*>(w)->setAutoExclusive(false);
      break;
    }
    case BS_GROUPBOX: {
      w = new MsgWidget<QWidget>(s, parent);
      // A group box lets mouse events through to the controls beneath it and never takes focus. It
      // returns early so the focus policy below does not overwrite that.
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
      SetFocusPolicyFromStyle(s, w, false);
      return w;
    }
    // Every other button type, including BS_PUSHBUTTON, BS_DEFPUSHBUTTON and BS_OWNERDRAW, is
    // built as a push button.
    default: {
      w = MakeButton<QPushButton>(s, parent);
      auto* pb = static_cast<QPushButton*>(w);
      // With autoDefault off, only BS_DEFPUSHBUTTON makes a button the default; a focused button
      // does not become default as well.
      pb->setAutoDefault(false);
      pb->setDefault(ButtonType(s) == BS_DEFPUSHBUTTON);
      break;
    }
  }
  SetFocusPolicyFromStyle(s, w, true);
  return w;
}

// ---- Static and edit -------------------------------------------------------------

// The shared icon a static control's "#id" text names; null for any other text.
const CBitmap* StaticIcon(const std::wstring& text) {
  // Parses the digits after '#'. For example, "#32" yields id 32, while "#", "#12a", "#0" and
  // "#70000" yield null.
  if (text.size() < 2 || text[0] != L'#') return nullptr;
  wchar_t* end = nullptr;
  const unsigned long id = std::wcstoul(text.c_str() + 1, &end, 10);
  if (*end || id == 0 || id > 0xFFFF) return nullptr;
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(id));
  // The icon handle is read as a CGdiObject pointer; the result is null unless it is a CBitmap.
  return dynamic_cast<const CBitmap*>(reinterpret_cast<CGdiObject*>(icon));
}

LRESULT StaticProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_SETTEXT:
      s->text = l ? reinterpret_cast<LPCWSTR>(l) : L"";
      s->client->update();
      return TRUE;
    case WM_PAINT: {
      // The low five style bits hold the static type.
      DWORD type = s->style & 0x1F;
      // Owner-drawn and bitmap statics draw nothing here.
      if (type == SS_OWNERDRAW || type == SS_BITMAP) return 0;
      if (type == SS_ICON) {
        // The text "#id" names the icon resource, drawn into the control.
        const CBitmap* icon = StaticIcon(s->text);
        if (icon && icon->Image()) {
          WithDC(s, [&](CDC& dc) { dc.DrawImage(*icon->Image(), RECT{0, 0, s->client->width(), s->client->height()}); });
        }
        return 0;
      }
      WithDC(s, [&](CDC& dc) {
        RECT r{0, 0, s->client->width(), s->client->height()};
        UINT format = DT_WORDBREAK | DT_NOPREFIX;
        if (type == SS_CENTER) format |= DT_CENTER;
        if (type == SS_RIGHT) format |= DT_RIGHT;
        // SS_CENTERIMAGE switches to one vertically centred line and drops word wrapping.
        if (s->style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
        dc.SetBkMode(TRANSPARENT);
        // Text is black when enabled and grey when disabled.
        dc.SetTextColor(s->client->isEnabled() ? 0 : RGB(128, 128, 128));
        dc.DrawText(s->text, &r, format);
      });
      return 0;
    }
    case WM_LBUTTONDOWN:
      // Clicks and double clicks reach the parent only when SS_NOTIFY is set.
      if (s->style & SS_NOTIFY) CommandParent(s, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (s->style & SS_NOTIFY) CommandParent(s, STN_DBLCLK);
      return 0;
    case WM_NCHITTEST:
      // Statics always report HTCLIENT, so they receive mouse messages.
      return HTCLIENT;
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

LRESULT EditProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  auto* e = dynamic_cast<QLineEdit*>(s->client);
  switch (msg) {
    case WM_SETTEXT:
      s->text = l ? reinterpret_cast<LPCWSTR>(l) : L"";
      if (e) e->setText(Q(s->text));
      return TRUE;
    case EM_SETREADONLY:
      if (e) e->setReadOnly(w != 0);
      // Keeps the ES_READONLY style bit in step with the widget, so later reads of the style
      // agree.
      if (w) s->style |= ES_READONLY; else s->style &= ~ES_READONLY;
      return TRUE;
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

// ---- Combo box ----------------------------------------------------------------

class ComboWidget : public MsgWidget<QComboBox> {
 public:
  ComboWidget(WindowState* s, QWidget* parent) : MsgWidget<QComboBox>(s, parent) {}
  void showPopup() override {
    // CBN_DROPDOWN goes out before the list opens, so the parent can still fill it.
    if (WindowState* s = state()) CommandParent(s, CBN_DROPDOWN);
    QComboBox::showPopup();
  }
  void hidePopup() override {
    // CBN_CLOSEUP is sent only if the list was actually visible before hiding.
    bool wasShown = view()->isVisible();
    QComboBox::hidePopup();
    if (WindowState* s = state(); s && wasShown) CommandParent(s, CBN_CLOSEUP);
  }
};

// Keys pressed while the list is dropped down go to the list's view; they
// travel to the combo box first, as they would on a system whose drop-down
// list keeps the keyboard focus on the box.
class ComboKeyFilter : public QObject {
 public:
  ComboKeyFilter(WindowState* s, QObject* parent) : QObject(parent), s_(s) {}
  // Only the keys listed here, plus 0 to 9, are forwarded; any other key goes to the view
  // unchanged. If PreTranslate consumes a key, the view never sees it. Otherwise the key is
  // dispatched with a default action, and it continues to the view only when the window procedure
  // falls through to that action; if not, it is swallowed.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* combo = dynamic_cast<ComboWidget*>(parent());
    if (!combo || !combo->state()) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    WPARAM vk = 0;
    switch (ke->key()) {
      case Qt::Key_Up: vk = VK_UP; break;
      case Qt::Key_Down: vk = VK_DOWN; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: vk = VK_RETURN; break;
      case Qt::Key_Space: vk = VK_SPACE; break;
      case Qt::Key_Escape: vk = VK_ESCAPE; break;
      case Qt::Key_PageUp: vk = VK_PRIOR; break;
      case Qt::Key_PageDown: vk = VK_NEXT; break;
      case Qt::Key_Home: vk = VK_HOME; break;
      case Qt::Key_End: vk = VK_END; break;
      default:
        // Virtual-key codes for digits match their characters; for example, Key_7 maps to 0x37.
        if (ke->key() >= Qt::Key_0 && ke->key() <= Qt::Key_9) vk = 0x30 + (ke->key() - Qt::Key_0);
        break;
    }
    if (!vk) return false;
    if (PreTranslate(s_, WM_KEYDOWN, vk, 1)) return true;
    bool passed = false;
    std::function<void()> native = [&] { passed = true; };
    Dispatch(s_, WM_KEYDOWN, vk, 1, &native);
    return !passed;
  }

 private:
  WindowState* s_;
};

// The window of a drop-down list is its selection field; the height given at
// creation is the extent of the opened list.
struct ComboData : ControlData {
  // itemHeight is one list row, selectionHeight is the field, and listHeight is the opened extent
  // taken from the creation height.
  int itemHeight = 16;
  int selectionHeight = 18;
  int listHeight = 0;
};
// Added to the selection height to get the field's full height, for example 18 + 6 = 24.
constexpr int kComboBorders = 6;

void ApplyListHeight(ComboWidget* c, const ComboData* d) {
  // Leaves the visible-row count unchanged unless the list extent exceeds the field. For example,
  // an extent of 200 with field 18 and rows of 16 gives (200 - 18 - 6) / 16 = 11 rows.
  if (d->listHeight > d->selectionHeight + kComboBorders)
    c->setMaxVisibleItems(std::max(1, (d->listHeight - d->selectionHeight - kComboBorders) / std::max(1, d->itemHeight)));
}

LRESULT ComboProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  auto* c = dynamic_cast<ComboWidget*>(s->client);
  auto* data = static_cast<ComboData*>(s->data.get());
  if (!c) return GenericDefProc(s, msg, w, l);
  // Each case works from the item count taken before it makes any change.
  const int count = c->count();
  switch (msg) {
    case CB_ADDSTRING:
      c->addItem(Q(l ? reinterpret_cast<LPCWSTR>(l) : L""));
      // Appends without sorting and returns the new index; this is the one add path that does not
      // block signals.
      return c->count() - 1;
    case CB_INSERTSTRING: {
      int i = static_cast<int>(static_cast<INT_PTR>(w));
      // An out-of-range index, including -1, appends. For example, with 3 items and w = -1, the
      // item goes at index 3.
      if (i < 0 || i > count) i = count;
      QSignalBlocker block(c);
      c->insertItem(i, Q(l ? reinterpret_cast<LPCWSTR>(l) : L""));
      return i;
    }
    case CB_DELETESTRING: {
      int i = static_cast<int>(w);
      if (i < 0 || i >= count) return CB_ERR;
      QSignalBlocker block(c);
      c->removeItem(i);
      // Returns the number of items left.
      return c->count();
    }
    case CB_RESETCONTENT: {
      QSignalBlocker block(c);
      c->clear();
      return 0;
    }
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return c->currentIndex() < 0 ? CB_ERR : c->currentIndex();
    case CB_SETCURSEL: {
      int i = static_cast<int>(static_cast<INT_PTR>(w));
      QSignalBlocker block(c);
      // An out-of-range index, such as -1, clears the selection and returns CB_ERR.
      if (i < 0 || i >= count) {
        c->setCurrentIndex(-1);
        return CB_ERR;
      }
      c->setCurrentIndex(i);
      return i;
    }
    case CB_GETLBTEXT: {
      int i = static_cast<int>(w);
      // The caller's buffer must hold at least CB_GETLBTEXTLEN + 1 wide characters, because the
      // text and a terminator are written without a size check.
      if (i < 0 || i >= count || !l) return CB_ERR;
      std::wstring t = c->itemText(i).toStdWString();
      auto* out = reinterpret_cast<LPWSTR>(l);
      std::copy(t.begin(), t.end(), out);
      out[t.size()] = 0;
      return static_cast<LRESULT>(t.size());
    }
    case CB_GETLBTEXTLEN: {
      int i = static_cast<int>(w);
      if (i < 0 || i >= count) return CB_ERR;
      return static_cast<LRESULT>(c->itemText(i).toStdWString().size());
    }
    case CB_SHOWDROPDOWN:
      if (w) {
        // Acts only when the visible state differs, so CBN_DROPDOWN and CBN_CLOSEUP are not sent
        // for a request that changes nothing.
        if (!c->view()->isVisible()) c->showPopup();
      } else if (c->view()->isVisible()) {
        c->hidePopup();
      }
      return TRUE;
    case CB_GETDROPPEDSTATE: return c->view()->isVisible() ? TRUE : FALSE;
    case WM_GETDLGCODE:
      // An open list keeps Return and Escape for itself.
      return 0x0001 | (c->view()->isVisible() ? 0x0004 : 0);
    case CB_SETITEMHEIGHT:
      // Accepts heights from 1 to 255.
      if (l <= 0 || l > 255) return CB_ERR;
      // Index -1 sets the selection field: the field becomes l + 6 pixels tall and the widget is
      // resized. Any other index sets the row height. Both paths recompute the visible rows.
      if (static_cast<INT_PTR>(w) == -1) {
        data->selectionHeight = static_cast<int>(l);
        s->fixedHeight = data->selectionHeight + kComboBorders;
        c->resize(c->width(), s->fixedHeight);
      } else {
        data->itemHeight = static_cast<int>(l);
      }
      ApplyListHeight(c, data);
      return 0;
    case CB_GETITEMHEIGHT:
      return static_cast<INT_PTR>(w) == -1 ? data->selectionHeight : data->itemHeight;
    case CB_SETITEMDATA: {
      int i = static_cast<int>(w);
      if (i < 0 || i >= count) return CB_ERR;
      c->setItemData(i, QVariant::fromValue<qlonglong>(l));
      return 0;
    }
    case CB_GETITEMDATA: {
      int i = static_cast<int>(w);
      if (i < 0 || i >= count) return CB_ERR;
      // An item without stored data converts to 0.
      return static_cast<LRESULT>(c->itemData(i).toLongLong());
    }
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

QWidget* MakeCombo(WindowState* s, QWidget* parent) {
  auto* c = new ComboWidget(s, parent);
  auto data = std::make_unique<ComboData>();
  // The field is fixed at 24 pixels whatever height was given; the creation height becomes the
  // extent of the opened list.
  s->fixedHeight = data->selectionHeight + kComboBorders;
  data->listHeight = s->createdHeight;
  ApplyListHeight(c, data.get());
  s->data = std::move(data);
  c->setEditable(false);
  // The filter is parented to the combo box, so it is deleted along with it.
  c->view()->installEventFilter(new ComboKeyFilter(s, c));
  // activated fires only for the user's choice, so programmatic selection changes send no
  // CBN_SELCHANGE.
  QObject::connect(c, &QComboBox::activated, [c, s](int) {
    if (c->state()) CommandParent(s, CBN_SELCHANGE);
  });
  SetFocusPolicyFromStyle(s, c, true);
  return c;
}

// ---- Progress bar ----------------------------------------------------------------

struct ProgressData : ControlData {
  int low = 0, high = 100, pos = 0;
};

LRESULT ProgressProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  auto* d = static_cast<ProgressData*>(s->data.get());
  switch (msg) {
    case PBM_SETRANGE: {
      LRESULT old = MAKELPARAM(d->low, d->high);
      // Each half of l is read as a signed 16-bit bound and the old range is returned packed the
      // same way. The position is clamped into the new range in either order; for example, a
      // position of 5 becomes 10 under the range (10, 50).
      d->low = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(l)));
      d->high = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(l)));
      d->pos = std::clamp(d->pos, std::min(d->low, d->high), std::max(d->low, d->high));
      s->client->update();
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELPARAM(d->low, d->high);
      d->low = static_cast<int>(static_cast<INT_PTR>(w));
      d->high = static_cast<int>(l);
      d->pos = std::clamp(d->pos, std::min(d->low, d->high), std::max(d->low, d->high));
      s->client->update();
      return old;
    }
    case PBM_SETPOS: {
      int old = d->pos;
      d->pos = std::clamp(static_cast<int>(static_cast<INT_PTR>(w)), std::min(d->low, d->high), std::max(d->low, d->high));
      // Repaints only when the clamped position changed, and returns the previous position.
      if (old != d->pos) s->client->update();
      return old;
    }
    case PBM_GETPOS: return d->pos;
    case WM_PAINT: {
      WithDC(s, [&](CDC& dc) {
        QPainter* p = dc.Painter();
        QRect r = s->client->rect();
        p->fillRect(r, ToQColor(0x00E6E6E6));
        p->setPen(ToQColor(0x00BCBCBC));
        p->drawRect(r.adjusted(0, 0, -1, -1));
        int span = d->high - d->low;
        // A zero span draws no bar. Otherwise the fill is inner × (pos - low) / span, computed in
        // 64 bits. For example, a width of 202 gives inner 200, and position 25 of 0..100 gives 50
        // px. Negative results draw nothing.
        if (span != 0) {
          int inner = r.width() - 2;
          int filled = static_cast<int>(static_cast<long long>(inner) * (d->pos - d->low) / span);
          p->fillRect(QRect(1, 1, std::max(0, filled), r.height() - 2), ToQColor(RGB(6, 176, 37)));
        }
      });
      return 0;
    }
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

// ---- Tab control ----------------------------------------------------------------

struct TabData : ControlData {
  std::vector<std::wstring> items;
  int current = -1;
  int focus = -1;
  // Tabs are fixed 88×22 cells on a 90-pixel pitch starting at x = 2; for example, tab 2 starts at
  // x = 182.
  QRect ItemRect(int i) const { return QRect(2 + i * 90, 0, 88, 22); }
};

void TabSelect(WindowState* s, int index) {
  auto* d = static_cast<TabData*>(s->data.get());
  // Indexes out of range are ignored.
  if (index < 0 || index >= static_cast<int>(d->items.size())) return;
  // Focus moves even when the parent later refuses the change.
  d->focus = index;
  if (index == d->current) return;
  NMHDR hdr;
  if (NotifyParent(s, TCN_SELCHANGING, &hdr)) return;  // TRUE keeps the current tab
  d->current = index;
  // Repaints before TCN_SELCHANGE is sent.
  s->client->update();
  NMHDR hdr2;
  NotifyParent(s, TCN_SELCHANGE, &hdr2);
}

LRESULT TabProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  auto* d = static_cast<TabData*>(s->data.get());
  const int count = static_cast<int>(d->items.size());
  switch (msg) {
    case TCM_INSERTITEMW: {
      auto* item = reinterpret_cast<TCITEMW*>(l);
      // The index is clamped to 0..count, so any index inserts. For example, with 2 tabs and w =
      // 9, the tab goes at index 2.
      int i = std::clamp(static_cast<int>(w), 0, count);
      d->items.insert(d->items.begin() + i, item && item->pszText ? item->pszText : L"");
      // The first tab becomes current and focused. An insert at or before the current tab shifts
      // current by one so the same tab stays selected.
      if (d->current < 0) d->current = d->focus = 0;
      else if (i <= d->current) ++d->current;
      s->client->update();
      return i;
    }
    case TCM_DELETEITEM: {
      int i = static_cast<int>(w);
      if (i < 0 || i >= count) return FALSE;
      d->items.erase(d->items.begin() + i);
      // When current falls past the end, it moves to the last tab, and to -1 once none are left.
      if (d->current >= static_cast<int>(d->items.size())) d->current = static_cast<int>(d->items.size()) - 1;
      s->client->update();
      return TRUE;
    }
    case TCM_GETITEMCOUNT: return count;
    case TCM_GETCURSEL: return d->current;
    case TCM_SETCURSEL: {
      // Unlike TabSelect, this sends no notifications and cannot be refused. It returns the
      // previous tab, or -1 for an index out of range.
      int old = d->current;
      int i = static_cast<int>(w);
      if (i < 0 || i >= count) return -1;
      d->current = d->focus = i;
      s->client->update();
      return old;
    }
    case TCM_GETCURFOCUS: return d->focus;
    case TCM_SETCURFOCUS:
      TabSelect(s, static_cast<int>(w));
      return 0;
    case WM_LBUTTONDOWN: {
      QPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      // The cells do not overlap, so at most one tab matches.
      for (int i = 0; i < count; ++i)
        if (d->ItemRect(i).contains(p)) TabSelect(s, i);
      return 0;
    }
    case WM_PAINT:
      WithDC(s, [&](CDC& dc) {
        QPainter* p = dc.Painter();
        for (int i = 0; i < count; ++i) {
          QRect r = d->ItemRect(i);
          p->fillRect(r, ToQColor(i == d->current ? 0x00FFFFFF : 0x00E0E0E0));
          p->setPen(ToQColor(0x00A0A0A0));
          p->drawRect(r.adjusted(0, 0, -1, 0));
          p->setPen(Qt::black);
          p->drawText(r, Qt::AlignCenter, Q(d->items[static_cast<size_t>(i)]));
        }
      });
      return 0;
    default:
      return GenericDefProc(s, msg, w, l);
  }
}

// Plain windows and dialog windows use the generic procedure alone.
LRESULT WindowClassProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) { return GenericDefProc(s, msg, w, l); }

}  // namespace

LRESULT ListViewProc(WindowState* s, UINT msg, WPARAM w, LPARAM l);
QWidget* MakeListView(WindowState* s, QWidget* parent);
LRESULT TrackBarProc(WindowState* s, UINT msg, WPARAM w, LPARAM l);
QWidget* MakeTrackBar(WindowState* s, QWidget* parent);

ClassProc FindClassProc(const std::wstring& name) {
  // An empty name or "#32770" is treated as a plain window. Unknown names return null.
  if (SameClass(name, WC_WINDOW) || name.empty() || SameClass(name, L"#32770")) return WindowClassProc;
  if (SameClass(name, WC_BUTTON)) return ButtonProc;
  if (SameClass(name, WC_STATIC)) return StaticProc;
  if (SameClass(name, WC_EDIT)) return EditProc;
  if (SameClass(name, WC_COMBOBOX)) return ComboProc;
  if (SameClass(name, WC_LISTVIEW)) return ListViewProc;
  if (SameClass(name, WC_TRACKBAR)) return TrackBarProc;
  if (SameClass(name, WC_PROGRESS)) return ProgressProc;
  if (SameClass(name, WC_TABCONTROL)) return TabProc;
  return nullptr;
}

QWidget* MakeControlWidget(WindowState* s, QWidget* parent) {
  const std::wstring& n = s->className;
  QWidget* w = nullptr;
  if (SameClass(n, WC_BUTTON)) {
    w = MakeButtonWidget(s, parent);
  } else if (SameClass(n, WC_STATIC)) {
    w = new MsgWidget<QWidget>(s, parent);
    SetFocusPolicyFromStyle(s, w, false);
  } else if (SameClass(n, WC_EDIT)) {
    auto* e = new MsgWidget<QLineEdit>(s, parent);
    e->setText(Q(s->text));
    e->setReadOnly(s->style & ES_READONLY);
    e->setFrame(true);
    w = e;
    SetFocusPolicyFromStyle(s, w, true);
  } else if (SameClass(n, WC_COMBOBOX)) {
    w = MakeCombo(s, parent);
  } else if (SameClass(n, WC_LISTVIEW)) {
    w = MakeListView(s, parent);
  } else if (SameClass(n, WC_TRACKBAR)) {
    w = MakeTrackBar(s, parent);
  } else if (SameClass(n, WC_PROGRESS)) {
    w = new MsgWidget<QWidget>(s, parent);
    // Progress bars and tab controls get their state here, so their procedures can cast s->data
    // directly.
    s->data = std::make_unique<ProgressData>();
    SetFocusPolicyFromStyle(s, w, false);
  } else if (SameClass(n, WC_TABCONTROL)) {
    w = new MsgWidget<QWidget>(s, parent);
    s->data = std::make_unique<TabData>();
    SetFocusPolicyFromStyle(s, w, true);
  } else {
    w = new MsgWidget<QWidget>(s, parent);
    // Unknown classes become plain widgets. Only child windows get a focus policy, which
    // WS_TABSTOP decides.
    if (!s->topLevel) SetFocusPolicyFromStyle(s, w, (s->style & WS_TABSTOP) != 0);
  }
  // Only child windows are hidden here when WS_VISIBLE is missing.
  if (!s->topLevel && (s->style & WS_VISIBLE) == 0) w->hide();
  return w;
}

}  // namespace ui::detail
