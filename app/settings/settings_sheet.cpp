/*
 * Builds and runs an owner-drawn settings sheet. The standard tab control and buttons are hidden
 * and replaced by up to three tab buttons and up to four bitmap buttons in a fixed-size client.
 * m_nMode picks the tab captions, the window caption and the button set (OK only in mode 2). Every
 * bottom button and the close box go through Route, which uses RouteFor to choose the settings
 * group to save for the active page and calls the page's ISpecialSheetPage hooks.
 */
#include "settings/settings_sheet.h"
#include "settings/window_keys.h"

#include "common/process_values.h"
#include "config/language_reader.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "settings/client_size.h"
#include "settings/sheet_page.h"
#include "ui/resources.h"
#include "win32/config/shell.h"

namespace {

constexpr int kClientWidth = 370;
constexpr int kClientHeight = 485;
constexpr int kTabWidth = 122;
constexpr int kTabTop = 19;
constexpr int kTabBottom = 40;
constexpr int kButtonWidth = 67;
constexpr int kButtonHeight = 21;
constexpr UINT kTabIds[3] = {res::sheet::IDC_TAB0, res::sheet::IDC_TAB1, res::sheet::IDC_TAB2};

// What the sheet saves for the active page: the save of its settings group,
// and whether the parent (the capture window) is told to check its folders.
struct SheetRoute {
  HRESULT (AppSettings::*save)() = nullptr;
  bool notifyParent = false;
};

// The routing table: one row per mode and active page. Mode 2 saves the
// effect group from any page; a page without a row is left alone.
SheetRoute RouteFor(int mode, int page) {
  // Only mode 0's first page asks the capture window to check its folders. Mode 1 page 2 or mode 0
  // page 1 get an empty route, and Route then does nothing at all, not even the page's Cancel or
  // Default.
  if (mode == 0 && page == 0) return {&AppSettings::SaveCaptureWndBasicSettings, true};
  if (mode == 1 && page == 0) return {&AppSettings::SaveFilterBasicSettings, false};
  if (mode == 1 && page == 1) return {&AppSettings::SaveFilterAdvancedSettings, false};
  if (mode == 2) return {&AppSettings::SaveEffectSettings, false};
  return {};
}

}  // namespace

CSpecialSheet::CSpecialSheet(LPCWSTR caption, CWnd* parent, const LanguageReader* reader)
    : CPropertySheet(caption, parent), m_pReader(reader), m_pParent(parent) {
  // Pages call SetModified on a change, which sends PSM_CHANGED here and enables the sheet's own
  // Apply button.
  OnMessage(PSM_CHANGED, [this](WPARAM, LPARAM) -> LRESULT {
    if (m_btnApply && m_btnApply->GetSafeHwnd()) m_btnApply->EnableWindow(TRUE);
    return 0;
  });
}

CSpecialSheet::~CSpecialSheet() {
  // Destroy while this object's handlers can still run.
  if (GetSafeHwnd()) DestroyWindow();
}

std::wstring CSpecialSheet::Text(const wchar_t* key) const {
  return m_pReader ? m_pReader->Text(key) : std::wstring();
}

// Mode 0 shows one tab and mode 1 two; any other mode shows two or three depending on
// CapableProcessor. A null key hides that tab's button.
std::array<const wchar_t*, 3> CSpecialSheet::TabKeys(int mode, bool capableProcessor) {
  switch (mode) {
    case 0: return {L"SPECSHEET_TABBTN_BASIC", nullptr, nullptr};
    case 1: return {L"SPECSHEET_TABBTN_GENERAL", L"SPECSHEET_TABBTN_ADVANCED", nullptr};
    default:
      if (capableProcessor)
        return {L"SPECSHEET_TABBTN_DEEPTONE", L"SPECSHEET_TABBTN_FRAME", L"SPECSHEET_TABBTN_SCREENCOVER"};
      return {L"SPECSHEET_TABBTN_FRAME", L"SPECSHEET_TABBTN_SCREENCOVER", nullptr};
  }
}

BOOL CSpecialSheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  if (HICON icon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(res::IDR_MAINFRAME))) SetIcon(icon, FALSE);

  // Client area 370 x 485, position kept.
  SizeClientArea(*this, kClientWidth, kClientHeight);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();

  // Bitmaps load only while null, so a sheet shown again after OnDestroy deleted them loads them
  // anew.
  if (m_bmpTitle.IsNull()) m_bmpTitle.LoadBitmap(res::IDB_TITLE_STRIP);
  if (m_bmpCorner.IsNull()) m_bmpCorner.LoadBitmap(res::IDB_TITLE_CORNER);
  if (m_bmpBottom.IsNull()) m_bmpBottom.LoadBitmap(res::IDB_BOTTOM_BAND);
  if (m_bmpSepLeft.IsNull()) m_bmpSepLeft.LoadBitmap(res::IDB_SEPARATOR_LEFT);
  if (m_bmpSepRight.IsNull()) m_bmpSepRight.LoadBitmap(res::IDB_SEPARATOR_RIGHT);

  if (CTabCtrl* tab = GetTabControl()) {
    // The tab control stays in place with the pages' area but is hidden; the tab buttons act on it
    // through SelectTab.
    tab->MoveWindow(0, kTabTop, w, h - kTabTop);
    tab->ShowWindow(SW_HIDE);
  }
  const auto keys = TabKeys(m_nMode, CapableProcessor.load());
  for (int n = 0; n < 3; ++n) {
    m_tabs[n] = std::make_unique<CTabButton>();
    // Tabs are 122 wide with a 1-pixel gap, at x 0, 123 and 246, all between y 19 and 40.
    const int x = n * (kTabWidth + 1);
    m_tabs[n]->Create(L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                      CRect(x, kTabTop, x + kTabWidth, kTabBottom), this, kTabIds[n]);
    m_tabs[n]->SetActive(n == 0);
    if (keys[n]) m_tabs[n]->SetCaption(Text(keys[n]));
    else m_tabs[n]->ShowWindow(SW_HIDE);
  }
  static constexpr const wchar_t* kCaptionKeys[3] = {L"SPECSHEET_CAP_SETTING", L"SPECSHEET_SETTING",
                                                      L"SPECSHEET_EFFECT"};
  // A mode outside 0 to 2 uses the mode 2 caption.
  SetWindowText(Text(kCaptionKeys[m_nMode >= 0 && m_nMode <= 2 ? m_nMode : 2]).c_str());

  // The standard buttons give way to the sheet's own (Help too, in case an
  // owner left the help flag set: it would cover the bottom band).
  for (int id : {static_cast<int>(IDCANCEL), static_cast<int>(IDOK), static_cast<int>(ID_APPLY_NOW),
                 static_cast<int>(IDHELP)})
    if (CWnd* b = GetDlgItem(id)) b->ShowWindow(SW_HIDE);
  auto make = [&](std::unique_ptr<CBitmapButtonEx>& b, UINT id, const wchar_t* key, int x) {
    b = std::make_unique<CBitmapButtonEx>();
    b->LoadBitmaps(res::IDB_SHEETBTN_NORMAL, res::IDB_SHEETBTN_PRESSED, res::IDB_SHEETBTN_FOCUSED,
                   res::IDB_SHEETBTN_DISABLED);
    b->Create(L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
              CRect(x, h - kButtonHeight, x + kButtonWidth, h), this, id);
    b->SizeToContent();
    b->SetCaption(Text(key));
    b->SetTextFormat(DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  };
  // Buttons stand 67 apart from the right edge. With a client 370 wide, Apply is at 303, Cancel at
  // 236, OK at 169 and Default at 0; mode 2 has only OK, at 303.
  if (m_nMode == 2) {
    make(m_btnOk, IDOK, L"SPECSHEET_BTN_OK", w - kButtonWidth);
  } else {
    make(m_btnDefault, res::sheet::IDC_DEFAULT, L"SPECSHEET_BTN_DEFAULT", 0);
    make(m_btnOk, IDOK, L"SPECSHEET_BTN_OK", w - 201);
    make(m_btnCancel, IDCANCEL, L"SPECSHEET_BTN_CANCEL", w - 134);
    make(m_btnApply, res::sheet::IDC_APPLY, L"SPECSHEET_BTN_APPLY", w - kButtonWidth);
    m_btnApply->EnableWindow(TRUE);
  }
  PlaceActivePage();
  return TRUE;
}

void CSpecialSheet::PlaceActivePage() {
  CPropertyPage* page = GetActivePage();
  if (!page || !page->GetSafeHwnd()) return;
  CRect client;
  GetClientRect(&client);
  const CRect r = PageRect(client.Width(), client.Height());
  CRect now;
  page->GetWindowRect(&now);
  ScreenToClient(&now);
  // The page moves only when its rectangle differs, so calling this from OnPaint does not move it
  // on every paint.
  if (!(now == r)) page->MoveWindow(r.left, r.top, r.Width(), r.Height());
}

void CSpecialSheet::SelectTab(int n) {
  if (n < 0 || n > 2) return;
  // Indices outside 0 to 2 are ignored. Then the hidden tab control's focus is set, each button's
  // active flag follows, and the page is placed and the buttons repainted.
  if (CTabCtrl* tab = GetTabControl()) tab->SetCurFocus(n);
  for (int i = 0; i < 3; ++i)
    if (m_tabs[i]) m_tabs[i]->SetActive(i == n);
  PlaceActivePage();
  for (auto& t : m_tabs)
    if (t && t->GetSafeHwnd()) t->Invalidate();
}

CTabButton* CSpecialSheet::TabButton(int n) {
  return n >= 0 && n < 3 && m_tabs[n] && m_tabs[n]->GetSafeHwnd() ? m_tabs[n].get() : nullptr;
}

CBitmapButtonEx* CSpecialSheet::BottomButton(UINT id) {
  std::unique_ptr<CBitmapButtonEx>* b = nullptr;
  switch (id) {
    case res::sheet::IDC_DEFAULT: b = &m_btnDefault; break;
    case IDOK: b = &m_btnOk; break;
    case IDCANCEL: b = &m_btnCancel; break;
    case res::sheet::IDC_APPLY: b = &m_btnApply; break;
    default: return nullptr;
  }
  // Returns null when the button was never created (Default, Cancel and Apply in mode 2) or its
  // window is gone.
  return *b && (*b)->GetSafeHwnd() ? b->get() : nullptr;
}

void CSpecialSheet::Route(Button button) {
  const int index = GetActiveIndex();
  const SheetRoute route = RouteFor(m_nMode, index);
  if (!route.save) return;
  AppSettings& settings = GetAppSettings();
  auto* page = dynamic_cast<ISpecialSheetPage*>(GetActivePage());
  auto notify = [&] {
    if (route.notifyParent && m_pParent && m_pParent->GetSafeHwnd())
      m_pParent->SendMessage(WM_CAPTURE_CHECK_FOLDERS, 0, 0);
  };
  // In mode 2, Apply, Cancel and Default save nothing.
  if (m_nMode == 2) {
    // The effect pages act at once; OK and the close box save the group.
    if (button == Button::Ok || button == Button::Close) (settings.*route.save)();
    return;
  }
  switch (button) {
    case Button::Apply:
      // The snapshot is renewed before the save, so a later Cancel returns the page to what was
      // applied.
      if (page) page->RenewSnapshot();
      (settings.*route.save)();
      notify();
      break;
    // OK saves without renewing the snapshot; OnCommand then ends the dialog.
    case Button::Ok:
      (settings.*route.save)();
      notify();
      break;
    case Button::Cancel:
      if (page) page->CancelChanges();
      break;
    // Close undoes the page like Cancel but also notifies the parent.
    case Button::Close:
      if (page) page->CancelChanges();
      notify();
      break;
    case Button::Default:
      if (page) page->RestoreDefaults();
      break;
  }
}

BOOL CSpecialSheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Only clicks are handled here; other notifications go to the base class.
  if (HIWORD(wParam) != BN_CLICKED) return CPropertySheet::OnCommand(wParam, lParam);
  switch (LOWORD(wParam)) {
    case res::sheet::IDC_TAB0: SelectTab(0); return TRUE;
    case res::sheet::IDC_TAB1: SelectTab(1); return TRUE;
    case res::sheet::IDC_TAB2: SelectTab(2); return TRUE;
    case res::sheet::IDC_APPLY:
      if (m_nMode != 2) Route(Button::Apply);
      return TRUE;
    case res::sheet::IDC_DEFAULT:
      if (m_nMode != 2) Route(Button::Default);
      return TRUE;
    case IDOK:
      Route(Button::Ok);
      EndDialog(IDOK);
      return TRUE;
    case IDCANCEL:
      // In mode 2 Cancel only closes, leaving the effect group unsaved.
      if (m_nMode != 2) Route(Button::Cancel);
      EndDialog(IDCANCEL);
      return TRUE;
    default:
      return CPropertySheet::OnCommand(wParam, lParam);
  }
}

void CSpecialSheet::OnClose() {
  Route(Button::Close);
  // The standard close counts as Cancel; the active page has had its Cancel.
  EndDialog(IDCANCEL);
}

BOOL CSpecialSheet::PreTranslateMessage(MSG* msg) {
  // Messages that FilterWindowKey does not take return FALSE without going to the base class.
  return FilterWindowKey(m_hWnd, msg) ? TRUE : FALSE;
}

void CSpecialSheet::OnPaint() {
  CPaintDC dc(this);
  PlaceActivePage();
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  if (!m_bmpTitle.IsNull()) dc.StretchBitmap(m_bmpTitle, CRect(0, 0, w, 19));
  if (!m_bmpCorner.IsNull()) dc.DrawBitmap(m_bmpCorner, w - 65, 0);
  // Bands: the title strip covers 0 to 19 and a dark band 19 to 40 sits under the tab buttons. A
  // light band starts at h-41, with 1-pixel lines at h-41 and h-22, and the bottom bitmap fills
  // the last 21 rows where the buttons sit.
  dc.FillSolidRect(0, 19, w, 21, 0x3A3A3A);
  dc.FillSolidRect(0, h - 41, w, 20, 0xD5DFDE);
  dc.FillSolidRect(0, h - 41, w, 1, 0x9C9C9C);
  dc.FillSolidRect(0, h - 22, w, 1, 0x9C9C9C);
  if (!m_bmpBottom.IsNull()) dc.StretchBitmap(m_bmpBottom, CRect(0, h - 21, w, h));
  // The separators frame the OK button: at w-68, just left of it, and w-2 in mode 2, or at w-202
  // and w-203, left of OK at w-201, otherwise.
  const int left = m_nMode == 2 ? w - 68 : w - 202;
  const int right = m_nMode == 2 ? w - 2 : w - 203;
  if (!m_bmpSepLeft.IsNull()) dc.DrawBitmap(m_bmpSepLeft, left, h - 21);
  if (!m_bmpSepRight.IsNull()) dc.DrawBitmap(m_bmpSepRight, right, h - 21);
}

void CSpecialSheet::OnDestroy() {
  // Bitmaps and child buttons go before the base OnDestroy; OnInitDialog creates all of them
  // again.
  for (CBitmap* b : {&m_bmpTitle, &m_bmpCorner, &m_bmpBottom, &m_bmpSepLeft, &m_bmpSepRight}) b->DeleteObject();
  for (auto& t : m_tabs)
    if (t && t->GetSafeHwnd()) t->DestroyWindow();
  for (auto* b : {&m_btnDefault, &m_btnOk, &m_btnCancel, &m_btnApply})
    if (*b && (*b)->GetSafeHwnd()) (*b)->DestroyWindow();
  CPropertySheet::OnDestroy();
}
