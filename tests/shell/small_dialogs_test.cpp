// The tool bar's small dialogs, offscreen, driven through the modal seam:
// the start-up contrast check and what its results store, the screen-cover
// reminder on timer 2 (postponed while another dialog is modal, stopped for
// good by its box), and the about box disabling the other windows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "shell/about_dlg.h"
#include "shell/check_dt_dlg.h"
#include "shell/cover_check_dlg.h"
#include "ui/dialog.h"
#include "ui/geometry.h"

namespace {

namespace cd = res::checkdt;
namespace cc = res::checkcover;
using capturewnd_test::Text;

// The fixture gives each test a camera environment and a bare visible popup standing in for the
// tool bar; the shell functions under test are handed this window, and timer 2 is set and killed
// on it.
class SmallDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    std::string error;
    // A fatal failure here ends SetUp and gtest then skips the test body, with the environment's
    // error text in the message.
    ASSERT_TRUE(env_.SetUp(&error)) << error;
    toolBar_ = std::make_unique<CWnd>();
    // The window has no parent, so it is a top-level popup of 255 x 323, the same height as the
    // tool bar with no sibling programs installed.
    ASSERT_TRUE(toolBar_->CreateEx(0, nullptr, L"Tool bar", WS_POPUP | WS_VISIBLE, CRect(0, 0, 255, 323),
                                   nullptr, 0));
  }
  void TearDown() override {
    // The installed answer captures this fixture, so it is cleared first; a later test or case
    // must not run a lambda that points at a destroyed fixture.
    ui::SetModalAnswer(nullptr);
    // The window goes before the environment it was made in is torn down.
    toolBar_.reset();
    env_.TearDown();
  }
  // The contrast tests that expect the dialog call this first; the camera-less test brings the
  // environment up with false instead and gets an error message. An ASSERT inside this helper
  // returns only from the helper, and the test goes on.
  void BringUpCamera() {
    ASSERT_TRUE(env_.BringUp(true));
    ASSERT_TRUE(env_.ChooseFirstCamera());
  }
  // Stored and current effect settings as a start with the check due.
  void StoreEffect(int deepTone, int userConfirm, int coverNotify) {
    AppSettings& s = GetAppSettings();
    s.Effect.DeepTone = deepTone;
    // The changed flag is set on every call, whatever the tone, so a test never depends on what an
    // earlier test left there.
    s.Effect.DeepToneChanged = 1;
    s.Effect.UserConfirm = userConfirm;
    s.Effect.ScreenCoverNotify = coverNotify;
    s.Effect.ScreenCover = 0;  // a cover is active: its page runs timer 2
    // After the save the current copy and the stored one agree, so a later difference between
    // GetAppSettings().Effect and Stored() shows what a dialog kept for this run only.
    ASSERT_EQ(s.SaveEffectSettings(), S_OK);
  }
  // Reads the saved values by loading them into the live settings, copying them out and putting
  // the current copy back, so the in-memory state left by the code under test is not disturbed.
  // For example, after "off without the tick" the current DeepTone is 1 while Stored() gives 2.
  EffectSettings Stored() {
    AppSettings& s = GetAppSettings();
    const EffectSettings current = s.Effect;
    // EXPECT rather than ASSERT: the function returns a value, and the restore two lines down must
    // still run when loading fails.
    EXPECT_EQ(s.LoadEffectSettings(), S_OK);
    const EffectSettings stored = s.Effect;
    s.Effect = current;
    return stored;
  }
  // Installs an answer that runs `act` on the dialog and lets it end itself;
  // counts the dialogs shown and records their template ids.
  void Answer(std::function<void(CWnd&)> act) {
    // Returning ui::kModalKeepOpen leaves the dialog running after act, so the clicks or the
    // posted Escape end it through its own handlers; the value the shell function returns then
    // comes from how it was left, IDOK or IDCANCEL. act is copied into the answer and stays valid
    // after Answer returns.
    ui::SetModalAnswer([this, act](ui::ModalRequest& request) -> INT_PTR {
      // The count runs across calls; the loops reset it to 0 before each case.
      ++shown_;
      shownTemplate_ = request.templateId;
      act(*request.window);
      return ui::kModalKeepOpen;
    });
  }
  // BM_CLICK is sent, so the button's handler has run when Click returns; clicking a check box
  // twice leaves it unticked, which the "tick taken back" cases rely on.
  static void Click(CWnd& dialog, int id) { dialog.GetDlgItem(id)->SendMessage(BM_CLICK); }
  // The key is posted, not sent, so it waits in the queue and is handled only when the dialog's
  // messages are next dispatched, after act has returned.
  static void PressEscape(CWnd& dialog) { dialog.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0); }
  // KillTimer returns nonzero only if the timer existed, so this probe also stops timer 2; a
  // second call in a row reports false, which is why ReminderResults sets the timer again before
  // its second tick.
  bool Timer2Running() { return toolBar_->KillTimer(shell::kCoverReminderTimer) != 0; }

  capturewnd_test::CameraEnv env_;
  std::unique_ptr<CWnd> toolBar_;
  // Dialogs shown through the answer since the last reset.
  int shown_ = 0;
  // Template id of the last dialog shown.
  UINT shownTemplate_ = 0;
};

TEST_F(SmallDialogsTest, ContrastCheckShowsItsTextsWithOnChosen) {
  BringUpCamera();
  // With the processor flag off the check is never due, as ContrastCheckOnlyWhenDue shows.
  CapableProcessor = true;
  // DeepTone 2 is the on setting and UserConfirm 0 means not yet confirmed, so the check is due
  // and opens with the on button chosen.
  StoreEffect(2, 0, 1);
  Answer([](CWnd& dialog) {
    EXPECT_EQ(dialog.GetWindowText(), Text(L"TOOLBAR_CHECKDLG_CAP"));
    const struct {
      int id;
      const wchar_t* key;
    } texts[] = {{cd::IDC_INTRO, L"TOOLBAR_CHECKDLG_INTRO"}, {cd::IDC_DONTSHOW, L"TOOLBAR_CHECKDLG_DONTSHOW"},
                 {IDOK, L"TOOLBAR_CHECKDLG_OK"}, {cd::IDC_RADIO_ON, L"TOOLBAR_CHECKDLG_RADIOON"},
                 {cd::IDC_RADIO_OFF, L"TOOLBAR_CHECKDLG_RADIOOFF"}};
    for (const auto& t : texts) {
      // Guards the comparison below: a missing key and an empty control would otherwise compare
      // equal and pass.
      EXPECT_FALSE(Text(t.key).empty()) << t.id;
      EXPECT_EQ(dialog.GetDlgItem(t.id)->GetWindowText(), Text(t.key)) << t.id;
    }
    EXPECT_EQ(dialog.IsDlgButtonChecked(cd::IDC_RADIO_ON), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(dialog.IsDlgButtonChecked(cd::IDC_RADIO_OFF), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(dialog.IsDlgButtonChecked(cd::IDC_DONTSHOW), static_cast<UINT>(BST_UNCHECKED));
    // The Cancel button is hidden, yet Escape still ends the dialog with IDCANCEL, as the results
    // test shows.
    EXPECT_FALSE(dialog.GetDlgItem(IDCANCEL)->IsWindowVisible());
    // The title strip: bitmap 157's right end meets the client's right edge.
    const QImage picture = capturewnd_test::Grab(dialog);
    ASSERT_FALSE(picture.isNull());
    // Compares the last column at rows 5 and 40; they differ only if the title strip reaches the
    // right edge, otherwise both would show the same background.
    EXPECT_NE(picture.pixel(picture.width() - 1, 5), picture.pixel(picture.width() - 1, 40));
    Click(dialog, IDOK);
  });
  // The click on OK ends the dialog, and the check passes its IDOK on.
  EXPECT_EQ(shell::RunStartupContrastCheck(toolBar_.get()), IDOK);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(shownTemplate_, static_cast<UINT>(res::IDD_CHECK_DEEPTONE));
}

// What each way of leaving the check stores, and whether it asks again.
TEST_F(SmallDialogsTest, ContrastCheckResults) {
  // Each case gives how the dialog is left, the value the check returns and the tone and confirm
  // flag both in memory and in the store; only a ticked box with OK writes to the store, and
  // Escape leaves both copies as they were.
  const struct Case {
    const char* name;
    std::function<void(CWnd&)> act;
    INT_PTR result;
    int deepTone, userConfirm;              // current copy afterwards
    int storedDeepTone, storedUserConfirm;  // registry afterwards
  } cases[] = {
      {"escape keeps it on and asks again",
       [](CWnd& d) { Click(d, cd::IDC_RADIO_OFF); Click(d, cd::IDC_DONTSHOW); PressEscape(d); },
       IDCANCEL, 2, 0, 2, 0},
      {"off and ticked is stored for good",
       [](CWnd& d) { Click(d, cd::IDC_RADIO_OFF); Click(d, cd::IDC_DONTSHOW); Click(d, IDOK); },
       IDOK, 1, 1, 1, 1},
      {"on and ticked is stored for good",
       [](CWnd& d) { Click(d, cd::IDC_RADIO_OFF); Click(d, cd::IDC_RADIO_ON); Click(d, cd::IDC_DONTSHOW); Click(d, IDOK); },
       IDOK, 2, 1, 2, 1},
      {"off without the tick lasts this run only",
       [](CWnd& d) { Click(d, cd::IDC_RADIO_OFF); Click(d, IDOK); },
       IDOK, 1, 0, 2, 0},
      {"a tick taken back is no tick",
       [](CWnd& d) { Click(d, cd::IDC_DONTSHOW); Click(d, cd::IDC_DONTSHOW); Click(d, cd::IDC_RADIO_OFF); Click(d, IDOK); },
       IDOK, 1, 0, 2, 0},
  };
  // Each case runs on a fresh fixture: the loop tears it down and sets it up again at its end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The camera is brought up again because the TearDown at the end of the last case took the
    // environment down.
    BringUpCamera();
    CapableProcessor = true;
    StoreEffect(2, 0, 1);
    shown_ = 0;
    Answer(c.act);
    EXPECT_EQ(shell::RunStartupContrastCheck(toolBar_.get()), c.result);
    EXPECT_EQ(shown_, 1);
    EXPECT_EQ(GetAppSettings().Effect.DeepTone, c.deepTone);
    EXPECT_EQ(GetAppSettings().Effect.UserConfirm, c.userConfirm);
    const EffectSettings stored = Stored();
    EXPECT_EQ(stored.DeepTone, c.storedDeepTone);
    EXPECT_EQ(stored.UserConfirm, c.storedUserConfirm);
    // The next start: the stored values decide whether it asks again.
    GetAppSettings().Effect = stored;
    EXPECT_EQ(shell::ContrastCheckDue(), c.storedUserConfirm == 0);
    // After the last case SetUp leaves a fresh fixture, and gtest's own TearDown then ends it as
    // usual.
    TearDown();
    SetUp();
  }
}

// Each case breaks one condition of a due check: the processor flag, a tone other than 2, or a
// stored confirmation.
TEST_F(SmallDialogsTest, ContrastCheckOnlyWhenDue) {
  const struct Case {
    const char* name;
    bool capable;
    int deepTone, userConfirm;
  } cases[] = {
      {"slow processor", false, 2, 0},
      {"already off", true, 1, 0},
      {"demonstration", true, 3, 0},
      {"confirmed", true, 2, 1},
  };
  // One answer serves all cases; none should fire, and if one does it clicks OK and shown_ catches
  // it.
  Answer([](CWnd& d) { Click(d, IDOK); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapableProcessor = c.capable;
    StoreEffect(c.deepTone, c.userConfirm, 1);
    // 0 means no dialog was shown, since a shown dialog returns IDOK or IDCANCEL.
    EXPECT_EQ(shell::RunStartupContrastCheck(toolBar_.get()), 0);
    EXPECT_EQ(shown_, 0);
    // Nothing was chosen, so the tone is left as stored.
    EXPECT_EQ(GetAppSettings().Effect.DeepTone, c.deepTone);
  }
}

TEST_F(SmallDialogsTest, ContrastCheckWithoutCameraTellsTheUser) {
  // The environment comes up with false and no camera is chosen, unlike BringUpCamera.
  ASSERT_TRUE(env_.BringUp(false));
  capturewnd_test::MessageRecorder messages;
  CapableProcessor = true;
  StoreEffect(2, 0, 1);
  // The user picks off, but without a camera the choice is not applied: the tone stays 2 below,
  // though the check still returns IDOK.
  Answer([](CWnd& d) { Click(d, cd::IDC_RADIO_OFF); Click(d, IDOK); });
  EXPECT_EQ(shell::RunStartupContrastCheck(toolBar_.get()), IDOK);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], Text(L"NB_PLAYER_E_DUMPDEVICE"));
  EXPECT_EQ(GetAppSettings().Effect.DeepTone, 2);
}

TEST_F(SmallDialogsTest, ReminderShowsItsTextsAndRepeats) {
  // Tone off keeps the contrast check out of the way; ScreenCoverNotify 1 means reminders are on.
  StoreEffect(1, 0, 1);
  Answer([](CWnd& dialog) {
    EXPECT_EQ(dialog.GetWindowText(), Text(L"TOOLBAR_CHECKCOVER_CAP"));
    EXPECT_EQ(dialog.GetDlgItem(cc::IDC_TEXT)->GetWindowText(), Text(L"NB_MSG_30_MIN"));
    EXPECT_EQ(dialog.GetDlgItem(cc::IDC_DONTSHOW)->GetWindowText(), Text(L"TOOLBAR_CHECKDLG_DONTSHOW"));
    EXPECT_EQ(dialog.GetDlgItem(IDOK)->GetWindowText(), Text(L"TOOLBAR_CHECKDLG_OK"));
    EXPECT_FALSE(Text(L"NB_MSG_30_MIN").empty());
    Click(dialog, IDOK);
  });
  // Timer 2 is set as the cover page would set it before the reminder fires.
  toolBar_->SetTimer(shell::kCoverReminderTimer, shell::kCoverReminderMs);
  EXPECT_EQ(shell::OnCoverReminderTimer(toolBar_.get()), IDOK);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(shownTemplate_, static_cast<UINT>(res::IDD_CHECK_COVER));
  // Still running after OK without the tick, so the reminder comes again after another interval.
  EXPECT_TRUE(Timer2Running());
  // OK without the tick leaves reminders on in the store.
  EXPECT_EQ(Stored().ScreenCoverNotify, 1);
}

// While the capture window's settings sheet runs modally the reminder waits
// another half hour.
TEST_F(SmallDialogsTest, ReminderPostponedWhileAnotherDialogIsModal) {
  StoreEffect(1, 0, 1);
  Answer([](CWnd& d) { Click(d, IDOK); });
  // While this value is 1 the tick shows nothing and returns 0, yet timer 2 is left running, so
  // the reminder comes at the next tick.
  ModalDialogOpen = 1;
  EXPECT_EQ(shell::OnCoverReminderTimer(toolBar_.get()), 0);
  EXPECT_EQ(shown_, 0);
  EXPECT_TRUE(Timer2Running());
  // Cleared with EXPECT above rather than ASSERT, so the value is put back even when those checks
  // fail.
  ModalDialogOpen = 0;
  EXPECT_EQ(shell::OnCoverReminderTimer(toolBar_.get()), IDOK);
  EXPECT_EQ(shown_, 1);
}

// storedNotify is both the flag expected afterwards and the number of dialogs expected at the next
// tick, 1 while reminders are on and 0 once stopped.
TEST_F(SmallDialogsTest, ReminderResults) {
  const struct Case {
    const char* name;
    std::function<void(CWnd&)> act;
    int storedNotify;
  } cases[] = {
      {"tick and OK stops the reminders", [](CWnd& d) { Click(d, cc::IDC_DONTSHOW); Click(d, IDOK); }, 0},
      {"OK alone keeps them", [](CWnd& d) { Click(d, IDOK); }, 1},
      {"tick and Escape keeps them", [](CWnd& d) { Click(d, cc::IDC_DONTSHOW); PressEscape(d); }, 1},
      {"tick taken back keeps them",
       [](CWnd& d) { Click(d, cc::IDC_DONTSHOW); Click(d, cc::IDC_DONTSHOW); Click(d, IDOK); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEffect(1, 0, 1);
    shown_ = 0;
    Answer(c.act);
    // No timer was set before this tick, yet timer 2 is expected running afterwards: the tick
    // leaves it set whatever the user chose, so only the stored flag stops the reminders.
    shell::OnCoverReminderTimer(toolBar_.get());
    EXPECT_EQ(shown_, 1);
    EXPECT_EQ(GetAppSettings().Effect.ScreenCoverNotify, c.storedNotify);
    EXPECT_EQ(Stored().ScreenCoverNotify, c.storedNotify);
    EXPECT_TRUE(Timer2Running());
    // Half an hour later: shown again only while reminders are on.
    GetAppSettings().Effect = Stored();
    shown_ = 0;
    // Set again because Timer2Running above killed it.
    toolBar_->SetTimer(shell::kCoverReminderTimer, shell::kCoverReminderMs);
    shell::OnCoverReminderTimer(toolBar_.get());
    EXPECT_EQ(shown_, c.storedNotify);
    EXPECT_TRUE(Timer2Running());
  }
}

// The effect sheet stays usable while the reminder is up: a cover switched
// off meanwhile (its page kills timer 2) is not reminded of again.
TEST_F(SmallDialogsTest, ReminderEndsWhenTheCoverIsSwitchedOffMeanwhile) {
  StoreEffect(1, 0, 1);
  // Stands in for the effect page while the reminder is up: the cover is switched off and its
  // timer killed before OK.
  Answer([this](CWnd& d) {
    GetAppSettings().Effect.ScreenCover = -1;
    toolBar_->KillTimer(shell::kCoverReminderTimer);
    Click(d, IDOK);
  });
  toolBar_->SetTimer(shell::kCoverReminderTimer, shell::kCoverReminderMs);
  EXPECT_EQ(shell::OnCoverReminderTimer(toolBar_.get()), IDOK);
  // The tick does not set timer 2 again once the cover is off, so no later reminder follows.
  EXPECT_FALSE(Timer2Running());
}

TEST_F(SmallDialogsTest, AboutBoxDisablesTheOtherWindowsWhileOpen) {
  CWnd capture, sheet;
  ASSERT_TRUE(capture.CreateEx(0, nullptr, L"Capture", WS_POPUP | WS_VISIBLE, CRect(300, 0, 400, 100), nullptr, 0));
  ASSERT_TRUE(sheet.CreateEx(0, nullptr, L"Effects", WS_POPUP | WS_VISIBLE, CRect(400, 0, 500, 100), nullptr, 0));
  bool disabledWhileOpen = false;
  // Captures by reference so the enabled states read while the box is open reach the checks after
  // it has closed.
  Answer([&](CWnd& dialog) {
    disabledWhileOpen = !capture.IsWindowEnabled() && !sheet.IsWindowEnabled();
    EXPECT_EQ(dialog.GetWindowText(), Text(L"TOOLBAR_CAP"));
    EXPECT_EQ(dialog.GetDlgItem(res::about::IDC_VERSION)->GetWindowText(), Text(L"TOOLBAR_ABOUT_VERSION"));
    EXPECT_EQ(dialog.GetDlgItem(res::about::IDC_COMPANY)->GetWindowText(), Text(L"TOOLBAR_ABOUT_COMPANY"));
    EXPECT_EQ(dialog.GetDlgItem(IDOK)->GetWindowText(), Text(L"TOOLBAR_ABOUT_OK"));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(shell::RunAboutBox(toolBar_.get(), &capture, &sheet), IDOK);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(shownTemplate_, static_cast<UINT>(res::IDD_ABOUTBOX));
  EXPECT_TRUE(disabledWhileOpen);
  // Both windows are enabled again once the box has closed.
  EXPECT_TRUE(capture.IsWindowEnabled());
  EXPECT_TRUE(sheet.IsWindowEnabled());
  // Windows not made yet are skipped.
  CWnd notMade;
  // A CWnd with no window and a null sheet are both passed; the call still returns IDOK from the
  // answer installed above.
  EXPECT_EQ(shell::RunAboutBox(toolBar_.get(), &notMade, nullptr), IDOK);
}

}  // namespace
