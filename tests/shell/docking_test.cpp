// Edge docking and auto-hide on a plain 255-pixel window standing in for the
// tool bar, offscreen: snapping while dragged, dock detection, hiding strips,
// the pointer poll, display changes, the second start's show request and the
// two system-menu toggles.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>
#include <string>

#include "../capturewnd/window_env.h"
#include "config/settings.h"
#include "shell/autostart_entry.h"
#include "shell/docking.h"
#include "support/test_home.h"
#include "ui/geometry.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace {

using shell::kDockLeft;
using shell::kDockNone;
using shell::kDockRight;
using shell::kDockTop;
using shell::kPointerPollTimer;

constexpr int kWidth = shell::kToolBarWidth;
constexpr int kHeight = 323;

// The tool bar's handlers as they forward to the docking object.
class ToolBarStandIn : public CWnd {
 public:
  ToolBarStandIn() : docking(this) {
    OnMessage(WM_NCMOUSEMOVE, [this](WPARAM, LPARAM) {
      docking.OnNcMouseMove();
      return Default();
    });
    OnMessage(WM_DISPLAYCHANGE, [this](WPARAM, LPARAM lParam) {
      docking.OnDisplayChange(lParam);
      return LRESULT{0};
    });
    OnMessage(shell::kMsgShowToolBar, [this](WPARAM, LPARAM) {
      docking.ShowFromSecondStart();
      return LRESULT{0};
    });
  }
  ~ToolBarStandIn() override {
    if (GetSafeHwnd()) DestroyWindow();
  }
  void OnMoving(UINT side, RECT* rect) override {
    CWnd::OnMoving(side, rect);
    docking.OnMoving(rect);
  }
  void OnTimer(UINT_PTR id) override {
    if (!docking.OnTimer(id)) CWnd::OnTimer(id);
  }

  shell::ToolBarDocking docking;
};

class DockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    AppSettings& s = GetAppSettings();
    // The first load makes the group's key with every value, as at start-up.
    ASSERT_EQ(s.LoadToolBarSettings(), S_OK);
    s.ToolBar = ToolBarSettings{};
    screenW_ = GetSystemMetrics(SM_CXSCREEN);
    screenH_ = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(screenW_, 2 * kWidth);
    ASSERT_GT(screenH_, kHeight);
    shell::SetHiddenStripSize(shell::kStripWithoutComposition);
  }
  void TearDown() override {
    bar_.reset();
    shell::SetHiddenStripSize(shell::kStripWithoutComposition);
  }
  // Makes the stand-in at (x, y), shown, with the tool bar's menu items.
  // With `framed`, the tool bar's own style: a frameless popup with a
  // border (the strip of a hidden bar) and a title strip to drag.
  void Open(int x, int y, bool autoHide, bool framed = false) {
    bar_ = std::make_unique<ToolBarStandIn>();
    const DWORD style = WS_POPUP | (framed ? WS_BORDER | WS_SYSMENU : 0);
    ASSERT_TRUE(bar_->CreateEx(0, nullptr, L"Tool bar", style, CRect(x, y, x + kWidth, y + kHeight),
                               nullptr, 0));
    CMenu* menu = bar_->GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    menu->InsertMenu(0, MF_BYPOSITION | MF_STRING, shell::kCmdAutoHide, L"Auto hide");
    menu->InsertMenu(1, MF_BYPOSITION | MF_STRING, shell::kCmdAutoStart, L"Auto start");
    GetAppSettings().ToolBar.AutoHide = autoHide ? 1 : 0;
    bar_->docking.LoadState();
    bar_->ShowWindow(SW_SHOW);
    ASSERT_EQ(Rect(), CRect(x, y, x + kWidth, y + kHeight));
  }
  CRect Rect() {
    CRect r;
    bar_->GetWindowRect(&r);
    return r;
  }
  // One WM_MOVING step of a drag with the pointer at `cursor`.
  CRect Drag(CRect proposed, POINT cursor) {
    SetCursorPos(cursor.x, cursor.y);
    bar_->SendMessage(WM_MOVING, 0, reinterpret_cast<LPARAM>(static_cast<RECT*>(&proposed)));
    return proposed;
  }
  bool PollRunning() {
    // KillTimer answers whether the timer existed; start it again if so.
    const bool running = bar_->KillTimer(kPointerPollTimer) != 0;
    if (running) bar_->SetTimer(kPointerPollTimer, shell::kPointerPollMs);
    return running;
  }
  bool MenuChecked(UINT id) {
    return (bar_->GetSystemMenu(FALSE)->GetMenuState(id, MF_BYCOMMAND) & MF_CHECKED) != 0;
  }

  int screenW_ = 0, screenH_ = 0;
  std::unique_ptr<ToolBarStandIn> bar_;
};

TEST_F(DockingTest, OffscreenHasNoCompositionSoTheStripIsFivePixels) {
  EXPECT_EQ(shell::DetermineHiddenStripSize(), 5);
  EXPECT_EQ(shell::HiddenStripSize(), 5);
}

// One drag step from a given dock edge: where the rectangle ends up and the
// new edge.
TEST_F(DockingTest, DragStepsSnapAndRelease) {
  Open(300, 200, false);
  const int W = kWidth, H = kHeight, SW = screenW_;
  const struct Case {
    const char* name;
    int edge;
    CRect proposed;
    POINT cursor;
    CRect expected;
    int expectedEdge;
  } cases[] = {
      {"free stays free", kDockNone, CRect(300, 200, 300 + W, 200 + H), {310, 205}, CRect(300, 200, 300 + W, 200 + H), kDockNone},
      {"top reaching 0 docks top", kDockNone, CRect(300, 0, 300 + W, H), {310, 5}, CRect(300, 0, 300 + W, H), kDockTop},
      {"top above the screen docks top", kDockNone, CRect(300, -7, 300 + W, H - 7), {310, 2}, CRect(300, 0, 300 + W, H), kDockTop},
      {"top-left corner docks left", kDockNone, CRect(-4, -6, W - 4, H - 6), {3, 3}, CRect(0, 0, W, H), kDockLeft},
      {"left edge docks left", kDockNone, CRect(0, 120, W, 120 + H), {5, 125}, CRect(0, 120, W, 120 + H), kDockLeft},
      {"right edge docks right", kDockNone, CRect(SW - W + 3, 120, SW + 3, 120 + H), {SW - 3, 125}, CRect(SW - W, 120, SW, 120 + H), kDockRight},
      {"top dock holds the pointer at 26", kDockTop, CRect(300, 20, 300 + W, 20 + H), {310, 26}, CRect(300, 0, 300 + W, H), kDockTop},
      {"pointer below 26 undocks with top 1", kDockTop, CRect(300, 22, 300 + W, 22 + H), {310, 27}, CRect(300, 1, 300 + W, 1 + H), kDockNone},
      {"top dock keeps inside on the left", kDockTop, CRect(-30, 10, W - 30, 10 + H), {5, 12}, CRect(0, 0, W, H), kDockTop},
      {"top dock keeps inside on the right", kDockTop, CRect(SW - W + 9, 10, SW + 9, 10 + H), {SW - 5, 12}, CRect(SW - W, 0, SW, H), kDockTop},
      {"left dock holds at 1", kDockLeft, CRect(1, 150, 1 + W, 150 + H), {5, 160}, CRect(0, 150, W, 150 + H), kDockLeft},
      {"left dock released past 1", kDockLeft, CRect(6, 150, 6 + W, 150 + H), {10, 160}, CRect(1, 150, 1 + W, 150 + H), kDockNone},
      {"left dock pulls the top to 0", kDockLeft, CRect(-3, -9, W - 3, H - 9), {2, 2}, CRect(0, 0, W, H), kDockLeft},
      {"right dock holds", kDockRight, CRect(SW - W - 1, 150, SW - 1, 150 + H), {SW - 5, 160}, CRect(SW - W, 150, SW, 150 + H), kDockRight},
      {"right dock released one pixel further", kDockRight, CRect(SW - W - 6, 150, SW - 6, 150 + H), {SW - 10, 160}, CRect(SW - W - 7, 150, SW - 7, 150 + H), kDockNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar_->docking.SetDockEdge(c.edge);
    EXPECT_EQ(Drag(c.proposed, c.cursor), c.expected);
    EXPECT_EQ(bar_->docking.DockEdge(), c.expectedEdge);
  }
}

// A whole drag: to the top, along it, then down and away.
TEST_F(DockingTest, DragToTheTopAndAwayAgain) {
  Open(300, 200, false);
  const int W = kWidth, H = kHeight;
  EXPECT_EQ(Drag(CRect(300, 40, 300 + W, 40 + H), {320, 45}), CRect(300, 40, 300 + W, 40 + H));
  EXPECT_EQ(Drag(CRect(300, -2, 300 + W, H - 2), {320, 3}), CRect(300, 0, 300 + W, H));
  EXPECT_EQ(Drag(CRect(340, 15, 340 + W, 15 + H), {360, 18}), CRect(340, 0, 340 + W, H));
  EXPECT_EQ(bar_->docking.DockEdge(), kDockTop);
  EXPECT_EQ(Drag(CRect(340, 30, 340 + W, 30 + H), {360, 33}), CRect(340, 1, 340 + W, 1 + H));
  EXPECT_EQ(bar_->docking.DockEdge(), kDockNone);
  EXPECT_EQ(Drag(CRect(340, 60, 340 + W, 60 + H), {360, 63}), CRect(340, 60, 340 + W, 60 + H));
}

TEST_F(DockingTest, DetectionAfterShowingPutsTheWindowOnItsEdge) {
  const int W = kWidth, SW = screenW_;
  const struct Case {
    const char* name;
    int x, y;
    int edge;
    int expectedX, expectedY;
  } cases[] = {
      {"free", 300, 200, kDockNone, 300, 200},
      {"beyond the right", SW - W + 20, 200, kDockRight, SW - W, 200},
      {"at the right", SW - W, 200, kDockRight, SW - W, 200},
      {"hidden at the right", SW - 5, 200, kDockRight, SW - 5, 200},
      {"beyond the left", -40, 200, kDockLeft, 0, 200},
      {"hidden at the left", 5 - W, 200, kDockLeft, 5 - W, 200},
      {"top wins over left", -40, -30, kDockTop, 0, 0},
      {"hidden at the top", 100, 5 - kHeight, kDockTop, 100, 5 - kHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.x, c.y, true);
    bar_->docking.OnInitShown();
    EXPECT_EQ(bar_->docking.DockEdge(), c.edge);
    EXPECT_EQ(Rect().TopLeft(), CPoint(c.expectedX, c.expectedY));
    EXPECT_TRUE(PollRunning());
  }
}

// Hiding leaves the strip on screen: 2 pixels with composition, 5 without.
TEST_F(DockingTest, HidingLeavesTheStrip) {
  const int W = kWidth, H = kHeight, SW = screenW_;
  const struct Case {
    int strip;
    int x, y;
    int hiddenX, hiddenY;
  } cases[] = {
      {2, 0, 200, 2 - W, 200},  {5, 0, 200, 5 - W, 200},   {2, 300, 0, 300, 2 - H},
      {5, 300, 0, 300, 5 - H},  {2, SW - W, 200, SW - 2, 200}, {5, SW - W, 200, SW - 5, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "strip " << c.strip << " at " << c.x << "," << c.y);
    shell::SetHiddenStripSize(c.strip);
    Open(c.x, c.y, true);
    bar_->docking.OnInitShown();
    bar_->docking.Slide(true, true);
    EXPECT_EQ(Rect(), CRect(c.hiddenX, c.hiddenY, c.hiddenX + W, c.hiddenY + H));
    // Detection on a hidden window keeps it where it is.
    bar_->docking.DetectDockEdge();
    EXPECT_EQ(Rect().TopLeft(), CPoint(c.hiddenX, c.hiddenY));
    bar_->KillTimer(kPointerPollTimer);
    bar_->docking.Slide(false, true);
    EXPECT_EQ(Rect().TopLeft(), CPoint(c.x, c.y));
    EXPECT_TRUE(PollRunning());
  }
}

TEST_F(DockingTest, WithoutAutoHideOrDockNothingSlides) {
  Open(0, 200, false);
  bar_->docking.OnInitShown();
  bar_->docking.Slide(true, true);
  EXPECT_EQ(Rect().TopLeft(), CPoint(0, 200));
  Open(300, 200, true);
  bar_->docking.OnInitShown();
  bar_->docking.Slide(true, true);
  EXPECT_EQ(Rect().TopLeft(), CPoint(300, 200));
}

// The pointer leaving hides the docked bar at the next poll; touching the
// strip brings it back and starts polling again.
TEST_F(DockingTest, PointerLeavingHidesAndTouchingTheStripShows) {
  Open(0, 200, true);
  bar_->docking.OnInitShown();
  SetCursorPos(100, 300);  // on the bar: the poll leaves it alone
  bar_->docking.OnTimer275();
  EXPECT_EQ(Rect().left, 0);
  SetCursorPos(600, 300);
  ASSERT_TRUE(capturewnd_test::WaitFor([&] { return Rect().left == 5 - kWidth; }, 5000));
  EXPECT_FALSE(PollRunning());
  bar_->SendMessage(WM_NCMOUSEMOVE, HTBORDER, MAKELPARAM(2, 300));
  EXPECT_EQ(Rect().left, 0);
  EXPECT_TRUE(PollRunning());
  // A shown bar's frame only restarts the poll.
  bar_->KillTimer(kPointerPollTimer);
  bar_->SendMessage(WM_NCMOUSEMOVE, HTBORDER, MAKELPARAM(2, 300));
  EXPECT_EQ(Rect().left, 0);
  EXPECT_TRUE(PollRunning());
}

TEST_F(DockingTest, DisplayChangeBringsAHiddenBarOntoTheNewEdge) {
  const int W = kWidth, H = kHeight, SW = screenW_;
  const struct Case {
    const char* name;
    int x, y;
    int newW, newH;
    int edge;
    CPoint expected;
  } cases[] = {
      {"hidden right, smaller screen", SW - W, 200, SW - 100, screenH_ - 50, kDockRight, {SW - 100 - W, 200}},
      {"hidden right, larger screen", SW - W, 200, SW + 300, screenH_, kDockRight, {SW + 300 - W, 200}},
      {"hidden left", 0, 200, SW - 100, screenH_, kDockLeft, {0, 200}},
      {"hidden top", 300, 0, SW - 100, screenH_, kDockTop, {300, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.x, c.y, true);
    bar_->docking.OnInitShown();
    bar_->docking.Slide(true, true);
    ASSERT_NE(Rect().TopLeft(), CPoint(c.x, c.y));
    bar_->KillTimer(kPointerPollTimer);
    bar_->SendMessage(WM_DISPLAYCHANGE, 32, MAKELPARAM(c.newW, c.newH));
    EXPECT_EQ(Rect(), CRect(c.expected.x, c.expected.y, c.expected.x + W, c.expected.y + H));
    EXPECT_EQ(bar_->docking.DockEdge(), c.edge);
    EXPECT_EQ(bar_->docking.ScreenWidth(), c.newW);
    EXPECT_TRUE(PollRunning());
  }
}

TEST_F(DockingTest, DisplayChangeDocksAFreeBarThatNowReachesAnEdge) {
  Open(screenW_ - kWidth - 40, 200, true);
  bar_->docking.OnInitShown();
  ASSERT_EQ(bar_->docking.DockEdge(), kDockNone);
  bar_->SendMessage(WM_DISPLAYCHANGE, 32, MAKELPARAM(screenW_ - 100, screenH_));
  EXPECT_EQ(bar_->docking.DockEdge(), kDockRight);
  EXPECT_EQ(Rect().left, screenW_ - 100 - kWidth);
}

// The second start's request shows a hidden bar without polling again: the
// pointer may be far away, and the bar must stay out until it is touched.
TEST_F(DockingTest, SecondStartShowsWithoutRestartingThePoll) {
  Open(0, 200, true);
  bar_->docking.OnInitShown();
  bar_->KillTimer(kPointerPollTimer);
  bar_->docking.Slide(true, true);
  bar_->ShowWindow(SW_HIDE);
  ASSERT_EQ(Rect().left, 5 - kWidth);
  bar_->SendMessage(shell::kMsgShowToolBar, 0, 0);
  EXPECT_TRUE(bar_->IsWindowVisible());
  EXPECT_EQ(Rect().left, 0);
  EXPECT_FALSE(PollRunning());
}

TEST_F(DockingTest, SystemMoveStartsOnePixelInside) {
  const int SW = screenW_;
  const struct Case {
    const char* name;
    int x, y;
    CPoint expected;
  } cases[] = {
      {"top-left corner", 0, 0, {1, 1}},
      {"hidden left", 5 - kWidth, 200, {1, 200}},
      {"right edge", SW - kWidth, 200, {SW - kWidth - 1, 200}},
      {"free", 300, 200, {300, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.x, c.y, true);
    bar_->docking.OnInitShown();
    EXPECT_FALSE(bar_->docking.OnSysCommand(SC_MOVE));
    EXPECT_EQ(Rect().TopLeft(), c.expected);
    EXPECT_EQ(bar_->docking.DockEdge(), kDockNone);
  }
}

TEST_F(DockingTest, AutoHideToggleStoresAndMoves) {
  Open(0, 200, true);
  bar_->docking.OnInitShown();
  bar_->docking.Slide(true, true);
  ASSERT_EQ(Rect().left, 5 - kWidth);
  EXPECT_TRUE(MenuChecked(shell::kCmdAutoHide));
  // Off: the hidden bar comes back inside the screen.
  EXPECT_TRUE(bar_->docking.OnSysCommand(shell::kCmdAutoHide));
  EXPECT_EQ(Rect().TopLeft(), CPoint(0, 200));
  EXPECT_FALSE(MenuChecked(shell::kCmdAutoHide));
  AppSettings& s = GetAppSettings();
  s.ToolBar.AutoHide = 7;
  ASSERT_EQ(s.LoadToolBarSettings(), S_OK);
  EXPECT_EQ(s.ToolBar.AutoHide, 0);
  // On: it hides at once.
  EXPECT_TRUE(bar_->docking.OnSysCommand(shell::kCmdAutoHide));
  EXPECT_EQ(Rect().left, 5 - kWidth);
  EXPECT_TRUE(MenuChecked(shell::kCmdAutoHide));
  ASSERT_EQ(s.LoadToolBarSettings(), S_OK);
  EXPECT_EQ(s.ToolBar.AutoHide, 1);
}

// The toggle stores the flag and keeps the user's log-on entry in step:
// removed when off, written for the running program when on.
TEST_F(DockingTest, AutoStartToggleStoresTheFlagAndTheUsersLogOnEntry) {
  GetAppSettings().ToolBar.AutoRun = 1;
  Open(300, 200, false);
  EXPECT_TRUE(MenuChecked(shell::kCmdAutoStart));
  AppSettings& s = GetAppSettings();
  const std::filesystem::path entry = zorcam::testing::TestHome() / ".config/autostart/zorcam-autorun.desktop";
  zorcam::testing::WriteFile(entry, "[Desktop Entry]\nExec=/old/Zorcam autorun\n");
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  for (int expected : {0, 1}) {
    EXPECT_TRUE(bar_->docking.OnSysCommand(shell::kCmdAutoStart));
    EXPECT_EQ(MenuChecked(shell::kCmdAutoStart), expected == 1);
    s.ToolBar.AutoRun = 7;
    ASSERT_EQ(s.LoadToolBarSettings(), S_OK);
    EXPECT_EQ(s.ToolBar.AutoRun, expected);
    EXPECT_EQ(std::filesystem::exists(entry), expected == 1);
  }
  EXPECT_NE(zorcam::testing::ReadFile(entry).find("\nExec=" + shell::AutoStartExec(program) + "\n"), std::string::npos)
      << zorcam::testing::ReadFile(entry);
  EXPECT_EQ(Rect().TopLeft(), CPoint(300, 200));
}

// The same through pointer events, as the user does it: a drag of the
// title strip and a touch of a hidden bar's strip.
void SendMouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
  SetCursorPos(global.x(), global.y());
  QMouseEvent e(type, w->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

TEST_F(DockingTest, DraggingTheTitleStripDocksAndReleasesAtTheTop) {
  Open(300, 200, false, /*framed=*/true);
  bar_->docking.OnInitShown();
  QWidget* client = bar_->GetWidget();
  const QPoint grip = client->mapToGlobal(QPoint(50, 8));  // in the title strip
  SendMouse(client, QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
  // Up beyond the screen's top: docked at 0.
  SendMouse(client, QEvent::MouseMove, grip + QPoint(20, -220), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(Rect().TopLeft(), CPoint(320, 0));
  EXPECT_EQ(bar_->docking.DockEdge(), kDockTop);
  // Along the top with the pointer at y 26: still docked.
  SendMouse(client, QEvent::MouseMove, QPoint(grip.x() + 60, 26), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(Rect().TopLeft(), CPoint(360, 0));
  EXPECT_EQ(bar_->docking.DockEdge(), kDockTop);
  // The pointer below y 26: released with its top at 1.
  SendMouse(client, QEvent::MouseMove, QPoint(grip.x() + 60, 60), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(Rect().TopLeft(), CPoint(360, 1));
  EXPECT_EQ(bar_->docking.DockEdge(), kDockNone);
  SendMouse(client, QEvent::MouseButtonRelease, QPoint(grip.x() + 60, 60), Qt::LeftButton, Qt::NoButton);
}

TEST_F(DockingTest, TouchingTheStripOfAHiddenBarSlidesItOut) {
  Open(0, 200, true, /*framed=*/true);
  bar_->docking.OnInitShown();
  bar_->docking.Slide(true, true);
  ASSERT_EQ(Rect().left, 5 - kWidth);
  QWidget* frame = bar_->GetWidget()->window();
  SendMouse(frame, QEvent::MouseMove, frame->mapToGlobal(QPoint(kWidth - 2, 100)), Qt::NoButton, Qt::NoButton);
  ASSERT_TRUE(capturewnd_test::WaitFor([&] { return Rect().left == 0; }, 5000));
  EXPECT_TRUE(PollRunning());
}

}  // namespace
