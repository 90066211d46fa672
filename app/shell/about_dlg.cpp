/*
 * The about box sets its title, version, company and OK texts from its own language reader.
 * RunAboutBox wraps it in a modal run: it disables the capture window and the effect sheet first
 * and enables them again afterwards.
 */
#include "shell/about_dlg.h"

#include "config/language_reader.h"
#include "res/resource_ids.h"
#include "shell/dialog_text.h"

CAboutDlg::CAboutDlg(CWnd* parent)
    : CDialog(res::IDD_ABOUTBOX, parent), m_pReader(std::make_unique<LanguageReader>()) {}

CAboutDlg::~CAboutDlg() {
  // A window still open when the object goes is destroyed here, so leaving RunAboutBox's inner
  // block always removes it.
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  shell::SetTextFrom(*this, 0, *m_pReader, L"TOOLBAR_CAP");
  shell::SetTextFrom(*this, res::about::IDC_VERSION, *m_pReader, L"TOOLBAR_ABOUT_VERSION");
  shell::SetTextFrom(*this, res::about::IDC_COMPANY, *m_pReader, L"TOOLBAR_ABOUT_COMPANY");
  shell::SetTextFrom(*this, IDOK, *m_pReader, L"TOOLBAR_ABOUT_OK");
  return TRUE;
}

namespace shell {

INT_PTR RunAboutBox(CWnd* toolBar, CWnd* captureWindow, CWnd* effectSheet) {
  CWnd* const disabled[] = {captureWindow, effectSheet};
  for (CWnd* w : disabled) {
    if (w && w->GetSafeHwnd()) w->EnableWindow(FALSE);
  }
  INT_PTR result = 0;
  {
    // The dialog lives in its own block so that it and its window are gone before the other
    // windows are enabled again.
    CAboutDlg about(toolBar);
    result = about.DoModal();
  }
  for (CWnd* w : disabled) {
    if (w && w->GetSafeHwnd()) w->EnableWindow(TRUE);
  }
  return result;
}

}  // namespace shell
