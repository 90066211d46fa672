/*
 * A settings page for zoom, image flips, night mode, back-light compensation, focus and power-line
 * frequency. OnInitDialog copies the stored advanced settings into m_snapshot, moves and captions
 * the controls from kPlacements, then fills them through the Show* helpers. Each click handler
 * reads its control, sends the value to the camera through camera_calls, writes it and its Changed
 * flag into the application settings, and marks the page modified. CancelChanges sends m_snapshot
 * back and saves it; RestoreDefaults resets the group and sends it. SendAll pushes a whole
 * settings group to the zoom window and the camera.
 */
#include "settings/advanced_pro_page.h"

#include <string>

#include "capture/scene_presets.h"
#include "config/language_reader.h"
#include "config/result_codes.h"
#include "config/result_message.h"
#include "settings/camera_calls.h"

namespace ap = res::advanced;

namespace {

// The effect manager's effect types used here.
constexpr int kEffectVerticalFlip = 0;
constexpr int kEffectHorizontalFlip = 1;
constexpr int kEffectZoom = 2;
// Back-light compensation is proc-amp property 8.
constexpr int kBackLightProperty = 8;

// The x and y of each entry are always applied; a width or height of 0 keeps the control's current
// pixel size.
struct Placement {
  int id, x, y, width, height;  // 0: keep the template's
  const wchar_t* key;           // caption key, or null
};
constexpr Placement kPlacements[] = {
    {ap::IDC_ZOOM_TITLE, 30, 30, 54, 0, L"ADVANCEDPAGE_ZOOM"},
    {ap::IDC_MAGNIFY, 30, 55, 84, 0, L"ADVANCEDPAGE_MAGNIFY"},
    {ap::IDC_PERCENT_EDIT, 130, 55, 27, 0, nullptr},
    {ap::IDC_PERCENT_SIGN, 180, 55, 12, 0, nullptr},
    {ap::IDC_ZOOM_SLIDER, 30, 85, 150, 0, nullptr},
    {ap::IDC_ZOOM_WINDOW, 230, 30, 100, 0, nullptr},
    {ap::IDC_FLIP_TITLE, 30, 150, 60, 0, L"ADVANCEDPAGE_FLIP"},
    {ap::IDC_FLIP_H_PICTURE, 30, 170, 56, 24, nullptr},
    {ap::IDC_FLIP_V_PICTURE, 175, 170, 56, 24, nullptr},
    {ap::IDC_FLIP_H, 30, 200, 141, 15, L"ADVANCEDPAGE_HORIZONTAL"},
    {ap::IDC_FLIP_V, 175, 200, 158, 15, L"ADVANCEDPAGE_VERTICAL"},
    {ap::IDC_CAMERA_TITLE, 30, 235, 0, 0, L"ADVANCEDPAGE_CAMERACONTROL"},
    {ap::IDC_NIGHT_MODE, 30, 255, 141, 15, L"ADVANCEDPAGE_NIGHTMODE"},
    {ap::IDC_BACKLIGHT, 175, 255, 191, 15, L"ADVANCEDPAGE_BACKLIGHTCOMP"},
    {ap::IDC_FOCUS_TITLE, 30, 290, 114, 0, L"ADVANCEDPAGE_FOCUS"},
    {ap::IDC_FOCUS_NORMAL, 30, 310, 98, 0, L"ADVANCEDPAGE_NORMAL"},
    {ap::IDC_FOCUS_AUTO, 130, 310, 102, 0, L"ADVANCEDPAGE_AUTO"},
    {ap::IDC_FOCUS_MACRO, 240, 310, 98, 0, L"ADVANCEDPAGE_MACRO"},
    {ap::IDC_FLASH_TITLE, 30, 345, 141, 0, L"ADVANCEDPAGE_FLASH"},
    // 70 rather than 51 pixels: the desktop's sans-serif face needs them for
    // the mark and "50 Hz".
    {ap::IDC_50HZ, 30, 365, 70, 0, nullptr},
    {ap::IDC_60HZ, 170, 365, 70, 0, nullptr},
};

// The section titles; OnPaint draws a dashed rule above each one.
constexpr int kTitles[] = {ap::IDC_ZOOM_TITLE, ap::IDC_FLIP_TITLE, ap::IDC_CAMERA_TITLE, ap::IDC_FOCUS_TITLE,
                           ap::IDC_FLASH_TITLE};

// A successful HRESULT is ignored; any failure shows the same property-setting error message.
void ReportFailure(HWND window, HRESULT hr) {
  if (FAILED(hr)) ShowResultMessage(window, NB_PLAYER_E_SET_PROPERTY);
}

}  // namespace

CAdvancedProPage::CAdvancedProPage(const LanguageReader* reader)
    : CPropertyPage(res::IDD_ADVANCED_PRO_PAGE), m_pReader(reader) {
  // WM_HSCROLL arrives for every trackbar on the page, so only messages whose lParam is the zoom
  // slider's window are handled.
  OnMessage(WM_HSCROLL, [this](WPARAM, LPARAM lParam) -> LRESULT {
    if (reinterpret_cast<HWND>(lParam) == m_zoomSlider.GetSafeHwnd()) OnZoomSlider();
    return 0;
  });
  // A click on the zoom window only marks the page modified; no setting is written here.
  OnCommandId(ap::IDC_ZOOM_WINDOW, STN_CLICKED, [this] { SetModified(TRUE); });
  OnCommandId(ap::IDC_FLIP_H, BN_CLICKED, [this] { OnFlip(true); });
  OnCommandId(ap::IDC_FLIP_V, BN_CLICKED, [this] { OnFlip(false); });
  OnCommandId(ap::IDC_NIGHT_MODE, BN_CLICKED, [this] { OnNightMode(); });
  OnCommandId(ap::IDC_BACKLIGHT, BN_CLICKED, [this] { OnBackLight(); });
  for (int id : {ap::IDC_FOCUS_NORMAL, ap::IDC_FOCUS_AUTO, ap::IDC_FOCUS_MACRO})
    OnCommandId(id, BN_CLICKED, [this] { OnFocus(); });
  for (int id : {ap::IDC_50HZ, ap::IDC_60HZ}) OnCommandId(id, BN_CLICKED, [this] { OnPowerLine(); });
}

CAdvancedProPage::~CAdvancedProPage() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CAdvancedProPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // Taken before any control is filled, so that CancelChanges can bring back the values the page
  // opened with.
  m_snapshot = GetAppSettings().FilterAdvanced;

  for (const Placement& p : kPlacements) {
    CWnd* control = GetDlgItem(p.id);
    if (!control) continue;
    if (p.key && m_pReader) control->SetWindowText(m_pReader->Text(p.key).c_str());
    CRect r;
    control->GetWindowRect(&r);
    // GetWindowRect gives pixels, so a 0 in the table keeps the size the template produced.
    // IDC_CAMERA_TITLE, with width and height both 0, is moved to (30, 235) at its template size.
    control->MoveWindow(p.x, p.y, p.width > 0 ? p.width : r.Width(), p.height > 0 ? p.height : r.Height());
  }
  // Both pictures are subclassed before LoadPng is called on them.
  m_flipPictures[0].SubclassDlgItem(ap::IDC_FLIP_H_PICTURE, this);
  m_flipPictures[1].SubclassDlgItem(ap::IDC_FLIP_V_PICTURE, this);
  m_flipPictures[0].LoadPng(res::IDP_FLIP_HORIZONTAL);
  m_flipPictures[1].LoadPng(res::IDP_FLIP_VERTICAL);
  m_zoomSlider.SubclassDlgItem(ap::IDC_ZOOM_SLIDER, this);
  m_zoom.SubclassDlgItem(ap::IDC_ZOOM_WINDOW, this);

  ShowFlips(m_snapshot);
  // The range is set before SetPos because a trackbar clamps the position to its current range;
  // with the default range of 0 to 100, a stored 250 would end up at 100.
  m_zoomSlider.SetRange(100, 400, FALSE);
  m_zoomSlider.SetPos(m_snapshot.ZoomPercentage);
  SetDlgItemText(ap::IDC_PERCENT_EDIT, std::to_wstring(m_snapshot.ZoomPercentage).c_str());
  ShowPowerLine(m_snapshot);
  ShowCameraChecks(m_snapshot);
  ShowFocus(m_snapshot);
  return TRUE;
}

void CAdvancedProPage::ShowFlips(const FilterAdvancedSettings& s) {
  CheckDlgButton(ap::IDC_FLIP_H, s.IsFlipHorizontal ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(ap::IDC_FLIP_V, s.IsFlipVertical ? BST_CHECKED : BST_UNCHECKED);
}

// Used by RestoreDefaults. A percentage outside 100..400 leaves the zoom window's level as it was,
// but its origin is still set.
void CAdvancedProPage::ShowZoom(const FilterAdvancedSettings& s) {
  if (m_zoomSlider.GetSafeHwnd()) {
    m_zoomSlider.SetRange(100, 400, FALSE);
    m_zoomSlider.SetPos(s.ZoomPercentage);
  }
  SetDlgItemText(ap::IDC_PERCENT_EDIT, std::to_wstring(s.ZoomPercentage).c_str());
  if (m_zoom.GetSafeHwnd()) {
    if (s.ZoomPercentage >= 100 && s.ZoomPercentage <= 400) m_zoom.SetZoom(s.ZoomPercentage);
    m_zoom.SetOrigin(s.ZoomOriginX, s.ZoomOriginY);
  }
}

// Value 1 is the 50 Hz button and 2 is the 60 Hz button. Any other value disables both buttons and
// leaves their check states unchanged.
void CAdvancedProPage::ShowPowerLine(const FilterAdvancedSettings& s) {
  CWnd* first = GetDlgItem(ap::IDC_50HZ);
  CWnd* second = GetDlgItem(ap::IDC_60HZ);
  if (!first || !second) return;
  const bool known = s.PowerLineFrequence == 1 || s.PowerLineFrequence == 2;
  first->EnableWindow(known);
  second->EnableWindow(known);
  if (!known) return;
  CheckDlgButton(ap::IDC_50HZ, s.PowerLineFrequence == 1 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(ap::IDC_60HZ, s.PowerLineFrequence == 2 ? BST_CHECKED : BST_UNCHECKED);
}

void CAdvancedProPage::ShowCameraChecks(const FilterAdvancedSettings& s) {
  CheckDlgButton(ap::IDC_NIGHT_MODE, s.NightMode ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(ap::IDC_BACKLIGHT, s.BackLightComp ? BST_CHECKED : BST_UNCHECKED);
  // The check mark is set first, so a stored value stays visible even when property 8 is
  // unsupported and the box is disabled.
  if (CWnd* backLight = GetDlgItem(ap::IDC_BACKLIGHT))
    backLight->EnableWindow(ProcAmpTable[kBackLightProperty].Supported != 0);
}

void CAdvancedProPage::ShowFocus(const FilterAdvancedSettings& s) {
  int probe = 0;
  // The focus mode is read only to find out whether the camera answers; the value read into probe
  // is discarded.
  const bool readable = SUCCEEDED(camera_calls::GetFocusMode(&probe));
  for (int id : {ap::IDC_FOCUS_NORMAL, ap::IDC_FOCUS_AUTO, ap::IDC_FOCUS_MACRO})
    if (CWnd* radio = GetDlgItem(id)) radio->EnableWindow(readable);
  if (!readable) return;
  int checked = 0;
  if (s.FocusMode == kFocusNormal) checked = ap::IDC_FOCUS_NORMAL;
  if (s.FocusMode == kFocusMacro) checked = ap::IDC_FOCUS_MACRO;
  if (s.FocusMode == kFocusAuto) checked = ap::IDC_FOCUS_AUTO;
  // The range from NORMAL (1052) to MACRO (1054) takes in AUTO (1053). A FocusMode that matches
  // none of the three leaves the radios unchanged.
  if (checked) CheckRadioButton(ap::IDC_FOCUS_NORMAL, ap::IDC_FOCUS_MACRO, checked);
}

void CAdvancedProPage::OnZoomSlider() {
  const int p = m_zoomSlider.GetPos();
  if (p >= 100 && p <= 400 && m_zoom.GetSafeHwnd()) {
    m_zoom.SetZoom(p);  // keeps the centre, redraws
  }
  SetDlgItemText(ap::IDC_PERCENT_EDIT, std::to_wstring(p).c_str());
  // The origin is read back from the zoom window after SetZoom has re-centred it, so the camera
  // and the settings receive the origin the window now shows.
  const float x = m_zoom.Geometry().OriginX();
  const float y = m_zoom.Geometry().OriginY();
  if (camera_calls::HasManager()) camera_calls::SetEffect(kEffectZoom, p, x, y);
  FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  a.ZoomPercentage = p;
  a.ZoomOriginX = x;
  a.ZoomOriginY = y;
  a.ZoomPercentageChanged = a.ZoomOriginXChanged = a.ZoomOriginYChanged = 1;
  SetModified(TRUE);
}

void CAdvancedProPage::OnFlip(bool horizontal) {
  // The check state is read after the click, so v is the new state. Horizontal maps to effect type
  // 1 and vertical to type 0.
  const int v = IsDlgButtonChecked(horizontal ? ap::IDC_FLIP_H : ap::IDC_FLIP_V) == BST_CHECKED ? 1 : 0;
  if (camera_calls::HasManager()) camera_calls::SetEffect(horizontal ? kEffectHorizontalFlip : kEffectVerticalFlip, v, 0, 0);
  FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  if (horizontal) {
    a.IsFlipHorizontal = v;
    a.IsFlipHorizontalChanged = 1;
  } else {
    a.IsFlipVertical = v;
    a.IsFlipVerticalChanged = 1;
  }
  SetModified(TRUE);
}

void CAdvancedProPage::OnNightMode() {
  // Without an effect manager, nothing is stored and the page is not marked modified, although the
  // box has already toggled.
  if (!camera_calls::HasManager()) return;
  FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  const int on = IsDlgButtonChecked(ap::IDC_NIGHT_MODE) == BST_CHECKED ? 1 : 0;
  a.NightModeChanged = 1;
  a.NightMode = on;
  ReportFailure(m_hWnd, camera_calls::SetNightMode(on));
  camera_calls::SetFocusMode(a.FocusMode);  // night mode may change the focus; the stored one is sent again
  SetModified(TRUE);
}

void CAdvancedProPage::OnBackLight() {
  FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  a.BackLightCompChanged = 1;
  a.BackLightComp = IsDlgButtonChecked(ap::IDC_BACKLIGHT) == BST_CHECKED ? 1 : 0;
  // Unlike the other handlers, this one stores the value and calls the camera whether or not an
  // effect manager exists.
  ReportFailure(m_hWnd, camera_calls::SetProcAmpValue(kBackLightProperty, a.BackLightComp));
  SetModified(TRUE);
}

void CAdvancedProPage::OnFocus() {
  if (!camera_calls::HasManager()) return;
  FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  a.FocusModeChanged = 1;
  // Macro is the fallback whenever neither Normal nor Auto is checked.
  int mode = kFocusMacro;
  if (IsDlgButtonChecked(ap::IDC_FOCUS_NORMAL) == BST_CHECKED)
    mode = kFocusNormal;
  else if (IsDlgButtonChecked(ap::IDC_FOCUS_AUTO) == BST_CHECKED)
    mode = kFocusAuto;
  ReportFailure(m_hWnd, camera_calls::SetFocusMode(mode));
  // The mode is stored even when SetFocusMode failed; the failure is only reported.
  a.FocusMode = mode;
  SetModified(TRUE);
}

void CAdvancedProPage::OnPowerLine() {
  FilterAdvancedSettings& a = GetAppSettings().FilterAdvanced;
  a.PowerLineFrequenceChanged = 1;
  // E_FAIL stays when there is no manager or when neither button is checked, so the error message
  // appears in that case, and the Changed flag is still set.
  HRESULT hr = E_FAIL;
  if (camera_calls::HasManager() && IsDlgButtonChecked(ap::IDC_50HZ) == BST_CHECKED) {
    hr = camera_calls::SetPowerLineFrequency(1);
    a.PowerLineFrequence = 1;
  } else if (camera_calls::HasManager() && IsDlgButtonChecked(ap::IDC_60HZ) == BST_CHECKED) {
    hr = camera_calls::SetPowerLineFrequency(2);
    a.PowerLineFrequence = 2;
  }
  ReportFailure(m_hWnd, hr);
  SetModified(TRUE);
}

// The zoom window is updated whether or not a manager exists. The back-light value is sent in
// every case; the other camera calls only with a manager. A power-line value other than 1 or 2 is
// not sent.
void CAdvancedProPage::SendAll(const FilterAdvancedSettings& s) {
  const bool manager = camera_calls::HasManager();
  if (m_zoom.GetSafeHwnd()) {
    if (s.ZoomPercentage >= 100 && s.ZoomPercentage <= 400) m_zoom.SetZoom(s.ZoomPercentage);
    m_zoom.SetOrigin(s.ZoomOriginX, s.ZoomOriginY);
  }
  if (manager) {
    if (s.ZoomPercentage >= 100 && s.ZoomPercentage <= 400)
      camera_calls::SetEffect(kEffectZoom, s.ZoomPercentage, s.ZoomOriginX, s.ZoomOriginY);
    camera_calls::SetEffect(kEffectHorizontalFlip, s.IsFlipHorizontal, 0, 0);
    camera_calls::SetEffect(kEffectVerticalFlip, s.IsFlipVertical, 0, 0);
    camera_calls::SetNightMode(s.NightMode);
  }
  camera_calls::SetProcAmpValue(kBackLightProperty, s.BackLightComp);
  if (manager) {
    camera_calls::SetFocusMode(s.FocusMode);
    if (s.PowerLineFrequence == 1 || s.PowerLineFrequence == 2)
      camera_calls::SetPowerLineFrequency(s.PowerLineFrequence);
  }
}

void CAdvancedProPage::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CPen pen(PS_DASH, 2, 0xD5DFDE);
  CPen* old = dc.SelectObject(&pen);
  for (int id : kTitles) {
    CWnd* title = GetDlgItem(id);
    if (!title) continue;
    CRect r;
    title->GetWindowRect(&r);
    ScreenToClient(&r);
    // Each rule runs 10 pixels above its title's top edge and is inset 19 pixels from both sides;
    // with a client width of 400 it spans x 19 to 381.
    dc.MoveTo(19, r.top - 10);
    dc.LineTo(client.Width() - 19, r.top - 10);
  }
  // The old pen is put back before the CPen goes out of scope.
  dc.SelectObject(old);
}

// Makes the current settings the baseline that CancelChanges restores.
void CAdvancedProPage::RenewSnapshot() { m_snapshot = GetAppSettings().FilterAdvanced; }

HRESULT CAdvancedProPage::RestoreDefaults() {
  AppSettings& settings = GetAppSettings();
  settings.ResetSettingsGroups(SETTINGS_GROUP_FILTERADVANCED, nullptr);
  FilterAdvancedSettings& a = settings.FilterAdvanced;
  // Every flag is raised, so that a later save writes all of the defaults.
  a.ZoomPercentageChanged = a.ZoomOriginXChanged = a.ZoomOriginYChanged = 1;
  a.IsFlipHorizontalChanged = a.IsFlipVerticalChanged = a.NightModeChanged = 1;
  a.BackLightCompChanged = a.FocusModeChanged = a.PowerLineFrequenceChanged = 1;
  // The controls are refreshed only while the page window exists, but SendAll runs in every case.
  // The result is always S_OK.
  if (GetSafeHwnd()) {
    ShowZoom(a);
    ShowFlips(a);
    ShowCameraChecks(a);
    ShowFocus(a);
    ShowPowerLine(a);
  }
  SendAll(a);
  return S_OK;
}

HRESULT CAdvancedProPage::CancelChanges() {
  // The camera gets the snapshot before the settings are overwritten. The function returns the
  // HRESULT from saving.
  SendAll(m_snapshot);
  AppSettings& settings = GetAppSettings();
  settings.FilterAdvanced = m_snapshot;
  // The restored group is written whole, whatever its flags said.
  FilterAdvancedSettings& a = settings.FilterAdvanced;
  a.ZoomPercentageChanged = a.ZoomOriginXChanged = a.ZoomOriginYChanged = 1;
  a.IsFlipHorizontalChanged = a.IsFlipVerticalChanged = a.NightModeChanged = 1;
  a.BackLightCompChanged = a.FocusModeChanged = a.PowerLineFrequenceChanged = 1;
  return settings.SaveFilterAdvancedSettings();
}
