// logind's signals as window messages, the sleep delay inhibitor, and the end
// of the session, against a stand-in logind on a private system bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QTimer>
#include <functional>
#include <vector>

#include "logind_bus.h"
#include "ui/app.h"
#include "ui/app_windows.h"
#include "ui/dialog.h"
#include "ui/session_events.h"
#include "ui/window.h"
#include "wait.h"
#include "win32/debug.h"

namespace powertest {
namespace {

struct Seen {
  UINT message;
  WPARAM event;
};

// A top-level window that records the power, session and end messages.
class EventWindow : public CWnd {
 public:
  std::vector<Seen> seen;
  std::function<void(WPARAM)> onPower;  // runs inside the WM_POWERBROADCAST handler
  LRESULT queryAnswer = TRUE;

  bool Make() { return CreateEx(0, WC_WINDOW, L"", WS_POPUP, RECT{0, 0, 20, 20}, nullptr, 0) != FALSE; }
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_POWERBROADCAST || message == WM_WTSSESSION_CHANGE || message == WM_QUERYENDSESSION) {
      seen.push_back({message, w});
      if (message == WM_POWERBROADCAST && onPower) onPower(w);
      if (message == WM_QUERYENDSESSION) return queryAnswer;
      return 0;
    }
    return CWnd::WindowProc(message, w, l);
  }
  size_t Count(UINT message) const {
    size_t n = 0;
    for (const Seen& s : seen) n += s.message == message;
    return n;
  }
};

class SessionEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::EnsureApplication();
  }
  void SetUp() override {
    ASSERT_TRUE(bus_.Start()) << bus_.error();
    ASSERT_TRUE(registered_.Make());
    ASSERT_TRUE(other_.Make());
    ASSERT_TRUE(WTSRegisterSessionNotification(registered_.GetSafeHwnd(), NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(WaitUntil([] { return ui::SessionEventsReady(); }));
  }
  void TearDown() override {
    ui::StopSessionEvents();
    ui::SetSessionEndAction(nullptr);
    registered_.DestroyWindow();
    other_.DestroyWindow();
    bus_.Stop();
  }

  LogindBus bus_;
  EventWindow registered_;  // registered for session notifications
  EventWindow other_;       // a top-level window that is not
};

TEST_F(SessionEventsTest, SignalsBecomeMessagesForTheRightWindows) {
  struct Step {
    std::function<bool(LogindBus&)> act;
    UINT message;
    WPARAM event;
  };
  // Active set to its current value (true) changes nothing: the next message
  // seen is the lock's.
  const std::vector<Step> steps = {
      {[](LogindBus& b) { return b.EmitSleep(true); }, WM_POWERBROADCAST, PBT_APMSUSPEND},
      {[](LogindBus& b) { return b.EmitSleep(false); }, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND},
      {[](LogindBus& b) { return b.SetActive(true) && b.Lock(); }, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK},
      {[](LogindBus& b) { return b.Unlock(); }, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK},
      {[](LogindBus& b) { return b.SetActive(false); }, WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT},
      {[](LogindBus& b) { return b.SetActive(true); }, WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT},
  };
  size_t powerSeen = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(steps[i].act(bus_));
    ASSERT_TRUE(WaitUntil([&] { return registered_.seen.size() == i + 1; }));
    EXPECT_EQ(registered_.seen[i].message, steps[i].message);
    EXPECT_EQ(registered_.seen[i].event, steps[i].event);
    if (steps[i].message == WM_POWERBROADCAST) {
      ++powerSeen;
      ASSERT_TRUE(WaitUntil([&] { return other_.seen.size() == powerSeen; }));
      EXPECT_EQ(other_.seen.back().event, steps[i].event) << "power reaches every top-level window";
    }
  }
  EXPECT_EQ(other_.Count(WM_WTSSESSION_CHANGE), 0u) << "session changes only reach registered windows";

  // Unregistered, the window hears no more of the session.
  ASSERT_TRUE(WTSUnRegisterSessionNotification(registered_.GetSafeHwnd()));
  EXPECT_FALSE(WTSUnRegisterSessionNotification(registered_.GetSafeHwnd()));
  ASSERT_TRUE(bus_.Lock());
  ASSERT_TRUE(bus_.EmitSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return registered_.seen.size() == steps.size() + 1; }));
  EXPECT_EQ(registered_.seen.back().message, static_cast<UINT>(WM_POWERBROADCAST));
}

TEST_F(SessionEventsTest, InhibitorIsHeldWhileTheCameraIsOpenAndOutlivesTheSuspendWork) {
  EXPECT_EQ(bus_.Inhibitors(), 0);
  ui::SetCameraOpen(true);
  ASSERT_TRUE(WaitUntil([&] { return ui::SleepInhibitorHeld() && bus_.Inhibitors() == 1; }));
  ASSERT_EQ(bus_.InhibitLog().size(), 1);
  EXPECT_EQ(bus_.InhibitLog().first(), QStringLiteral("sleep|Zorcam|Finishing a recording before the machine sleeps|delay"));

  // The suspend work closes the camera; logind must still wait until the
  // handler has returned.
  int heldDuringWork = -1;
  registered_.onPower = [&](WPARAM event) {
    if (event != PBT_APMSUSPEND) return;
    ui::SetCameraOpen(false);
    heldDuringWork = bus_.Inhibitors();
  };
  ASSERT_TRUE(bus_.EmitSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return registered_.Count(WM_POWERBROADCAST) == 1; }));
  EXPECT_EQ(heldDuringWork, 1);
  EXPECT_FALSE(ui::SleepInhibitorHeld());
  EXPECT_EQ(bus_.Inhibitors(), 0);

  // Resumed with the camera closed: nothing is taken until it opens again.
  ASSERT_TRUE(bus_.EmitSleep(false));
  ASSERT_TRUE(WaitUntil([&] { return registered_.Count(WM_POWERBROADCAST) == 2; }));
  EXPECT_EQ(bus_.InhibitLog().size(), 1);
  ui::SetCameraOpen(true);
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 1; }));
  ui::SetCameraOpen(false);
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 0; }));
  EXPECT_FALSE(ui::SleepInhibitorHeld());
}

TEST_F(SessionEventsTest, CameraOpenThroughASuspendTakesTheInhibitorAgainAfterTheResume) {
  ui::SetCameraOpen(true);
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 1; }));
  ASSERT_TRUE(bus_.EmitSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return registered_.Count(WM_POWERBROADCAST) == 1; }));
  EXPECT_EQ(bus_.Inhibitors(), 0) << "released once the windows have handled the suspend";
  ASSERT_TRUE(bus_.EmitSleep(false));
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 1 && ui::SleepInhibitorHeld(); }));
  EXPECT_EQ(bus_.InhibitLog().size(), 2);
}

struct EndCase {
  const char* name;
  int trigger;  // 0 PrepareForShutdown(true), else the signal number
  bool refuse;
};

class SessionEnd : public SessionEventsTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnd, EveryWindowIsAskedAndTheProgramEndsUnlessOneRefuses) {
  int ended = 0;
  ui::SetSessionEndAction([&] { ++ended; });
  other_.queryAnswer = GetParam().refuse ? FALSE : TRUE;
  if (GetParam().trigger == 0) {
    ASSERT_TRUE(bus_.EmitShutdown(false));  // the cancelled shutdown's signal means nothing
    ASSERT_TRUE(bus_.EmitShutdown(true));
  } else {
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer these signals never reach the handler (its
    // deferred signal delivery); the hand-over is a pipe, nothing to race on.
    GTEST_SKIP() << "signals are not delivered to the handler under the thread sanitizer";
#endif
    ASSERT_EQ(kill(getpid(), GetParam().trigger), 0);  // as a service manager sends it
  }
  ASSERT_TRUE(WaitUntil([&] { return other_.Count(WM_QUERYENDSESSION) == 1; }));
  EXPECT_EQ(ended, GetParam().refuse ? 0 : 1);
  if (!GetParam().refuse) {
    // One end at a time: a second request while ending is ignored.
    EXPECT_FALSE(ui::EndSession());
    EXPECT_EQ(ended, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Triggers, SessionEnd,
                         ::testing::Values(EndCase{"Shutdown", 0, false}, EndCase{"ShutdownRefused", 0, true},
                                           EndCase{"Sigterm", SIGTERM, false}, EndCase{"Sighup", SIGHUP, false},
                                           EndCase{"SigtermRefused", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionEventsTest, DefaultEndDestroysTheToolBarWindow) {
  EventWindow toolBar;
  ASSERT_TRUE(toolBar.Make());
  ui::RegisterAppWindow(ui::AppWindow::ToolBar, &toolBar);
  const HWND handle = toolBar.GetSafeHwnd();
  ASSERT_TRUE(ui::EndSession());
  EXPECT_EQ(toolBar.Count(WM_QUERYENDSESSION), 1u);
  EXPECT_FALSE(IsWindow(handle));
  ui::UnregisterAppWindow(ui::AppWindow::ToolBar, &toolBar);
}

// The program's shape: the tool bar runs modally and a modal dialog runs
// over it when the end comes; both loops end.
TEST_F(SessionEventsTest, DefaultEndCancelsAModalDialogOverTheModalToolBar) {
  constexpr UINT kToolBarTemplate = 60001;
  constexpr UINT kAboutTemplate = 60002;
  for (UINT id : {kToolBarTemplate, kAboutTemplate}) {
    ui::DialogTemplate t;
    t.id = id;
    t.size = SIZE{80, 40};
    ui::RegisterDialogTemplate(t);
  }
  CDialog toolBar(kToolBarTemplate);
  CDialog about(kAboutTemplate, &toolBar);
  ui::RegisterAppWindow(ui::AppWindow::ToolBar, &toolBar);
  INT_PTR aboutResult = 0;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [] { ui::EndSession(); });
    aboutResult = about.DoModal();
  });
  EXPECT_EQ(toolBar.DoModal(), IDCANCEL);
  EXPECT_EQ(aboutResult, IDCANCEL);
  ui::UnregisterAppWindow(ui::AppWindow::ToolBar, &toolBar);
}

// Without a system bus, or without logind on it: no events, no failure
// shown, one debug line.
TEST(SessionEventsWithout, BusOrLogindMeansNoEventsAndADebugLine) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::EnsureApplication();
  struct Case {
    bool bus;
    const wchar_t* line;
  };
  for (const Case& c : {Case{false, L"[Session] no system bus"}, Case{true, L"[Session] no logind session"}}) {
    SCOPED_TRACE(c.bus);
    LogindBus bus;
    if (c.bus) ASSERT_TRUE(bus.Start(false)) << bus.error();
    else setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorcam-test-bus", 1);
    win32::DebugCapture debug;
    ui::StartSessionEvents();
    ASSERT_TRUE(WaitUntil([] { return ui::SessionEventsReady(); }));
    ui::SetCameraOpen(true);
    bool found = false;
    ASSERT_TRUE(WaitUntil([&] {
      for (const std::wstring& l : debug.Lines()) found = found || l.rfind(c.line, 0) == 0;
      return found;
    }));
    EXPECT_FALSE(ui::SleepInhibitorHeld());
    ui::StopSessionEvents();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace powertest
