// Property sheets and pages of our own.
//
// A sheet is a top-level window holding a tab control (WC_TABCONTROL, kept
// hidden when the owner hides it) and one page window at a time, plus the
// standard OK (IDOK), Cancel (IDCANCEL) and Apply (ID_APPLY_NOW) buttons at
// its bottom; window code may hide them and draw its own. Pages are dialogs
// made from their templates as children of the sheet when first shown.
// TCM_SETCURFOCUS (or SetActivePage) switches pages: the old page gets
// PSN_KILLACTIVE and is hidden, the new one is created if needed, gets
// PSN_SETACTIVE and is shown. Modal sheets run in the modal loop of
// dialog.h (the seam answers them with Kind::PropertySheet); modeless sheets
// (Create) live until EndDialog/DestroyWindow. The PSH_HASHELP and
// PSP_HASHELP flags are kept in m_psh.dwFlags and m_psp.dwFlags; a sheet
// with PSH_HASHELP shows a Help button (IDHELP).
#pragma once

#include <vector>

#include "ui/controls.h"
#include "ui/dialog.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  ~CPropertyPage() override;
  struct {
    DWORD dwFlags = PSP_HASHELP;
  } m_psp;

  virtual BOOL OnSetActive();   // TRUE
  virtual BOOL OnKillActive();  // TRUE
  virtual void OnOK();          // nothing
  virtual void OnCancel();      // nothing
  virtual BOOL OnApply();       // OnOK(), TRUE
  // Enables the sheet's Apply button (PSM_CHANGED to the sheet).
  void SetModified(BOOL changed = TRUE);
  CPropertySheet* Sheet() const { return sheet_; }
  UINT PageTemplateId() const { return pageTemplate_; }

 private:
  friend class CPropertySheet;
  CPropertySheet* sheet_ = nullptr;
  UINT pageTemplate_ = 0;
};

class CPropertySheet : public CWnd {
 public:
  explicit CPropertySheet(LPCWSTR caption = L"", CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;
  struct {
    DWORD dwFlags = PSH_HASHELP;
  } m_psh;

  void AddPage(CPropertyPage* page);
  void RemovePage(CPropertyPage* page);
  void RemovePage(int index);
  int GetPageCount() const;
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  BOOL SetActivePage(int index);
  CTabCtrl* GetTabControl() const;
  void SetTitle(LPCWSTR title);

  // Modal: the value given to EndDialog (IDOK / IDCANCEL), -1 without pages.
  virtual INT_PTR DoModal();
  // Modeless; parent may be null.
  virtual BOOL Create(CWnd* parent = nullptr, DWORD style = static_cast<DWORD>(-1),
                      DWORD exStyle = 0);
  void EndDialog(int result);
  virtual BOOL OnInitDialog();
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnClose() override;
  bool IsModal() const { return modal_; }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  BOOL CreateSheetWindow(CWnd* parent, bool modal);
  void PlacePage(CPropertyPage* page);
  std::wstring caption_;
  CWnd* parent_ = nullptr;
  std::vector<CPropertyPage*> pages_;
  int active_ = 0;
  bool modal_ = false;
  bool ended_ = false;
  INT_PTR result_ = 0;
  void* loop_ = nullptr;
  std::unique_ptr<CTabCtrl> tab_;
  std::unique_ptr<CButton> ok_, cancel_, apply_, help_;
};
