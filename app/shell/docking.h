// Edge docking and auto-hide of the tool bar window.
//
// The tool bar snaps to the top, left or right edge of the primary screen
// when it is dragged there. With auto-hide on, a docked tool bar slides out
// of sight (a strip of HiddenStripSize pixels stays on screen) once the
// pointer has left it, and slides back when the pointer touches the strip.
// "Hidden" is not a stored state: a window is hidden when it lies partly
// outside the screen.
//
// ToolBarDocking holds the dock edge, the screen size and the two system-menu
// flags, and works on the tool bar's window; the tool bar's handlers forward
// to it. User-interface thread only.
#pragma once

#include "shell/toolbar_layout.h"  // kToolBarWidth
#include "ui/window.h"

namespace shell {

// Pixels of a hidden tool bar that stay on screen.
inline constexpr int kStripWithComposition = 2;
inline constexpr int kStripWithoutComposition = 5;
// The polling timer: has the pointer left the tool bar?
inline constexpr UINT_PTR kPointerPollTimer = 275;
inline constexpr UINT kPointerPollMs = 500;
// Above this pointer y a drag keeps the tool bar docked to the top.
inline constexpr int kTopDockPointerLimit = 26;
// System menu commands of the two toggles.
inline constexpr UINT kCmdAutoHide = 32777;
inline constexpr UINT kCmdAutoStart = 32778;
// The show request of a second start.
inline constexpr UINT kMsgShowToolBar = WM_USER + 3;

// The process-wide strip size (5 until DetermineHiddenStripSize ran).
int HiddenStripSize();
// Asks DwmIsCompositionEnabled once: 2 with composition on, otherwise 5;
// stores and returns it. The tool bar calls it at the start of OnInitDialog.
int DetermineHiddenStripSize();
// Sets the process-wide value directly (tests).
void SetHiddenStripSize(int pixels);

enum DockEdge : int { kDockNone = 0, kDockTop = 1, kDockLeft = 2, kDockRight = 3 };

class ToolBarDocking {
 public:
  // `window` is the tool bar (not owned); it may get its window later.
  explicit ToolBarDocking(CWnd* window = nullptr);
  void SetWindow(CWnd* window) { m_pWnd = window; }

  // OnInitDialog step 9: the screen size from GetSystemMetrics, the two flags
  // from the settings (AutoHide, AutoRun), and the check marks of the system
  // menu items 32777/32778 (the tool bar inserts the items first).
  void LoadState();

  // OnInitDialog step 13, after ShowWindow(SW_SHOWNORMAL): dock detection
  // (moving the window onto its edge when needed) and timer 275 started.
  void OnInitShown();
  // Dock detection alone (no timer).
  void DetectDockEdge();

  // SlideToolBar: hide (true) or show (false) a docked tool bar; with
  // restartTimer and showing, timer 275 is started again. Nothing when
  // auto-hide is off, when not docked, or when the target is not on the
  // primary monitor.
  void Slide(bool hide, bool restartTimer);

  // WM_TIMER: returns true when `id` is timer 275 (and handles it).
  bool OnTimer(UINT_PTR id);
  void OnTimer275();
  // WM_NCMOUSEMOVE: call first, then the default handling.
  void OnNcMouseMove();
  // WM_MOVING: call after the default handling; adjusts *rect in place.
  void OnMoving(RECT* rect);
  // WM_DISPLAYCHANGE: pass the message's lParam (or the width and height).
  void OnDisplayChange(LPARAM lParam);
  void OnDisplayChange(int width, int height);
  // WM_SYSCOMMAND: returns true when the command was consumed (32777,
  // 32778). For SC_MOVE it prepares the move and returns false: the tool
  // bar then passes SC_MOVE on to the default handling.
  bool OnSysCommand(UINT id);
  // SC_MOVE preparation: pull the window 1 pixel inside the primary screen
  // and clear the dock edge.
  void OnSysMove();
  // System commands 32777 and 32778: toggle, check mark, store, save the
  // tool bar group. Auto-start also writes (on) or removes (off) the user's
  // log-on entry for the running program (autostart_entry.h).
  void ToggleAutoHide();
  void ToggleAutoStart();
  // WM_USER+3 (second start): show and slide out, timer 275 left alone.
  void ShowFromSecondStart();

  int DockEdge() const { return m_nDockEdge; }
  void SetDockEdge(int edge) { m_nDockEdge = edge; }
  int ScreenWidth() const { return m_nScreenWidth; }
  int ScreenHeight() const { return m_nScreenHeight; }
  void SetScreenSize(int width, int height) {
    m_nScreenWidth = width;
    m_nScreenHeight = height;
  }
  bool AutoHide() const { return m_nAutoHide != 0; }
  bool AutoStart() const { return m_nAutoStart != 0; }
  void SetAutoHide(bool on) { m_nAutoHide = on ? 1 : 0; }
  void SetAutoStart(bool on) { m_nAutoStart = on ? 1 : 0; }

 private:
  void CheckMenuItem(UINT id, bool checked);
  void ReadScreenSize();

  CWnd* m_pWnd = nullptr;
  int m_nScreenWidth = 0;
  int m_nScreenHeight = 0;
  int m_nDockEdge = kDockNone;
  int m_nAutoHide = 0;
  int m_nAutoStart = 0;
};

}  // namespace shell
