/*
 * Keeps the tool bar docked to the top, left or right edge of the primary screen. With auto-hide
 * on, it slides the bar away until only a strip of HiddenStripSize pixels shows. OnMoving snaps a
 * dragged window to an edge and records m_nDockEdge, which DetectDockEdge and OnDisplayChange
 * rebuild from the window's place. The pointer-poll timer checks whether the pointer has left the
 * window and then hides it through Slide; OnNcMouseMove brings a hidden window back. The
 * system-menu commands toggle auto-hide and auto-start, save the tool bar settings group, and
 * write or remove the log-on entry.
 */
#include "shell/docking.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/settings.h"
#include "shell/autostart_entry.h"
#include "win32/debug.h"
#include "win32/text.h"
#include "ui/geometry.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "win32/time.h"

namespace shell {
namespace {

// The strip width is shared through an atomic. It holds the value without composition until
// DetermineHiddenStripSize runs.
std::atomic<int> g_hiddenStripSize{kStripWithoutComposition};

// Where the window goes when the move must fall back (no monitor data).
constexpr int kFallbackX = 50;
constexpr int kFallbackY = 50;

// The primary monitor's rectangle (the one the window is measured against).
bool PrimaryMonitorRect(CWnd* wnd, RECT* rect) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // MONITOR_DEFAULTTOPRIMARY falls back to the primary monitor when the window lies on none.
  HMONITOR monitor = MonitorFromWindow(wnd->GetSafeHwnd(), MONITOR_DEFAULTTOPRIMARY);
  if (!GetMonitorInfoW(monitor, &info)) return false;
  *rect = info.rcMonitor;
  return true;
}

void MoveTo(CWnd* wnd, int x, int y, UINT extra = 0) {
  // Moves without resizing; `extra` adds flags such as SWP_NOSENDCHANGING.
  wnd->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | extra);
}

}  // namespace

int HiddenStripSize() { return g_hiddenStripSize.load(); }

void SetHiddenStripSize(int pixels) { g_hiddenStripSize.store(pixels); }

int DetermineHiddenStripSize() {
  BOOL composition = FALSE;
  // A failed composition query counts as no composition.
  const int pixels = SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition
                         ? kStripWithComposition
                         : kStripWithoutComposition;
  SetHiddenStripSize(pixels);
  return pixels;
}

ToolBarDocking::ToolBarDocking(CWnd* window) : m_pWnd(window) {}

void ToolBarDocking::ReadScreenSize() {
  m_nScreenWidth = GetSystemMetrics(SM_CXSCREEN);
  m_nScreenHeight = GetSystemMetrics(SM_CYSCREEN);
}

void ToolBarDocking::CheckMenuItem(UINT id, bool checked) {
  if (!m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  if (CMenu* menu = m_pWnd->GetSystemMenu(FALSE)) {
    menu->CheckMenuItem(id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }
}

void ToolBarDocking::LoadState() {
  ReadScreenSize();
  const ToolBarSettings& toolBar = GetAppSettings().ToolBar;
  // Both values are normalised to 0 or 1, so the toggles below can flip them.
  m_nAutoHide = toolBar.AutoHide != 0 ? 1 : 0;
  m_nAutoStart = toolBar.AutoRun != 0 ? 1 : 0;
  CheckMenuItem(kCmdAutoHide, m_nAutoHide != 0);
  CheckMenuItem(kCmdAutoStart, m_nAutoStart != 0);
}

void ToolBarDocking::Slide(bool hide, bool restartTimer) {
  // Does nothing with auto-hide off. It also returns early for a window docked to no edge, through
  // the default case below.
  if (m_nAutoHide == 0 || !m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  ReadScreenSize();
  CRect r;
  m_pWnd->GetWindowRect(&r);
  const int w = r.Width();
  const int h = r.Height();
  const int strip = HiddenStripSize();
  // First a step that puts the window completely off (or on) the screen,
  // then the final place: the move reads as a slide.
  int dx = 0, dy = 0, x = r.left, y = r.top;
  switch (m_nDockEdge) {
    case kDockTop:
      // Example: a 40-pixel-high window at top 0 with a 4-pixel strip. Hiding first moves it up by
      // its bottom, to top -40, then to top 4 - 40 = -36, which leaves 4 pixels on screen.
      dy = hide ? -r.bottom : -r.top;
      y = hide ? strip - h : 0;
      break;
    case kDockLeft:
      dx = hide ? -r.right : -r.left;
      x = hide ? strip - w : 0;
      break;
    case kDockRight:
      // On the right, hiding first puts the left edge at the screen width, fully off screen, then
      // leaves the strip visible. Showing first brings the right edge to the screen's edge, then
      // places the left edge at the screen width minus the window's width.
      dx = hide ? m_nScreenWidth - r.left : m_nScreenWidth - r.right;
      x = hide ? m_nScreenWidth - strip : m_nScreenWidth - w;
      break;
    default:
      return;
  }
  // Multi-monitor set-ups: only the primary screen's edges slide.
  const CRect target(x, y, x + w, y + h);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // The check uses the final place, so a target that lies on a secondary monitor cancels the whole
  // slide.
  if (!GetMonitorInfoW(MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST), &info) ||
      info.dwFlags != MONITORINFOF_PRIMARY) {
    return;
  }
  // The off-screen step is made without sending WM_WINDOWPOSCHANGING to the window.
  MoveTo(m_pWnd, r.left + dx, r.top + dy, SWP_NOSENDCHANGING);
  // Painted at once so the intermediate place is seen during the short pause before the final
  // move.
  m_pWnd->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Sleep(5);
  MoveTo(m_pWnd, x, y);
  // Only a show restarts polling; a hidden window comes back only through OnNcMouseMove.
  if (!hide && restartTimer) m_pWnd->SetTimer(kPointerPollTimer, kPointerPollMs);
}

bool ToolBarDocking::OnTimer(UINT_PTR id) {
  // Other timer ids are left to the caller, hence the false.
  if (id != kPointerPollTimer) return false;
  OnTimer275();
  return true;
}

void ToolBarDocking::OnTimer275() {
  if (!m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  RECT monitor{};
  if (!PrimaryMonitorRect(m_pWnd, &monitor)) return;
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return;
  CRect window;
  m_pWnd->GetWindowRect(&window);
  // The pointer is on the primary screen but outside the window. The timer is killed before
  // hiding, so it does not keep firing while the window is hidden.
  if (PtInRect(&monitor, cursor) && !window.PtInRect(cursor)) {
    m_pWnd->KillTimer(kPointerPollTimer);
    Slide(true, true);
  }
}

void ToolBarDocking::OnNcMouseMove() {
  if (!m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  CRect r;
  m_pWnd->GetWindowRect(&r);
  // A window lying partly past the left, top or right edge counts as hidden and slides back; one
  // fully on screen just restarts polling.
  if (r.left < 0 || r.top < 0 || r.right > m_nScreenWidth) {
    Slide(false, true);
  } else {
    m_pWnd->SetTimer(kPointerPollTimer, kPointerPollMs);
  }
}

void ToolBarDocking::OnMoving(RECT* rect) {
  if (rect == nullptr) return;
  const int sw = m_nScreenWidth;
  auto shift = [rect](int dx, int dy) { OffsetRect(rect, dx, dy); };
  switch (m_nDockEdge) {
    case kDockNone:
      // An undocked rectangle reaching the top edge snaps to top 0 and docks there. The side
      // checks below may then move it and take over the dock edge.
      if (rect->top < 1) {
        shift(0, -rect->top);
        m_nDockEdge = kDockTop;
      }
      // The left edge wins over the top one (a drag into the corner).
      if (rect->left < 1) {
        shift(-rect->left, 0);
        m_nDockEdge = kDockLeft;
      } else if (rect->right >= sw) {
        shift(sw - rect->right, 0);
        m_nDockEdge = kDockRight;
      }
      return;
    case kDockTop: {
      POINT cursor{};
      GetCursorPos(&cursor);
      // Moving the pointer below kTopDockPointerLimit undocks and leaves the window one pixel
      // below the edge. Otherwise the window stays pinned at top 0 and may still snap sideways,
      // while it stays docked at the top.
      if (cursor.y > kTopDockPointerLimit) {
        shift(0, 1 - rect->top);
        m_nDockEdge = kDockNone;
        return;
      }
      shift(0, -rect->top);
      if (rect->left < 1) {
        shift(-rect->left, 0);
      } else if (rect->right >= sw) {
        shift(sw - rect->right, 0);
      }
      return;
    }
    case kDockLeft:
      // A drag more than one pixel away from the left edge undocks and places the window at left
      // 1.
      if (rect->left > 1) {
        shift(1 - rect->left, 0);
        m_nDockEdge = kDockNone;
        return;
      }
      // Still docked: the window is pinned at left 0, and the top is then kept on screen below.
      shift(-rect->left, 0);
      break;
    case kDockRight:
      // Released: the proposed place, one pixel further from the edge.
      if (rect->right < sw - 1) {
        shift(-1, 0);
        m_nDockEdge = kDockNone;
        return;
      }
      shift(sw - rect->right, 0);
      break;
    default:
      return;
  }
  // For side docking, a window dragged above the screen is pushed down to top 0.
  if (rect->top < 1) shift(0, -rect->top);
}

void ToolBarDocking::OnSysMove() {
  if (!m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  CRect r;
  m_pWnd->GetWindowRect(&r);
  RECT monitor{};
  // Without monitor data the window goes to the fallback place.
  int x = kFallbackX, y = kFallbackY;
  if (PrimaryMonitorRect(m_pWnd, &monitor)) {
    x = r.left;
    y = r.top;
    // A system move leaves the window undocked, one pixel inside the left edge and the top, and
    // left of the limit that kToolBarWidth sets on the right.
    if (x <= 0) {
      x = 1;
    } else if (x >= monitor.right - kToolBarWidth) {
      x = monitor.right - kToolBarWidth - 1;
    }
    if (y <= 0) y = 1;
  }
  MoveTo(m_pWnd, x, y);
  m_nDockEdge = kDockNone;
}

void ToolBarDocking::DetectDockEdge() {
  if (!m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  const int sw = m_nScreenWidth;
  const int strip = HiddenStripSize();
  CRect r;
  m_pWnd->GetWindowRect(&r);
  int x = r.left, y = r.top;
  bool move = false;
  m_nDockEdge = kDockNone;
  // A window lying exactly at its hidden place is left there.
  if (r.left > 0 && r.right > sw - 1) {
    // Docked right when the window reaches the last column. It moves flush unless it is already
    // flush or at its hidden place (left at sw - strip).
    m_nDockEdge = kDockRight;
    if (r.right != sw && r.left != sw - strip) {
      x = sw - r.Width();
      move = true;
    }
  }
  // The left check runs after the right one and the top check last, so a later match wins: a
  // window in the top-left corner ends up docked top.
  if (r.left <= 0) {
    m_nDockEdge = kDockLeft;
    // E.g. with strip 4 and width 60, left -10 (right 50) is neither flush nor hidden, so x
    // becomes 0. Left -56 (right 4) is at its hidden place and stays there.
    if (r.left != 0 && r.right != strip) {
      x = 0;
      move = true;
    }
  }
  if (r.top <= 0) {
    m_nDockEdge = kDockTop;
    if (r.top != 0 && r.bottom != strip) {
      y = 0;
      move = true;
    }
  }
  // One move applies both corrections and keeps the size.
  if (move) m_pWnd->MoveWindow(x, y, r.Width(), r.Height());
}

void ToolBarDocking::OnInitShown() {
  // Polling starts even when the window is undocked; Slide then returns early without auto-hide or
  // an edge.
  DetectDockEdge();
  if (m_pWnd && m_pWnd->GetSafeHwnd()) m_pWnd->SetTimer(kPointerPollTimer, kPointerPollMs);
}

void ToolBarDocking::OnDisplayChange(LPARAM lParam) {
  // WM_DISPLAYCHANGE packs the width into lParam's low word and the height into its high word.
  OnDisplayChange(static_cast<int>(LOWORD(lParam)), static_cast<int>(HIWORD(lParam)));
}

void ToolBarDocking::OnDisplayChange(int width, int height) {
  m_nScreenWidth = width;
  m_nScreenHeight = height;
  if (!m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  CRect r;
  m_pWnd->GetWindowRect(&r);
  int x = r.left, y = r.top;
  // A docked window comes fully onto its edge: a hidden one shows again.
  switch (m_nDockEdge) {
    case kDockTop: y = 0; break;
    case kDockLeft: x = 0; break;
    case kDockRight: x = width - kToolBarWidth; break;
    default: break;
  }
  // Whatever edge was recorded, a window that ends up at or past the top, left or right edge is
  // docked there. The right check runs last and wins. E.g. when a 1920-wide screen becomes 1280
  // wide, a window at left 1300 docks right at 1280 - kToolBarWidth.
  if (y <= 0) {
    m_nDockEdge = kDockTop;
    y = 0;
  }
  if (x <= 0) {
    m_nDockEdge = kDockLeft;
    x = 0;
  }
  if (x + r.Width() >= width) {
    m_nDockEdge = kDockRight;
    x = width - kToolBarWidth;
  }
  MoveTo(m_pWnd, x, y);
  // Polling restarts so that an auto-hidden window hides again once the pointer leaves.
  m_pWnd->SetTimer(kPointerPollTimer, kPointerPollMs);
}

bool ToolBarDocking::OnSysCommand(UINT id) {
  if (id == kCmdAutoHide) {
    ToggleAutoHide();
    return true;
  }
  if (id == kCmdAutoStart) {
    ToggleAutoStart();
    return true;
  }
  // The low four bits of a system command are masked off before comparing. The window is first put
  // inside the screen and undocked; returning false lets the default move handling run as well.
  if ((id & 0xFFF0) == SC_MOVE) OnSysMove();
  return false;
}

void ToolBarDocking::ToggleAutoHide() {
  if (m_nAutoHide != 0) {
    m_nAutoHide = 0;
    CheckMenuItem(kCmdAutoHide, false);
    if (m_pWnd && m_pWnd->GetSafeHwnd()) {
      CRect r;
      m_pWnd->GetWindowRect(&r);
      RECT monitor{};
      int x = kFallbackX, y = kFallbackY;
      if (PrimaryMonitorRect(m_pWnd, &monitor)) {
        // Turning auto-hide off brings a hidden window fully on screen. E.g. left -56 becomes 0,
        // and the top is raised to 0 or more.
        x = std::min(std::max(static_cast<int>(r.left), 0), static_cast<int>(monitor.right) - kToolBarWidth);
        y = std::max(static_cast<int>(r.top), 0);
      }
      MoveTo(m_pWnd, x, y);
    }
  } else {
    m_nAutoHide = 1;
    CheckMenuItem(kCmdAutoHide, true);
    // Turning auto-hide on hides the window at once without restarting polling; OnNcMouseMove
    // brings it back.
    Slide(true, false);
  }
  AppSettings& settings = GetAppSettings();
  settings.ToolBar.AutoHide = m_nAutoHide;
  settings.ToolBar.AutoHideChanged = 1;
  settings.SaveToolBarSettings();
}

void ToolBarDocking::ToggleAutoStart() {
  // The stored state is flipped, and CheckMenuItem makes the menu follow it.
  m_nAutoStart = m_nAutoStart != 0 ? 0 : 1;
  CheckMenuItem(kCmdAutoStart, m_nAutoStart != 0);
  AppSettings& settings = GetAppSettings();
  settings.ToolBar.AutoRun = m_nAutoStart;
  settings.ToolBar.AutoRunChanged = 1;
  settings.SaveToolBarSettings();
  // The user's log-on entry starts this program whatever its install prefix
  // (a system-wide entry exists only where the package put one).
  std::string error;
  bool done = false;
  if (m_nAutoStart != 0) {
    std::error_code ec;
    // /proc/self/exe gives the running program's own absolute path for the Exec line.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      error = "the program's own path is unknown: " + ec.message();
    } else {
      done = WriteUserAutoStart(program.string(), &error);
    }
  } else {
    done = RemoveUserAutoStart(&error);
  }
  // A failure goes only to the debug output. The setting is already saved, so the menu and the
  // stored AutoRun still show the new state.
  if (!done) OutputDebugStringW(win32::FromUtf8("[toolbar] log-on entry: " + error).c_str());
}

void ToolBarDocking::ShowFromSecondStart() {
  if (!m_pWnd || !m_pWnd->GetSafeHwnd()) return;
  m_pWnd->ShowWindow(SW_SHOW);
  // Slides the window into view only when auto-hide is on and the window is docked, and does not
  // restart polling.
  Slide(false, false);
}

}  // namespace shell
