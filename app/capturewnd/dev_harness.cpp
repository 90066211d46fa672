// zorcam-capturewnd-dev: opens the capture window (and, on request, its
// settings sheet) on the program's camera side without the tool bar, for
// development until the program exists. A stand-in takes the tool bar's part.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capturewnd/capture_dlg.h"
#include "capturewnd/harness_camera.h"
#include "capturewnd/toolbar_link.h"
#include "config/language_reader.h"
#include "config/settings.h"
#include "controls/message_box.h"
#include "controls/thumbnail_loader.h"
#include "gdiplus/gdiplus.h"
#include "res/register_ui.h"
#include "ui/app.h"
#include "win32/debug.h"

namespace {

const char kUsage[] =
    "Usage: zorcam-capturewnd-dev [--expanded] [--settings] [--seconds N]\n"
    "Opens the capture window on the cameras chosen by ZORCAM_CAMERAS\n"
    "(all, real or virtual; default all) until it is closed.\n"
    "  --expanded   show the thumbnail strip at once\n"
    "  --settings   open the capture settings sheet at once\n"
    "  --seconds N  close the window after N seconds\n"
    "  --help       this text\n";

// The tool bar's part: no window of its own; says what it was asked.
class StandInToolBar : public ICaptureToolBar {
 public:
  CWnd* Window() override { return nullptr; }
  void SetRecordingIndicator(bool on) override { std::fprintf(stderr, "tool bar: recording indicator %d\n", on); }
  void EnableCameraSettingsButton(bool on) override {
    std::fprintf(stderr, "tool bar: camera settings button %s\n", on ? "enabled" : "disabled");
  }
  CWnd* CameraSettingsSheet() override { return nullptr; }
  CWnd* EffectSheet() override { return nullptr; }
  void HideCameraSettingsSheet() override {}
};

}  // namespace

int main(int argc, char** argv) {
  bool expanded = false, settingsSheet = false;
  int seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(argv[i], "--expanded")) {
      expanded = true;
    } else if (!std::strcmp(argv[i], "--settings")) {
      settingsSheet = true;
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      char* end = nullptr;
      seconds = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (!end || *end || seconds <= 0) {
        std::fprintf(stderr, "zorcam-capturewnd-dev: --seconds needs a positive number\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "zorcam-capturewnd-dev: unknown argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }

  ui::EnsureApplication();
  res::RegisterWithUi();
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  thumbnail_loader::Start();
  InstallMessageBoxUi();

  AppSettings& settings = GetAppSettings();
  LoadSettingsAtStartup(settings);
  if (!harness::BringUpCameras()) {
    std::fprintf(stderr, "zorcam-capturewnd-dev: the camera side could not be started (check ZORCAM_CAMERAS)\n");
    return 1;
  }
  int status = 0;
  {
    LanguageReader reader;
    StandInToolBar toolBar;
    CCaptureDlg window(&reader);
    window.SetToolBar(&toolBar);
    if (!window.Open()) {
      std::fprintf(stderr, "zorcam-capturewnd-dev: the capture window could not be made\n");
      status = 1;
    } else {
      if (expanded) window.PostMessage(WM_COMMAND, MAKEWPARAM(res::capture::IDC_EXTERNAL, BN_CLICKED), 0);
      if (settingsSheet) window.PostMessage(WM_COMMAND, MAKEWPARAM(res::capture::IDC_SETTING, BN_CLICKED), 0);
      if (seconds > 0) QTimer::singleShot(seconds * 1000, [&window] {
        if (window.GetSafeHwnd()) window.PostMessage(WM_CLOSE);
      });
      while (window.GetSafeHwnd()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    settings.SaveCaptureWndBasicSettings();
  }
  thumbnail_loader::Stop();
  harness::TakeDownCameras();
  return status;
}
