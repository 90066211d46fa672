/*
 * Drives the scene and tuning page: a scene combo and six sliders, each change sent to the camera
 * through camera_calls and copied into the FilterBasic settings group. OnInitDialog lays out the
 * controls and takes a nine-int snapshot of that group. ShowValues pushes six values to the
 * camera, then shows what ProcAmpTable reports for each column. Scene choices and slider moves
 * mark the page modified so the sheet enables Apply; the sheet's Apply renews the snapshot, Cancel
 * writes it back and Default resets the group.
 */
#include "settings/general_pro_page.h"

#include <string>

#include "capture/scene_presets.h"
#include "config/language_reader.h"
#include "config/result_codes.h"
#include "config/result_message.h"
#include "config/settings.h"
#include "settings/camera_calls.h"
#include "settings/client_size.h"

namespace gp = res::general;

namespace {

constexpr const wchar_t* kSceneKeys[12] = {
    L"GENPROPAGE_SCENCE_DEFAULT",    L"GENPROPAGE_SCENCE_LIVINGROOM", L"GENPROPAGE_SCENCE_STUDY",
    L"GENPROPAGE_SCENCE_BEDROOM",    L"GENPROPAGE_SCENCE_OFFICE",     L"GENPROPAGE_SCENCE_BEAUTYSKIN",
    L"GENPROPAGE_SCENCE_CONFERENCE", L"GENPROPAGE_SCENCE_SUNNY",      L"GENPROPAGE_SCENCE_CLOUDY",
    L"GENPROPAGE_SCENCE_RAINY",      L"GENPROPAGE_SCENCE_NIGHT",      L"GENPROPAGE_SCENCE_USERDEFINE",
};
constexpr const wchar_t* kLabelKeys[6] = {
    L"GENPROPAGE_TUNING_BRIGHTNESS", L"GENPROPAGE_TUNING_CONTRAST",  L"GENPROPAGE_TUNING_HUE",
    L"GENPROPAGE_TUNING_SATURATION", L"GENPROPAGE_TUNING_SHARPNESS", L"GENPROPAGE_TUNING_GAMMA",
};

// The order is fixed by the snapshot layout: flags and scene at 0 to 2, the six tuning values at 3
// to 8. FromInts must use the same indices.
std::array<int, 9> ToInts(const FilterBasicSettings& s) {
  return {s.DefaultSceneChanged, s.DefaultScene, s.TuningChanged, s.Brightness, s.Contrast,
          s.Hue,                 s.Saturation,   s.Sharpness,     s.Gamma};
}

void FromInts(const std::array<int, 9>& v, FilterBasicSettings& s) {
  s.DefaultSceneChanged = v[0];
  s.DefaultScene = v[1];
  s.TuningChanged = v[2];
  s.Brightness = v[3];
  s.Contrast = v[4];
  s.Hue = v[5];
  s.Saturation = v[6];
  s.Sharpness = v[7];
  s.Gamma = v[8];
}

// A width of 0 keeps the control's width; with combo set, the height comes from ComboFieldHeight
// instead of the window rectangle.
void MoveKeepingHeight(CWnd* parent, int id, int x, int y, int width, bool combo = false) {
  CWnd* control = parent->GetDlgItem(id);
  if (!control) return;
  CRect r;
  control->GetWindowRect(&r);
  control->MoveWindow(x, y, width > 0 ? width : r.Width(), combo ? ComboFieldHeight(*control) : r.Height());
}

}  // namespace

CGeneralProPage::CGeneralProPage(const LanguageReader* reader)
    : CPropertyPage(res::IDD_GENERAL_PRO_PAGE), m_pReader(reader) {
  OnCommandId(gp::IDC_SCENE, CBN_SELCHANGE, [this] { OnSceneChanged(); });
  OnMessage(WM_HSCROLL, [this](WPARAM, LPARAM lParam) -> LRESULT {
    OnSliderMoved(reinterpret_cast<HWND>(lParam));
    return 0;
  });
}

CGeneralProPage::~CGeneralProPage() {
  if (GetSafeHwnd()) DestroyWindow();
}

// The user-defined scene takes the group's saved tuning values (indices 3 to 8), and a preset
// scene takes its row of ScenePresetTable. Any other index, such as -1, yields six zeros.
std::array<int, 6> CGeneralProPage::ValuesOfScene(int scene, const std::array<int, 9>& group) const {
  std::array<int, 6> values{};
  if (scene == kUserDefinedScene) {
    for (int i = 0; i < 6; ++i) values[i] = group[3 + i];
  } else if (scene >= 0 && scene < kSceneCount) {
    for (int i = 0; i < 6; ++i) values[i] = ScenePresetTable[scene][i];
  }
  return values;
}

BOOL CGeneralProPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // Without a manager the method returns before subclassing, so the combo and sliders have no
  // window and m_hasManager stays false, which makes OnSliderMoved return at once.
  m_hasManager = SUCCEEDED(camera_calls::Manager());
  if (!m_hasManager) return TRUE;  // stays as the template made it

  auto text = [this](const wchar_t* key) { return m_pReader ? m_pReader->Text(key) : std::wstring(); };
  m_scenes.SubclassDlgItem(gp::IDC_SCENE, this);
  m_scenes.ResetContent();
  for (const wchar_t* key : kSceneKeys) m_scenes.AddString(text(key).c_str());
  SetDlgItemText(gp::IDC_PROFILE_TITLE, text(L"GENPROPAGE_PROFILE").c_str());
  SetDlgItemText(gp::IDC_TUNING_TITLE, text(L"GENPROPAGE_TUNING").c_str());
  for (int r = 0; r < 6; ++r) SetDlgItemText(gp::IDC_LABELS[r], text(kLabelKeys[r]).c_str());

  MoveKeepingHeight(this, gp::IDC_PROFILE_TITLE, 30, 30, 0);
  MoveKeepingHeight(this, gp::IDC_SCENE, 30, 50, 0, true);
  MoveKeepingHeight(this, gp::IDC_TUNING_TITLE, 30, 100, 0);
  // Rows are 42 apart: row 0's label sits at y 142 and row 5's at 352. Each slider sits 4 pixels
  // higher, between its label (x 30, 90 wide) and its value (x 340).
  for (int r = 0; r < 6; ++r) {
    MoveKeepingHeight(this, gp::IDC_LABELS[r], 30, 142 + 42 * r, 90);
    MoveKeepingHeight(this, gp::IDC_SLIDERS[r], 118, 138 + 42 * r, 199);
    MoveKeepingHeight(this, gp::IDC_VALUES[r], 340, 142 + 42 * r, 0);
    m_sliders[r].SubclassDlgItem(gp::IDC_SLIDERS[r], this);
  }

  // The snapshot is taken before any change on this page, so Cancel can return to it. The combo
  // shows its scene and the sliders show that scene's values.
  m_snapshot = ToInts(GetAppSettings().FilterBasic);
  m_scenes.SetCurSel(m_snapshot[1]);
  ShowValues(ValuesOfScene(m_snapshot[1], m_snapshot));
  return TRUE;
}

void CGeneralProPage::ShowValues(const std::array<int, 6>& values) {
  camera_calls::SetProcAmpValues(values.data());
  for (int p = 0; p < 6; ++p) {
    // kSceneColumnProperty maps a slider column to its ProcAmpTable row. The value shown is the
    // table's Value read after SetProcAmpValues, not the requested one.
    const ProcAmpTableEntry& entry = ProcAmpTable[kSceneColumnProperty[p]];
    const bool supported = entry.Supported != 0;
    int value = 0;
    if (supported) {
      if (m_sliders[p].GetSafeHwnd()) m_sliders[p].SetRange(entry.Minimum, entry.Maximum, FALSE);
      value = entry.Value;
    } else {
      ShowResultMessage(m_hWnd, NB_PLAYER_E_SET_PROPERTY);  // the range
      ShowResultMessage(m_hWnd, NB_PLAYER_E_SET_PROPERTY);  // the value
      // An unsupported property gets a 0 to 0 range and shows 0.
      if (m_sliders[p].GetSafeHwnd()) m_sliders[p].SetRange(0, 0, FALSE);
    }
    if (m_sliders[p].GetSafeHwnd()) m_sliders[p].SetPos(value);
    m_values[p] = value;
    SetDlgItemText(gp::IDC_VALUES[p], std::to_wstring(value).c_str());
    // A property the camera lacks does not stop the ones after it: the
    // camera took their values, and their sliders show them.
  }
}

void CGeneralProPage::OnSceneChanged() {
  const int scene = m_scenes.GetCurSel();
  if (scene < 0) return;
  FilterBasicSettings& group = GetAppSettings().FilterBasic;
  // The values are read from the group before its scene fields change, so the user-defined scene
  // shows the tuning last stored in the group.
  ShowValues(ValuesOfScene(scene, ToInts(group)));
  group.DefaultSceneChanged = 1;
  group.DefaultScene = scene;
  SetModified(TRUE);
}

void CGeneralProPage::OnSliderMoved(HWND slider) {
  if (!m_hasManager || FAILED(camera_calls::Manager())) return;
  // Any slider move turns the combo to the user-defined entry.
  if (m_scenes.GetSafeHwnd()) m_scenes.SetCurSel(kUserDefinedScene);
  bool accepted = true;
  for (int p = 0; p < 6; ++p) {
    // WM_HSCROLL's lParam is the slider's window. Only the matching slider's property goes to the
    // camera, and its position is recorded even if the camera refuses it.
    if (!slider || m_sliders[p].GetSafeHwnd() != slider) continue;
    const int position = m_sliders[p].GetPos();
    accepted = SUCCEEDED(camera_calls::SetProcAmpValue(kSceneColumnProperty[p], position));
    m_values[p] = position;
    SetDlgItemText(gp::IDC_VALUES[p], std::to_wstring(position).c_str());
    break;
  }
  // Once accepted, the group takes all six shown values and the user-defined scene, with both
  // changed flags set so a save writes them.
  if (accepted) {
    FilterBasicSettings& group = GetAppSettings().FilterBasic;
    group.TuningChanged = 1;
    group.Brightness = m_values[0];
    group.Contrast = m_values[1];
    group.Hue = m_values[2];
    group.Saturation = m_values[3];
    group.Sharpness = m_values[4];
    group.Gamma = m_values[5];
    group.DefaultSceneChanged = 1;
    group.DefaultScene = kUserDefinedScene;
  }
  SetModified(TRUE);
}

void CGeneralProPage::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CPen pen(PS_DASH, 2, 0xD5DFDE);
  CPen* old = dc.SelectObject(&pen);
  for (int id : {gp::IDC_PROFILE_TITLE, gp::IDC_TUNING_TITLE}) {
    CWnd* title = GetDlgItem(id);
    if (!title) continue;
    CRect r;
    title->GetWindowRect(&r);
    ScreenToClient(&r);
    // Lines sit 10 pixels above each title. After the layout in OnInitDialog the titles top at 30
    // and 100, giving lines at 20 and 90.
    dc.MoveTo(19, r.top - 10);
    dc.LineTo(client.Width() - 19, r.top - 10);
  }
  dc.SelectObject(old);
}

void CGeneralProPage::RenewSnapshot() { m_snapshot = ToInts(GetAppSettings().FilterBasic); }

HRESULT CGeneralProPage::RestoreDefaults() {
  AppSettings& settings = GetAppSettings();
  settings.ResetSettingsGroups(SETTINGS_GROUP_FILTERBASIC, nullptr);
  // Both changed flags set, so the next save writes the defaults.
  settings.FilterBasic.DefaultSceneChanged = 1;
  settings.FilterBasic.TuningChanged = 1;
  const int scene = settings.FilterBasic.DefaultScene;
  if (m_scenes.GetSafeHwnd()) m_scenes.SetCurSel(scene);
  // A default scene equal to the user-defined entry shows scene 0's presets while the combo keeps
  // the user-defined entry.
  ShowValues(ValuesOfScene(scene == kUserDefinedScene ? 0 : scene, ToInts(settings.FilterBasic)));
  return S_OK;
}

HRESULT CGeneralProPage::CancelChanges() {
  AppSettings& settings = GetAppSettings();
  // Group and camera both go back to the snapshot, and the result returned is that of the save.
  FromInts(m_snapshot, settings.FilterBasic);
  const std::array<int, 6> values = ValuesOfScene(m_snapshot[1], m_snapshot);
  camera_calls::SetProcAmpValues(values.data());
  // The restored group is written whole, whatever its flags said, so the
  // registry holds the snapshot even if a save came in between.
  settings.FilterBasic.DefaultSceneChanged = 1;
  settings.FilterBasic.TuningChanged = 1;
  return settings.SaveFilterBasicSettings();
}
