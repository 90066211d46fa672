#include "shell/cover_check_dlg.h"

#include "common/process_values.h"
#include "config/language_reader.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "shell/dialog_text.h"
#include "shell/title_strip.h"

namespace cc = res::checkcover;

CCoverCheckDlg::CCoverCheckDlg(CWnd* parent)
    : CDialog(res::IDD_CHECK_COVER, parent), m_pReader(std::make_unique<LanguageReader>()) {
  OnCommandId(cc::IDC_DONTSHOW, BN_CLICKED, [this] { OnDontShowClicked(); });
}

CCoverCheckDlg::~CCoverCheckDlg() {
  if (GetSafeHwnd()) DestroyWindow();
}

void CCoverCheckDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, cc::IDC_DONTSHOW, m_DontShowCheck);
}

BOOL CCoverCheckDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  shell::LoadTitleStrip(m_TitleStrip, m_TitleCorner);
  shell::SetTextFrom(*this, 0, *m_pReader, L"TOOLBAR_CHECKCOVER_CAP");
  shell::SetTextFrom(*this, cc::IDC_DONTSHOW, *m_pReader, L"TOOLBAR_CHECKDLG_DONTSHOW");
  shell::SetTextFrom(*this, IDOK, *m_pReader, L"TOOLBAR_CHECKDLG_OK");
  shell::FitCheckBoxBeforeButton(*this, cc::IDC_DONTSHOW, IDOK);
  shell::SetTextFrom(*this, cc::IDC_TEXT, *m_pReader, L"NB_MSG_30_MIN");
  return TRUE;
}

void CCoverCheckDlg::OnDontShowClicked() {
  m_nKeepNotifying = m_DontShowCheck.GetCheck() == BST_CHECKED ? 0 : 1;
}

void CCoverCheckDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  shell::PaintTitleStrip(dc, client.Width(), m_TitleStrip, m_TitleCorner);
}

void CCoverCheckDlg::OnDestroy() {
  m_TitleStrip.DeleteObject();
  m_TitleCorner.DeleteObject();
  CDialog::OnDestroy();
}

namespace shell {

INT_PTR OnCoverReminderTimer(CWnd* toolBar) {
  AppSettings& settings = GetAppSettings();
  if (settings.Effect.ScreenCoverNotify == 0 || toolBar == nullptr) return 0;
  toolBar->KillTimer(kCoverReminderTimer);
  INT_PTR result = 0;
  {
    CCoverCheckDlg reminder(toolBar);
    // The capture window's settings sheet or the cover page's file dialog
    // is running modally: ask again in 30 minutes instead.
    if (ModalDialogOpen.load() == 0) {
      result = reminder.DoModal();
      if (result == IDOK && reminder.KeepNotifying() == 0) {
        settings.Effect.ScreenCoverNotify = 0;
        settings.SaveEffectSettings();
      }
    }
  }
  // The effect sheet stays usable while the reminder is up; a cover switched
  // off meanwhile has had its timer killed by the cover page, and must not
  // be reminded of again.
  if (settings.Effect.ScreenCover != -1) toolBar->SetTimer(kCoverReminderTimer, kCoverReminderMs);
  return result;
}

}  // namespace shell
