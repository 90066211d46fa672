// zorcam-bench-preview-host: the capture window on the camera side with
// DeepTone on or off, for the preview benchmark while the tool bar program
// cannot be driven yet. Like the capture window's development harness, plus
// the one effect setting the benchmark varies.
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <cstring>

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

bool SetHostDeepTone(int mode);  // preview_host_effects.cpp

namespace {

class NoToolBar : public ICaptureToolBar {
 public:
  CWnd* Window() override { return nullptr; }
  void SetRecordingIndicator(bool) override {}
  void EnableCameraSettingsButton(bool) override {}
  CWnd* CameraSettingsSheet() override { return nullptr; }
  CWnd* EffectSheet() override { return nullptr; }
  void HideCameraSettingsSheet() override {}
};

}  // namespace

int main(int argc, char** argv) {
  int deepTone = 1;  // 1 off, 2 on
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--deeptone") && i + 1 < argc) {
      ++i;
      deepTone = !std::strcmp(argv[i], "on") ? 2 : 1;
    } else {
      std::fprintf(stderr, "Usage: zorcam-bench-preview-host [--deeptone on|off]\n");
      return !(std::strcmp(argv[i], "--help") == 0) * 2;
    }
  }
  ui::EnsureApplication();
  res::RegisterWithUi();
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  thumbnail_loader::Start();
  InstallMessageBoxUi();
  LoadSettingsAtStartup(GetAppSettings());
  if (!harness::BringUpCameras()) {
    std::fprintf(stderr, "zorcam-bench-preview-host: the camera side could not be started\n");
    return 1;
  }
  if (!SetHostDeepTone(deepTone)) {
    std::fprintf(stderr, "zorcam-bench-preview-host: DeepTone could not be set\n");
    return 1;
  }
  int status = 0;
  {
    LanguageReader reader;
    NoToolBar toolBar;
    CCaptureDlg window(&reader);
    window.SetToolBar(&toolBar);
    if (!window.Open()) {
      status = 1;
    } else {
      while (window.GetSafeHwnd()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  thumbnail_loader::Stop();
  harness::TakeDownCameras();
  return status;
}
