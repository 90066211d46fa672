// The screen-cover reminder (template 105), shown every 30 minutes while a
// screen cover is active, with a "do not show again" box. Driven by the tool
// bar's timer 2, which the screen-cover page starts and kills.
#pragma once

#include <memory>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/gdi.h"

struct LanguageReader;

class CCoverCheckDlg : public CDialog {
 public:
  explicit CCoverCheckDlg(CWnd* parent = nullptr);
  ~CCoverCheckDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnPaint() override;
  void OnDestroy() override;

  // 1 while the box is unticked (keep reminding), 0 once ticked.
  int KeepNotifying() const { return m_nKeepNotifying; }

  CButton m_DontShowCheck;  // 1102

 private:
  void OnDontShowClicked();

  CBitmap m_TitleStrip;   // 156
  CBitmap m_TitleCorner;  // 157
  std::unique_ptr<LanguageReader> m_pReader;
  int m_nKeepNotifying = 1;
};

namespace shell {

inline constexpr UINT_PTR kCoverReminderTimer = 2;
inline constexpr UINT kCoverReminderMs = 1800000;  // 30 minutes

// The tool bar's WM_TIMER for id 2. With ScreenCoverNotify 0 it does nothing
// (the timer keeps running). Otherwise it kills the timer, postpones while
// ModalDialogOpen is set, else runs the reminder modally over `toolBar`
// (IDOK with the box ticked stores ScreenCoverNotify 0 and saves the effect
// group), and starts timer 2 again with 30 minutes, unless the screen cover
// was switched off while the reminder was up. Returns the dialog's result,
// 0 when it was not shown.
INT_PTR OnCoverReminderTimer(CWnd* toolBar);

}  // namespace shell
