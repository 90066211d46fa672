// The scene and tuning page on the virtual camera: scenes and sliders reach
// the camera and the filter basic group at once, Cancel returns both (and
// the registry) to the snapshot, a camera without hue fixes that slider at
// [0, 0] and leaves the sliders after it.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "capture/scene_presets.h"
#include "config/settings.h"
#include "page_camera.h"
#include "res/resource_ids.h"
#include "settings/general_pro_page.h"

namespace {

namespace gp = res::general;

class GeneralProPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
  }
  void TearDown() override {
    sheet_.reset();
    page_.reset();
    env_.TearDown();
  }

  // Camera up (the virtual one unless told), manager made, page opened in a
  // modeless sheet.
  void Open(bool hueLess = false) {
    ASSERT_TRUE(env_.BringUp(!hueLess));
    if (hueLess) {
      ASSERT_TRUE(pages_test::PlugHueLessCamera());
    }
    ASSERT_TRUE(env_.ChooseFirstCamera());
    BuildScenePresets();
    page_ = std::make_unique<CGeneralProPage>(nullptr);
    sheet_ = std::make_unique<CPropertySheet>(L"camera");
    sheet_->AddPage(page_.get());
    ASSERT_TRUE(sheet_->Create());
    ASSERT_NE(page_->GetSafeHwnd(), nullptr);
  }

  CSliderCtrl* Slider(int column) { return static_cast<CSliderCtrl*>(page_->GetDlgItem(gp::IDC_SLIDERS[column])); }
  int SliderPos(int column) { return static_cast<int>(Slider(column)->SendMessage(TBM_GETPOS, 0, 0)); }
  std::wstring ValueText(int column) {
    return page_->GetDlgItem(gp::IDC_VALUES[column])->GetWindowText();
  }
  int SelectedScene() { return static_cast<int>(page_->GetDlgItem(gp::IDC_SCENE)->SendMessage(CB_GETCURSEL, 0, 0)); }

  void ChooseScene(int scene) {
    CWnd* list = page_->GetDlgItem(gp::IDC_SCENE);
    list->SendMessage(CB_SETCURSEL, scene, 0);
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(gp::IDC_SCENE, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(list->GetSafeHwnd()));
  }
  // As a drag does: the thumb moves, the slider notifies (button still down).
  void MoveSlider(int column, int position) {
    CWnd* slider = Slider(column);
    slider->SendMessage(TBM_SETPOS, TRUE, position);
    page_->SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                       reinterpret_cast<LPARAM>(slider->GetSafeHwnd()));
  }
  // A value inside property p's range that differs from `avoid`.
  static int OtherValue(int p, int avoid) {
    const ProcAmpTableEntry& e = ProcAmpTable[p];
    int v = e.Minimum + (e.Maximum - e.Minimum) / 3;
    return v == avoid ? v + 1 : v;
  }

  capturewnd_test::CameraEnv env_;
  std::unique_ptr<CGeneralProPage> page_;
  std::unique_ptr<CPropertySheet> sheet_;
};

TEST_F(GeneralProPageTest, OpensOnTheStoredSceneWithTheCameraRanges) {
  Open();
  EXPECT_EQ(SelectedScene(), 0);
  for (int c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    const ProcAmpTableEntry& e = ProcAmpTable[c];
    ASSERT_EQ(e.Supported, 1);
    EXPECT_EQ(Slider(c)->GetRangeMin(), e.Minimum);
    EXPECT_EQ(Slider(c)->GetRangeMax(), e.Maximum);
    EXPECT_EQ(SliderPos(c), ScenePresetTable[0][c]);
    EXPECT_EQ(ValueText(c), std::to_wstring(ScenePresetTable[0][c]));
    EXPECT_EQ(pages_test::CameraValue(c), ScenePresetTable[0][c]);
  }
}

TEST_F(GeneralProPageTest, NightSceneShowsItsRowAndUserDefinedBringsTheTuningBack) {
  Open();
  FilterBasicSettings& group = GetAppSettings().FilterBasic;
  // Tuned values of the user's own, different from every scene row.
  int tuned[6];
  for (int c = 0; c < 6; ++c) tuned[c] = OtherValue(c, ScenePresetTable[10][c]);
  group.Brightness = tuned[0], group.Contrast = tuned[1], group.Hue = tuned[2];
  group.Saturation = tuned[3], group.Sharpness = tuned[4], group.Gamma = tuned[5];

  ChooseScene(10);
  for (int c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(SliderPos(c), ScenePresetTable[10][c]);
    EXPECT_EQ(pages_test::CameraValue(c), ScenePresetTable[10][c]);
  }
  EXPECT_EQ(group.DefaultScene, 10);
  EXPECT_EQ(group.DefaultSceneChanged, 1);
  EXPECT_EQ(group.Brightness, tuned[0]);
  EXPECT_EQ(group.Gamma, tuned[5]);

  ChooseScene(CGeneralProPage::kUserDefinedScene);
  for (int c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(SliderPos(c), tuned[c]);
    EXPECT_EQ(pages_test::CameraValue(c), tuned[c]);
  }
  EXPECT_EQ(group.DefaultScene, 11);
}

TEST_F(GeneralProPageTest, SliderMoveSwitchesToUserDefinedAtOnce) {
  Open();
  ChooseScene(4);
  const int target = OtherValue(3, SliderPos(3));
  MoveSlider(3, target);
  EXPECT_EQ(SelectedScene(), CGeneralProPage::kUserDefinedScene);
  EXPECT_EQ(ValueText(3), std::to_wstring(target));
  EXPECT_EQ(pages_test::CameraValue(3), target);
  const FilterBasicSettings& group = GetAppSettings().FilterBasic;
  EXPECT_EQ(group.DefaultScene, 11);
  EXPECT_EQ(group.TuningChanged, 1);
  EXPECT_EQ(group.Saturation, target);
  // The other five tuning values are what the sliders show (scene 4's row).
  EXPECT_EQ(group.Brightness, ScenePresetTable[4][0]);
  EXPECT_EQ(group.Gamma, ScenePresetTable[4][5]);
}

TEST_F(GeneralProPageTest, CancelAfterThreeMovesRestoresCameraGroupAndRegistry) {
  Open();
  const std::array<int, 9> snapshot = page_->Snapshot();
  for (int c : {0, 1, 4}) MoveSlider(c, OtherValue(c, SliderPos(c)));
  ASSERT_EQ(GetAppSettings().FilterBasic.DefaultScene, 11);

  EXPECT_EQ(page_->CancelChanges(), S_OK);
  const FilterBasicSettings& group = GetAppSettings().FilterBasic;
  EXPECT_EQ(group.DefaultScene, snapshot[1]);
  EXPECT_EQ(group.Brightness, snapshot[3]);
  EXPECT_EQ(group.Sharpness, snapshot[7]);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(pages_test::CameraValue(c), ScenePresetTable[snapshot[1]][c]) << c;

  // What a new start would read.
  ASSERT_EQ(GetAppSettings().LoadFilterBasicSettings(), S_OK);
  EXPECT_EQ(GetAppSettings().FilterBasic.DefaultScene, snapshot[1]);
  EXPECT_EQ(GetAppSettings().FilterBasic.Brightness, snapshot[3]);
  EXPECT_EQ(GetAppSettings().FilterBasic.Sharpness, snapshot[7]);
}

TEST_F(GeneralProPageTest, DefaultReturnsToTheFirstSceneAndMarksTheGroup) {
  Open();
  ChooseScene(7);
  MoveSlider(0, OtherValue(0, SliderPos(0)));
  EXPECT_EQ(page_->RestoreDefaults(), S_OK);
  EXPECT_EQ(SelectedScene(), 0);
  const FilterBasicSettings& group = GetAppSettings().FilterBasic;
  EXPECT_EQ(group.DefaultScene, 0);
  EXPECT_EQ(group.DefaultSceneChanged, 1);
  EXPECT_EQ(group.TuningChanged, 1);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(SliderPos(c), ScenePresetTable[0][c]) << c;
}

// A camera without hue (as many webcams are): hue is fixed at zero, and the
// properties after it still get the scene's values, their sliders showing
// what the camera took.
TEST_F(GeneralProPageTest, UnsupportedHueIsFixedAtZeroAndTheLaterPropertiesAreSet) {
  Open(/*hueLess=*/true);
  ASSERT_EQ(ProcAmpTable[2].Supported, 0);
  // A mark on the saturation slider that the refresh must overwrite.
  Slider(3)->SetRange(0, 500, TRUE);
  Slider(3)->SetPos(321);
  ChooseScene(10);
  EXPECT_EQ(Slider(0)->GetRangeMin(), ProcAmpTable[0].Minimum);
  EXPECT_EQ(Slider(0)->GetRangeMax(), ProcAmpTable[0].Maximum);
  EXPECT_EQ(SliderPos(0), ProcAmpTable[0].Value);
  EXPECT_EQ(Slider(1)->GetRangeMax(), ProcAmpTable[1].Maximum);
  EXPECT_EQ(Slider(2)->GetRangeMin(), 0);
  EXPECT_EQ(Slider(2)->GetRangeMax(), 0);
  EXPECT_EQ(SliderPos(2), 0);
  EXPECT_EQ(ValueText(2), L"0");
  for (int c : {3, 4, 5}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(ProcAmpTable[c].Value, ScenePresetTable[10][c]) << "the camera did not take the value";
    EXPECT_EQ(Slider(c)->GetRangeMax(), ProcAmpTable[c].Maximum);
    EXPECT_EQ(SliderPos(c), ScenePresetTable[10][c]);
  }
}

}  // namespace
