// The start of every test of the tool bar window: a 1920 x 1080 offscreen
// screen, no system bus of the machine's, the window environment with the
// preview probe, the picture collections of the build, a private home on
// the virtual camera, default tool-bar settings and a processor without the
// contrast page; and the tool bar made as the program makes it. Sibling
// programs are "installed" by their machine keys.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/preview_probe.h"
#include "../capturewnd/window_env.h"
#include "../settings_pages/page_camera.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "settings/notification_board.h"
#include "shell/zorcam_dlg.h"
#include "ui/dialog.h"
#include "win32/config/registry.h"
#include "win32/text.h"

namespace shell_test {

// A machine key of a sibling program (32-bit view), with its "InstallDir".
inline void MachineKey(const wchar_t* path, const wchar_t* installDir = nullptr) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  if (installDir) {
    std::string bytes = win32::ToUtf16LE(installDir);
    bytes.append(2, '\0');
    ASSERT_EQ(RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

class ToolBarFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen is chosen before the application is made.
    static const std::string platform = std::string("offscreen:configfile=") + ZORCAM_TEST_SCREENS;
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    // The session events never reach the machine's own system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorcam-test-system-bus", 1);
    capturewnd_test::EnsureWindowEnvironment();
    // The graph's frames for the windows (the program's seams), watched.
    capturewnd_test::InstallPreviewProbe();
    NotificationBoard::Destroy();
    pages_test::UseBuiltPictureCollections(true);
    std::string error;
    ASSERT_TRUE(env_.SetUp(&error)) << error;
    GetAppSettings().ToolBar = ToolBarSettings{};
    CapableProcessor = false;
  }
  void TearDown() override {
    ui::SetModalAnswer({});
    toolBar_.reset();
    env_.TearDown();
    pages_test::UseBuiltPictureCollections(false);
    NotificationBoard::Destroy();
  }

  // The tool bar as the program makes it: constructed (the player manager
  // with it), then its window made and shown.
  CZorcamDlg& StartToolBar() {
    EXPECT_TRUE(env_.BringUp(true));
    toolBar_ = std::make_unique<CZorcamDlg>();
    EXPECT_TRUE(toolBar_->IsUsable());
    EXPECT_TRUE(toolBar_->Create(res::IDD_ZORCAM_DIALOG, nullptr));
    capturewnd_test::Pump();
    return *toolBar_;
  }

  capturewnd_test::CameraEnv env_;
  std::unique_ptr<CZorcamDlg> toolBar_;
};

}  // namespace shell_test
