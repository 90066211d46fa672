// Pictures of the capture window (contracted and expanded with a live frame,
// and recording) and of its settings sheet, written to the build tree's
// screenshots folder for a person to look at (scripts/screenshots runs this).
// Each test checks that what it saved shows the window's parts.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "camera_env.h"
#include "preview_probe.h"
#include "capturewnd/capture_dlg.h"
#include "common/process_values.h"
#include "controls/thumbnail_loader.h"
#include "res/resource_ids.h"
#include "ui/dialog.h"
#include "win32/time.h"
#include "window_env.h"

namespace {

namespace cap = res::capture;
using capturewnd_test::WaitFor;

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camera_.SetUp(&error)) << error;
    capturewnd_test::EnsureWindowEnvironment();
    capturewnd_test::InstallPreviewProbe();
    reader_ = std::make_unique<LanguageReader>();
    CCaptureDlg::SetSettleMilliseconds(50);
    ActionDebounce = GetTickCount() - 10000;
    ASSERT_TRUE(camera_.BringUp());
    ASSERT_TRUE(camera_.ChooseFirstCamera());
    window_ = std::make_unique<CCaptureDlg>(reader_.get());
    window_->SetToolBar(&toolBar_);
    ASSERT_TRUE(window_->Open());
    ASSERT_TRUE(WaitFor([&] { return capturewnd_test::FramesPresented(window_->Preview().m_hWnd) >= 5; }));
  }
  void TearDown() override {
    ui::SetModalAnswer(nullptr);
    window_.reset();
    CCaptureDlg::SetSettleMilliseconds(1000);
    camera_.TearDown();
  }
  void Click(int id) {
    window_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(window_->GetDlgItem(id)->m_hWnd));
  }
  // Saves the picture after checking that the preview shows the camera's
  // picture (not the black of an empty control) in its place.
  void Save(CWnd& window, const std::string& name, bool withPreview = true) {
    capturewnd_test::Pump();
    const QImage image = capturewnd_test::Grab(window);
    ASSERT_FALSE(image.isNull());
    if (withPreview) {
      CRect r;
      window_->GetDlgItem(cap::IDC_PREVIEW)->GetWindowRect(&r);
      window_->ScreenToClient(&r);
      const QRgb centre = image.pixel(r.CenterPoint().x, r.CenterPoint().y);
      EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 30) << name << ": the preview is black";
    }
    const std::string path = capturewnd_test::SaveScreenshot(image, name);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path;
  }

  capturewnd_test::CameraEnv camera_;
  // Made in SetUp, once the language file is chosen.
  std::unique_ptr<LanguageReader> reader_;
  capturewnd_test::RecordingToolBar toolBar_;
  capturewnd_test::MessageRecorder messages_;
  std::unique_ptr<CCaptureDlg> window_;
};

TEST_F(Screenshots, CaptureWindowContractedAndExpanded) {
  Save(*window_, "capture_window_contracted");
  Click(cap::IDC_CAPTURE);
  Click(cap::IDC_CAPTURE);
  Click(cap::IDC_EXTERNAL);
  CNBPreviewListCtrl* list = window_->ThumbnailList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->ItemRecordCount(), 2);
  capturewnd_test::Grab(*list);
  ASSERT_TRUE(WaitFor([&] { return list->ItemState(0) == kItemLoaded && list->ItemState(1) == kItemLoaded; }));
  Save(*window_, "capture_window_expanded");
}

TEST_F(Screenshots, CaptureWindowRecording) {
  Click(cap::IDC_RECORD);
  ASSERT_EQ(IsRecording.load(), 1);
  ASSERT_TRUE(WaitFor([&] { return capturewnd_test::FramesPresented(window_->Preview().m_hWnd) >= 20; }));
  window_->SendMessage(WM_TIMER, 1, 0);  // the Record button's other picture
  Save(*window_, "capture_window_recording");
  win32::testing::SetTickCountBias(5000);
  Click(cap::IDC_RECORD);
  win32::testing::SetTickCountBias(0);
  EXPECT_EQ(IsRecording.load(), 0);
}

TEST_F(Screenshots, SettingsSheetModeZero) {
  bool saved = false;
  ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
    if (r.kind != ui::ModalRequest::Kind::PropertySheet) return IDCANCEL;
    auto* sheet = static_cast<CSpecialSheet*>(r.window);
    Save(*sheet, "settings_sheet_capture", false);
    saved = true;
    sheet->BottomButton(IDOK)->SendMessage(BM_CLICK);
    return ui::kModalKeepOpen;
  });
  Click(cap::IDC_SETTING);
  EXPECT_TRUE(saved);
}

}  // namespace
