// zorcam-capturewnd-dev: opens the capture window (and, on request, its
// settings sheet and the tool bar's camera settings and effect sheets) on
// the program's camera side without the tool bar, for development until the
// program exists. A stand-in takes the tool bar's part.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capturewnd/capture_dlg.h"
#include "capturewnd/harness_camera.h"
#include "capturewnd/toolbar_link.h"
#include "common/process_values.h"
#include "config/language_reader.h"
#include "config/settings.h"
#include "controls/message_box.h"
#include "controls/thumbnail_loader.h"
#include "gdiplus/gdiplus.h"
#include "res/register_ui.h"
#include "settings/advanced_pro_page.h"
#include "settings/cover_page.h"
#include "settings/deeptone_page.h"
#include "settings/frames_page.h"
#include "settings/general_pro_page.h"
#include "settings/settings_sheet.h"
#include "ui/app.h"
#include "ui/media_seams.h"
#include "win32/debug.h"

namespace {

// Printed to stdout for --help (exit 0) and to stderr after an unknown argument (exit 2).
const char kUsage[] =
    "Usage: zorcam-capturewnd-dev [--expanded] [--settings] [--camera-sheet]\n"
    "                             [--effect-sheet] [--no-deeptone] [--seconds N]\n"
    "Opens the capture window on the cameras chosen by ZORCAM_CAMERAS\n"
    "(all, real or virtual; default all) until it is closed.\n"
    "  --expanded      show the thumbnail strip at once\n"
    "  --settings      open the capture settings sheet at once\n"
    "  --camera-sheet  open the tool bar's camera settings sheet (scene, advanced)\n"
    "  --effect-sheet  open the tool bar's effect sheet (DeepTone, frames, covers)\n"
    "  --no-deeptone   the effect sheet as on a processor without DeepTone\n"
    "  --seconds N     close the window after N seconds\n"
    "  --help          this text\n";

// The tool bar's part: no window of its own; says what it was asked. It
// owns the two modeless sheets and their pages as the tool bar does.
class StandInToolBar : public ICaptureToolBar {
 public:
  // Every page takes the same reader; the cover page is also given this object as its tool bar.
  explicit StandInToolBar(const LanguageReader* reader)
      : m_reader(reader), m_general(reader), m_advanced(reader), m_deepTone(reader), m_frames(reader),
        m_cover(reader) {
    m_cover.SetToolBar(this);
  }
  // Resetting here ends both sheets while all five pages still exist, whatever the member order.
  ~StandInToolBar() override {
    // The sheets go before their pages.
    m_cameraSheet.reset();
    m_effectSheet.reset();
  }
  // The harness has no tool bar window, so callers always get the null case the interface allows.
  CWnd* Window() override { return nullptr; }
  void SetRecordingIndicator(bool on) override { std::fprintf(stderr, "tool bar: recording indicator %d\n", on); }
  void EnableCameraSettingsButton(bool on) override {
    std::fprintf(stderr, "tool bar: camera settings button %s\n", on ? "enabled" : "disabled");
  }
  // Null until OpenSheet makes the sheet.
  CWnd* CameraSettingsSheet() override { return m_cameraSheet.get(); }
  CWnd* EffectSheet() override { return m_effectSheet.get(); }
  CWnd* CaptureWnd() override { return m_captureWindow; }
  void SetCaptureWindow(CWnd* window) { m_captureWindow = window; }
  void HideCameraSettingsSheet() override {
    if (m_cameraSheet && m_cameraSheet->GetSafeHwnd()) m_cameraSheet->ShowWindow(SW_HIDE);
  }

  // Opens (or brings forward) the camera settings sheet (mode 1) or the
  // effect sheet (mode 2), as the tool bar's buttons do.
  bool OpenSheet(int mode) {
    // A reference, so the make_unique below replaces the member itself; any mode other than 1
    // selects the effect sheet.
    std::unique_ptr<CSpecialSheet>& sheet = mode == 1 ? m_cameraSheet : m_effectSheet;
    if (sheet && sheet->GetSafeHwnd()) {
      sheet->ShowWindow(SW_SHOW);
      sheet->SetForegroundWindow();
      return true;
    }
    // Either there is no sheet yet or its window is gone: the old object is destroyed here, and
    // the member pages are reused.
    sheet = std::make_unique<CSpecialSheet>(L"", nullptr, m_reader);
    sheet->m_nMode = mode;
    // Clearing PSH_HASHELP here and each page's PSP_HASHELP below leaves the sheet without a Help
    // button.
    sheet->m_psh.dwFlags &= ~PSH_HASHELP;
    std::vector<CPropertyPage*> pages;
    if (mode == 1) {
      pages = {&m_general, &m_advanced};
    } else {
      // The DeepTone page is added only when CapableProcessor is true, so the effect sheet has
      // three pages, or two with --no-deeptone.
      if (CapableProcessor.load()) pages.push_back(&m_deepTone);
      pages.push_back(&m_frames);
      pages.push_back(&m_cover);
    }
    for (CPropertyPage* page : pages) {
      page->m_psp.dwFlags &= ~PSP_HASHELP;
      sheet->AddPage(page);
    }
    return sheet->Create() && sheet->GetSafeHwnd();
  }

 private:
  const LanguageReader* m_reader;
  CWnd* m_captureWindow = nullptr;  // the harness's capture window (not owned)
  // The pages are members, so they outlive every sheet made from them and keep their objects
  // across reopenings.
  CGeneralProPage m_general;
  CAdvancedProPage m_advanced;
  CDeepTProPage m_deepTone;
  CFramesProPage m_frames;
  CCoverProPage m_cover;
  std::unique_ptr<CSpecialSheet> m_cameraSheet, m_effectSheet;
};

}  // namespace

int main(int argc, char** argv) {
  bool expanded = false, settingsSheet = false, cameraSheet = false, effectSheet = false, deepTone = true;
  int seconds = 0;
  // Options are read before anything starts, so --help and usage errors (status 2) exit without
  // touching the interface or the cameras.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(argv[i], "--expanded")) {
      expanded = true;
    } else if (!std::strcmp(argv[i], "--settings")) {
      settingsSheet = true;
    } else if (!std::strcmp(argv[i], "--camera-sheet")) {
      cameraSheet = true;
    } else if (!std::strcmp(argv[i], "--effect-sheet")) {
      effectSheet = true;
    } else if (!std::strcmp(argv[i], "--no-deeptone")) {
      deepTone = false;
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      char* end = nullptr;
      // Base 10; trailing text such as "5s" leaves end on 's' and is rejected, as are 0 and
      // negative counts.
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
  ui::InstallMediaSeams();
  res::RegisterWithUi();
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  thumbnail_loader::Start();
  InstallMessageBoxUi();

  // Loaded before the cameras come up and before any window is made.
  AppSettings& settings = GetAppSettings();
  LoadSettingsAtStartup(settings);
  if (!harness::BringUpCameras()) {
    std::fprintf(stderr, "zorcam-capturewnd-dev: the camera side could not be started (check ZORCAM_CAMERAS)\n");
    return 1;
  }
  // The program decides this from the processor; the harness is told.
  CapableProcessor = deepTone;
  int status = 0;
  {
    LanguageReader reader;
    StandInToolBar toolBar(&reader);
    CCaptureDlg window(&reader);
    window.SetToolBar(&toolBar);
    toolBar.SetCaptureWindow(&window);
    // On success the loop below pumps events until the window has no handle, whether the user, the
    // timer or anything else closed it.
    if (!window.Open()) {
      std::fprintf(stderr, "zorcam-capturewnd-dev: the capture window could not be made\n");
      status = 1;
    } else {
      // Posted rather than sent, so the strip and settings commands run from the event loop, as a
      // click on those buttons would, after Open has returned.
      if (expanded) window.PostMessage(WM_COMMAND, MAKEWPARAM(res::capture::IDC_EXTERNAL, BN_CLICKED), 0);
      if (cameraSheet && !toolBar.OpenSheet(1)) std::fprintf(stderr, "zorcam-capturewnd-dev: no camera settings sheet\n");
      if (effectSheet && !toolBar.OpenSheet(2)) std::fprintf(stderr, "zorcam-capturewnd-dev: no effect sheet\n");
      if (settingsSheet) window.PostMessage(WM_COMMAND, MAKEWPARAM(res::capture::IDC_SETTING, BN_CLICKED), 0);
      // Posts WM_CLOSE after N seconds; the handle check skips it when the window is already gone.
      if (seconds > 0) QTimer::singleShot(seconds * 1000, [&window] {
        if (window.GetSafeHwnd()) window.PostMessage(WM_CLOSE);
      });
      while (window.GetSafeHwnd()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Runs whether or not Open succeeded, after the loop but while the window object still exists.
    settings.SaveCaptureWndBasicSettings();
  }
  thumbnail_loader::Stop();
  harness::TakeDownCameras();
  return status;
}
