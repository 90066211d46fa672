// Pictures of the camera settings sheet (scene and tuning page, advanced
// page) and the effect sheet (contrast, frames and screen-cover pages, with
// and without the contrast page) on the virtual camera, saved into the
// screenshot folder for a person to look at.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "common/process_values.h"
#include "settings/advanced_pro_page.h"
#include "settings/cover_page.h"
#include "settings/deeptone_page.h"
#include "settings/frames_page.h"
#include "settings/general_pro_page.h"
#include "settings/notification_board.h"
#include "settings/special_sheet.h"
#include "ui/dialog.h"

namespace {

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    NotificationBoard::Destroy();
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
    ASSERT_TRUE(env_.BringUp(true));
    ASSERT_TRUE(env_.ChooseFirstCamera());
  }
  void TearDown() override {
    ui::SetModalAnswer({});
    env_.TearDown();
    NotificationBoard::Destroy();
  }

  // Runs the sheet modally; inside, shows each tab and saves it as
  // <prefix>_<tab name>.png, then closes with OK.
  void Shoot(int mode, const std::vector<CPropertyPage*>& pages, const std::vector<std::string>& names) {
    CSpecialSheet sheet(L"", nullptr, nullptr);
    sheet.m_nMode = mode;
    for (CPropertyPage* page : pages) sheet.AddPage(page);
    int saved = 0;
    ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
      if (r.kind != ui::ModalRequest::Kind::PropertySheet) return IDCANCEL;
      for (size_t i = 0; i < names.size(); ++i) {
        sheet.SetActivePage(static_cast<int>(i));
        capturewnd_test::Pump();
        const QImage image = capturewnd_test::Grab(sheet);
        EXPECT_FALSE(image.isNull()) << names[i];
        EXPECT_FALSE(capturewnd_test::SaveScreenshot(image, names[i]).empty()) << names[i];
        ++saved;
      }
      sheet.EndDialog(IDOK);
      return ui::kModalKeepOpen;
    });
    sheet.DoModal();
    EXPECT_EQ(saved, static_cast<int>(names.size()));
  }

  capturewnd_test::CameraEnv env_;
};

TEST_F(Screenshots, CameraSettingsSheet) {
  CGeneralProPage general(nullptr);
  CAdvancedProPage advanced(nullptr);
  Shoot(1, {&general, &advanced}, {"camera_sheet_scene_page", "camera_sheet_advanced_page"});
}

TEST_F(Screenshots, EffectSheetCapable) {
  CapableProcessor = true;
  GetAppSettings().Effect.Frame = 1;
  CDeepTProPage deep(nullptr);
  CFramesProPage frames(nullptr);
  CCoverProPage cover(nullptr);
  Shoot(2, {&deep, &frames, &cover},
        {"effect_sheet_capable_contrast_page", "effect_sheet_capable_frames_page", "effect_sheet_capable_cover_page"});
}

TEST_F(Screenshots, EffectSheetNotCapable) {
  CapableProcessor = false;
  CFramesProPage frames(nullptr);
  CCoverProPage cover(nullptr);
  Shoot(2, {&frames, &cover}, {"effect_sheet_frames_page", "effect_sheet_cover_page"});
}

}  // namespace
