// Frameless windows: the non-client border, moving driven by the program
// with WM_MOVING, the system menu; screens and the pointer.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "ui/app_windows.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui_test_support.h"

using uitest::RecordingWnd;
using uitest::WaitUntil;

namespace {

// A mouse move delivered to a widget, at a point of that widget.
void MoveOver(QWidget* w, QPoint local) {
  // Sent synchronously with no button held. The global position is derived from the widget so both
  // coordinates agree.
  QMouseEvent e(QEvent::MouseMove, QPointF(local), w->mapToGlobal(QPointF(local)), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// A tool bar like window: frameless, bordered, topmost, docking to the top.
class Bar : public RecordingWnd {
 public:
  // While set, OnMoving keeps the window from going above the screen top. For example, a top of
  // -50 is offset by +50 to 0.
  bool clampTop = true;
  void OnMoving(UINT side, RECT* r) override {
    // The base handler runs first, and the clamp applies to whatever rectangle it leaves.
    CWnd::OnMoving(side, r);
    if (clampTop && r->top < 1) OffsetRect(r, 0, -r->top);  // dock: top stays 0
  }
};

class FrameTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    // A 255 x 500 popup at (100, 100) with a border and a system menu but no caption bar.
    ASSERT_TRUE(bar.CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WC_WINDOW, L"Zorcam", WS_POPUP | WS_BORDER | WS_SYSMENU,
                             RECT{100, 100, 355, 600}, nullptr, 0));
    bar.ShowWindow(SW_SHOW);
    // frame is the top-level widget around the client widget. Border-area events are sent to it.
    frame = bar.GetWidget()->window();
  }
  void TearDown() override {
    bar.DestroyWindow();
    uitest::UiTest::TearDown();
  }
  Bar bar;
  QWidget* frame = nullptr;
};

TEST_F(FrameTest, BorderTitleStripAndClientAnswerHitTests) {
  RECT wr, cr;
  bar.GetWindowRect(&wr);
  bar.GetClientRect(&cr);
  EXPECT_EQ(wr.right - wr.left, 255);
  EXPECT_EQ(wr.bottom - wr.top, 500);
  EXPECT_EQ(cr.right, 255 - 2 * kFramelessBorder);
  EXPECT_EQ(cr.bottom, 500 - 2 * kFramelessBorder);
  struct Case {
    int x, y;  // window coordinates
    LRESULT ht;
  };
  // x = 2 and 254 and y = 1 and 499 lie on the border. y = 5 to 23 is the title strip, and 24 is
  // the client. x = 400 is outside the 255-pixel width.
  const Case cases[] = {{2, 200, HTBORDER}, {254, 200, HTBORDER}, {100, 1, HTBORDER}, {100, 499, HTBORDER},
                        {100, 5, HTCAPTION}, {100, 5 + 18, HTCAPTION}, {100, 5 + 19, HTCLIENT}, {400, 10, HTNOWHERE}};
  for (const Case& c : cases)
    EXPECT_EQ(bar.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(wr.left + c.x, wr.top + c.y)), c.ht) << c.x << "," << c.y;
  POINT origin{0, 0};
  bar.ClientToScreen(&origin);
  EXPECT_EQ(origin.x, wr.left + kFramelessBorder);
  EXPECT_EQ(origin.y, wr.top + kFramelessBorder);
}

TEST_F(FrameTest, PointerOnTheBorderMakesNonClientMoves) {
  // A move on the border gives WM_NCMOUSEMOVE with HTBORDER and screen coordinates, and no client
  // WM_MOUSEMOVE. A move in the client gives client coordinates.
  MoveOver(frame, QPoint(2, 200));
  ASSERT_TRUE(WaitUntil([&] { return bar.Count(WM_NCMOUSEMOVE) > 0; }));
  const auto* m = bar.Last(WM_NCMOUSEMOVE);
  EXPECT_EQ(m->w, static_cast<WPARAM>(HTBORDER));
  RECT wr;
  bar.GetWindowRect(&wr);
  EXPECT_EQ(GET_X_LPARAM(m->l), wr.left + 2);
  EXPECT_EQ(bar.Count(WM_MOUSEMOVE), 0);
  MoveOver(bar.GetWidget(), QPoint(100, 200));
  ASSERT_TRUE(WaitUntil([&] { return bar.Count(WM_MOUSEMOVE) > 0; }));
  EXPECT_EQ(GET_X_LPARAM(bar.Last(WM_MOUSEMOVE)->l), 100);
}

TEST_F(FrameTest, DraggingTheTitleStripMovesThroughWmMovingWhichMayChangeTheRectangle) {
  QWidget* client = bar.GetWidget();
  // A press at y = 8 is in the title strip, so it becomes WM_NCLBUTTONDOWN and begins a move.
  QTest::mousePress(client, Qt::LeftButton, {}, QPoint(50, 8));
  EXPECT_EQ(bar.Count(WM_NCLBUTTONDOWN), 1);
  // 40 right and 150 up: the handler keeps the top at 0.
  QPoint to = client->mapToGlobal(QPoint(90, 8 - 150));
  QMouseEvent move(QEvent::MouseMove, client->mapFromGlobal(QPointF(to)), QPointF(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(client, &move);
  // One move event gives exactly one WM_MOVING.
  ASSERT_EQ(bar.Count(WM_MOVING), 1);
  RECT wr;
  bar.GetWindowRect(&wr);
  EXPECT_EQ(wr.left, 140);
  EXPECT_EQ(wr.top, 0);
  EXPECT_EQ(wr.right - wr.left, 255);
  QMouseEvent release(QEvent::MouseButtonRelease, client->mapFromGlobal(QPointF(to)), QPointF(to), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(client, &release);
  EXPECT_EQ(bar.Count(WM_EXITSIZEMOVE), 1);
}

TEST_F(FrameTest, SystemMoveFollowsArrowKeysAndEscapePutsTheWindowBack) {
  // The clamp is off so the keyboard moves are not altered.
  bar.clampTop = false;
  // SC_MOVE starts a keyboard move. Each arrow press shifts the window 8 pixels (100 to 108) and
  // sends WM_MOVING. Escape restores (100, 100) and ends the move.
  bar.SendMessage(WM_SYSCOMMAND, SC_MOVE);
  QTest::keyClick(frame, Qt::Key_Right);
  QTest::keyClick(frame, Qt::Key_Down);
  RECT wr;
  bar.GetWindowRect(&wr);
  EXPECT_EQ(wr.left, 108);
  EXPECT_EQ(wr.top, 108);
  EXPECT_EQ(bar.Count(WM_MOVING), 2);
  QTest::keyClick(frame, Qt::Key_Escape);
  bar.GetWindowRect(&wr);
  EXPECT_EQ(wr.left, 100);
  EXPECT_EQ(wr.top, 100);
  EXPECT_EQ(bar.Count(WM_EXITSIZEMOVE), 1);
}

TEST_F(FrameTest, SystemMenuItemsOpenOnRightClickAndAltSpace) {
  CMenu* menu = bar.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  // The standard item count is kept so the inserts can be checked against it.
  int standard = menu->GetMenuItemCount();
  // Each insert goes to position 0, so the final order is 32777, 32778, 16, the separator, then
  // the standard items.
  EXPECT_TRUE(InsertMenuW(*menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
  EXPECT_TRUE(InsertMenuW(*menu, 0, MF_BYPOSITION | MF_STRING, 16, L"About"));
  EXPECT_TRUE(InsertMenuW(*menu, 0, MF_BYPOSITION | MF_STRING, 32778, L"Auto start"));
  EXPECT_TRUE(InsertMenuW(*menu, 0, MF_BYPOSITION | MF_STRING, 32777, L"Auto hide"));
  EXPECT_EQ(menu->GetMenuItemCount(), standard + 4);
  EXPECT_EQ(menu->GetMenuItemID(0), 32777u);
  // CheckMenuItem returns the previous check state. An unknown id returns 0xFFFFFFFF.
  EXPECT_EQ(CheckMenuItem(*menu, 32777, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(*menu, 32777, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(*menu, 4242, MF_BYCOMMAND | MF_CHECKED), 0xFFFFFFFFu);

  std::vector<UINT> shownIds;
  UINT choose = 32777;
  // The answer sees the menu as shown and returns the chosen id, which arrives as the wParam of
  // WM_SYSCOMMAND.
  ui::SetMenuAnswer([&](const CMenu& m) {
    shownIds.clear();
    for (auto& it : m.Items()) shownIds.push_back(it.id);
    return choose;
  });
  // A right click in the title strip opens the system menu.
  QTest::mouseClick(bar.GetWidget(), Qt::RightButton, {}, QPoint(60, 8));
  ASSERT_TRUE(WaitUntil([&] { return bar.Count(WM_SYSCOMMAND) == 1; }));
  EXPECT_EQ(bar.Last(WM_SYSCOMMAND)->w, 32777u);
  EXPECT_EQ(shownIds.front(), 32777u);
  EXPECT_NE(std::find(shownIds.begin(), shownIds.end(), static_cast<UINT>(SC_CLOSE)), shownIds.end());

  choose = 16;
  // Alt+Space also opens it. This time the answer picks id 16.
  QTest::keyClick(bar.GetWidget(), Qt::Key_Space, Qt::AltModifier);
  ASSERT_TRUE(WaitUntil([&] { return bar.Last(WM_SYSCOMMAND) && bar.Last(WM_SYSCOMMAND)->w == 16; }));

  // A right click in the client area below the strip opens nothing.
  int before = bar.Count(WM_SYSCOMMAND);
  // y = 100 is below the title strip.
  QTest::mouseClick(bar.GetWidget(), Qt::RightButton, {}, QPoint(60, 100));
  ui::ProcessPendingMessages();
  EXPECT_EQ(bar.Count(WM_SYSCOMMAND), before);
}

TEST_F(FrameTest, LeaveTrackingReportsOnceAndCanBeCancelled) {
  QWidget* client = bar.GetWidget();
  MoveOver(client, QPoint(100, 100));
  // The cursor is placed inside the client too, so the tracking request starts with the pointer
  // inside.
  SetCursorPos(client->mapToGlobal(QPoint(100, 100)).x(), client->mapToGlobal(QPoint(100, 100)).y());
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = bar.m_hWnd;
  tme.dwHoverTime = 1;
  // A TME_LEAVE request reports one WM_MOUSELEAVE and is then cleared, so the second leave adds
  // nothing.
  EXPECT_TRUE(TrackMouseEvent(&tme));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(client, &leave);
  ASSERT_TRUE(WaitUntil([&] { return bar.Count(WM_MOUSELEAVE) == 1; }));
  QCoreApplication::sendEvent(client, &leave);  // no request pending: nothing
  ui::ProcessPendingMessages();
  EXPECT_EQ(bar.Count(WM_MOUSELEAVE), 1);
  MoveOver(client, QPoint(100, 100));
  SetCursorPos(client->mapToGlobal(QPoint(100, 100)).x(), client->mapToGlobal(QPoint(100, 100)).y());
  TrackMouseEvent(&tme);
  // A request followed by a cancel leaves nothing pending, so this leave sends no message.
  tme.dwFlags = TME_LEAVE | TME_CANCEL;
  TrackMouseEvent(&tme);
  QCoreApplication::sendEvent(client, &leave);
  ui::ProcessPendingMessages();
  EXPECT_EQ(bar.Count(WM_MOUSELEAVE), 1);
}

TEST_F(FrameTest, TopmostPlacementAndDisplayChanges) {
  // WS_EX_TOPMOST appears as Qt's stay-on-top hint. HWND_NOTOPMOST clears it and HWND_TOPMOST
  // restores it.
  EXPECT_TRUE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
  // With SWP_NOZORDER and SWP_NOSIZE only the position changes, here to (0, 0).
  EXPECT_TRUE(bar.SetWindowPos(&bar, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_TRUE(SetWindowPos(bar.m_hWnd, HWND_NOTOPMOST, 10, 20, 0, 0, SWP_NOSIZE));
  EXPECT_FALSE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(SetWindowPos(bar.m_hWnd, HWND_TOPMOST, 10, 20, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW));
  EXPECT_TRUE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
  RECT wr;
  bar.GetWindowRect(&wr);
  EXPECT_EQ(wr.left, 10);
  EXPECT_EQ(wr.top, 20);
  // Sends WM_DISPLAYCHANGE with the screen width in the low word of lParam and the height in the
  // high word.
  ui::BroadcastDisplayChange();
  const auto* dc = bar.Last(WM_DISPLAYCHANGE);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(dc->l)), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(dc->l)), GetSystemMetrics(SM_CYSCREEN));
}

TEST_F(FrameTest, ScreensMonitorsAndThePointer) {
  // The system metrics come from Qt's primary screen geometry.
  QRect g = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), g.width());
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), g.height());
  RECT onScreen{10, 10, 265, 510};
  HMONITOR m = MonitorFromRect(&onScreen, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfoW(m, &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, g.width());
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_LE(work.bottom - work.top, g.height());
  // This rectangle lies 5000 pixels past the screen width and meets no monitor. DEFAULTTONULL
  // gives null, and DEFAULTTONEAREST falls back to m.
  RECT farAway{g.width() + 5000, 0, g.width() + 5255, 500};
  EXPECT_EQ(MonitorFromRect(&farAway, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromRect(&farAway, MONITOR_DEFAULTTONEAREST), m);
  EXPECT_EQ(MonitorFromWindow(bar.m_hWnd, MONITOR_DEFAULTTOPRIMARY), m);
  // A handle that names no monitor fails.
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(0x1234), &info));
  ASSERT_TRUE(SetCursorPos(33, 44));
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 33);
  EXPECT_EQ(p.y, 44);
  BOOL composited = TRUE;
  EXPECT_EQ(DwmIsCompositionEnabled(&composited), S_OK);
  EXPECT_FALSE(composited);  // no X11 display offscreen
  // A null output pointer is rejected with E_INVALIDARG.
  EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
}

TEST_F(FrameTest, AppWindowsAreDisabledAndEnabledTogether) {
  // capture stays hidden. never has no window, to check that EnableAppWindows copes with such a
  // slot.
  RecordingWnd capture;
  CWnd never;  // registered, but without a window
  ASSERT_TRUE(capture.CreateEx(0, WC_WINDOW, L"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
  ui::RegisterAppWindow(ui::AppWindow::ToolBar, &bar);
  ui::RegisterAppWindow(ui::AppWindow::CaptureWindow, &capture);
  ui::RegisterAppWindow(ui::AppWindow::EffectSheet, &never);
  // Although capture was disabled beforehand, EnableAppWindows(true) enables it along with the
  // others.
  capture.EnableWindow(FALSE);
  ui::EnableAppWindows(false);
  EXPECT_FALSE(bar.IsWindowEnabled());
  ui::EnableAppWindows(true);
  EXPECT_TRUE(bar.IsWindowEnabled());
  EXPECT_TRUE(capture.IsWindowEnabled());  // also one that was disabled before
  // Unregistering removes a slot only when the window passed is the one registered there.
  ui::UnregisterAppWindow(ui::AppWindow::CaptureWindow, &bar);  // not the registered one: kept
  EXPECT_EQ(ui::GetAppWindow(ui::AppWindow::CaptureWindow), &capture);
  // Every slot is cleared so the registrations do not carry into other tests.
  for (auto slot : {ui::AppWindow::ToolBar, ui::AppWindow::CaptureWindow, ui::AppWindow::EffectSheet})
    ui::UnregisterAppWindow(slot, ui::GetAppWindow(slot));
  capture.DestroyWindow();
}

}  // namespace
