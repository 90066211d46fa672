// The zoom, flip and camera control page on the virtual camera: focus radios
// in their stored encoding, the zoom slider and zoom window, Cancel and
// Default reaching the camera, the effect manager and the registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "config/settings.h"
#include "page_camera.h"
#include "res/resource_ids.h"
#include "settings/advanced_pro_page.h"

namespace {

namespace ap = res::advanced;

// Each test builds the window environment and the virtual camera first. TearDown closes the page
// before tearing the camera environment down, so no page outlives it.
class AdvancedProPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
  }
  void TearDown() override {
    Close();
    env_.TearDown();
  }

  // With camera false nothing is chosen, so the page sees no camera.
  void BringUp(bool camera = true) {
    ASSERT_TRUE(env_.BringUp(camera));
    if (camera) {
      ASSERT_TRUE(env_.ChooseFirstCamera());
    }
  }
  void Open() {
    page_ = std::make_unique<CAdvancedProPage>(nullptr);
    sheet_ = std::make_unique<CPropertySheet>(L"camera");
    sheet_->AddPage(page_.get());
    ASSERT_TRUE(sheet_->Create());
    ASSERT_NE(page_->GetSafeHwnd(), nullptr);
  }
  void Close() {
    // The sheet holds the raw page pointer given to AddPage, so it is destroyed before the page.
    sheet_.reset();
    page_.reset();
  }

  // A click as the user makes it: the button's state changes, the page hears.
  void Click(int id) {
    CWnd* button = page_->GetDlgItem(id);
    // The low four style bits hold the button type.
    const LONG style = button->GetStyle() & 0xF;
    if (style == BS_AUTORADIOBUTTON || style == BS_RADIOBUTTON) {
      // Radios are checked through a range so the rest of their group clears: clicking IDC_60HZ
      // checks it and unchecks every id from IDC_50HZ to IDC_60HZ. Any other button toggles its
      // check state.
      const int group[][2] = {{ap::IDC_FOCUS_NORMAL, ap::IDC_FOCUS_MACRO}, {ap::IDC_50HZ, ap::IDC_60HZ}};
      for (auto& g : group)
        if (id >= g[0] && id <= g[1]) page_->CheckRadioButton(g[0], g[1], id);
    } else {
      page_->CheckDlgButton(id, page_->IsDlgButtonChecked(id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    }
    // After the state has changed, the page gets BN_CLICKED with the control's handle, as it would
    // from a real click.
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button->GetSafeHwnd()));
  }
  void MoveZoomSlider(int position) {
    CWnd* slider = page_->GetDlgItem(ap::IDC_ZOOM_SLIDER);
    // The position is set first and then reported as TB_THUMBTRACK in WM_HSCROLL. Whichever the
    // page reads, the slider or the message, it gets the same value.
    slider->SendMessage(TBM_SETPOS, TRUE, position);
    page_->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                       reinterpret_cast<LPARAM>(slider->GetSafeHwnd()));
  }
  bool Checked(int id) { return page_->IsDlgButtonChecked(id) == BST_CHECKED; }
  bool Enabled(int id) { return page_->GetDlgItem(id)->IsWindowEnabled() != FALSE; }

  capturewnd_test::CameraEnv env_;
  std::unique_ptr<CAdvancedProPage> page_;
  std::unique_ptr<CPropertySheet> sheet_;
};

TEST_F(AdvancedProPageTest, FocusRadiosUseTheStoredEncoding) {
  BringUp();
  Open();
  ASSERT_TRUE(Enabled(ap::IDC_FOCUS_AUTO));
  Click(ap::IDC_FOCUS_AUTO);
  // The stored encoding differs from screen order: Auto is stored as 2 and Macro as 1. The changed
  // flag is raised, and the camera is given the same value.
  EXPECT_EQ(GetAppSettings().FilterAdvanced.FocusMode, 2);
  EXPECT_EQ(GetAppSettings().FilterAdvanced.FocusModeChanged, 1);
  EXPECT_EQ(pages_test::CameraFocusMode(), 2);
  Click(ap::IDC_FOCUS_MACRO);
  EXPECT_EQ(GetAppSettings().FilterAdvanced.FocusMode, 1);
  EXPECT_EQ(pages_test::CameraFocusMode(), 1);

  // Stored Macro checks the Macro radio (third on screen) on the next opening.
  Close();
  // A fresh page reads the stored value back into the radios.
  Open();
  EXPECT_TRUE(Checked(ap::IDC_FOCUS_MACRO));
  EXPECT_FALSE(Checked(ap::IDC_FOCUS_AUTO));
  EXPECT_FALSE(Checked(ap::IDC_FOCUS_NORMAL));
}

TEST_F(AdvancedProPageTest, UnreadableFocusDisablesTheRadiosAndChecksNone) {
  BringUp(/*camera=*/false);  // no camera, no manager: focus cannot be read
  // Even with a stored Macro value, focus that cannot be read leaves all three radios unchecked
  // and disabled.
  GetAppSettings().FilterAdvanced.FocusMode = 1;
  Open();
  for (int id : {ap::IDC_FOCUS_NORMAL, ap::IDC_FOCUS_AUTO, ap::IDC_FOCUS_MACRO}) {
    EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(Checked(id)) << id;
  }
}

TEST_F(AdvancedProPageTest, ZoomSliderShrinksTheZoomWindowAroundItsCentre) {
  BringUp();
  Open();
  // This is a reference, so each later read shows the geometry after the slider moves.
  const ZoomGeometry& zoom = page_->ZoomWindow().Geometry();
  ASSERT_EQ(zoom.Percentage(), 100);
  const float centreX = zoom.OriginX() + zoom.Side() / 2;
  const float centreY = zoom.OriginY() + zoom.Side() / 2;
  MoveZoomSlider(250);
  EXPECT_EQ(page_->GetDlgItem(ap::IDC_PERCENT_EDIT)->GetWindowText(), L"250");
  EXPECT_EQ(zoom.Percentage(), 250);
  // Side, as a fraction of the frame, matches 100 / percentage: 250 gives 0.4. The origin moves so
  // that origin + side / 2 stays where it was.
  EXPECT_NEAR(zoom.Side(), 0.4f, 1e-5);
  EXPECT_NEAR(zoom.OriginX() + zoom.Side() / 2, centreX, 1e-5);
  EXPECT_NEAR(zoom.OriginY() + zoom.Side() / 2, centreY, 1e-5);
  const FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  EXPECT_EQ(a.ZoomPercentage, 250);
  EXPECT_FLOAT_EQ(a.ZoomOriginX, zoom.OriginX());
  EXPECT_FLOAT_EQ(a.ZoomOriginY, zoom.OriginY());
  EXPECT_EQ(a.ZoomPercentageChanged, 1);
}

TEST_F(AdvancedProPageTest, CancelAfterZoomAndFlipsRestoresGroupZoomWindowAndRegistry) {
  BringUp();
  Open();
  // Taken before any change, as the values Cancel must return to.
  const FilterAdvancedSettings snapshot = page_->Snapshot();
  MoveZoomSlider(300);
  Click(ap::IDC_FLIP_H);
  Click(ap::IDC_FLIP_V);
  ASSERT_EQ(GetAppSettings().FilterAdvanced.IsFlipHorizontal, 1);
  ASSERT_EQ(GetAppSettings().FilterAdvanced.IsFlipVertical, 1);

  EXPECT_EQ(page_->CancelChanges(), S_OK);
  const FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  EXPECT_EQ(a.ZoomPercentage, snapshot.ZoomPercentage);
  EXPECT_EQ(a.IsFlipHorizontal, snapshot.IsFlipHorizontal);
  EXPECT_EQ(a.IsFlipVertical, snapshot.IsFlipVertical);
  EXPECT_EQ(page_->ZoomWindow().Geometry().Percentage(), snapshot.ZoomPercentage);
  // Reloading from the store overwrites the in-memory values. Matching the snapshot afterwards
  // therefore shows that the stored copy was restored too, not only the page.
  ASSERT_EQ(GetAppSettings().LoadFilterAdvancedSettings(), S_OK);
  EXPECT_EQ(GetAppSettings().FilterAdvanced.ZoomPercentage, snapshot.ZoomPercentage);
  EXPECT_EQ(GetAppSettings().FilterAdvanced.IsFlipHorizontal, snapshot.IsFlipHorizontal);
  EXPECT_EQ(GetAppSettings().FilterAdvanced.IsFlipVertical, snapshot.IsFlipVertical);
}

// The group's default is 50 Hz unless a camera reported another default of
// its own when it was chosen (the virtual camera reports 60 Hz).
TEST_F(AdvancedProPageTest, DefaultSendsFiftyHertzAfterSixtyWasChosen) {
  BringUp();
  // The defaults are set to 1 after the camera was chosen, so Default must send 1 even though the
  // camera itself reports 60 Hz.
  GetAppSettings().FilterAdvancedDefaults.PowerLineFrequence = 1;
  Open();
  ASSERT_TRUE(Enabled(ap::IDC_60HZ));
  Click(ap::IDC_60HZ);
  // Here 2 stands for 60 Hz and 1 for 50 Hz, both in the settings and in what the camera receives.
  ASSERT_EQ(GetAppSettings().FilterAdvanced.PowerLineFrequence, 2);
  ASSERT_EQ(pages_test::CameraPowerLine(), 2);
  EXPECT_EQ(page_->RestoreDefaults(), S_OK);
  EXPECT_EQ(GetAppSettings().FilterAdvanced.PowerLineFrequence, 1);
  EXPECT_EQ(GetAppSettings().FilterAdvanced.PowerLineFrequenceChanged, 1);
  EXPECT_EQ(pages_test::CameraPowerLine(), 1);
  EXPECT_TRUE(Checked(ap::IDC_50HZ));
  EXPECT_FALSE(Checked(ap::IDC_60HZ));
}

}  // namespace
