// The contrast enhancement page: the stored mode's button, clicks reaching
// the setting and the registry, nothing without a player manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "page_camera.h"
#include "res/resource_ids.h"
#include "settings/deeptone_page.h"

namespace {

namespace dt = res::deeptone;

class DeepTonePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
  }
  void TearDown() override {
    // The sheet only holds the raw pointer from page_.get(), so it is destroyed before the page it
    // points to, and both are destroyed before the environment they were built on.
    sheet_.reset();
    page_.reset();
    env_.TearDown();
  }
  // The stored mode is written before the page is built and created, so the page's initial mode
  // and checked button come from it.
  void Open(int storedMode, bool camera = true) {
    ASSERT_TRUE(env_.BringUp(camera));
    if (camera) {
      ASSERT_TRUE(env_.ChooseFirstCamera());
    }
    GetAppSettings().Effect.DeepTone = storedMode;
    page_ = std::make_unique<CDeepTProPage>(nullptr);
    sheet_ = std::make_unique<CPropertySheet>(L"effects");
    sheet_->AddPage(page_.get());
    ASSERT_TRUE(sheet_->Create());
    ASSERT_NE(page_->GetSafeHwnd(), nullptr);
  }
  bool Checked(int id) { return page_->IsDlgButtonChecked(id) == BST_CHECKED; }
  bool Shown(int id) { return (page_->GetDlgItem(id)->GetStyle() & WS_VISIBLE) != 0; }
  bool VisiblyChecked(int id) { return Checked(id) && Shown(id); }
  void Click(int id) {
    // A sent WM_COMMAND does not toggle a radio the way a real click does, so the group's states
    // are set by hand first: only the clicked button is left checked.
    for (int b : {dt::IDC_ON, dt::IDC_OFF, dt::IDC_DEMO}) page_->CheckDlgButton(b, b == id ? BST_CHECKED : BST_UNCHECKED);
    // The button's own window handle goes in lParam, as in a real BN_CLICKED notification.
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(page_->GetDlgItem(id)->GetSafeHwnd()));
  }

  capturewnd_test::CameraEnv env_;
  std::unique_ptr<CDeepTProPage> page_;
  std::unique_ptr<CPropertySheet> sheet_;
};

TEST_F(DeepTonePageTest, StoredModeChecksItsButton) {
  const struct {
    int mode, button;
  } cases[] = {{1, dt::IDC_OFF}, {2, dt::IDC_ON}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Open(c.mode);
    EXPECT_TRUE(page_->HasIllustration());
    EXPECT_EQ(page_->Mode(), c.mode);
    for (int id : {dt::IDC_ON, dt::IDC_OFF, dt::IDC_DEMO}) EXPECT_EQ(Checked(id), id == c.button) << id;
    // Each case needs a fresh environment, so the fixture is torn down and set up again by hand;
    // the fixture's own TearDown still runs once after the loop.
    TearDown();
    SetUp();
  }
}

TEST_F(DeepTonePageTest, StoredDemonstrationShowsNoCheckedButton) {
  Open(CDeepTProPage::kModeDemo);
  EXPECT_TRUE(Shown(dt::IDC_ON));
  EXPECT_TRUE(Shown(dt::IDC_OFF));
  EXPECT_FALSE(Shown(dt::IDC_DEMO));
  EXPECT_TRUE(Checked(dt::IDC_DEMO));
  // Demo is checked but hidden, so no button is both checked and shown.
  for (int id : {dt::IDC_ON, dt::IDC_OFF, dt::IDC_DEMO}) EXPECT_FALSE(VisiblyChecked(id)) << id;
}

TEST_F(DeepTonePageTest, ClickIsStoredAndSavedAtOnce) {
  Open(CDeepTProPage::kModeOff);
  Click(dt::IDC_ON);
  EXPECT_EQ(page_->Mode(), CDeepTProPage::kModeOn);
  // Reloading the group replaces the values in memory, so the expected mode can only come from
  // what the click already saved.
  ASSERT_EQ(GetAppSettings().LoadEffectSettings(), S_OK);
  EXPECT_EQ(GetAppSettings().Effect.DeepTone, CDeepTProPage::kModeOn);
  Click(dt::IDC_OFF);
  ASSERT_EQ(GetAppSettings().LoadEffectSettings(), S_OK);
  EXPECT_EQ(GetAppSettings().Effect.DeepTone, CDeepTProPage::kModeOff);
}

TEST_F(DeepTonePageTest, WithoutPlayerManagerAClickChangesNothing) {
  // With no camera chosen, the click below must leave the mode, the setting and its change flag
  // untouched.
  Open(CDeepTProPage::kModeOff, /*camera=*/false);
  Click(dt::IDC_ON);
  EXPECT_EQ(page_->Mode(), CDeepTProPage::kModeOff);
  EXPECT_EQ(GetAppSettings().Effect.DeepTone, CDeepTProPage::kModeOff);
  EXPECT_EQ(GetAppSettings().Effect.DeepToneChanged, 0);
}

// On an MJPEG camera DeepTone cannot run; the effect manager says so once
// (its rule stays tripped), and a click on On re-arms the rule, so the next
// MJPEG frame brings the notice again.
TEST_F(DeepTonePageTest, ClickOnReArmsTheMjpegNotice) {
  // The recorder exists before the camera comes up, so it counts every notice raised during the
  // test.
  pages_test::NoticeRecorder notices;
  ASSERT_TRUE(env_.BringUp(false));
  ASSERT_TRUE(pages_test::PlugMjpegOnlyCamera());
  ASSERT_TRUE(env_.ChooseFirstCamera());
  GetAppSettings().Effect.DeepTone = CDeepTProPage::kModeOff;
  page_ = std::make_unique<CDeepTProPage>(nullptr);
  sheet_ = std::make_unique<CPropertySheet>(L"effects");
  sheet_->AddPage(page_.get());
  ASSERT_TRUE(sheet_->Create());
  ASSERT_TRUE(pages_test::StartPreview());
  auto framesGoBy = [](unsigned long long count) {
    // The target is fixed at call time, so the wait lasts for `count` more frames; for example, 40
    // delivered plus 5 waits for 45.
    const unsigned long long until = pages_test::DeliveredFrames() + count;
    return capturewnd_test::WaitFor([&] { return pages_test::DeliveredFrames() >= until; });
  };
  ASSERT_TRUE(framesGoBy(5));
  EXPECT_EQ(notices.Count(NB_SERVICE_DEEP_TONE_OFF), 0) << "DeepTone is off: nothing to say";

  Click(dt::IDC_ON);
  ASSERT_EQ(page_->Mode(), CDeepTProPage::kModeOn);
  ASSERT_TRUE(framesGoBy(5));
  // The count after the first On is not pinned to a number; the check below only needs it to stay
  // stable.
  const int first = notices.Count(NB_SERVICE_DEEP_TONE_OFF);
  // Without a click the tripped rule stays quiet.
  ASSERT_TRUE(framesGoBy(10));
  EXPECT_EQ(notices.Count(NB_SERVICE_DEEP_TONE_OFF), first);

  // Each click adds exactly one notice, so the expected totals are first+1 and then first+2.
  for (int click = 1; click <= 2; ++click) {
    SCOPED_TRACE(click);
    Click(dt::IDC_ON);
    EXPECT_TRUE(capturewnd_test::WaitFor([&] { return notices.Count(NB_SERVICE_DEEP_TONE_OFF) == first + click; }))
        << "the next MJPEG frame brings the notice again";
  }
  pages_test::StopPreview();
}

}  // namespace
