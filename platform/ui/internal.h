// Private parts of the user-interface layer: the state behind a handle, the
// Qt widget that carries a window, and the window-class procedures.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/menu.h"
#include "ui/window.h"

class QTimer;
class QPainter;

namespace ui::detail {

struct WindowState;
// The behaviour of a window class: answers the class's messages and gives
// the default processing of every other message (falls back to
// GenericDefProc).
using ClassProc = LRESULT (*)(WindowState* s, UINT msg, WPARAM w, LPARAM l);

// Extra data of a control class, owned by the window.
struct ControlData {
  virtual ~ControlData() = default;
};

struct WindowState : std::enable_shared_from_this<WindowState> {
  HWND handle = nullptr;
  CWnd* object = nullptr;             // the object messages go to
  std::unique_ptr<CWnd> standIn;      // the object made with a template control
  std::wstring className;
  std::wstring text;  // window text (caption)
  ClassProc proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  UINT id = 0;
  HWND parent = nullptr;  // child windows: the parent; top-level: the owner
  bool topLevel = false;
  int border = 0;         // non-client border of a frameless top-level window
  int titleStrip = 0;     // frameless top-level: height of the title strip
  int createdHeight = 0;  // the height asked for at creation
  int fixedHeight = 0;    // >0: the window's height whatever is asked (a combo box's selection field)
  QWidget* frame = nullptr;   // the whole window (top-level widget for top-level windows)
  QWidget* client = nullptr;  // the client area (== frame unless there is a border)
  std::map<UINT_PTR, QTimer*> timers;
  std::unique_ptr<CMenu> systemMenu;
  CFont* font = nullptr;
  std::unique_ptr<CFont> ownFont;  // the template's font of a dialog
  HICON icons[2] = {nullptr, nullptr};
  std::atomic<bool> destroyed{false};  // read by posting threads under the table lock
  // Mouse tracking (TrackMouseEvent).
  bool trackLeave = false;
  bool trackLeaveNonClient = false;
  bool pointerInClient = false;
  // Program-driven move (title strip drag, SC_MOVE).
  bool moving = false;
  bool keyboardMove = false;
  QPoint moveStartCursor;
  RECT moveStartRect{};
  // Painting: the painter of the paint event being handled, and its DC.
  QPainter* painter = nullptr;
  RECT paintRect{};
  // The layer made the client widget paint opaquely for a window picture
  // that covers it (and undoes that when the picture no longer does).
  bool pictureOpaque = false;
  std::unique_ptr<ControlData> data;
};

// Handle table (any thread).
std::shared_ptr<WindowState> Lookup(HWND hwnd);
WindowState* LookupOnUi(HWND hwnd);

// Sends a message to the window's object on this (the UI) thread, with
// `native` as the default processing of a message that came from Qt.
LRESULT Dispatch(WindowState* s, UINT msg, WPARAM w, LPARAM l,
                 const std::function<void()>* native = nullptr);
// Input and posted messages: PreTranslateMessage of the window and its
// ancestors first; true when one of them swallowed it.
bool PreTranslate(WindowState* s, UINT msg, WPARAM w, LPARAM l);
// Default processing shared by all window classes.
LRESULT GenericDefProc(WindowState* s, UINT msg, WPARAM w, LPARAM l);
// Calls the Qt default of the message being dispatched, if it came from Qt.
bool RunNativeDefault();

// Window classes.
ClassProc FindClassProc(const std::wstring& className);
// Makes the Qt widget of a control class (parent is the parent's client).
QWidget* MakeControlWidget(WindowState* s, QWidget* parent);

// Sends a notification to the parent, reflecting it to the child first.
LRESULT NotifyParent(WindowState* s, UINT code, NMHDR* hdr);
void CommandParent(WindowState* s, WORD code);

// Translates Qt events of a window's widget into messages. `base` runs the
// widget's own handling of the event. Returns the value for event().
bool HandleEvent(WindowState* s, QWidget* widget, QEvent* e, const std::function<bool()>& base);

// Paint helpers for control classes.
QPainter* ActivePainter(WindowState* s);
QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);
QFont DialogFont(WindowState* s);
// The window of an owner-draw/custom-draw target as a DC over the painter.
void WithDC(WindowState* s, const std::function<void(CDC&)>& fn);
WindowState* ParentState(WindowState* s);

// What every window widget knows of its window.
class StateHolder {
 public:
  virtual ~StateHolder() = default;
  virtual void Detach() = 0;
  virtual WindowState* state() const = 0;
};
WindowState* StateOfWidget(QWidget* w);  // null for widgets of no window
void DetachWidget(QWidget* w);
void SetObjectState(CWnd* obj, WindowState* s);
LRESULT DefaultOfCurrent(CWnd* obj);
HWND DesktopHandle();
std::vector<HWND> ChildrenOf(HWND parent, bool topLevels);
void DestroyState(const std::shared_ptr<WindowState>& s);
std::vector<HWND> TopLevelsCopy();
// Any thread: the window's picture changed; `cover` is the client area an
// opaque picture covers now (empty: none). Sets the client widget's opaque
// painting while the cover holds all of it, then asks for a repaint.
bool PostPictureRepaint(HWND window, const QRect& cover);
// The picture of window_picture.h, drawn after WM_PAINT; forgotten with the window.
void PaintWindowPicture(WindowState* s, QWidget* widget);
// The client area an opaque picture of `window` covers; false without one.
bool WindowPictureCover(HWND window, QRect* cover);
void ForgetWindowPicture(HWND window);
// A modal loop for `window` until `ended` is set; the test seam answers from
// inside it with `request`; `end` ends the window with a result.
ui::ModalAnswer CurrentModalAnswer();
void RunModalLoop(CWnd* window, ui::ModalRequest request, bool& ended, void*& loopSlot,
                  const std::function<void(INT_PTR)>& end);

// Every window widget derives from this mixin over its Qt base class.
template <class Base>
class MsgWidget : public Base, public StateHolder {
 public:
  template <class... Args>
  explicit MsgWidget(WindowState* s, Args&&... args) : Base(std::forward<Args>(args)...), state_(s) {
    // Windows get every pointer move, pressed buttons or not.
    this->setMouseTracking(true);
  }
  void Detach() override { state_ = nullptr; }
  WindowState* state() const override { return state_; }
  bool BaseEvent(QEvent* e) { return Base::event(e); }

 protected:
  bool event(QEvent* e) override {
    if (!state_) return Base::event(e);
    return HandleEvent(state_, this, e, [this, e] { return Base::event(e); });
  }

 private:
  WindowState* state_;
};

// Colours shared by the control classes.
inline constexpr COLORREF kFaceColour = 0x00F0F0F0;   // dialog background
inline constexpr COLORREF kFrameColour = 0x003A3A3A;  // frameless window border

}  // namespace ui::detail
