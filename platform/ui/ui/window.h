// Windows with handles and numbered messages, on Qt widgets.
//
// Every window is a CWnd object bound to a handle (HWND) and to one Qt widget.
// Handles are numbers that are never reused, so a stale handle is simply
// invalid. Messages reach a window's WindowProc:
//   - SendMessage runs it at once when called on the user-interface thread
//     (the thread of the QApplication); from another thread it queues the call
//     and blocks until the user-interface thread has run it (0 when the window
//     goes away first);
//   - PostMessage is safe from any thread: it queues the message in the Qt
//     event queue; messages posted from one thread arrive in the order posted;
//   - Qt input (mouse, keys, paint, focus, timers) becomes the usual WM_*
//     messages; input messages first go through PreTranslateMessage of the
//     target and its ancestors, as a message loop would do.
// CWnd::WindowProc dispatches: handlers registered with OnMessage (a class's
// "message map", filled in its constructor), then the virtual handlers below,
// then DefWindowProc, the window class's default behaviour.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/geometry.h"
#include "ui/types.h"

class QWidget;
class CWnd;
class CDC;
class CFont;
class CMenu;

namespace ui::detail {
struct WindowState;
void SetObjectState(CWnd* obj, WindowState* s);
}

// Names of the standard window classes (the template's "class" of a control).
inline constexpr const wchar_t* WC_BUTTON = L"Button";
inline constexpr const wchar_t* WC_STATIC = L"Static";
inline constexpr const wchar_t* WC_EDIT = L"Edit";
inline constexpr const wchar_t* WC_COMBOBOX = L"ComboBox";
inline constexpr const wchar_t* WC_LISTVIEW = L"SysListView32";
inline constexpr const wchar_t* WC_TRACKBAR = L"msctls_trackbar32";
inline constexpr const wchar_t* WC_PROGRESS = L"msctls_progress32";
inline constexpr const wchar_t* WC_TABCONTROL = L"SysTabControl32";
// A plain window that paints nothing of its own (dialogs, custom windows).
inline constexpr const wchar_t* WC_WINDOW = L"Window";

// Frameless top-level windows (a popup without WS_CAPTION but with a border
// style) get a non-client border of this many pixels on each side, and the
// top kDefaultTitleStripHeight pixels of their client area act as their title
// strip (drag to move, right click for the system menu).
inline constexpr int kFramelessBorder = 5;
inline constexpr int kDefaultTitleStripHeight = 19;

class CWnd {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  // The object bound to a handle, or null.
  static CWnd* FromHandle(HWND hwnd);
  // The Qt widget of the window (null without a window).
  QWidget* GetWidget() const;

  // ---- Creation and destruction ------------------------------------------
  // className is one of the WC_* names (null: WC_WINDOW). A parent of null
  // or the desktop makes a top-level window. rect is in the parent's client
  // coordinates (screen coordinates for a top-level window), window rectangle.
  virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                        const RECT& rect, CWnd* parent, UINT id);
  BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
              UINT id);
  // Sends WM_DESTROY to the window and its children (children first get
  // theirs after the parent's), unbinds every object and frees the handles.
  virtual BOOL DestroyWindow();
  // Binds this object to an existing window whose own object is a stand-in
  // (a control created from a dialog template): from now on its messages go
  // to this object. The stand-in stays owned by whoever created it.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();
  // Called after the last message (WM_NCDESTROY); the object is unbound.
  virtual void PostNcDestroy() {}

  // ---- Messages ----------------------------------------------------------
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The window class's behaviour (controls implement their messages here).
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default processing of the message being handled now.
  LRESULT Default();
  // TRUE swallows the message (it is neither translated nor dispatched).
  virtual BOOL PreTranslateMessage(MSG* msg);

  using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
  // Registers the handler of one message for this object (replacing an
  // earlier one). Call Default() inside it for the default processing.
  void OnMessage(UINT message, MessageHandler handler);
  // WM_COMMAND from control `id` with notification `code` (BN_CLICKED = 0
  // also matches menu and accelerator commands).
  void OnCommandId(UINT id, WORD code, std::function<void()> handler);
  // WM_NOTIFY from control `id` with `code`; the handler sets *result.
  void OnNotifyCode(UINT id, UINT code, std::function<void(NMHDR*, LRESULT*)> handler);

  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A notification the parent reflects back to this control (OCM_*): TRUE
  // when this control handled it.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void OnPaint();
  virtual void OnTimer(UINT_PTR id);
  virtual void OnDestroy();
  virtual void OnClose();
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  virtual void OnMoving(UINT side, RECT* rect);

  // ---- State -------------------------------------------------------------
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
  int GetDlgCtrlID() const;
  int SetDlgCtrlID(int id);
  CWnd* GetParent() const;
  CWnd* GetOwner() const;
  CWnd* GetTopLevelParent() const;
  CWnd* GetDlgItem(int id) const;
  void SetWindowText(LPCWSTR text);
  std::wstring GetWindowText() const;
  int GetWindowText(LPWSTR buffer, int maxCount) const;
  void SetDlgItemText(int id, LPCWSTR text);
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  HICON SetIcon(HICON icon, BOOL big);
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsWindowVisible() const;
  BOOL ShowWindow(int cmd);
  BOOL IsIconic() const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  BOOL SetForegroundWindow();
  static CWnd* GetForegroundWindow();
  static CWnd* GetDesktopWindow();
  void BringWindowToTop();
  CWnd* SetCapture();
  static CWnd* GetCapture();
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  void CheckRadioButton(int first, int last, int check);

  // ---- Geometry ----------------------------------------------------------
  void GetWindowRect(LPRECT rect) const;  // screen coordinates
  void GetClientRect(LPRECT rect) const;  // (0, 0, width, height) of the client area
  void ClientToScreen(LPPOINT p) const;
  void ClientToScreen(LPRECT r) const;
  void ScreenToClient(LPPOINT p) const;
  void ScreenToClient(LPRECT r) const;
  // x, y, cx, cy are the window rectangle: in screen coordinates for a
  // top-level window, in the parent's client coordinates for a child.
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  void CenterWindow(CWnd* alternateOwner = nullptr);
  // The height of the client strip at the top that acts as a title bar in a
  // frameless top-level window (0 for none).
  void SetTitleStripHeight(int height);

  // ---- Painting and timers -----------------------------------------------
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void UpdateWindow();
  BOOL RedrawWindow(LPCRECT rect = nullptr, void* region = nullptr, UINT flags = RDW_INVALIDATE);
  // Repeats every `elapse` ms as WM_TIMER with wParam = id (a timer with the
  // same id is restarted); returns id, or 0 without a window.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);

  // ---- System menu -------------------------------------------------------
  // The window's own system menu (Move, separator, Close); revert restores it.
  CMenu* GetSystemMenu(BOOL revert);

  // Internal state of the window (null without a window); for the layer only.
  ui::detail::WindowState* State() const { return state_; }

 protected:
  friend void ui::detail::SetObjectState(CWnd* obj, ui::detail::WindowState* s);
  ui::detail::WindowState* state_ = nullptr;

 private:
  struct Handlers;
  std::unique_ptr<Handlers> handlers_;
};

// ---- Free functions over handles (any thread where noted) -------------------

// Any thread. FALSE when the handle is not a live window.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Any thread (see the top of this file). 0 for an invalid handle.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Any thread.
BOOL IsWindow(HWND hwnd);

BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowVisible(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL RedrawWindow(HWND hwnd, LPCRECT rect, void* region, UINT flags);
BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND GetFocus();
HWND SetFocus(HWND hwnd);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetDesktopWindow();
HWND GetCapture();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// Calls fn for every top-level window of this program, in creation order,
// until it returns FALSE.
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
BOOL EnumWindows(WNDENUMPROC fn, LPARAM param);
// Requests WM_MOUSELEAVE for the window when the pointer leaves it (the
// client area, or the non-client border with TME_NONCLIENT); TME_CANCEL
// withdraws the request.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT tme);

// True on the thread that runs the user interface.
bool IsUiThread();
