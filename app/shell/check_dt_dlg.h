// The start-up contrast check (template 104): shown while contrast
// enhancement is on and the user has not confirmed it, it lets the user
// switch it off and tick "do not show again". A choice takes effect at once
// through the player manager; it is stored only when the box is ticked.
#pragma once

#include <memory>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/gdi.h"

struct LanguageReader;

class CCheckDTDlg : public CDialog {
 public:
  explicit CCheckDTDlg(CWnd* parent = nullptr);
  ~CCheckDTDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnPaint() override;
  void OnDestroy() override;

  CButton m_DontShowCheck;  // 1095
  CButton m_RadioOn;        // 1096
  CButton m_RadioOff;       // 1097

 private:
  void OnDontShowClicked();
  void OnModeClicked(int mode);

  std::unique_ptr<LanguageReader> m_pReader;
  CBitmap m_TitleStrip;   // 156
  CBitmap m_TitleCorner;  // 157
};

namespace shell {

// True when the start-up check is due: UserConfirm 0, DeepTone 2 (on) and a
// capable processor.
bool ContrastCheckDue();
// What the tool bar does after the dialog's DoModal (pass the result; pass 0
// when the dialog did not run): IDCANCEL puts UserConfirm back to 0 and
// DeepTone to 2 and switches the effect manager to 2; then, when UserConfirm
// is set, DeepTone is marked changed and the effect group saved.
void FinishContrastCheck(INT_PTR result);
// The whole start-up step: runs the dialog over `toolBar` when it is due,
// then FinishContrastCheck. Returns the dialog's result, 0 when not shown.
INT_PTR RunStartupContrastCheck(CWnd* toolBar);

}  // namespace shell
