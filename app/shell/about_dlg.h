// The about box (template 100): the program's name, version and company,
// all texts from the language file. Opened modally by the tool bar's system
// menu command 16 while the capture window and the effect sheet are disabled.
#pragma once

#include <memory>

#include "ui/dialog.h"

struct LanguageReader;

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* parent = nullptr);
  ~CAboutDlg() override;

  BOOL OnInitDialog() override;

 private:
  std::unique_ptr<LanguageReader> m_pReader;
};

namespace shell {

// System command 16 of the tool bar: disables `captureWindow` and
// `effectSheet` (either may be null or have no window), runs the about box
// modally over `toolBar` and enables them again. Returns DoModal's result.
INT_PTR RunAboutBox(CWnd* toolBar, CWnd* captureWindow, CWnd* effectSheet);

}  // namespace shell
