// Pictures of the program's own windows: the tool bar without and with the
// sibling programs installed, its system menu, the about box, the start-up
// contrast check and the screen-cover reminder, saved into the screenshot
// folder for a person to look at (scripts/screenshots runs this). Each test
// checks that what it saved is the whole window and shows more than a plain
// background.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/preview_probe.h"
#include "../capturewnd/window_env.h"
#include "../settings_pages/page_camera.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "settings/notification_board.h"
#include "shell/about_dlg.h"
#include "shell/check_dt_dlg.h"
#include "shell/cover_check_dlg.h"
#include "shell/zorcam_dlg.h"
#include "toolbar_env.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "win32/config/registry.h"
#include "win32/text.h"

namespace {

using shell_test::MachineKey;

namespace tb = res::toolbar;
using capturewnd_test::Pump;

// The number of different colours in the picture, counted up to `enough`.
int Colours(const QImage& image, int enough = 3) {
  std::set<QRgb> seen;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      seen.insert(image.pixel(x, y));
      if (static_cast<int>(seen.size()) >= enough) return enough;
    }
  return static_cast<int>(seen.size());
}

// Checks the picture (as large as the window's client area when one is
// given, and more than one plain colour) and saves it as <name>.png.
void CheckAndSave(const QImage& image, const std::string& name, CWnd* window = nullptr) {
  ASSERT_FALSE(image.isNull()) << name;
  if (window) {
    CRect client;
    window->GetClientRect(&client);
    EXPECT_EQ(image.width(), client.Width()) << name;
    EXPECT_EQ(image.height(), client.Height()) << name;
  }
  EXPECT_GE(Colours(image), 3) << name << ": the picture is (nearly) one colour";
  const std::string path = capturewnd_test::SaveScreenshot(image, name);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path;
}

class Screenshots : public shell_test::ToolBarFixture {
 protected:
  // A plain window standing in for the tool bar as the small dialogs' owner.
  CWnd& Owner() {
    owner_ = std::make_unique<CWnd>();
    EXPECT_TRUE(owner_->CreateEx(0, nullptr, L"Tool bar", WS_POPUP | WS_VISIBLE, CRect(0, 0, 255, 323), nullptr, 0));
    return *owner_;
  }
  // Answers the next modal dialog by saving its picture, then pressing OK.
  // A check box `checkId` on OK's row must end left of OK, with room for
  // its text.
  void SaveModalAndClickOk(const std::string& name, bool* saved, int checkId = 0) {
    ui::SetModalAnswer([name, saved, checkId](ui::ModalRequest& r) -> INT_PTR {
      Pump();
      if (checkId != 0) {
        CWnd* check = r.window->GetDlgItem(checkId);
        EXPECT_NE(check, nullptr);
        if (check == nullptr) return IDCANCEL;
        CRect box, ok;
        check->GetWindowRect(&box);
        r.window->GetDlgItem(IDOK)->GetWindowRect(&ok);
        EXPECT_LE(box.right, ok.left) << name;
        // The control's own measure of box, spacing and text in its font.
        EXPECT_GE(box.Width(), check->GetWidget()->sizeHint().width()) << name << ": the check box's text is cut";
      }
      CheckAndSave(capturewnd_test::Grab(*r.window), name, r.window);
      *saved = true;
      r.window->GetDlgItem(IDOK)->SendMessage(BM_CLICK);
      return ui::kModalKeepOpen;
    });
  }
  void SaveToolBar(const std::string& name, int expectedHeight) {
    CZorcamDlg& toolBar = StartToolBar();
    CRect r;
    toolBar.GetWindowRect(&r);
    EXPECT_EQ(r.Height(), expectedHeight);
    EXPECT_TRUE(toolBar.IsWindowVisible());
    Pump();
    CheckAndSave(capturewnd_test::Grab(toolBar), name, &toolBar);
  }

  std::unique_ptr<CWnd> owner_;
};

TEST_F(Screenshots, ToolBarWithoutSiblings) {
  ASSERT_EQ(GetAppSettings().LoadToolBarSettings(), S_OK);
  SaveToolBar("toolbar_no_siblings", 323);
}

TEST_F(Screenshots, ToolBarWithAllSiblings) {
  MachineKey(L"SOFTWARE\\CORVANE\\Cardwise", L"/opt/cw");
  MachineKey(L"SOFTWARE\\CORVANE\\Facetrak", L"/opt/ft");
  MachineKey(L"SOFTWARE\\CORVANE\\Motionpad");
  ASSERT_EQ(GetAppSettings().LoadToolBarSettings(), S_OK);
  SaveToolBar("toolbar_all_siblings", 500);
}

// The system menu as the UI layer shows it: a popup, grabbed while open and
// then closed without a choice.
TEST_F(Screenshots, ToolBarSystemMenu) {
  CZorcamDlg& toolBar = StartToolBar();
  CMenu* menu = toolBar.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->GetMenuItemCount(), 4);
  QImage picture;
  int actions = 0;
  QTimer::singleShot(0, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (popup == nullptr) return;
    actions = static_cast<int>(popup->actions().size());
    picture = popup->grab().toImage();
    popup->close();
  });
  CRect r;
  toolBar.GetWindowRect(&r);
  EXPECT_EQ(menu->TrackPopupMenu(TPM_RETURNCMD, r.left + 10, r.top + 10, &toolBar), 0);
  if (picture.isNull()) GTEST_SKIP() << "the popup menu did not open offscreen";
  EXPECT_EQ(actions, menu->GetMenuItemCount());
  EXPECT_GT(picture.height(), picture.width() / 4);
  CheckAndSave(picture, "toolbar_system_menu");
}

TEST_F(Screenshots, AboutBox) {
  bool saved = false;
  SaveModalAndClickOk("about_box", &saved);
  EXPECT_EQ(shell::RunAboutBox(&Owner(), nullptr, nullptr), IDOK);
  EXPECT_TRUE(saved);
}

TEST_F(Screenshots, StartupContrastCheck) {
  ASSERT_TRUE(env_.BringUp(true));
  ASSERT_TRUE(env_.ChooseFirstCamera());
  CapableProcessor = true;
  AppSettings& s = GetAppSettings();
  s.Effect.DeepTone = 2;
  s.Effect.DeepToneChanged = 1;
  s.Effect.UserConfirm = 0;
  ASSERT_EQ(s.SaveEffectSettings(), S_OK);
  bool saved = false;
  SaveModalAndClickOk("contrast_check", &saved, res::checkdt::IDC_DONTSHOW);
  EXPECT_EQ(shell::RunStartupContrastCheck(&Owner()), IDOK);
  EXPECT_TRUE(saved);
}

TEST_F(Screenshots, ScreenCoverReminder) {
  AppSettings& s = GetAppSettings();
  s.Effect.ScreenCoverNotify = 1;
  s.Effect.ScreenCover = 0;  // a cover is active
  ASSERT_EQ(s.SaveEffectSettings(), S_OK);
  CWnd& owner = Owner();
  owner.SetTimer(shell::kCoverReminderTimer, shell::kCoverReminderMs);
  bool saved = false;
  SaveModalAndClickOk("screen_cover_reminder", &saved, res::checkcover::IDC_DONTSHOW);
  EXPECT_EQ(shell::OnCoverReminderTimer(&owner), IDOK);
  EXPECT_TRUE(saved);
  owner.KillTimer(shell::kCoverReminderTimer);
}

}  // namespace
