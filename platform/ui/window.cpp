// Windows, handles and the way a message travels: the handle table, posting
// and sending across threads, dispatch to the object, reflection of
// notifications, and the default processing shared by every window class.
#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "ui/app.h"
#include "ui/dialog.h"
#include "ui/screen.h"

namespace ui::detail {
namespace {

// Guards g_table and g_nextHandle. Any thread may look up, post or send, so every read or write of
// the table goes through this lock, including the posting done by PostMessageW and SendMessageW.
std::mutex g_tableMutex;
// Holds a shared_ptr to each registered window's state, so a state lives at least as long as its
// entry. Lookup copies the pointer for callers that must outlive the lock, while LookupOnUi hands
// out a raw pointer.
std::unordered_map<HWND, std::shared_ptr<WindowState>> g_table;
// Read and changed without the table lock. EnumWindows and TopLevelsCopy iterate a copy, so
// callbacks can create or destroy windows while they run.
std::vector<HWND> g_topLevels;  // creation order, UI thread only
// Only grows, by 4 per window in AddToTable, so the first handle is 0x1004 and a handle is never
// handed out twice. A stale handle therefore never finds a newer window.
std::uintptr_t g_nextHandle = 0x1000;

// Lies below every handle AddToTable can produce and is never entered in g_table. FromHandle,
// DestroyWindow, GetWindowRect and GetClientRect each test for it separately.
HWND const kDesktopHandle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10));

// One frame per message being dispatched on the UI thread.
struct Frame {
  WindowState* state;
  UINT msg;
  WPARAM w;
  LPARAM l;
  // The Qt base handling of the event this message came from, or null. RunNativeDefault runs it at
  // most once and sets nativeDone.
  const std::function<void()>* native;
  bool nativeDone;
};
// Stack of messages being dispatched, with the innermost on top. A handler that sends another
// message pushes a new frame, so Default and RunNativeDefault always act on the message that
// handler is processing.
std::vector<Frame>& Frames() {
  static std::vector<Frame> frames;
  return frames;
}

// Events made on another thread are handed over through Qt's queue, whose
// lock the thread sanitizer cannot see; this counter makes the hand-over
// explicit (release when posting, acquire when an event arrives).
std::atomic<std::uint64_t> g_handOver{0};
// The acq_rel increment runs just before each postEvent. It pairs with the acquire load at the top
// of HandleEvent, so what the posting thread wrote before posting is seen on the UI thread.
void Published() { g_handOver.fetch_add(1, std::memory_order_acq_rel); }

// Two distinct custom event types let HandleEvent tell a posted message, which is not answered,
// from a sent one, which is.
constexpr QEvent::Type kPostedEvent = static_cast<QEvent::Type>(QEvent::User + 0x101);
constexpr QEvent::Type kSentEvent = static_cast<QEvent::Type>(QEvent::User + 0x102);

// Qt takes ownership after postEvent and deletes the event after delivery. The message fields are
// copied in, so nothing the poster owns has to outlive the call.
struct PostedEvent : QEvent {
  PostedEvent(UINT m, WPARAM w, LPARAM l) : QEvent(kPostedEvent), msg(m), wParam(w), lParam(l) {}
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// A message sent from another thread; the sender waits on the promise. An
// event that is never delivered (the window went away) answers 0.
struct SentEvent : QEvent {
  SentEvent(UINT m, WPARAM w, LPARAM l) : QEvent(kSentEvent), msg(m), wParam(w), lParam(l) {}
  // When Qt deletes the event without delivering it, for example because the widget was deleted,
  // the promise still gets a value. The blocked sender then gets 0 instead of a broken-promise
  // exception from answer.get().
  ~SentEvent() override {
    if (!answered) result.set_value(0);
  }
  void Answer(LRESULT r) {
    // Set before set_value so the destructor does not set a second value, which std::promise would
    // reject with an exception.
    answered = true;
    result.set_value(r);
  }
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool answered = false;
  std::promise<LRESULT> result;
};

POINT ToPoint(QPoint p) { return POINT{p.x(), p.y()}; }

// Builds the MK_* flags of a mouse message from Qt's button and modifier state; Alt has no flag
// here. Example: left button held with Ctrl gives MK_LBUTTON | MK_CONTROL.
WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  WPARAM k = 0;
  if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
  if (buttons & Qt::RightButton) k |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) k |= MK_SHIFT;
  if (mods & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// Keypad digits are tested first, otherwise they would take the plain-digit branch. Example:
// Qt::Key_7 gives 0x30 + 7 = 0x37, or VK_NUMPAD0 + 7 with KeypadModifier; Qt::Key_C gives 0x41 + 2
// = 0x43. Keys with no mapping return 0.
WPARAM VirtualKey(const QKeyEvent* e) {
  int k = e->key();
  if (e->modifiers() & Qt::KeypadModifier && k >= Qt::Key_0 && k <= Qt::Key_9)
    return VK_NUMPAD0 + (k - Qt::Key_0);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return 0x30 + (k - Qt::Key_0);
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 0x41 + (k - Qt::Key_A);
  // F1 to F12 are consecutive in both Qt and the VK codes, so an offset maps them.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Shift+Tab arrives as Key_Backtab; it becomes the same VK_TAB, and Shift is still visible
    // through the modifiers.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

// ---- Program-driven moving ---------------------------------------------------

void MoveTo(WindowState* s, QPoint cursor) {
  // The new window rectangle is the start rectangle offset by how far the cursor has moved since
  // the move began. Example: start left 100, top 50, cursor from (150, 20) to (170, 35) gives left
  // 120, top 65.
  QPoint d = cursor - s->moveStartCursor;
  RECT r = s->moveStartRect;
  OffsetRect(&r, d.x(), d.y());
  // The window's OnMoving gets the rectangle first and may change r before it is applied.
  Dispatch(s, WM_MOVING, 9 /* WMSZ_BOTTOMRIGHT + 1: a move */, reinterpret_cast<LPARAM>(&r));
  // A WM_MOVING handler may have destroyed the window, after which s->object is null.
  if (s->destroyed) return;
  // Only r.left and r.top are used; SWP_NOSIZE keeps the size.
  s->object->SetWindowPos(nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void EndMove(WindowState* s, bool restore) {
  // Makes a second call, for example from DestroyState after Escape, do nothing.
  if (!s->moving) return;
  s->moving = false;
  // Grabs are taken only for a keyboard move, so only then are they released.
  if (s->keyboardMove) {
    s->frame->releaseMouse();
    s->frame->releaseKeyboard();
  }
  s->keyboardMove = false;
  // Escape ends the move with the window back at the rectangle it had when the move began.
  if (restore)
    s->object->SetWindowPos(nullptr, s->moveStartRect.left, s->moveStartRect.top, 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER);
  Dispatch(s, WM_EXITSIZEMOVE, 0, 0);
}

void StartMove(WindowState* s, bool keyboard, QPoint pressedAt = QPoint()) {
  // Only top-level windows move, and a move already in progress is not restarted.
  if (s->moving || !s->topLevel) return;
  RECT r;
  s->object->GetWindowRect(&r);
  s->moveStartRect = r;
  if (keyboard) {
    // The pointer jumps to the title strip; the window follows it until a
    // click or Return (Escape puts it back).
    QPoint p(r.left + (r.right - r.left) / 2, r.top + s->border + std::max(1, s->titleStrip / 2));
    QCursor::setPos(p);
    s->moveStartCursor = p;
    // The grabs send all mouse and key events to the frame even when the cursor is outside it, so
    // HandleMoveEvent sees them.
    s->frame->grabMouse();
    s->frame->grabKeyboard();
  } else {
    // Screen coordinates from the WM_NCLBUTTONDOWN lParam; the cursor delta in MoveTo is taken
    // from here.
    s->moveStartCursor = pressedAt;
  }
  s->moving = true;
  s->keyboardMove = keyboard;
  Dispatch(s, WM_ENTERSIZEMOVE, 0, 0);
}

// Runs before any other translation while a move is active. It returns true to swallow the event,
// so no WM_* message reaches the window. A mouse drag ends on button release, a keyboard move on
// any button press.
bool HandleMoveEvent(WindowState* s, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseMove:
      MoveTo(s, static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
      return true;
    case QEvent::MouseButtonRelease:
      if (!s->keyboardMove) EndMove(s, false);
      return true;
    case QEvent::MouseButtonPress:
      if (s->keyboardMove) EndMove(s, false);
      return true;
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(e);
      QPoint c = QCursor::pos();
      switch (k->key()) {
        case Qt::Key_Escape: EndMove(s, true); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: EndMove(s, false); return true;
        // Each arrow key moves the cursor by 8 pixels. MoveTo measures from moveStartCursor, so
        // the steps add up.
        case Qt::Key_Left: c.rx() -= 8; break;
        case Qt::Key_Right: c.rx() += 8; break;
        case Qt::Key_Up: c.ry() -= 8; break;
        case Qt::Key_Down: c.ry() += 8; break;
        // Any other key is swallowed so that it cannot reach the window mid-move.
        default: return true;
      }
      QCursor::setPos(c);
      MoveTo(s, c);
      return true;
    }
    default:
      // Paint, resize and other events keep their normal handling during a move.
      return false;
  }
}

void ShowSystemMenu(WindowState* s, QPoint at) {
  // Built on first use by GetSystemMenu; null when there is no window state.
  CMenu* menu = s->object->GetSystemMenu(FALSE);
  if (!menu) return;
  // The command is posted by handle, so it is dropped by PostMessageW if the window is gone by the
  // time a choice is made.
  HWND h = s->handle;
  // TPM_RETURNCMD makes the call return the chosen id, with 0 for none, instead of sending a
  // command itself.
  UINT id = static_cast<UINT>(menu->TrackPopupMenu(TPM_RETURNCMD, at.x(), at.y(), s->object));
  if (id != 0) PostMessageW(h, WM_SYSCOMMAND, id, MAKELPARAM(at.x(), at.y()));
}

// Paints the frame widget's visible border strip, which only bordered frameless windows have. The
// adjusted rectangle keeps the one-pixel outline inside the widget's right and bottom edges.
void PaintBorder(WindowState* s, QWidget* w) {
  QPainter p(w);
  p.fillRect(w->rect(), ToQColor(kFrameColour));
  p.setPen(ToQColor(0x00707070));
  p.drawRect(w->rect().adjusted(0, 0, -1, -1));
  (void)s;
}

}  // namespace

// Returns a counted copy, so the state stays alive after the lock is released even if the window
// is removed meanwhile; DestroyState recurses through this.
std::shared_ptr<WindowState> Lookup(HWND hwnd) {
  std::lock_guard lock(g_tableMutex);
  auto it = g_table.find(hwnd);
  return it == g_table.end() ? nullptr : it->second;
}

// The raw pointer stays valid only while the table holds the state. States are removed on the UI
// thread, so callers here run there.
WindowState* LookupOnUi(HWND hwnd) {
  std::lock_guard lock(g_tableMutex);
  auto it = g_table.find(hwnd);
  return it == g_table.end() ? nullptr : it->second.get();
}

// The first window gets 0x1004. The state is inserted under the same lock that other threads use
// to find handles.
HWND AddToTable(const std::shared_ptr<WindowState>& s) {
  std::lock_guard lock(g_tableMutex);
  g_nextHandle += 4;
  HWND h = reinterpret_cast<HWND>(g_nextHandle);
  g_table[h] = s;
  return h;
}

void RemoveFromTable(HWND h) {
  // The state's last reference may be the one moved out here. Holding it in keep makes the state's
  // destructor run at the end of the function, after the lock is released.
  std::shared_ptr<WindowState> keep;
  {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(h);
    if (it == g_table.end()) return;
    keep = std::move(it->second);
    g_table.erase(it);
  }
}

// For topLevels true, the result is the owned windows, since a top-level window's parent field
// holds its owner. Handles only grow, so sorting by value yields creation order. Destroyed windows
// are left out.
std::vector<HWND> ChildrenOf(HWND parent, bool topLevels) {
  std::vector<std::pair<std::uintptr_t, HWND>> found;
  {
    std::lock_guard lock(g_tableMutex);
    for (auto& [h, s] : g_table)
      if (s->parent == parent && s->topLevel == topLevels && !s->destroyed)
        found.emplace_back(reinterpret_cast<std::uintptr_t>(h), h);
  }
  std::sort(found.begin(), found.end());
  std::vector<HWND> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// The live list, for the UI thread only; TopLevelsCopy gives a copy for iterating while windows
// come and go.
std::vector<HWND>& TopLevels() { return g_topLevels; }
std::vector<HWND> TopLevelsCopy() { return g_topLevels; }
HWND DesktopHandle() { return kDesktopHandle; }

LRESULT Dispatch(WindowState* s, UINT msg, WPARAM w, LPARAM l, const std::function<void()>* native) {
  // After destruction, only WM_DESTROY and WM_NCDESTROY get through, and anything else answers 0.
  if (!s || (s->destroyed && msg != WM_NCDESTROY && msg != WM_DESTROY)) return 0;
  // Keeps the state alive for the whole call even if the handler destroys the window and the table
  // lets go of it.
  auto keep = s->shared_from_this();
  CWnd* obj = s->object;
  if (!obj) return 0;
  // The frame makes this message visible to Default() and RunNativeDefault while WindowProc runs.
  Frames().push_back(Frame{s, msg, w, l, native, false});
  LRESULT r = obj->WindowProc(msg, w, l);
  Frames().pop_back();
  return r;
}

// Runs the Qt base handling of the innermost message at most once. It returns false when that
// message has none or when it already ran, and never reaches an outer message's handling.
bool RunNativeDefault() {
  if (Frames().empty()) return false;
  Frame& f = Frames().back();
  if (!f.native || f.nativeDone) return false;
  f.nativeDone = true;
  (*f.native)();
  return true;
}

LRESULT DefaultOfCurrent(CWnd* obj) {
  if (Frames().empty()) return 0;
  // Copied, not referenced: DefWindowProc may dispatch more messages, and a push can reallocate
  // the vector.
  Frame f = Frames().back();
  // Default() called outside a dispatch, or from an object other than the one handling the top
  // message, answers 0.
  if (!f.state || f.state->object != obj) return 0;
  return obj->DefWindowProc(f.msg, f.w, f.l);
}

WindowState* ParentState(WindowState* s) {
  // A top-level window's parent field is its owner, not a parent that receives its notifications,
  // so it gets none.
  if (!s || s->topLevel || !s->parent) return nullptr;
  return LookupOnUi(s->parent);
}

// Builds the MSG with the current cursor position and offers it to the target, then each parent up
// to the first top-level window. The first TRUE swallows it.
bool PreTranslate(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  MSG m;
  m.hwnd = s->handle;
  m.message = msg;
  m.wParam = w;
  m.lParam = l;
  m.pt = ToPoint(QCursor::pos());
  auto keep = s->shared_from_this();
  for (WindowState* cur = s; cur && !cur->destroyed;) {
    // PreTranslateMessage may destroy the window; hold keeps the state readable for the checks
    // that follow.
    auto hold = cur->shared_from_this();
    if (cur->object && cur->object->PreTranslateMessage(&m)) return true;
    if (cur->topLevel) break;
    cur = ParentState(cur);
  }
  return false;
}

void CommandParent(WindowState* s, WORD code) {
  WindowState* p = ParentState(s);
  if (!p) return;
  // LOWORD is the control id and HIWORD the notification code. Example: id 1001 with BN_CLICKED
  // (0) gives wParam 1001, with the control's handle in lParam.
  Dispatch(p, WM_COMMAND, MAKEWPARAM(static_cast<int>(s->id), code), reinterpret_cast<LPARAM>(s->handle));
}

LRESULT NotifyParent(WindowState* s, UINT code, NMHDR* hdr) {
  // The header is always filled from the sender, so callers only supply the code-specific part.
  hdr->hwndFrom = s->handle;
  hdr->idFrom = s->id;
  hdr->code = code;
  WindowState* p = ParentState(s);
  if (p) return Dispatch(p, WM_NOTIFY, s->id, reinterpret_cast<LPARAM>(hdr));
  // No parent: the control still sees its own notification.
  LRESULT r = 0;
  // Without a parent, the control still gets its notification reflected to itself, and its answer
  // becomes the result.
  if (s->object) s->object->OnChildNotify(WM_NOTIFY, s->id, reinterpret_cast<LPARAM>(hdr), &r);
  return r;
}

LRESULT GenericDefProc(WindowState* s, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    // Child windows are client everywhere. For a top-level window, the client rectangle is turned
    // into screen coordinates, and points in its top titleStrip rows are the caption. Example:
    // client top 105, strip 19 makes y 105 to 123 the caption. Points outside the client but
    // inside the window are border.
    case WM_NCHITTEST: {
      if (!s->topLevel) return HTCLIENT;
      POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      RECT wr, cr;
      s->object->GetWindowRect(&wr);
      s->object->GetClientRect(&cr);
      s->object->ClientToScreen(&cr);
      if (PtInRect(&cr, pt)) {
        if (s->titleStrip > 0 && pt.y < cr.top + s->titleStrip) return HTCAPTION;
        return HTCLIENT;
      }
      return PtInRect(&wr, pt) ? HTBORDER : HTNOWHERE;
    }
    case WM_NCLBUTTONDOWN:
      // Pressing on the caption starts a mouse move from the press point, which is in screen
      // coordinates.
      if (w == static_cast<WPARAM>(HTCAPTION)) StartMove(s, false, QPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
      return 0;
    case WM_NCRBUTTONUP:
      if (w == static_cast<WPARAM>(HTCAPTION)) ShowSystemMenu(s, QPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+Space and Alt+F4 go through WM_SYSCOMMAND, so an OnSysCommand override sees them too.
      if (w == VK_SPACE && s->topLevel) {
        Dispatch(s, WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
        return 0;
      }
      if (w == VK_F4 && s->topLevel) {
        Dispatch(s, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
      }
      RunNativeDefault();
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off, so SC_* values match even when those
      // bits are set.
      switch (w & 0xFFF0) {
        case SC_MOVE: StartMove(s, true); return 0;
        case SC_CLOSE: Dispatch(s, WM_CLOSE, 0, 0); return 0;
        // Minimise and restore act on the frame directly; no WM_SIZE comes from here except
        // through Qt's resize of the client.
        case SC_MINIMIZE: s->frame->showMinimized(); return 0;
        case SC_RESTORE: s->frame->showNormal(); return 0;
        case SC_KEYMENU: {
          RECT r;
          s->object->GetWindowRect(&r);
          // Places the menu at the bottom-left of the title strip, inside the border.
          ShowSystemMenu(s, QPoint(r.left + s->border, r.top + s->border + s->titleStrip));
          return 0;
        }
        default: return 0;
      }
    case WM_CLOSE:
      // Closing destroys the window by default; an OnClose override that skips Default() keeps the
      // window open.
      s->object->DestroyWindow();
      return 0;
    case WM_SETFONT:
      // A nonzero lParam asks for a repaint with the new font.
      s->font = CFont::FromHandle(reinterpret_cast<HFONT>(w));
      if (l) s->client->update();
      return 0;
    case WM_GETFONT:
      return s->font ? reinterpret_cast<LRESULT>(static_cast<HFONT>(*s->font)) : 0;
    case WM_SETICON: {
      // The big icon goes in slot 1 and any other kind in slot 0. The previous icon of that slot
      // is returned.
      int i = w == ICON_BIG ? 1 : 0;
      HICON old = s->icons[i];
      s->icons[i] = reinterpret_cast<HICON>(l);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETTEXT:
      // A null lParam sets an empty text. For a top-level window, the Qt title mirrors the text.
      s->text = l ? reinterpret_cast<LPCWSTR>(l) : L"";
      if (s->topLevel) s->frame->setWindowTitle(QString::fromStdWString(s->text));
      s->client->update();
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->text.size());
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(l);
      // w is the buffer size in characters, terminator included. Example: text "Hello" with w = 4
      // copies "Hel", writes the terminator and returns 3; w = 0 writes nothing.
      if (!out || w == 0) return 0;
      size_t n = std::min<size_t>(s->text.size(), static_cast<size_t>(w) - 1);
      std::copy_n(s->text.begin(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    // Never objects to the session ending.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_MOVING: return TRUE;
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_COMMAND:
    case WM_PAINT:
    case WM_ERASEBKGND:
      // These go to Qt's own handling of the event, if any. WM_ERASEBKGND answers 1, meaning the
      // background counts as erased.
      RunNativeDefault();
      return msg == WM_ERASEBKGND ? 1 : 0;
    default:
      RunNativeDefault();
      return 0;
  }
}

// A painter exists only inside a PaintScope, so WithDC draws nothing outside WM_PAINT.
QPainter* ActivePainter(WindowState* s) {
  if (!s) return nullptr;
  if (s->painter) return s->painter;
  return nullptr;
}

// The paint event of a window: WM_PAINT with a painter opened on first use.
struct PaintScope {
  WindowState* s;
  QWidget* widget;
  std::unique_ptr<QPainter> painter;
  QPainter* previous;
  RECT previousRect;
  // Saves the outer painter and rectangle, so a paint nested in a handler, for example through
  // UpdateWindow, restores them afterwards.
  PaintScope(WindowState* st, QWidget* w, QRect area) : s(st), widget(w), previous(st->painter), previousRect(st->paintRect) {
    painter = std::make_unique<QPainter>(w);
    painter->setRenderHint(QPainter::Antialiasing, false);
    s->painter = painter.get();
    // Qt's right() and bottom() are inclusive and RECT's are exclusive. Example: a 100x50 area at
    // (0, 0) gives right 100, bottom 50.
    s->paintRect = RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
  }
  // Ends this painter before Qt's base paint handling opens its own, since a widget takes only one
  // active painter at a time. Calling it again does nothing.
  void EndForNative() {
    if (painter) {
      painter->end();
      painter.reset();
      s->painter = nullptr;
    }
  }
  ~PaintScope() {
    EndForNative();
    s->painter = previous;
    s->paintRect = previousRect;
  }
};

// The entry of every Qt event on a window's widgets. base runs Qt's normal handling, and the
// return value is whether the event counts as handled.
bool HandleEvent(WindowState* s, QWidget* widget, QEvent* e, const std::function<bool()>& base) {
  (void)g_handOver.load(std::memory_order_acquire);
  auto keep = s->shared_from_this();
  // True for events on the outer frame of a bordered frameless window. Its client is a separate
  // child widget there.
  const bool borderArea = widget == s->frame && s->frame != s->client;
  // An active move takes mouse and key events before they become messages.
  if (s->moving && HandleMoveEvent(s, e)) return true;

  if (e->type() == kPostedEvent) {
    auto* pe = static_cast<PostedEvent*>(e);
    // Posted messages are offered to PreTranslateMessage first, as a message loop would do.
    if (!PreTranslate(s, pe->msg, pe->wParam, pe->lParam)) Dispatch(s, pe->msg, pe->wParam, pe->lParam);
    return true;
  }
  if (e->type() == kSentEvent) {
    auto* se = static_cast<SentEvent*>(e);
    // Sent messages skip PreTranslateMessage. Answer unblocks the waiting sender with the result.
    se->Answer(Dispatch(s, se->msg, se->wParam, se->lParam));
    return true;
  }
  switch (e->type()) {
    case QEvent::Paint: {
      if (borderArea) {
        PaintBorder(s, widget);
        return true;
      }
      auto* pe = static_cast<QPaintEvent*>(e);
      PaintScope scope(s, widget, pe->rect());
      // What an opaque window picture covers is painted over at once: the
      // window's own painting is clipped to the rest.
      QRect cover;
      // Applies only to the client widget, which is the one the picture is drawn over.
      if (widget == s->client && WindowPictureCover(s->handle, &cover))
        scope.painter->setClipRegion(QRegion(pe->rect()).subtracted(QRegion(cover)));
      bool result = true;
      std::function<void()> native = [&] {
        scope.EndForNative();
        result = base();
      };
      Dispatch(s, WM_PAINT, 0, 0, &native);
      // Covers a WM_PAINT nobody passed to Default; the painter is closed before the picture is
      // drawn over the window's own painting.
      scope.EndForNative();
      // A paint handler may destroy the window.
      if (!s->destroyed) PaintWindowPicture(s, widget);
      return result;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(e);
      QPoint global = me->globalPosition().toPoint();
      // The hit test comes first, so a WM_NCHITTEST handler decides whether a point is client or
      // border. Example: with a title strip, a press there becomes WM_NCLBUTTONDOWN with HTCAPTION
      // and starts a move.
      LRESULT ht = Dispatch(s, WM_NCHITTEST, 0, MAKELPARAM(global.x(), global.y()));
      // A hit-test handler may have destroyed the window.
      if (s->destroyed) return true;
      const bool left = me->button() == Qt::LeftButton;
      const bool right = me->button() == Qt::RightButton;
      UINT msg = 0;
      bool result = true;
      std::function<void()> native = [&] { result = base(); };
      // Client messages carry client coordinates; non-client messages carry screen coordinates and
      // the hit code in wParam.
      if (ht == HTCLIENT && !borderArea) {
        if (!s->pointerInClient) s->pointerInClient = true;
        QPoint cp = s->client->mapFromGlobal(global);
        switch (e->type()) {
          case QEvent::MouseMove: msg = WM_MOUSEMOVE; break;
          // The middle button produces no message here.
          case QEvent::MouseButtonPress: msg = left ? WM_LBUTTONDOWN : right ? WM_RBUTTONDOWN : 0; break;
          case QEvent::MouseButtonRelease: msg = left ? WM_LBUTTONUP : right ? WM_RBUTTONUP : 0; break;
          default: msg = left ? WM_LBUTTONDBLCLK : 0; break;
        }
        if (msg) {
          WPARAM keys = MouseKeys(me->buttons(), me->modifiers());
          // The released button never appears among the keys of its own button-up message.
          if (msg == WM_LBUTTONUP) keys &= ~MK_LBUTTON;
          if (msg == WM_RBUTTONUP) keys &= ~MK_RBUTTON;
          LPARAM lp = MAKELPARAM(cp.x(), cp.y());
          if (!PreTranslate(s, msg, keys, lp)) Dispatch(s, msg, keys, lp, &native);
        }
      } else if (ht != HTNOWHERE && ht != HTTRANSPARENT && ht != HTERROR) {
        // Leaving the client area for the border ends a client tracking request.
        if (s->trackLeave && !s->trackLeaveNonClient) {
          s->trackLeave = false;
          PostMessageW(s->handle, WM_MOUSELEAVE, 0, 0);
        }
        switch (e->type()) {
          case QEvent::MouseMove: msg = WM_NCMOUSEMOVE; break;
          case QEvent::MouseButtonPress: msg = left ? WM_NCLBUTTONDOWN : right ? WM_NCRBUTTONDOWN : 0; break;
          case QEvent::MouseButtonRelease: msg = left ? WM_NCLBUTTONUP : right ? WM_NCRBUTTONUP : 0; break;
          default: msg = left ? WM_NCLBUTTONDBLCLK : 0; break;
        }
        LPARAM lp = MAKELPARAM(global.x(), global.y());
        if (msg && !PreTranslate(s, msg, static_cast<WPARAM>(ht), lp))
          Dispatch(s, msg, static_cast<WPARAM>(ht), lp, &native);
      }
      // Keeps Qt from passing the event on to the parent widget.
      e->accept();
      return result;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(e);
      QPoint global = we->globalPosition().toPoint();
      // Qt's vertical angle delta, where one notch is 120 as in WM_MOUSEWHEEL. It goes in the high
      // word, with the key flags in the low word and screen coordinates in lParam.
      int delta = we->angleDelta().y();
      WPARAM wp = MAKEWPARAM(static_cast<int>(MouseKeys(we->buttons(), we->modifiers())), delta);
      LPARAM lp = MAKELPARAM(global.x(), global.y());
      bool result = true;
      std::function<void()> native = [&] { result = base(); };
      if (!PreTranslate(s, WM_MOUSEWHEEL, wp, lp)) Dispatch(s, WM_MOUSEWHEEL, wp, lp, &native);
      e->accept();
      return result;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* ke = static_cast<QKeyEvent*>(e);
      WPARAM vk = VirtualKey(ke);
      // Keys with no VK code go to Qt without any message.
      if (vk == 0) return base();
      const bool alt = ke->modifiers() & Qt::AltModifier;
      const bool down = e->type() == QEvent::KeyPress;
      // With Alt held, the SYS variants are used; GenericDefProc turns Alt+Space and Alt+F4 from
      // them into system commands.
      UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
      // A repeat count of 1 in the low word, and, for auto-repeat, bit 30 set to mark that the key
      // was already down.
      LPARAM lp = ke->isAutoRepeat() ? (1 | (1 << 30)) : 1;
      bool result = true;
      std::function<void()> native = [&] { result = base(); };
      if (!PreTranslate(s, msg, vk, lp)) Dispatch(s, msg, vk, lp, &native);
      return result;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      // Qt's own handling runs first, so focus has already moved when the WM_SETFOCUS or
      // WM_KILLFOCUS handlers run.
      bool result = base();
      Dispatch(s, e->type() == QEvent::FocusIn ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
      return result;
    }
    case QEvent::Leave: {
      if (widget == s->client && s->pointerInClient) s->pointerInClient = false;
      // A client-only request ends on leaving either widget; a non-client request only on leaving
      // the frame.
      bool leftWindow = widget == s->frame || !s->trackLeaveNonClient;
      if (s->trackLeave && leftWindow) {
        s->trackLeave = false;
        if (!PreTranslate(s, WM_MOUSELEAVE, 0, 0)) Dispatch(s, WM_MOUSELEAVE, 0, 0);
      }
      return base();
    }
    case QEvent::Close:
      if (widget == s->frame && s->topLevel) {
        // Qt's close, such as the title-bar button, is refused and turned into SC_CLOSE, then
        // WM_CLOSE. OnSysCommand or OnClose can keep the window open.
        e->ignore();
        Dispatch(s, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
      }
      return base();
    case QEvent::Resize: {
      bool result = base();
      if (widget == s->client) {
        auto* re = static_cast<QResizeEvent*>(e);
        // Sent after base, so the client already has its new size; the message carries the client
        // size.
        Dispatch(s, WM_SIZE, SIZE_RESTORED, MAKELPARAM(re->size().width(), re->size().height()));
      }
      return result;
    }
    case QEvent::Move: {
      bool result = base();
      if (widget == s->frame) {
        // A top-level window reports its client origin in screen coordinates, a child its position
        // in the parent.
        QPoint p = s->topLevel ? s->client->mapToGlobal(QPoint(0, 0)) : s->frame->pos();
        Dispatch(s, WM_MOVE, 0, MAKELPARAM(p.x(), p.y()));
      }
      return result;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: {
      bool result = base();
      if (widget == s->frame && s->topLevel)
        Dispatch(s, WM_ACTIVATE, e->type() == QEvent::WindowActivate ? WA_ACTIVE : WA_INACTIVE, 0);
      return result;
    }
    default:
      return base();
  }
}

// The Get*Value macros pick the channels out of the COLORREF, so no byte order is assumed here.
QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromQColor(const QColor& c) {
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

// The nearest font set on the window or an ancestor, up to the top-level window. Without one, an
// 8-point default is used.
QFont DialogFont(WindowState* s) {
  for (WindowState* cur = s; cur; cur = ParentState(cur))
    if (cur->font && !cur->font->IsNull()) return cur->font->ToQFont();
  CFont f;
  LOGFONTW lf;
  lf.lfHeight = FontHeightForPoints(8);
  f.CreateFontIndirect(&lf);
  return f.ToQFont();
}

void WithDC(WindowState* s, const std::function<void(CDC&)>& fn) {
  // Does nothing outside a paint; the CDC wraps the active painter, sized to the client.
  QPainter* p = ActivePainter(s);
  if (!p) return;
  CDC dc;
  dc.AttachPainter(p, SIZE{s->client->width(), s->client->height()});
  QFont font = DialogFont(s);
  p->setFont(font);
  fn(dc);
  dc.DetachPainter();
}

}  // namespace ui::detail

using namespace ui::detail;

// False before a QApplication exists, so CreateEx calls EnsureApplication first.
bool IsUiThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// ---- Message handlers per object ---------------------------------------------

struct CWnd::Handlers {
  // Keyed by message, by (control id, notification code) and by (control id, notify code); a later
  // registration replaces an earlier one.
  std::map<UINT, MessageHandler> messages;
  std::map<std::pair<UINT, WORD>, std::function<void()>> commands;
  std::map<std::pair<UINT, UINT>, std::function<void(NMHDR*, LRESULT*)>> notifies;
};

CWnd::CWnd() = default;

// Handlers go first, since they may capture members of a derived object that is already destroyed.
// A window still bound to this object is destroyed. After SubclassWindow the state belongs to
// another object, and this one is only unbound.
CWnd::~CWnd() {
  // The handlers may capture parts of a derived object that is already gone.
  handlers_.reset();
  if (m_hWnd && state_) {
    WindowState* s = state_;
    if (s->object == this) {
      // The window goes with the object (its own object is gone).
      DestroyWindow();
    } else {
      state_ = nullptr;
      m_hWnd = nullptr;
    }
  }
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  // The desktop is a single static object whose handle is not in the table.
  if (hwnd == DesktopHandle()) return GetDesktopWindow();
  WindowState* s = LookupOnUi(hwnd);
  return s ? s->object : nullptr;
}

QWidget* CWnd::GetWidget() const { return state_ ? state_->client : nullptr; }

void CWnd::OnMessage(UINT message, MessageHandler handler) {
  // The map set is made on first registration; objects without handlers keep handlers_ null, and
  // WindowProc skips the lookup.
  if (!handlers_) handlers_ = std::make_unique<Handlers>();
  handlers_->messages[message] = std::move(handler);
}

void CWnd::OnCommandId(UINT id, WORD code, std::function<void()> handler) {
  if (!handlers_) handlers_ = std::make_unique<Handlers>();
  handlers_->commands[{id, code}] = std::move(handler);
}

void CWnd::OnNotifyCode(UINT id, UINT code, std::function<void(NMHDR*, LRESULT*)> handler) {
  if (!handlers_) handlers_ = std::make_unique<Handlers>();
  handlers_->notifies[{id, code}] = std::move(handler);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id) {
  // One window per object; a second CreateEx on a bound object fails.
  if (m_hWnd) return FALSE;
  ui::EnsureApplication();
  // Widgets are made only on the UI thread; elsewhere creation fails before anything is allocated.
  if (!IsUiThread()) return FALSE;
  auto s = std::make_shared<WindowState>();
  s->className = className ? className : WC_WINDOW;
  // An unknown class name fails before any widget or handle exists.
  s->proc = FindClassProc(s->className);
  if (!s->proc) return FALSE;
  s->style = style;
  s->exStyle = exStyle;
  s->id = id;
  s->object = this;
  s->text = windowName ? windowName : L"";
  // A parent of null, the desktop, or an object without a window gives no parent state.
  WindowState* ps = parent && parent->m_hWnd != DesktopHandle() ? parent->state_ : nullptr;
  // WS_CHILD without a usable parent makes a top-level window.
  const bool child = (style & WS_CHILD) && ps;
  s->topLevel = !child;
  s->parent = ps ? ps->handle : nullptr;
  s->createdHeight = rect.bottom - rect.top;
  if (child) {
    s->font = ps->font;
    QWidget* w = MakeControlWidget(s.get(), ps->client);
    s->frame = s->client = w;
    // A positive fixedHeight on the state replaces the height asked for in rect.
    int h = s->fixedHeight > 0 ? s->fixedHeight : rect.bottom - rect.top;
    w->setGeometry(rect.left, rect.top, rect.right - rect.left, h);
  } else {
    // Frameless unless both WS_CAPTION bits are set. A popup with only WS_BORDER is therefore
    // frameless and gets the 5-pixel border.
    const bool frameless = (style & WS_CAPTION) != WS_CAPTION;
    if (frameless && (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME | DS_MODALFRAME))) s->border = kFramelessBorder;
    if (frameless) s->titleStrip = kDefaultTitleStripHeight;
    Qt::WindowFlags flags = (exStyle & WS_EX_TOOLWINDOW) ? Qt::Tool : Qt::Window;
    if (frameless) flags |= Qt::FramelessWindowHint;
    if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    QWidget* ownerWidget = ps ? ps->frame : nullptr;
    // A transient parent must be a top-level window, so the owner's own window is used.
    if (ownerWidget && ownerWidget->window()) ownerWidget = ownerWidget->window();
    // The owner is the window's transient parent, not its Qt parent: a
    // disabled owner must not disable the windows it owns (a modal dialog).
    if (s->border > 0) {
      // A bordered window is a frame widget with the client inside it; an unbordered one uses a
      // single widget for both.
      auto* frame = new MsgWidget<QWidget>(s.get(), nullptr, flags);
      auto* client = MakeControlWidget(s.get(), frame);
      s->frame = frame;
      s->client = client;
    } else {
      QWidget* w = MakeControlWidget(s.get(), nullptr);
      w->setWindowFlags(flags);
      s->frame = s->client = w;
    }
    if (ownerWidget) {
      // winId() makes the native window, so windowHandle() is non-null for setTransientParent.
      s->frame->winId();
      if (s->frame->windowHandle() && ownerWidget->windowHandle())
        s->frame->windowHandle()->setTransientParent(ownerWidget->windowHandle());
    }
    // Closing a frame never deletes it; DestroyState does that.
    s->frame->setAttribute(Qt::WA_DeleteOnClose, false);
    s->frame->setWindowTitle(QString::fromStdWString(s->text));
    // At least 1x1, even for an empty or inverted rectangle.
    s->frame->setGeometry(rect.left, rect.top, std::max<LONG>(1, rect.right - rect.left),
                          std::max<LONG>(1, rect.bottom - rect.top));
    if (s->client != s->frame) {
      int b = s->border;
      // Inset by the border on each side. Example: a 200x100 frame with border 5 gives a client at
      // (5, 5), 190x90.
      s->client->setGeometry(b, b, std::max(0, s->frame->width() - 2 * b), std::max(0, s->frame->height() - 2 * b));
    }
    QPalette pal = s->client->palette();
    pal.setColor(QPalette::Window, ToQColor(kFaceColour));
    s->client->setPalette(pal);
    s->client->setAutoFillBackground(true);
  }
  // The handle is registered before WM_CREATE, so handlers can already use it, post to it or look
  // it up.
  s->handle = AddToTable(s);
  if (s->topLevel) TopLevels().push_back(s->handle);
  m_hWnd = s->handle;
  state_ = s.get();
  // The window starts disabled without sending WM_ENABLE.
  if (style & WS_DISABLED) s->frame->setEnabled(false);
  Dispatch(s.get(), WM_CREATE, 0, 0);
  // A WM_CREATE handler may destroy the window; creation then fails and the object is already
  // unbound.
  if (s->destroyed) return FALSE;
  // Shown only after WM_CREATE, so the first paint sees a created window.
  if (style & WS_VISIBLE) s->frame->show();
  return TRUE;
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, className, windowName, style, rect, parent, id);
}

namespace ui::detail {

// Destroys a window: WM_DESTROY to it, then its children and owned windows,
// then WM_NCDESTROY; the handle becomes invalid and the objects unbound.
void DestroyState(const std::shared_ptr<WindowState>& s) {
  // A second call, including one from a child's recursion, does nothing.
  if (s->destroyed) return;
  // Releases the grabs a keyboard move took.
  if (s->moving) EndMove(s.get(), false);
  Dispatch(s.get(), WM_DESTROY, 0, 0);
  // Set after WM_DESTROY, so its handler can still send messages; from here on, only WM_NCDESTROY
  // is dispatched and posting or sending fails.
  s->destroyed = true;
  // Children first, then owned windows. Each gets its full destruction before this window's
  // WM_NCDESTROY; Lookup holds each state alive through its recursion.
  for (HWND h : ChildrenOf(s->handle, false))
    if (auto c = Lookup(h)) DestroyState(c);
  for (HWND h : ChildrenOf(s->handle, true))
    if (auto c = Lookup(h)) DestroyState(c);
  // deleteLater, not delete, because this may run inside one of these timers' own timeout.
  for (auto& [id, t] : s->timers) {
    t->stop();
    t->deleteLater();
  }
  s->timers.clear();
  CWnd* obj = s->object;
  // WM_NCDESTROY goes through even though the window counts as destroyed.
  Frames().push_back(Frame{s.get(), WM_NCDESTROY, 0, 0, nullptr, false});
  if (obj) obj->WindowProc(WM_NCDESTROY, 0, 0);
  Frames().pop_back();
  // The handle stays valid through WM_NCDESTROY and only becomes invalid afterwards.
  RemoveFromTable(s->handle);
  ForgetWindowPicture(s->handle);
  auto& tops = TopLevels();
  tops.erase(std::remove(tops.begin(), tops.end(), s->handle), tops.end());
  // Unhooks the widgets from the state before they are deleted, so later events on them do not
  // reach it.
  DetachWidget(s->client);
  DetachWidget(s->frame);
  if (QWidget::mouseGrabber() == s->frame) s->frame->releaseMouse();
  s->frame->hide();
  // Deferred, since this may run inside an event handler of the frame or of one of its children.
  s->frame->deleteLater();
  if (s->standIn) {
    s->standIn->m_hWnd = nullptr;
    SetObjectState(s->standIn.get(), nullptr);
  }
  if (obj) {
    obj->m_hWnd = nullptr;
    SetObjectState(obj, nullptr);
    s->object = nullptr;
    // Nothing touches obj after this, since PostNcDestroy may delete it.
    obj->PostNcDestroy();  // may delete the object
  }
}

}  // namespace ui::detail

void ui::detail::SetObjectState(CWnd* obj, WindowState* s) { obj->state_ = s; }

// Null for widgets the layer did not make.
ui::detail::WindowState* ui::detail::StateOfWidget(QWidget* w) {
  auto* h = dynamic_cast<StateHolder*>(w);
  return h ? h->state() : nullptr;
}

void ui::detail::DetachWidget(QWidget* w) {
  if (auto* h = dynamic_cast<StateHolder*>(w)) h->Detach();
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd || !state_) return FALSE;
  // The desktop object has no state and is never destroyed.
  if (m_hWnd == DesktopHandle()) return FALSE;
  // Keeps the state alive while DestroyState removes it from the table.
  auto s = state_->shared_from_this();
  DestroyState(s);
  return TRUE;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (m_hWnd) return FALSE;
  WindowState* s = LookupOnUi(hwnd);
  if (!s || s->destroyed) return FALSE;
  if (s->object && s->object != s->standIn.get()) return FALSE;  // already bound to another object
  if (s->object) SetObjectState(s->object, nullptr);
  s->object = this;
  m_hWnd = hwnd;
  state_ = s;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  // Only direct children of parent are searched.
  CWnd* item = parent->GetDlgItem(static_cast<int>(id));
  return item ? SubclassWindow(item->m_hWnd) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!state_ || state_->object != this) return nullptr;
  HWND h = m_hWnd;
  WindowState* s = state_;
  s->object = s->standIn.get();
  if (s->standIn) SetObjectState(s->standIn.get(), s);
  m_hWnd = nullptr;
  state_ = nullptr;
  return h;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (handlers_) {
    auto it = handlers_->messages.find(message);
    if (it != handlers_->messages.end()) {
      // The copy keeps the std::function alive while it runs, even if it calls OnMessage for the
      // same message.
      auto handler = it->second;  // a handler may replace itself
      return handler(wParam, lParam);
    }
  }
  switch (message) {
    case WM_COMMAND:
      // An unhandled command falls through to DefWindowProc.
      if (OnCommand(wParam, lParam)) return 0;
      break;
    case WM_NOTIFY: {
      LRESULT r = 0;
      if (OnNotify(wParam, lParam, &r)) return r;
      break;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      CWnd* child = dis ? FromHandle(dis->hwndItem) : nullptr;
      LRESULT r = 0;
      // A child that handles its reflected WM_DRAWITEM makes the parent answer TRUE.
      if (child && child != this && child->OnChildNotify(WM_DRAWITEM, wParam, lParam, &r)) return TRUE;
      break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      CWnd* child = lParam ? FromHandle(reinterpret_cast<HWND>(lParam)) : nullptr;
      LRESULT r = 0;
      // Scroll messages are reflected to the control named in lParam.
      if (child && child != this && child->OnChildNotify(message, wParam, lParam, &r)) return 0;
      break;
    }
    case WM_PAINT: OnPaint(); return 0;
    case WM_TIMER: OnTimer(wParam); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_SYSCOMMAND: OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;
    // WM_MOVING always answers TRUE after OnMoving, which may have changed the rectangle.
    case WM_MOVING: OnMoving(static_cast<UINT>(wParam), reinterpret_cast<RECT*>(lParam)); return TRUE;
    default: break;
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!state_) return 0;
  // The class procedure chosen in CreateEx by class name.
  return state_->proc(state_, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefaultOfCurrent(this); }

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Reflection comes first, for commands from a control (lParam set). Menu and accelerator
  // commands have lParam 0 and HIWORD 0, so they match handlers registered with BN_CLICKED.
  if (lParam) {
    CWnd* child = FromHandle(reinterpret_cast<HWND>(lParam));
    LRESULT r = 0;
    if (child && child != this && child->OnChildNotify(WM_COMMAND, wParam, lParam, &r)) return TRUE;
  }
  if (handlers_) {
    auto it = handlers_->commands.find({LOWORD(wParam), HIWORD(wParam)});
    if (it != handlers_->commands.end()) {
      auto handler = it->second;
      handler();
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  if (!hdr) return FALSE;
  CWnd* child = FromHandle(hdr->hwndFrom);
  // A child that handles the reflected notification wins; otherwise the (id, code) map is
  // searched.
  if (child && child != this && child->OnChildNotify(WM_NOTIFY, hdr->idFrom, lParam, result)) return TRUE;
  if (handlers_) {
    auto it = handlers_->notifies.find({static_cast<UINT>(hdr->idFrom), hdr->code});
    if (it != handlers_->notifies.end()) {
      auto handler = it->second;
      handler(hdr, result);
      return TRUE;
    }
  }
  return FALSE;
}

// The reflected message goes through dispatch as OCM_BASE + message with pass as its native
// handling. When processing reaches RunNativeDefault, as GenericDefProc's default case does,
// passed is set and the notification counts as unhandled.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (!state_) return FALSE;
  // The reflected message goes through this control's WindowProc; reaching
  // its default processing means nobody handled it, and the parent goes on.
  bool passed = false;
  std::function<void()> pass = [&] { passed = true; };
  LRESULT r = Dispatch(state_, OCM_BASE + message, wParam, lParam, &pass);
  if (passed) return FALSE;
  if (result) *result = r;
  return TRUE;
}

// Each virtual handler's default is the default processing of the message being handled.
void CWnd::OnPaint() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnMoving(UINT, RECT*) { Default(); }

DWORD CWnd::GetStyle() const {
  if (!state_) return 0;
  // The visible and disabled bits come from the frame widget, not from the stored style.
  DWORD st = state_->style & ~(WS_VISIBLE | WS_DISABLED);
  if (!state_->frame->isHidden()) st |= WS_VISIBLE;
  if (!state_->frame->isEnabled()) st |= WS_DISABLED;
  return st;
}

DWORD CWnd::GetExStyle() const { return state_ ? state_->exStyle : 0; }

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  if (!state_) return FALSE;
  state_->style = (state_->style & ~remove) | add;
  // WS_VISIBLE in either mask hides or shows the frame at once.
  if (remove & WS_VISIBLE) state_->frame->hide();
  if (add & WS_VISIBLE) state_->frame->show();
  state_->client->update();
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  if (!state_) return FALSE;
  DWORD before = state_->exStyle;
  state_->exStyle = (state_->exStyle & ~remove) | add;
  // Only a change of WS_EX_TOPMOST on a top-level window touches Qt. Changing a window flag hides
  // a visible widget, so a visible window is shown again.
  if (state_->topLevel && ((before ^ state_->exStyle) & WS_EX_TOPMOST)) {
    bool top = state_->exStyle & WS_EX_TOPMOST;
    bool visible = state_->frame->isVisible();
    state_->frame->setWindowFlag(Qt::WindowStaysOnTopHint, top);
    if (visible) state_->frame->show();
  }
  return TRUE;
}

int CWnd::GetDlgCtrlID() const { return state_ ? static_cast<int>(state_->id) : 0; }
int CWnd::SetDlgCtrlID(int id) {
  if (!state_) return 0;
  int old = static_cast<int>(state_->id);
  state_->id = static_cast<UINT>(id);
  return old;
}

CWnd* CWnd::GetParent() const {
  if (!state_ || !state_->parent) return nullptr;
  return FromHandle(state_->parent);
}

// Owner and parent share one field here.
CWnd* CWnd::GetOwner() const { return GetParent(); }

CWnd* CWnd::GetTopLevelParent() const {
  if (!state_) return nullptr;
  WindowState* cur = state_;
  while (cur && !cur->topLevel) cur = ParentState(cur);
  return cur ? cur->object : nullptr;
}

CWnd* CWnd::GetDlgItem(int id) const {
  if (!state_) return nullptr;
  for (HWND h : ChildrenOf(m_hWnd, false)) {
    WindowState* c = LookupOnUi(h);
    if (c && static_cast<int>(c->id) == id) return c->object;
  }
  return nullptr;
}

// Goes through WM_SETTEXT, so a class procedure or handler sees every change; null becomes an
// empty text.
void CWnd::SetWindowText(LPCWSTR text) { SendMessageW(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")); }

std::wstring CWnd::GetWindowText() const { return state_ ? state_->text : std::wstring(); }

int CWnd::GetWindowText(LPWSTR buffer, int maxCount) const {
  if (!buffer || maxCount <= 0) return 0;
  std::wstring t = GetWindowText();
  // Truncates to maxCount - 1 characters plus the terminator. Example: "Cancel" with maxCount 4
  // gives "Can" and 3.
  int n = std::min<int>(static_cast<int>(t.size()), maxCount - 1);
  std::copy_n(t.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

void CWnd::SetDlgItemText(int id, LPCWSTR text) {
  if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  SendMessageW(m_hWnd, WM_SETFONT, font ? reinterpret_cast<WPARAM>(static_cast<HFONT>(*font)) : 0, redraw);
}

CFont* CWnd::GetFont() const { return state_ ? state_->font : nullptr; }

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(
      SendMessageW(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

BOOL CWnd::EnableWindow(BOOL enable) {
  if (!state_) return FALSE;
  BOOL wasDisabled = !state_->frame->isEnabled();
  // Returns the previous disabled state. No change means no WM_ENABLE is sent.
  if (wasDisabled == !enable) return wasDisabled;
  state_->frame->setEnabled(enable != FALSE);
  if (enable) state_->style &= ~WS_DISABLED; else state_->style |= WS_DISABLED;
  Dispatch(state_, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return state_ && state_->frame->isEnabled(); }

BOOL CWnd::IsWindowVisible() const { return state_ && state_->frame->isVisible(); }

BOOL CWnd::ShowWindow(int cmd) {
  if (!state_) return FALSE;
  // The result is whether the frame was shown before the call.
  BOOL was = !state_->frame->isHidden();
  QWidget* f = state_->frame;
  switch (cmd) {
    case SW_HIDE: f->hide(); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: f->showMinimized(); break;
    case SW_MAXIMIZE: f->showMaximized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: if (state_->topLevel) f->showNormal(); else f->show(); break;
    default: f->show(); break;
  }
  // Showing a top-level window raises and activates it, except for the no-activate commands.
  if (state_->topLevel && cmd != SW_HIDE && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE) {
    f->raise();
    f->activateWindow();
  }
  return was;
}

BOOL CWnd::IsIconic() const { return state_ && state_->frame->isMinimized(); }

CWnd* CWnd::SetFocus() {
  CWnd* old = GetFocus();
  // Focus goes to the client widget; the previous focus window is returned.
  if (state_) state_->client->setFocus(Qt::OtherFocusReason);
  return old;
}

CWnd* CWnd::GetFocus() {
  // Climbs from Qt's focus widget to the nearest widget the layer made, so a Qt widget inside a
  // control counts as that control.
  QWidget* w = QApplication::focusWidget();
  while (w) {
    if (WindowState* s = StateOfWidget(w)) return s->object;
    w = w->parentWidget();
  }
  return nullptr;
}

BOOL CWnd::SetForegroundWindow() {
  if (!state_) return FALSE;
  state_->frame->window()->raise();
  state_->frame->window()->activateWindow();
  return TRUE;
}

CWnd* CWnd::GetForegroundWindow() {
  QWidget* w = QApplication::activeWindow();
  if (!w) return nullptr;
  WindowState* s = StateOfWidget(w);
  return s ? s->object : nullptr;
}

CWnd* CWnd::GetDesktopWindow() {
  // One static object for the whole program; its handle is set on every call.
  static CWnd desktop;
  desktop.m_hWnd = DesktopHandle();
  return &desktop;
}

void CWnd::BringWindowToTop() {
  if (!state_) return;
  state_->frame->raise();
  if (state_->topLevel) state_->frame->activateWindow();
}

CWnd* CWnd::SetCapture() {
  CWnd* old = GetCapture();
  // The client widget grabs the mouse. The returned window is the one that had capture before.
  if (state_) state_->client->grabMouse();
  return old;
}

CWnd* CWnd::GetCapture() {
  QWidget* w = QWidget::mouseGrabber();
  WindowState* s = w ? StateOfWidget(w) : nullptr;
  return s ? s->object : nullptr;
}

void CWnd::CheckDlgButton(int id, UINT check) {
  if (CWnd* b = GetDlgItem(id)) b->SendMessage(BM_SETCHECK, check, 0);
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  CWnd* b = GetDlgItem(id);
  return b ? static_cast<UINT>(b->SendMessage(BM_GETCHECK, 0, 0)) : 0;
}

void CWnd::CheckRadioButton(int first, int last, int check) {
  // Every id in the range is set, with only check checked; ids without a control are skipped.
  // Example: 10 to 12 with check 11 unchecks 10 and 12.
  for (int id = first; id <= last; ++id) CheckDlgButton(id, id == check ? BST_CHECKED : BST_UNCHECKED);
}

// ---- Geometry -------------------------------------------------------------------

void CWnd::GetWindowRect(LPRECT rect) const {
  if (!rect) return;
  *rect = RECT{};
  if (m_hWnd == DesktopHandle()) {
    // The desktop covers all screens; Qt's inclusive right and bottom become exclusive.
    if (QScreen* sc = QGuiApplication::primaryScreen()) {
      QRect g = sc->virtualGeometry();
      *rect = RECT{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
    }
    return;
  }
  if (!state_) return;
  QWidget* f = state_->frame;
  QRect g;
  if (state_->topLevel) {
    // frameGeometry includes what the window manager adds. A child's rectangle is its widget
    // mapped to the screen.
    g = f->frameGeometry();
  } else {
    g = QRect(f->mapToGlobal(QPoint(0, 0)), f->size());
  }
  *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void CWnd::GetClientRect(LPRECT rect) const {
  if (!rect) return;
  *rect = RECT{};
  if (m_hWnd == DesktopHandle()) {
    // The desktop's client area is its whole rectangle, in screen coordinates.
    GetWindowRect(rect);
    return;
  }
  if (!state_) return;
  *rect = RECT{0, 0, state_->client->width(), state_->client->height()};
}

void CWnd::ClientToScreen(LPPOINT p) const {
  if (!p || !state_) return;
  QPoint g = state_->client->mapToGlobal(QPoint(p->x, p->y));
  *p = POINT{g.x(), g.y()};
}

void CWnd::ClientToScreen(LPRECT r) const {
  if (!r || !state_) return;
  // Rectangles are offset by the client origin, so their size is kept.
  QPoint g = state_->client->mapToGlobal(QPoint(0, 0));
  OffsetRect(r, g.x(), g.y());
}

void CWnd::ScreenToClient(LPPOINT p) const {
  if (!p || !state_) return;
  QPoint c = state_->client->mapFromGlobal(QPoint(p->x, p->y));
  *p = POINT{c.x(), c.y()};
}

void CWnd::ScreenToClient(LPRECT r) const {
  if (!r || !state_) return;
  QPoint g = state_->client->mapToGlobal(QPoint(0, 0));
  OffsetRect(r, -g.x(), -g.y());
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  if (!state_) return;
  RECT area{};
  CWnd* owner = alternateOwner ? alternateOwner : GetParent();
  // Centres over the owner only for a top-level window with a real owner; otherwise over the
  // primary screen's available area. Example: area 0 to 1920 and width 400 gives x = 760.
  if (owner && owner->m_hWnd != DesktopHandle() && state_->topLevel) {
    owner->GetWindowRect(&area);
  } else if (QScreen* sc = QGuiApplication::primaryScreen()) {
    QRect g = sc->availableGeometry();
    area = RECT{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
  }
  RECT me;
  GetWindowRect(&me);
  int w = me.right - me.left, h = me.bottom - me.top;
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - h) / 2;
  SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CWnd::SetTitleStripHeight(int height) {
  // Negative heights become 0, which turns the title strip off.
  if (state_) state_->titleStrip = std::max(0, height);
}

// ---- Painting and timers --------------------------------------------------------

void CWnd::Invalidate(BOOL) {
  // The erase flag has no effect; an update always repaints the background through auto-fill.
  if (state_) state_->client->update();
}

void CWnd::InvalidateRect(LPCRECT rect, BOOL) {
  if (!state_) return;
  if (rect) state_->client->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
  else state_->client->update();
}

void CWnd::UpdateWindow() {
  // Paints at once, but only a visible client; otherwise nothing happens.
  if (state_ && state_->client->isVisible()) state_->client->repaint();
}

BOOL CWnd::RedrawWindow(LPCRECT rect, void*, UINT flags) {
  if (!state_) return FALSE;
  if (flags & RDW_INVALIDATE) InvalidateRect(rect, FALSE);
  if (flags & RDW_UPDATENOW) UpdateWindow();
  return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (!state_ || !IsUiThread()) return 0;
  // A reference into the map, so a new id creates the entry that is filled in just below.
  QTimer*& t = state_->timers[id];
  if (!t) {
    // Parented to the client, so Qt deletes it with the widget.
    t = new QTimer(state_->client);
    t->setTimerType(Qt::PreciseTimer);
  } else {
    t->stop();
    // The previous timeout connection is dropped; otherwise a restarted timer would run both.
    QObject::disconnect(t, nullptr, nullptr, nullptr);
  }
  HWND h = m_hWnd;
  // Captures the handle, not the state, and looks it up on every tick, so a tick after destruction
  // does nothing.
  QObject::connect(t, &QTimer::timeout, [h, id, proc] {
    WindowState* s = LookupOnUi(h);
    if (!s || s->destroyed) return;
    if (proc) {
      // A timer procedure is called directly and bypasses PreTranslateMessage and WindowProc; the
      // time is in milliseconds, cut to 32 bits.
      proc(h, WM_TIMER, id, static_cast<DWORD>(QDateTime::currentMSecsSinceEpoch()));
      return;
    }
    if (!PreTranslate(s, WM_TIMER, id, 0)) Dispatch(s, WM_TIMER, id, 0);
  });
  // An elapse of 0 runs every millisecond.
  t->start(static_cast<int>(std::max<UINT>(elapse, 1)));
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  if (!state_) return FALSE;
  auto it = state_->timers.find(id);
  if (it == state_->timers.end()) return FALSE;
  it->second->stop();
  // deleteLater because KillTimer may be called from this timer's own timeout.
  it->second->deleteLater();
  state_->timers.erase(it);
  return TRUE;
}

CMenu* CWnd::GetSystemMenu(BOOL revert) {
  if (!state_) return nullptr;
  if (revert) {
    // Reverting discards the menu; the next call builds the default one again.
    state_->systemMenu.reset();
    return nullptr;
  }
  if (!state_->systemMenu) {
    auto m = std::make_unique<CMenu>();
    m->CreatePopupMenu();
    m->MarkSystemMenu();
    m->AppendMenu(MF_STRING, SC_MOVE, L"Move");
    m->AppendMenu(MF_SEPARATOR);
    m->AppendMenu(MF_STRING, SC_CLOSE, L"Close\tAlt+F4");
    state_->systemMenu = std::move(m);
  }
  return state_->systemMenu.get();
}

// ---- Free functions ---------------------------------------------------------------

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The table lock is held while posting, so the widget cannot be deleted
  // meanwhile; Qt drops events of a widget that is deleted later.
  std::lock_guard lock(g_tableMutex);
  // Destroyed windows refuse posts, even though their entry may still be in the table during
  // WM_NCDESTROY.
  auto it = g_table.find(hwnd);
  if (it == g_table.end() || it->second->destroyed) return FALSE;
  auto* ev = new PostedEvent(message, wParam, lParam);
  Published();
  // Posted to the frame, whose HandleEvent dispatches it to the window's state.
  QCoreApplication::postEvent(it->second->frame, ev);
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // On the UI thread a send runs at once, without PreTranslateMessage; an invalid handle answers
  // 0.
  if (IsUiThread()) {
    WindowState* s = LookupOnUi(hwnd);
    return s ? Dispatch(s, message, wParam, lParam) : 0;
  }
  std::future<LRESULT> answer;
  {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(hwnd);
    if (it == g_table.end() || it->second->destroyed) return 0;
    auto* ev = new SentEvent(message, wParam, lParam);
    answer = ev->result.get_future();
    Published();
    // High priority puts the sent message ahead of normal-priority events already queued.
    QCoreApplication::postEvent(it->second->frame, ev, Qt::HighEventPriority);
  }
  // Waits outside the lock; holding it would block the UI thread's table lookups while it runs the
  // message.
  return answer.get();
}

// Any thread. Sets the client's opaque painting to match whether the picture covers it, then
// schedules a repaint on the widget's thread.
bool ui::detail::PostPictureRepaint(HWND hwnd, const QRect& cover) {
  std::lock_guard lock(g_tableMutex);
  auto it = g_table.find(hwnd);
  if (it == g_table.end() || it->second->destroyed) return false;
  // Queued to the widget's thread; dropped by Qt if the widget goes first.
  QWidget* client = it->second->client;
  return QMetaObject::invokeMethod(
      client,
      [client, cover] {
        WindowState* s = StateOfWidget(client);
        if (s != nullptr && !s->destroyed) {
          // Opaque painting skips the background fill and the parent's
          // painting beneath: right only while the picture covers it all.
          const bool covered = cover.contains(client->rect());
          if (covered && !s->pictureOpaque && !client->testAttribute(Qt::WA_OpaquePaintEvent)) {
            client->setAttribute(Qt::WA_OpaquePaintEvent, true);
            s->pictureOpaque = true;
          } else if (!covered && s->pictureOpaque) {
            client->setAttribute(Qt::WA_OpaquePaintEvent, false);
            s->pictureOpaque = false;
          }
        }
        client->update();
      },
      Qt::QueuedConnection);
}

// Any thread: valid means registered and not yet destroyed.
BOOL IsWindow(HWND hwnd) {
  std::lock_guard lock(g_tableMutex);
  auto it = g_table.find(hwnd);
  return it != g_table.end() && !it->second->destroyed;
}

namespace {
// Resolves through FromHandle, so the free functions below work on the UI thread and fail on
// handles without an object.
CWnd* Obj(HWND h) { return CWnd::FromHandle(h); }
}  // namespace

BOOL IsWindowEnabled(HWND hwnd) { CWnd* w = Obj(hwnd); return w && w->IsWindowEnabled(); }
BOOL EnableWindow(HWND hwnd, BOOL enable) { CWnd* w = Obj(hwnd); return w ? w->EnableWindow(enable) : FALSE; }
BOOL IsWindowVisible(HWND hwnd) { CWnd* w = Obj(hwnd); return w && w->IsWindowVisible(); }
BOOL ShowWindow(HWND hwnd, int cmd) { CWnd* w = Obj(hwnd); return w ? w->ShowWindow(cmd) : FALSE; }
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  CWnd* w = Obj(hwnd);
  if (!w || !rect) return FALSE;
  w->GetWindowRect(rect);
  return TRUE;
}
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  CWnd* w = Obj(hwnd);
  if (!w || !rect) return FALSE;
  w->GetClientRect(rect);
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WindowState* s = LookupOnUi(hwnd);
  if (!s || s->destroyed) return FALSE;
  QWidget* f = s->frame;
  if (!(flags & SWP_NOZORDER) && s->topLevel) {
    // Topmost and not-topmost change the extended style before the window is raised.
    if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
      bool top = insertAfter == HWND_TOPMOST;
      if (top != static_cast<bool>(s->exStyle & WS_EX_TOPMOST))
        s->object->ModifyStyleEx(top ? 0 : WS_EX_TOPMOST, top ? WS_EX_TOPMOST : 0);
    }
    if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) f->raise();
    if (insertAfter == HWND_BOTTOM) f->lower();
  }
  if (!(flags & SWP_NOMOVE)) {
    // For a top-level window this positions the frame including decorations, matching the window
    // rectangle.
    f->move(x, y);  // for a top-level window: the frame's top-left corner
  }
  if (!(flags & SWP_NOSIZE)) {
    // A fixed-height class keeps its height whatever is asked.
    if (s->fixedHeight > 0) cy = s->fixedHeight;
    if (s->topLevel && s->client == s->frame) {
      // cx, cy are the window rectangle: without what the window manager adds.
      QRect fg = f->frameGeometry();
      // The request is the whole window rectangle, so decorations are removed. Example: frame
      // 410x130 around a 400x100 widget turns a 410x130 request into 400x100.
      cx -= fg.width() - f->width();
      cy -= fg.height() - f->height();
    }
    f->resize(std::max(0, cx), std::max(0, cy));
    if (s->client != s->frame) {
      int b = s->border;
      // The client is inset by the border on each side, as in CreateEx.
      s->client->setGeometry(b, b, std::max(0, cx - 2 * b), std::max(0, cy - 2 * b));
    }
  }
  if (flags & SWP_SHOWWINDOW) f->show();
  if (flags & SWP_HIDEWINDOW) f->hide();
  // Repaints the client unless SWP_NOREDRAW.
  if (!(flags & SWP_NOREDRAW)) s->client->update();
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // Never changes the Z order; repaint FALSE becomes SWP_NOREDRAW.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL RedrawWindow(HWND hwnd, LPCRECT rect, void* region, UINT flags) {
  CWnd* w = Obj(hwnd);
  return w ? w->RedrawWindow(rect, region, flags) : FALSE;
}

BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase) {
  CWnd* w = Obj(hwnd);
  if (!w) return FALSE;
  w->InvalidateRect(rect, erase);
  return TRUE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  CWnd* w = Obj(hwnd);
  return w ? w->SetTimer(id, elapse, proc) : 0;
}
BOOL KillTimer(HWND hwnd, UINT_PTR id) { CWnd* w = Obj(hwnd); return w ? w->KillTimer(id) : FALSE; }
HWND GetDlgItem(HWND dialog, int id) {
  CWnd* w = Obj(dialog);
  CWnd* item = w ? w->GetDlgItem(id) : nullptr;
  return item ? item->m_hWnd : nullptr;
}
int GetDlgCtrlID(HWND hwnd) { CWnd* w = Obj(hwnd); return w ? w->GetDlgCtrlID() : 0; }
HWND GetParent(HWND hwnd) {
  CWnd* w = Obj(hwnd);
  CWnd* p = w ? w->GetParent() : nullptr;
  return p ? p->m_hWnd : nullptr;
}
HWND GetFocus() { CWnd* w = CWnd::GetFocus(); return w ? w->m_hWnd : nullptr; }
HWND SetFocus(HWND hwnd) {
  CWnd* w = Obj(hwnd);
  CWnd* old = w ? w->SetFocus() : nullptr;
  return old ? old->m_hWnd : nullptr;
}
HWND GetForegroundWindow() { CWnd* w = CWnd::GetForegroundWindow(); return w ? w->m_hWnd : nullptr; }
BOOL SetForegroundWindow(HWND hwnd) { CWnd* w = Obj(hwnd); return w ? w->SetForegroundWindow() : FALSE; }
HWND GetDesktopWindow() { return DesktopHandle(); }
HWND GetCapture() { CWnd* w = CWnd::GetCapture(); return w ? w->m_hWnd : nullptr; }
HWND SetCapture(HWND hwnd) {
  CWnd* w = Obj(hwnd);
  CWnd* old = w ? w->SetCapture() : nullptr;
  return old ? old->m_hWnd : nullptr;
}
BOOL ReleaseCapture() {
  // Releases whichever widget holds the mouse, even one the layer did not make, and always answers
  // TRUE.
  if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
  return TRUE;
}
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
  CWnd* w = Obj(hwnd);
  return w ? w->GetWindowText(buffer, maxCount) : 0;
}
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  CWnd* w = Obj(hwnd);
  if (!w) return FALSE;
  w->SetWindowText(text);
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC fn, LPARAM param) {
  if (!fn) return FALSE;
  // A copy, since the callback may create or destroy windows.
  std::vector<HWND> tops = TopLevels();
  for (HWND h : tops)
    if (IsWindow(h) && !fn(h, param)) return FALSE;
  return TRUE;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT tme) {
  if (!tme) return FALSE;
  WindowState* s = LookupOnUi(tme->hwndTrack);
  if (!s || s->destroyed) return FALSE;
  if (tme->dwFlags & TME_CANCEL) {
    // Cancelling clears any leave request; the non-client choice is left as it was.
    if (tme->dwFlags & TME_LEAVE) s->trackLeave = false;
    return TRUE;
  }
  if (tme->dwFlags & TME_LEAVE) {
    // A non-client request watches the frame, otherwise only the client.
    s->trackLeaveNonClient = (tme->dwFlags & TME_NONCLIENT) != 0;
    QWidget* area = s->trackLeaveNonClient ? s->frame : s->client;
    QPoint p = area->mapFromGlobal(QCursor::pos());
    // A pointer outside the area, or an area that is hidden, gets its WM_MOUSELEAVE posted at
    // once.
    if (!area->rect().contains(p) || !area->isVisible()) {
      // The pointer is not over the window: the leave comes at once.
      s->trackLeave = false;
      PostMessageW(s->handle, WM_MOUSELEAVE, 0, 0);
    } else {
      s->trackLeave = true;
    }
  }
  return TRUE;
}
