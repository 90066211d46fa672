// Pictures of the camera settings sheet (scene and tuning page, advanced
// page) and the effect sheet (contrast, frames and screen-cover pages, with
// and without the contrast page) on the virtual camera, saved into the
// screenshot folder for a person to look at.
#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <string>
#include <vector>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "common/process_values.h"
#include "config/language_reader.h"
#include "page_camera.h"
#include "settings/advanced_pro_page.h"
#include "settings/cover_page.h"
#include "settings/deeptone_page.h"
#include "settings/frames_page.h"
#include "settings/general_pro_page.h"
#include "settings/notification_board.h"
#include "settings/settings_sheet.h"
#include "ui/dialog.h"

namespace {

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    NotificationBoard::Destroy();
    pages_test::UseBuiltPictureCollections(true);
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
    ASSERT_TRUE(env_.BringUp(true));
    ASSERT_TRUE(env_.ChooseFirstCamera());
    reader_ = std::make_unique<LanguageReader>();
  }
  void TearDown() override {
    ui::SetModalAnswer({});
    env_.TearDown();
    pages_test::UseBuiltPictureCollections(false);
    NotificationBoard::Destroy();
  }

  // Runs the sheet modally; inside, shows each tab and saves it as
  // <prefix>_<tab name>.png, then closes with OK.
  void Shoot(int mode, const std::vector<CPropertyPage*>& pages, const std::vector<std::string>& names) {
    CSpecialSheet sheet(L"", nullptr, reader_.get());
    sheet.m_nMode = mode;
    for (CPropertyPage* page : pages) sheet.AddPage(page);
    int saved = 0;
    ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
      if (r.kind != ui::ModalRequest::Kind::PropertySheet) return IDCANCEL;
      for (size_t i = 0; i < names.size(); ++i) {
        sheet.SelectTab(static_cast<int>(i));
        // The lists' pictures arrive from the thumbnail loader.
        for (int round = 0; round < 20; ++round) {
          capturewnd_test::Pump();
          QThread::msleep(10);
        }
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
  std::unique_ptr<LanguageReader> reader_;
};

TEST_F(Screenshots, CameraSettingsSheet) {
  CGeneralProPage general(reader_.get());
  CAdvancedProPage advanced(reader_.get());
  Shoot(1, {&general, &advanced}, {"camera_sheet_scene_page", "camera_sheet_advanced_page"});
}

TEST_F(Screenshots, EffectSheetCapable) {
  CapableProcessor = true;
  GetAppSettings().Effect.Frame = 1;
  CDeepTProPage deep(reader_.get());
  CFramesProPage frames(reader_.get());
  CCoverProPage cover(reader_.get());
  Shoot(2, {&deep, &frames, &cover},
        {"effect_sheet_capable_contrast_page", "effect_sheet_capable_frames_page", "effect_sheet_capable_cover_page"});
}

TEST_F(Screenshots, EffectSheetNotCapable) {
  CapableProcessor = false;
  CFramesProPage frames(reader_.get());
  CCoverProPage cover(reader_.get());
  Shoot(2, {&frames, &cover}, {"effect_sheet_frames_page", "effect_sheet_cover_page"});
}

}  // namespace
