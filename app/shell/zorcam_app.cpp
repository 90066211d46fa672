#include "shell/zorcam_app.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"
#include "controls/message_box.h"
#include "controls/thumbnail_loader.h"
#include "gdiplus/gdiplus.h"
#include "res/register_ui.h"
#include "res/resources.h"
#include "settings/notification_board.h"
#include "shell/command_line.h"
#include "shell/external_requests.h"
#include "shell/processor.h"
#include "shell/startup.h"
#include "shell/toolbar_camera.h"
#include "shell/zorcam_dlg.h"
#include "ui/app_windows.h"
#include "ui/media_seams.h"
#include "win32/debug.h"

namespace {

ULONG_PTR g_gdiplusToken = 0;

// Requests from other processes arrive on the bus's or the socket's thread;
// they are handed to the user-interface thread, which posts them to the tool
// bar if it has a window by then (a request that comes before it, or after
// it closed, is dropped).
void DeliverToToolBar(UINT message) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [message] {
        CWnd* toolBar = ui::GetAppWindow(ui::AppWindow::ToolBar);
        if (toolBar && toolBar->GetSafeHwnd()) toolBar->PostMessage(message);
      },
      Qt::QueuedConnection);
}

}  // namespace

CZorcamApp::CZorcamApp() = default;
CZorcamApp::~CZorcamApp() = default;

BOOL CZorcamApp::InitInstance() {
  // The picture library, once.
  if (g_gdiplusToken == 0) {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
  }
  // The templates and pictures; the thumbnail loader with its placeholder
  // and video badge.
  res::InitResources();
  res::RegisterWithUi();
  thumbnail_loader::Start();
  SetRegistryKey(L"Local AppWizard-Generated Applications");

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const shell::CommandLine line = shell::ParseCommandLine(args);

  m_pInstance = std::make_unique<shell::SingleInstance>();
  shell::StartupSteps steps;
  // A lock folder that cannot be used counts as a later start, as a failed
  // lock would: the program does not run twice on a guess. Why the lock was
  // not had is said only when the running one cannot be reached either.
  steps.acquireInstance = [this] { return m_pInstance->Acquire(); };
  steps.showRunning = [this] {
    std::string error;
    if (shell::SendExternalRequest(shell::kShowMethod, {}, {}, &error)) return true;
    std::fprintf(stderr, "zorcam: %s; the running Zorcam did not answer: %s\n", m_pInstance->Error().c_str(),
                 error.c_str());
    return false;
  };
  steps.loadSettings = [] { LoadSettingsAtStartup(GetAppSettings()); };
  steps.autoRun = [] { return GetAppSettings().ToolBar.AutoRun; };
  steps.measureProcessor = [] { shell::MeasureProcessorMHz(); };
  steps.bringUpCamera = [] {
    std::string error;
    if (toolbar_camera::BringUpCamera(&error)) return true;
    std::fprintf(stderr, "zorcam: %s\n", error.c_str());
    return false;
  };
  steps.runToolBar = [this] { return RunToolBar(); };
  steps.takeDownCamera = [] { toolbar_camera::TakeDownCamera(); };
  steps.releaseInstance = [this] { m_pInstance->Release(); };

  const shell::StartupResult result = shell::RunStartup(line, steps);
  if (result.outcome == shell::StartupOutcome::kHelp) std::fputs(shell::kUsage, stdout);
  m_nExitStatus = result.exitStatus;

  thumbnail_loader::Stop();
  if (g_gdiplusToken != 0) {
    Gdiplus::GdiplusShutdown(g_gdiplusToken);
    g_gdiplusToken = 0;
  }
  return FALSE;
}

int CZorcamApp::RunToolBar() {
  InstallMessageBoxUi();
  ui::InstallMediaSeams();

  // The tool bar obtains the player manager, which enumerates the cameras
  // and starts the effect manager. Without a camera it has shown why.
  auto toolBar = std::make_unique<CZorcamDlg>();
  if (!toolBar->IsUsable()) return 1;

  toolbar_camera::StartVolumeWatch();

  // Other processes reach the tool bar on the session bus, else through the
  // instance socket, from the moment it is shown and handles its messages
  // (so a later start's request is never answered while nothing can show).
  shell::ExternalRequests external;
  shell::ExternalHandlers handlers;
  handlers.show = [] { DeliverToToolBar(WM_TOOLBAR_SHOW); };
  handlers.stopRecording = [] { DeliverToToolBar(WM_TOOLBAR_STOP_RECORDING); };
  toolBar->SetInitialisedCallback([this, &external, handlers] {
    if (!external.Start(handlers)) {
      OutputDebugStringW((L"[Zorcam] external requests on the bus: " +
                          std::wstring(external.Error().begin(), external.Error().end()) + L"\n")
                             .c_str());
    }
    m_pInstance->Listen(
        {{shell::kShowRequest, handlers.show}, {shell::kStopRecordingRequest, handlers.stopRecording}});
  });

  m_pMainWnd = toolBar.get();
  toolBar->DoModal();
  m_pMainWnd = nullptr;

  external.Stop();
  toolbar_camera::EndVolumeWatch();
  // The pages unsubscribe from the notification board when they go, so the
  // tool bar (with its pages) goes before the board.
  toolBar.reset();
  NotificationBoard::Destroy();
  return 0;
}
