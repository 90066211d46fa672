// CSpecialSheet: every settings dialog of the program is this one property
// sheet, in one of three modes:
//   0  the capture window's sheet (capture settings page, device page), modal;
//   1  the tool bar's camera settings (scene and tuning page, advanced page);
//   2  the tool bar's effect sheet (contrast page on a capable processor,
//      frames page, screen-cover page), with an OK button only.
// The standard tab strip and buttons are hidden; the sheet draws its own
// frame, tab buttons and bottom buttons, and routes Default, OK, Cancel,
// Apply and the close box to the active page (ISpecialSheetPage) and to the
// save of that page's settings group. Escape and Return never close it; F1
// opens the help file.
//
// The owner sets the mode, clears the help flags and adds the pages before
// the sheet is shown. User-interface thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "controls/bitmap_button_ex.h"
#include "controls/tab_button.h"
#include "ui/propsheet.h"

struct LanguageReader;
class ISpecialSheetPage;

// Sent (not posted) to the parent of a mode 0 sheet after Apply, OK and the
// close box while the capture settings page is active: check the folders.
constexpr UINT WM_CAPTURE_CHECK_FOLDERS = 0x0400 + 2;  // WM_USER + 2

class CSpecialSheet : public CPropertySheet {
 public:
  // `reader` is not owned and may be null (captions stay empty).
  CSpecialSheet(LPCWSTR caption, CWnd* parent, const LanguageReader* reader);
  ~CSpecialSheet() override;

  int m_nMode = 0;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnPaint() override;
  void OnClose() override;
  void OnDestroy() override;

  // Selects page n (0, 1, 2) as the tab buttons do.
  void SelectTab(int n);

  // The sheet's own controls, for the owner's tests and screenshots (null
  // while the sheet has no window, or for a button the mode does not have).
  CTabButton* TabButton(int n);
  CBitmapButtonEx* BottomButton(UINT id);  // 10, 1, 2 or 0x3021

  // Where the active page lies in a client area of width x height.
  static CRect PageRect(int width, int height) { return CRect(0, 40, width, height - 41); }
  // The tab captions' language keys of a mode (null: the tab is hidden).
  static std::array<const wchar_t*, 3> TabKeys(int mode, bool capableProcessor);

 private:
  enum class Button { Apply, Ok, Cancel, Close, Default };
  void Route(Button button);
  void PlaceActivePage();
  std::wstring Text(const wchar_t* key) const;

  const LanguageReader* m_pReader;
  CWnd* m_pParent;
  CBitmap m_bmpTitle, m_bmpCorner, m_bmpBottom, m_bmpSepLeft, m_bmpSepRight;
  std::array<std::unique_ptr<CTabButton>, 3> m_tabs;
  std::unique_ptr<CBitmapButtonEx> m_btnDefault, m_btnOk, m_btnCancel, m_btnApply;
};
