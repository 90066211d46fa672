// The tool bar window on the kernel model's virtual camera, offscreen on a
// 1920 x 1080 screen: its height and buttons by the installed sibling
// programs (found in the machine hive), the stored position brought onto
// the screen, the keys and commands that must not close it, Close while a
// recording runs, the stored effects applied at start, the settings saved
// when it closes, the windows its buttons open, and the notices it shows.
// The tool bar runs modeless here, so that its closing can be watched.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/preview_probe.h"
#include "../capturewnd/window_env.h"
#include "../settings_pages/page_camera.h"
#include "capturewnd/capture_dlg.h"
#include "common/process_values.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "settings/notification_board.h"
#include "settings/settings_sheet.h"
#include "shell/zorcam_dlg.h"
#include "support/test_home.h"
#include "toolbar_env.h"
#include "toolbar_probe.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "win32/config/registry.h"
#include "win32/text.h"
#include "win32/time.h"

namespace {

using shell_test::MachineKey;

namespace tb = res::toolbar;
using capturewnd_test::Pump;
using capturewnd_test::WaitFor;

// GetWindowRect gives screen coordinates; callers that need the tool bar's client frame convert
// with ScreenToClient.
CRect WindowRect(CWnd& window) {
  CRect r;
  window.GetWindowRect(&r);
  return r;
}

// Start builds the tool bar through the fixture, and Closed treats a lost window handle as closed,
// which is how the modeless tool bar's closing is watched; messages_ gathers the notices shown
// during a test in its shown list.
class ToolBarTest : public shell_test::ToolBarFixture {
 protected:
  CZorcamDlg& Start() { return StartToolBar(); }
  bool Closed() const { return toolBar_->GetSafeHwnd() == nullptr; }

  capturewnd_test::MessageRecorder messages_;
};

// ---- Height and buttons by the installed sibling programs -------------------

struct SiblingCase {
  const char* name;
  // Writes the machine-hive keys of the sibling programs; it runs before the tool bar settings are
  // loaded and the tool bar starts.
  std::function<void()> install;
  // Expected window height: 323 with no sibling and 59 more per shown sibling button, so two
  // siblings give 323 + 2 * 59 = 441.
  int height;
  bool cards, faces, gestures;  // which sibling buttons show
};

class ToolBarSiblings : public ToolBarTest, public ::testing::WithParamInterface<SiblingCase> {};

TEST_P(ToolBarSiblings, HeightAndButtonSlots) {
  const SiblingCase& c = GetParam();
  // The keys must exist before LoadToolBarSettings and Start, because the tool bar is checked as
  // it comes up.
  c.install();
  ASSERT_EQ(GetAppSettings().LoadToolBarSettings(), S_OK);
  CZorcamDlg& toolBar = Start();

  EXPECT_EQ(WindowRect(toolBar).Width(), 255);
  EXPECT_EQ(WindowRect(toolBar).Height(), c.height);
  // Capture and camera settings, then the effect button and the installed
  // siblings in table order, from y 228 in steps of 59.
  const struct {
    int id;
    bool shown;
  } buttons[] = {{tb::IDC_CAPTURE_RECORD, true}, {tb::IDC_CAMERA_FILTER, true}, {tb::IDC_EFFECT, true},
                 {tb::IDC_BUSINESS_CARD, c.cards}, {tb::IDC_FACE_RECOGNITION, c.faces}, {tb::IDC_GESTURE, c.gestures}};
  // The first shown button sits at y 110, and each shown button is 47 high plus a 12 pixel gap,
  // hence the step of 59; hidden buttons take no slot, so with only Motionpad the gesture button
  // lands at 110 + 3 * 59 = 287.
  int expectedY = 110;
  for (const auto& b : buttons) {
    CWnd* button = toolBar.GetDlgItem(b.id);
    ASSERT_NE(button, nullptr) << b.id;
    EXPECT_EQ(button->IsWindowVisible() != FALSE, b.shown) << b.id;
    if (!b.shown) continue;
    CRect r = WindowRect(*button);
    // Brings the button's screen rectangle into the tool bar's client coordinates, the frame the
    // expected rectangle uses.
    toolBar.ScreenToClient(&r);
    EXPECT_EQ(r, CRect(10, expectedY, 239, expectedY + 47)) << b.id;
    expectedY += 59;
  }
}

// The name function puts each case's name into the test name, so a failure shows which
// installation it came from; Motionpad is registered with no second argument and its button still
// shows.
INSTANTIATE_TEST_SUITE_P(
    Installed, ToolBarSiblings,
    ::testing::Values(
        SiblingCase{"None", [] {}, 323, false, false, false},
        SiblingCase{"Cardwise", [] { MachineKey(L"SOFTWARE\\CORVANE\\Cardwise", L"/opt/cw"); }, 382, true, false, false},
        SiblingCase{"MotionpadOnly", [] { MachineKey(L"SOFTWARE\\CORVANE\\Motionpad"); }, 382, false, false, true},
        SiblingCase{"CardwiseAndFacetrak",
                    [] {
                      MachineKey(L"SOFTWARE\\CORVANE\\Cardwise", L"/opt/cw");
                      MachineKey(L"SOFTWARE\\CORVANE\\Facetrak", L"/opt/ft");
                    },
                    441, true, true, false},
        SiblingCase{"All",
                    [] {
                      MachineKey(L"SOFTWARE\\CORVANE\\Cardwise", L"/opt/cw");
                      MachineKey(L"SOFTWARE\\CORVANE\\Facetrak", L"/opt/ft");
                      MachineKey(L"SOFTWARE\\CORVANE\\Motionpad");
                    },
                    500, true, true, true}),
    [](const ::testing::TestParamInfo<SiblingCase>& info) { return std::string(info.param.name); });

// ---- Position, title, menu ---------------------------------------------------

TEST_F(ToolBarTest, StoredPositionOffTheScreenIsBroughtBackOntoIt) {
  // The expected left edge is the screen width minus the tool bar width, 1920 - 255 = 1665, so the
  // check is only meaningful on the 1920 wide test screen; the stored y of -20 is brought to 0.
  ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920) << "the test screen was not applied";
  GetAppSettings().ToolBar.PositionX = 5000;
  GetAppSettings().ToolBar.PositionY = -20;
  CZorcamDlg& toolBar = Start();
  const CRect r = WindowRect(toolBar);
  EXPECT_EQ(r.left, 1665);
  EXPECT_EQ(r.top, 0);
  EXPECT_TRUE(toolBar.IsWindowVisible());
  EXPECT_EQ(toolBar.GetWindowText(), capturewnd_test::Text(L"TOOLBAR_CAP"));
}

TEST_F(ToolBarTest, SystemMenuHasTheThreeItemsOnTopWithTheStoredChecks) {
  // Auto-hide off and auto-start on give the first two items different check marks, so a swapped
  // order would fail.
  GetAppSettings().ToolBar.AutoHide = 0;
  GetAppSettings().ToolBar.AutoRun = 1;
  CZorcamDlg& toolBar = Start();
  CMenu* menu = toolBar.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  const auto& items = menu->Items();
  // At least four items are needed: the three tool bar commands and the separator below them.
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[0].id, static_cast<UINT>(tb::IDM_AUTOHIDE));
  EXPECT_FALSE(items[0].checked);
  EXPECT_EQ(items[1].id, static_cast<UINT>(tb::IDM_AUTOSTART));
  EXPECT_TRUE(items[1].checked);
  EXPECT_EQ(items[2].id, static_cast<UINT>(tb::IDM_ABOUTBOX));
  EXPECT_TRUE(items[3].separator);
  EXPECT_EQ(items[0].text, capturewnd_test::Text(L"TOOLBAR_AUTOHIDE"));

  // The auto-start toggle reaches the settings and its check mark.
  toolBar.SendMessage(WM_SYSCOMMAND, tb::IDM_AUTOSTART, 0);
  // One toggle turns the stored 1 into 0 in the docking state, in the settings and in the menu's
  // check mark.
  EXPECT_FALSE(toolBar.Docking().AutoStart());
  EXPECT_EQ(GetAppSettings().ToolBar.AutoRun, 0);
  EXPECT_FALSE(menu->Items()[1].checked);
}

TEST_F(ToolBarTest, ShowRequestOfALaterStartShowsTheToolBar) {
  CZorcamDlg& toolBar = Start();
  toolBar.ShowWindow(SW_HIDE);
  ASSERT_FALSE(toolBar.IsWindowVisible());
  // Posted rather than sent, so WaitFor gives the message loop time to handle it.
  toolBar.PostMessage(WM_TOOLBAR_SHOW);
  EXPECT_TRUE(WaitFor([&] { return toolBar.IsWindowVisible() != FALSE; }));
}

// What stays on screen of a hidden tool bar is its border, where the pointer
// makes WM_NCMOUSEMOVE: touching it brings the tool bar back.
TEST_F(ToolBarTest, TouchingTheStripOfTheHiddenToolBarBringsItBack) {
  // An x of 0 puts the tool bar against the left edge, which is what makes it dock there.
  GetAppSettings().ToolBar.PositionX = 0;  // docked at the left edge
  GetAppSettings().ToolBar.PositionY = 200;
  GetAppSettings().ToolBar.AutoHide = 1;
  CZorcamDlg& toolBar = Start();
  ASSERT_EQ(toolBar.Docking().DockEdge(), shell::kDockLeft);
  // After sliding out, only a strip HiddenStripSize wide stays on screen, so the left edge is
  // HiddenStripSize() - 255.
  toolBar.Docking().Slide(true, true);
  ASSERT_EQ(WindowRect(toolBar).left, shell::HiddenStripSize() - 255);

  QWidget* frame = toolBar.GetWidget()->window();
  // Two pixels inside the right edge of the 255 wide frame, inside the visible strip, 150 pixels
  // down.
  const QPoint onStrip = frame->mapToGlobal(QPoint(255 - 2, 150));
  SetCursorPos(onStrip.x(), onStrip.y());
  // The move goes to the top-level frame, where the pointer on the border becomes the
  // WM_NCMOUSEMOVE the tool bar reacts to.
  QMouseEvent move(QEvent::MouseMove, frame->mapFromGlobal(QPointF(onStrip)), QPointF(onStrip), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(frame, &move);
  // The slide back is given the longer wait of 5000 before the test gives up.
  EXPECT_TRUE(WaitFor([&] { return WindowRect(toolBar).left == 0; }, 5000));
}

TEST_F(ToolBarTest, ContrastCheckRunsAtStartWhileContrastIsOnAndUnconfirmed) {
  // In these cases a deepTone of 2 goes with contrast on and 1 with off; asked says whether the
  // check dialog should appear.
  struct Case {
    const char* what;
    bool capable;
    int userConfirm, deepTone;
    bool asked;
  } cases[] = {
      {"on, unconfirmed, capable", true, 0, 2, true},
      {"confirmed", true, 1, 2, false},
      {"off", true, 0, 1, false},
      {"slow processor", false, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The processor check is set per case, since a slow processor must suppress the question even
    // when contrast is on and unconfirmed.
    CapableProcessor = c.capable;
    GetAppSettings().Effect.UserConfirm = c.userConfirm;
    GetAppSettings().Effect.DeepTone = c.deepTone;
    int asked = 0;
    // Every modal is answered with Cancel, but only the contrast check dialog is counted.
    ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
      if (r.templateId == res::IDD_CHECK_DEEPTONE) ++asked;
      return IDCANCEL;  // Escape: contrast stays on, asked again next time
    });
    Start();
    // Cleared right after Start, because the answer captures the loop's local counter by reference
    // and must not outlive it.
    ui::SetModalAnswer({});
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    // Whether or not it asked, the stored contrast mode and the effect manager's mode both keep
    // the case's value.
    EXPECT_EQ(GetAppSettings().Effect.DeepTone, c.deepTone);
    EXPECT_EQ(toolbar_probe::ReadEffects().deepTone, c.deepTone);
    if (c.asked) {
      EXPECT_EQ(GetAppSettings().Effect.UserConfirm, 0);
    }
    // Each case needs a fresh tool bar and environment, and the tool bar is destroyed before the
    // environment it ran on is torn down.
    toolBar_.reset();
    env_.TearDown();
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
  }
}

// ---- What must not close it, and closing -----------------------------------

TEST_F(ToolBarTest, EscapeEnterAndStrayCommandsDoNotCloseIt) {
  CZorcamDlg& toolBar = Start();
  CWnd* button = toolBar.GetDlgItem(tb::IDC_CAPTURE_RECORD);
  ASSERT_NE(button, nullptr);
  // The keys go both to the dialog and to one of its child buttons, so neither path may close it.
  for (HWND target : {toolBar.m_hWnd, button->m_hWnd}) {
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
  }
  toolBar.PostMessage(WM_COMMAND, IDCANCEL, 0);
  toolBar.PostMessage(WM_COMMAND, IDOK, 0);
  toolBar.PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  // Five pumps give every posted message its turn; there is no state change to wait for, since
  // nothing should happen.
  for (int i = 0; i < 5; ++i) Pump();
  ASSERT_FALSE(Closed());
  EXPECT_TRUE(toolBar.IsWindowVisible());
  // The posted SC_MINIMIZE must not minimize it either.
  EXPECT_FALSE(toolBar.IsIconic());
  EXPECT_EQ(toolBar.GetDlgItem(tb::IDC_CAPTURE_RECORD)->IsWindowVisible(), TRUE);
}

TEST_F(ToolBarTest, CloseIsIgnoredWhileTheCaptureWindowRecords) {
  CZorcamDlg& toolBar = Start();
  // The tool bar is driven through ICaptureToolBar, the same view the capture window has of it.
  ICaptureToolBar& link = toolBar;
  // Only the indicator is set; no recording runs, yet Close is still refused.
  link.SetRecordingIndicator(true);
  toolBar.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  for (int i = 0; i < 5; ++i) Pump();
  ASSERT_FALSE(Closed());
  EXPECT_TRUE(toolBar.IsWindowVisible());

  // With the indicator cleared, the same Close request now closes the window.
  link.SetRecordingIndicator(false);
  toolBar.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(WaitFor([&] { return Closed(); }));
}

TEST_F(ToolBarTest, ClosingSavesThePositionAndEveryGroup) {
  // Creates every stored key as a real start would, so that closing has something to save into and
  // the later loads return S_OK.
  LoadSettingsAtStartup(GetAppSettings());  // as the program starts: every key made
  CZorcamDlg& toolBar = Start();
  // Moves it to (300, 200), keeping the width of 255 and the current height.
  toolBar.MoveWindow(300, 200, 255, WindowRect(toolBar).Height());
  AppSettings& settings = GetAppSettings();
  settings.Effect.LastFrame = 4;  // always saved with the effect group
  settings.FilterAdvanced.ZoomPercentage = 150;
  settings.FilterAdvanced.ZoomPercentageChanged = 1;
  toolBar.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(WaitFor([&] { return Closed(); }));

  // What the next start reads.
  settings.ToolBar = ToolBarSettings{};
  settings.Effect = EffectSettings{};
  settings.FilterAdvanced = FilterAdvancedSettings{};
  ASSERT_EQ(settings.LoadToolBarSettings(), S_OK);
  ASSERT_EQ(settings.LoadFilterAdvancedSettings(), S_OK);
  ASSERT_EQ(settings.LoadEffectSettings(), S_OK);
  EXPECT_EQ(settings.ToolBar.PositionX, 300);
  EXPECT_EQ(settings.ToolBar.PositionY, 200);
  EXPECT_EQ(settings.FilterAdvanced.ZoomPercentage, 150);
  EXPECT_EQ(settings.Effect.LastFrame, 4);
}

// ---- The stored effects at start ---------------------------------------------

TEST_F(ToolBarTest, StoredEffectsAreAppliedAtStart) {
  struct Case {
    const char* what;
    int frame, cover, horizontal, vertical, zoom, deepTone;
    int expectedFrame, expectedCover;
  } cases[] = {
      {"no frame (-1), a cover", -1, 1, 1, 0, 200, 1, 0xFFFF, 1},
      {"a frame, no cover (-1)", 2, -1, 0, 1, 100, 3, 2, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppSettings& settings = GetAppSettings();
    settings.Effect.Frame = c.frame;
    settings.Effect.ScreenCover = c.cover;
    settings.Effect.DeepTone = c.deepTone;
    settings.FilterAdvanced.IsFlipHorizontal = c.horizontal;
    settings.FilterAdvanced.IsFlipVertical = c.vertical;
    settings.FilterAdvanced.ZoomPercentage = c.zoom;
    Start();
    const toolbar_probe::EffectState state = toolbar_probe::ReadEffects();
    EXPECT_EQ(state.frame, c.expectedFrame);
    EXPECT_EQ(state.cover, c.expectedCover);
    EXPECT_EQ(state.horizontal, c.horizontal);
    EXPECT_EQ(state.vertical, c.vertical);
    EXPECT_EQ(state.zoom, c.zoom);
    EXPECT_EQ(state.deepTone, c.deepTone);
    // Graph events come to the tool bar.
    EXPECT_EQ(toolbar_probe::GraphNotifyWindow(), toolBar_->m_hWnd);
    // Same fresh start per case as in the contrast test: tool bar first, then the environment.
    toolBar_.reset();
    env_.TearDown();
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
  }
}

// ---- The buttons' windows ------------------------------------------------------

TEST_F(ToolBarTest, CaptureButtonOpensOneCaptureWindow) {
  CZorcamDlg& toolBar = Start();
  // BM_CLICK is sent, so the capture window exists by the time SendMessage returns.
  toolBar.GetDlgItem(tb::IDC_CAPTURE_RECORD)->SendMessage(BM_CLICK);
  CCaptureDlg* capture = toolBar.CaptureDlg();
  ASSERT_NE(capture->GetSafeHwnd(), nullptr);
  EXPECT_TRUE(capture->IsWindowVisible());
  const HWND first = capture->m_hWnd;
  toolBar.GetDlgItem(tb::IDC_CAPTURE_RECORD)->SendMessage(BM_CLICK);
  // A second click reuses the open capture window instead of creating another.
  EXPECT_EQ(capture->m_hWnd, first);
  // Opening the capture window must show no notice.
  EXPECT_TRUE(messages_.shown.empty());
  // The capture window knows its tool bar: the camera button follows it.
  ICaptureToolBar& link = toolBar;
  link.EnableCameraSettingsButton(false);
  EXPECT_FALSE(toolBar.GetDlgItem(tb::IDC_CAMERA_FILTER)->IsWindowEnabled());
  // Turned back on so the tool bar is not left with its camera button disabled.
  link.EnableCameraSettingsButton(true);
}

TEST_F(ToolBarTest, ARecordingHoldsCloseAndAnOutsideStopRequestEndsIt) {
  CZorcamDlg& toolBar = Start();
  toolBar.GetDlgItem(tb::IDC_CAPTURE_RECORD)->SendMessage(BM_CLICK);
  CCaptureDlg* capture = toolBar.CaptureDlg();
  ASSERT_NE(capture->GetSafeHwnd(), nullptr);
  // Waits for at least two presented frames so the preview is running before Record is pressed.
  ASSERT_TRUE(WaitFor([&] { return capturewnd_test::FramesPresented(capture->Preview().m_hWnd) >= 2; }));
  // The tick bias moves the clock 5000 ahead so the click is not taken as too close to the
  // previous action.
  win32::testing::SetTickCountBias(5000);  // the last action lies well outside the debounce
  CWnd* record = capture->GetDlgItem(res::capture::IDC_RECORD);
  // Sends the notification the Record button itself would send: its id, BN_CLICKED and its window
  // handle.
  capture->SendMessage(WM_COMMAND, MAKEWPARAM(res::capture::IDC_RECORD, BN_CLICKED),
                       reinterpret_cast<LPARAM>(record->m_hWnd));
  ASSERT_EQ(IsRecording.load(), 1) << "recording did not start";
  EXPECT_EQ(toolBar.RecordingIndicator(), 1);
  // While recording, the tool bar's camera settings button is disabled.
  EXPECT_FALSE(toolBar.GetDlgItem(tb::IDC_CAMERA_FILTER)->IsWindowEnabled());

  // Close does nothing while the capture window records.
  toolBar.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_FALSE(Closed());

  // Another program's stop request (WM_USER+6 to the tool bar) reaches the
  // capture window, which stops; then Close works again.
  win32::testing::SetTickCountBias(10000);
  // The bias was moved again first, so this second action is also well apart from the record
  // click.
  toolBar.PostMessage(WM_TOOLBAR_STOP_RECORDING);
  ASSERT_TRUE(WaitFor([&] { return IsRecording.load() == 0 && toolBar.RecordingIndicator() == 0; }));
  // Waits until the capture window is no longer busy, so the video file is complete before the
  // folder is counted.
  ASSERT_TRUE(WaitFor([&] { return capture->IsBusy() == 0; }));
  int videos = 0;
  // Only non-empty .wmv files count, so a file created but never written does not pass.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(env_.videoFolder))) {
    if (entry.path().extension() == ".wmv" && entry.file_size() > 0) ++videos;
  }
  EXPECT_EQ(videos, 1);
  toolBar.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(WaitFor([&] { return Closed(); }));
  // The clock bias is reset so later tests run on the unshifted clock.
  win32::testing::SetTickCountBias(0);
}

// The computer suspends during a recording: the tool bar stops the graph and
// tells its own capture window, which ends the recording as a Stop click
// would (controls back, the tool bar's indicator and camera button back,
// the video in the strip).
TEST_F(ToolBarTest, ASuspendDuringARecordingEndsItInTheCaptureWindow) {
  CZorcamDlg& toolBar = Start();
  toolBar.GetDlgItem(tb::IDC_CAPTURE_RECORD)->SendMessage(BM_CLICK);
  CCaptureDlg* capture = toolBar.CaptureDlg();
  ASSERT_NE(capture->GetSafeHwnd(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return capturewnd_test::FramesPresented(capture->Preview().m_hWnd) >= 2; }));
  win32::testing::SetTickCountBias(5000);  // the last action lies well outside the debounce
  CWnd* record = capture->GetDlgItem(res::capture::IDC_RECORD);
  capture->SendMessage(WM_COMMAND, MAKEWPARAM(res::capture::IDC_RECORD, BN_CLICKED),
                       reinterpret_cast<LPARAM>(record->m_hWnd));
  ASSERT_EQ(IsRecording.load(), 1) << "recording did not start";
  ASSERT_EQ(capture->IsBusy(), 1);
  ASSERT_TRUE(capture->TimerRunning());
  ASSERT_FALSE(capture->GetDlgItem(res::capture::IDC_CAPTURE)->IsWindowEnabled());
  std::wstring video;
  // The path is taken while recording, so it can be looked up in the strip and on disk once the
  // recording ends.
  ASSERT_EQ(GetAppSettings().GetCurrentRecordingPath(video), S_OK);

  // Sent, not posted, so every check below can run right after it with no waiting.
  toolBar.SendMessage(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  EXPECT_EQ(SuspendState.load(), kSuspendSystemSuspended);
  EXPECT_EQ(IsRecording.load(), 0);
  EXPECT_EQ(capture->IsBusy(), 0);
  EXPECT_FALSE(capture->TimerRunning());
  EXPECT_TRUE(capture->GetDlgItem(res::capture::IDC_CAPTURE)->IsWindowEnabled());
  EXPECT_EQ(toolBar.RecordingIndicator(), 0);
  EXPECT_TRUE(toolBar.GetDlgItem(tb::IDC_CAMERA_FILTER)->IsWindowEnabled());
  CNBPreviewListCtrl* strip = capture->ThumbnailList();
  ASSERT_NE(strip, nullptr);
  bool listed = false;
  // ItemPath may return null, so it is tested before it is compared with the video path.
  for (int i = 0; i < strip->ItemRecordCount(); ++i) listed = listed || (strip->ItemPath(i) && *strip->ItemPath(i) == video);
  EXPECT_TRUE(listed) << "the recording is in the strip";
  std::error_code ec;
  // The error_code overload makes a missing file fail the check with its message instead of
  // throwing.
  EXPECT_GT(std::filesystem::file_size(std::filesystem::path(video), ec), 0u) << ec.message();
  // Nothing holds the tool bar open any more.
  toolBar.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(WaitFor([&] { return Closed(); }));
  win32::testing::SetTickCountBias(0);
}

TEST_F(ToolBarTest, SheetButtonsOpenTheSheetsWithTheirPages) {
  // Runs once for a capable and once for a slow processor; only the effects sheet's page count
  // depends on it.
  for (bool capable : {true, false}) {
    SCOPED_TRACE(capable ? "capable processor" : "slow processor");
    CapableProcessor = capable;
    CZorcamDlg& toolBar = Start();
    toolBar.GetDlgItem(tb::IDC_CAMERA_FILTER)->SendMessage(BM_CLICK);
    CSpecialSheet* camera = toolBar.CameraSheet();
    ASSERT_NE(camera->GetSafeHwnd(), nullptr);
    EXPECT_TRUE(camera->IsWindowVisible());
    // The camera sheet opens in mode 1 with two pages and without the help flag.
    EXPECT_EQ(camera->m_nMode, 1);
    EXPECT_EQ(camera->GetPageCount(), 2);
    EXPECT_EQ(camera->m_psh.dwFlags & PSH_HASHELP, 0u);

    toolBar.GetDlgItem(tb::IDC_EFFECT)->SendMessage(BM_CLICK);
    CSpecialSheet* effects = toolBar.EffectsSheet();
    ASSERT_NE(effects->GetSafeHwnd(), nullptr);
    EXPECT_TRUE(effects->IsWindowVisible());
    EXPECT_EQ(effects->m_nMode, 2);
    // The effects sheet opens in mode 2 and has a third page only on a capable processor.
    EXPECT_EQ(effects->GetPageCount(), capable ? 3 : 2);

    // Hidden by the capture window while it records, shown again by the button.
    ICaptureToolBar& link = toolBar;
    link.HideCameraSettingsSheet();
    EXPECT_FALSE(camera->IsWindowVisible());
    toolBar.GetDlgItem(tb::IDC_CAMERA_FILTER)->SendMessage(BM_CLICK);
    EXPECT_TRUE(camera->IsWindowVisible());

    toolBar.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(WaitFor([&] { return Closed(); }));
    // Closing the tool bar also destroys both sheets' windows.
    EXPECT_EQ(camera->GetSafeHwnd(), nullptr);
    EXPECT_EQ(effects->GetSafeHwnd(), nullptr);
    toolBar_.reset();
    env_.TearDown();
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
  }
}

TEST_F(ToolBarTest, SiblingButtonsStartTheirPrograms) {
  // Cardwise and Facetrak installed in folders of the test home; each
  // "program" leaves a file named after itself.
  const std::filesystem::path home = zorcam::testing::TestHome();
  const struct {
    const wchar_t* key;
    const char* folder;
    const char* exe;
    int button;
  } programs[] = {
      {L"SOFTWARE\\CORVANE\\Cardwise", "cw", "CwRead.exe", tb::IDC_BUSINESS_CARD},
      {L"SOFTWARE\\CORVANE\\Facetrak", "ft", "FacetrakSetting.exe", tb::IDC_FACE_RECOGNITION},
  };
  for (const auto& p : programs) {
    const std::filesystem::path exe = home / p.folder / p.exe;
    const std::filesystem::path marker = home / (std::string(p.folder) + ".started");
    // Each fake program is a shell script that creates its marker file when run.
    zorcam::testing::WriteFile(exe, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // owner_all makes the script executable, without which the tool bar could not start it.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    // The key is registered with the folder that holds the script, converted to a wide string.
    MachineKey(p.key, win32::FromUtf8((home / p.folder).string()).c_str());
  }
  // Settings are loaded after the keys exist, so both sibling buttons are present when the tool
  // bar starts.
  ASSERT_EQ(GetAppSettings().LoadToolBarSettings(), S_OK);
  CZorcamDlg& toolBar = Start();
  for (const auto& p : programs) {
    SCOPED_TRACE(p.exe);
    toolBar.GetDlgItem(p.button)->SendMessage(BM_CLICK);
    const std::filesystem::path marker = home / (std::string(p.folder) + ".started");
    // Each program runs as its own process, so the marker is waited for up to 5000.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 5000));
  }
}

// ---- Messages ------------------------------------------------------------------

TEST_F(ToolBarTest, EffectManagerNoticesAreShownByTheToolBar) {
  Start();
  toolbar_probe::PostNotice(NB_PLAYER_E_PREVIEW);
  ASSERT_TRUE(WaitFor([&] { return !messages_.shown.empty(); }));
  EXPECT_FALSE(messages_.shown.front().empty());
  // Once the tool bar is gone, a notice reaches nobody.
  toolBar_->PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(WaitFor([&] { return Closed(); }));
  // A second notice after closing must not reach the recorder: the pumps give it time, and the
  // count stays at one.
  toolbar_probe::PostNotice(NB_PLAYER_E_PREVIEW);
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_EQ(messages_.shown.size(), 1u);
}

TEST_F(ToolBarTest, WithoutACameraTheToolBarIsUnusableAndSaysWhy) {
  // The environment is brought up with false, for the case the test name gives of having no
  // camera.
  ASSERT_TRUE(env_.BringUp(false));
  // Built directly instead of through Start, because this tool bar is not expected to be usable.
  toolBar_ = std::make_unique<CZorcamDlg>();
  EXPECT_FALSE(toolBar_->IsUsable());
  // Exactly one notice explains why the tool bar cannot be used.
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_FALSE(messages_.shown.front().empty());
}

}  // namespace
