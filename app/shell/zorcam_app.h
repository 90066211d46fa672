// CZorcamApp: the Zorcam program's start and end around the tool bar.
//
// InitInstance does the process-level work in a fixed order: the picture
// library, the resources and the thumbnail loader; then (shell/startup.h)
// one instance per session (a later start asks the running tool bar to show
// itself and ends), the settings, the log-on start ("autorun" with auto-start
// off ends here), the processor, the camera side, and the tool bar, which
// runs modally until the user closes it; everything is then taken down in
// reverse. InitInstance always returns FALSE: the process ends with the
// tool bar, with the status ExitInstance returns.
#pragma once

#include <memory>
#include <string>

#include "shell/single_instance.h"
#include "ui/app.h"

class CZorcamApp : public CWinApp {
 public:
  CZorcamApp();
  ~CZorcamApp() override;

  BOOL InitInstance() override;
  // 0 when the tool bar ran (or a later start reached the running one);
  // 1 when the program could not start.
  int ExitInstance() override { return m_nExitStatus; }

 private:
  int RunToolBar();

  // The single-instance lock of this process (held while it is the first).
  std::unique_ptr<shell::SingleInstance> m_pInstance;
  int m_nExitStatus = 0;
};
