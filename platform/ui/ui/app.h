// The application object and the user-interface thread.
//
// RunApplication makes the QApplication on the calling thread (which becomes
// the user-interface thread), calls InitInstance and, when it returns TRUE,
// runs the message loop until the main window is destroyed; then
// ExitInstance. A dialog-based program runs its main window with DoModal
// inside InitInstance and returns FALSE.
#pragma once

#include <string>

#include "ui/window.h"

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  void SetRegistryKey(LPCWSTR key) { m_registryKey = key ? key : L""; }
  // The command line's first plain argument ("autorun"), after ParseCommandLine.
  CWnd* m_pMainWnd = nullptr;
  std::wstring m_registryKey;
  std::wstring m_fileParam;
  int argc = 0;
  char** argv = nullptr;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

namespace ui {
// Makes the QApplication (unless one exists), runs the application object as
// described above and returns the process exit code.
int RunApplication(CWinApp& app, int argc, char** argv);
// Makes sure a QApplication exists (tests, tools). The first call decides the
// user-interface thread.
void EnsureApplication();
// Runs posted messages and events until none are left (tests).
void ProcessPendingMessages();
}  // namespace ui
