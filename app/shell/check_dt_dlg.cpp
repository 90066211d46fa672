/*
 * The start-up contrast check dialog sets its texts from the language reader and opens with the On
 * radio checked. Each radio click applies the mode at once through the player manager and records
 * it in the effect settings only when that switch succeeds. The do-not-show box writes UserConfirm
 * directly. The shell functions decide whether the dialog is due and run it. Afterwards they
 * restore the effect group or save it, depending on how the dialog closed.
 */
#include "shell/check_dt_dlg.h"

#include "common/process_values.h"
#include "config/language_reader.h"
#include "config/result_codes.h"
#include "config/result_message.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "shell/deeptone_switch.h"
#include "shell/dialog_text.h"
#include "shell/title_strip.h"

namespace cd = res::checkdt;

namespace {
// The DeepTone values the two radios stand for, in the form SetDeepToneThroughManager takes.
constexpr int kDeepToneOff = 1;
constexpr int kDeepToneOn = 2;
}  // namespace

CCheckDTDlg::CCheckDTDlg(CWnd* parent)
    : CDialog(res::IDD_CHECK_DEEPTONE, parent), m_pReader(std::make_unique<LanguageReader>()) {
  // The handlers are registered before the window exists and fire on button clicks once the dialog
  // runs.
  OnCommandId(cd::IDC_DONTSHOW, BN_CLICKED, [this] { OnDontShowClicked(); });
  OnCommandId(cd::IDC_RADIO_ON, BN_CLICKED, [this] { OnModeClicked(kDeepToneOn); });
  OnCommandId(cd::IDC_RADIO_OFF, BN_CLICKED, [this] { OnModeClicked(kDeepToneOff); });
}

CCheckDTDlg::~CCheckDTDlg() {
  if (GetSafeHwnd()) DestroyWindow();
}

void CCheckDTDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, cd::IDC_DONTSHOW, m_DontShowCheck);
  DDX_Control(dx, cd::IDC_RADIO_ON, m_RadioOn);
  DDX_Control(dx, cd::IDC_RADIO_OFF, m_RadioOff);
}

BOOL CCheckDTDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  shell::LoadTitleStrip(m_TitleStrip, m_TitleCorner);
  shell::SetTextFrom(*this, 0, *m_pReader, L"TOOLBAR_CHECKDLG_CAP");
  shell::SetTextFrom(*this, cd::IDC_INTRO, *m_pReader, L"TOOLBAR_CHECKDLG_INTRO");
  shell::SetTextFrom(*this, cd::IDC_DONTSHOW, *m_pReader, L"TOOLBAR_CHECKDLG_DONTSHOW");
  shell::SetTextFrom(*this, IDOK, *m_pReader, L"TOOLBAR_CHECKDLG_OK");
  // Fitted only after the check box has its language text, since the width it needs depends on
  // that text.
  shell::FitCheckBoxBeforeButton(*this, cd::IDC_DONTSHOW, IDOK);
  shell::SetTextFrom(*this, cd::IDC_RADIO_ON, *m_pReader, L"TOOLBAR_CHECKDLG_RADIOON");
  shell::SetTextFrom(*this, cd::IDC_RADIO_OFF, *m_pReader, L"TOOLBAR_CHECKDLG_RADIOOFF");
  // The dialog opens showing contrast enhancement on, which matches the DeepTone 2 that made it
  // due.
  m_RadioOn.SetCheck(BST_CHECKED);
  m_RadioOff.SetCheck(BST_UNCHECKED);
  return TRUE;
}

void CCheckDTDlg::OnDontShowClicked() {
  // Unticking sets UserConfirm back to 0. The value reaches the file only through
  // FinishContrastCheck's save.
  GetAppSettings().Effect.UserConfirm = m_DontShowCheck.GetCheck() == BST_CHECKED ? 1 : 0;
}

void CCheckDTDlg::OnModeClicked(int mode) {
  // When no manager can be obtained, the error is shown and the stored DeepTone keeps its old
  // value.
  if (!shell::SetDeepToneThroughManager(mode)) {
    ShowResultMessage(GetSafeHwnd(), NB_PLAYER_E_DUMPDEVICE);
    return;
  }
  GetAppSettings().Effect.DeepTone = mode;
}

void CCheckDTDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  shell::PaintTitleStrip(dc, client.Width(), m_TitleStrip, m_TitleCorner);
}

void CCheckDTDlg::OnDestroy() {
  m_TitleStrip.DeleteObject();
  m_TitleCorner.DeleteObject();
  CDialog::OnDestroy();
}

namespace shell {

bool ContrastCheckDue() {
  const EffectSettings& effect = GetAppSettings().Effect;
  return effect.UserConfirm == 0 && effect.DeepTone == kDeepToneOn && CapableProcessor.load();
}

void FinishContrastCheck(INT_PTR result) {
  AppSettings& settings = GetAppSettings();
  if (result == IDCANCEL) {
    // Escape or the close box: contrast enhancement stays on and the
    // question comes back at the next start.
    settings.Effect.UserConfirm = 0;
    settings.Effect.DeepTone = kDeepToneOn;
    SetDeepToneThroughManager(kDeepToneOn);
  }
  // A cancel has just cleared UserConfirm, so only OK with the box ticked saves. E.g. OK with Off
  // chosen and the box ticked saves DeepTone 1, marked changed. OK with the box unticked saves
  // nothing, though the manager keeps the chosen mode.
  if (settings.Effect.UserConfirm != 0) {
    settings.Effect.DeepToneChanged = 1;
    settings.SaveEffectSettings();
  }
}

INT_PTR RunStartupContrastCheck(CWnd* toolBar) {
  INT_PTR result = 0;
  // When the check is not due, result stays 0, which FinishContrastCheck handles like any result
  // other than IDCANCEL.
  if (ContrastCheckDue()) {
    CCheckDTDlg check(toolBar);
    result = check.DoModal();
  }
  FinishContrastCheck(result);
  return result;
}

}  // namespace shell
