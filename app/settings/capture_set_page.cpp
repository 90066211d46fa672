/*
 * Keeps the page in step with the capture settings group of the application settings. OnInitDialog
 * copies the group into m_snapshot, labels and places the controls, then fills the four lists from
 * the snapshot. Each later choice writes straight into the group and raises its changed flag.
 * RenewSnapshot makes the current group the new Cancel point, CancelChanges copies the snapshot
 * back and saves it, and RestoreDefaults resets the group and shows it again. Folder choices and
 * defaults also clear the player's current photo and recording paths.
 */
#include "settings/capture_set_page.h"

#include "capturewnd/camera_link.h"
#include "capturewnd/toolbar_link.h"
#include "config/language_reader.h"
#include "settings/client_size.h"
#include "ui/shell_dialogs.h"

namespace cs = res::captureset;

namespace {

// Where the page's controls go (page client pixels); a width of 0 keeps the
// template's width. Heights always stay the template's.
struct Placement {
  int id, x, y, width;
};
// OnInitDialog moves each listed control that exists once; the four drop-down lists get
// ComboFieldHeight instead, so the photo folder list ends at (30, 70), 297 wide and one item
// height plus 6 tall.
constexpr Placement kPlacements[] = {
    {cs::IDC_PHOTO_TITLE, 30, 30, 0},   {cs::IDC_PHOTO_FOLDER, 30, 70, 297},
    {cs::IDC_PHOTO_BROWSE, 330, 69, 29}, {cs::IDC_VIDEO_TITLE, 30, 115, 0},
    {cs::IDC_VIDEO_FOLDER, 30, 155, 297}, {cs::IDC_VIDEO_BROWSE, 330, 154, 29},
    {cs::IDC_FORMAT_TITLE, 30, 220, 0},  {cs::IDC_FORMAT, 30, 260, 0},
    {cs::IDC_QUALITY_TITLE, 30, 315, 0}, {cs::IDC_QUALITY, 30, 355, 0},
};

// Marks all six flags after a reset, so every field of the freshly reset group counts as changed,
// not only the ones the user touched.
void SetAllChangedFlags(CaptureWndBasicSettings& s) {
  s.CaptureFolderChanged = s.PhotoFolderChanged = s.VideoFolderChanged = 1;
  s.PhotoFormatChanged = s.IsCaptureAudioChanged = s.VideoQualityChanged = 1;
}

}  // namespace

CCaptureSetPage::CCaptureSetPage(const LanguageReader* reader)
    : CPropertyPage(res::IDD_CAPTURE_SET_PAGE), m_pReader(reader) {
  OnCommandId(cs::IDC_PHOTO_BROWSE, BN_CLICKED, [this] { ChooseFolder(false); });
  OnCommandId(cs::IDC_VIDEO_BROWSE, BN_CLICKED, [this] { ChooseFolder(true); });
  // The list index is stored as PhotoFormat, so the order of the strings added in OnInitDialog
  // (JPEG 0, BMP 1) fixes the stored values.
  OnCommandId(cs::IDC_FORMAT, CBN_SELCHANGE, [this] {
    AppSettings& s = GetAppSettings();
    s.CaptureWndBasic.PhotoFormat = m_format.GetCurSel();
    s.CaptureWndBasic.PhotoFormatChanged = 1;
    SetModified(TRUE);
  });
  // Unlike the format, the quality also goes to the camera link at once; the stored index follows
  // the list's Best, High, Fair order (0, 1, 2).
  OnCommandId(cs::IDC_QUALITY, CBN_SELCHANGE, [this] {
    SetModified(TRUE);
    AppSettings& s = GetAppSettings();
    s.CaptureWndBasic.VideoQuality = m_quality.GetCurSel();
    s.CaptureWndBasic.VideoQualityChanged = 1;
    camera_link::SetVideoQuality(s.CaptureWndBasic.VideoQuality);
  });
  OnCommandId(cs::IDC_PHOTO_FOLDER, CBN_SELCHANGE, [this] { SetModified(TRUE); });
  OnCommandId(cs::IDC_VIDEO_FOLDER, CBN_SELCHANGE, [this] { SetModified(TRUE); });
}

CCaptureSetPage::~CCaptureSetPage() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CCaptureSetPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  AppSettings& settings = GetAppSettings();
  // The snapshot is taken before any control is filled, so Cancel returns to the values the page
  // opened with until RenewSnapshot replaces them.
  m_snapshot = settings.CaptureWndBasic;

  // Without a language reader every label becomes an empty string.
  auto text = [this](const wchar_t* key) { return m_pReader ? m_pReader->Text(key) : std::wstring(); };
  SetDlgItemText(cs::IDC_PHOTO_TITLE, text(L"CAPTURESETTING_PHOTOPATH").c_str());
  SetDlgItemText(cs::IDC_VIDEO_TITLE, text(L"CAPTURESETTING_VIDEOPATH").c_str());
  SetDlgItemText(cs::IDC_FORMAT_TITLE, text(L"CAPTURESETTING_FORMAT").c_str());
  SetDlgItemText(cs::IDC_TYPE, text(L"CAPTURESETTING_TYPE").c_str());
  SetDlgItemText(cs::IDC_AUDIO, text(L"CAPTURESETTING_AUDIO").c_str());
  SetDlgItemText(cs::IDC_QUALITY_TITLE, text(L"CAPTURESETTING_VIDEOQUALITY").c_str());
  for (const Placement& p : kPlacements) {
    CWnd* control = GetDlgItem(p.id);
    if (!control) continue;
    CRect r;
    control->GetWindowRect(&r);
    // Drop-down lists get the height of their selection field, because the template gives the
    // height of the opened list.
    const bool combo = p.id == cs::IDC_PHOTO_FOLDER || p.id == cs::IDC_VIDEO_FOLDER || p.id == cs::IDC_FORMAT ||
                       p.id == cs::IDC_QUALITY;
    control->MoveWindow(p.x, p.y, p.width > 0 ? p.width : r.Width(), combo ? ComboFieldHeight(*control) : r.Height());
  }

  m_photoFolder.SubclassDlgItem(cs::IDC_PHOTO_FOLDER, this);
  m_videoFolder.SubclassDlgItem(cs::IDC_VIDEO_FOLDER, this);
  m_format.SubclassDlgItem(cs::IDC_FORMAT, this);
  m_quality.SubclassDlgItem(cs::IDC_QUALITY, this);
  SelectFolder(m_photoFolder, m_snapshot.PhotoFolder, true);
  SelectFolder(m_videoFolder, m_snapshot.VideoFolder, true);
  m_format.ResetContent();
  m_format.AddString(L"JPEG");
  m_format.AddString(L"BMP");
  m_format.SetCurSel(m_snapshot.PhotoFormat);
  m_quality.ResetContent();
  for (const wchar_t* key : {L"CAPTURESETTING_VIDEOQUALITY_BEST", L"CAPTURESETTING_VIDEOQUALITY_HIGH",
                             L"CAPTURESETTING_VIDEOQUALITY_FAIR"})
    m_quality.AddString(text(key).c_str());
  m_quality.SetCurSel(m_snapshot.VideoQuality);
  ShowAudioCheck();
  return TRUE;
}

// With onlyEntry false, an entry equal to the folder is selected and the list is kept; otherwise,
// or when none matches, the list is emptied and the folder becomes its only, selected entry. Does
// nothing before the list is subclassed.
void CCaptureSetPage::SelectFolder(CComboBox& list, const std::wstring& folder, bool onlyEntry) {
  if (!list.GetSafeHwnd()) return;
  if (!onlyEntry) {
    for (int i = 0; i < list.GetCount(); ++i) {
      std::wstring entry;
      list.GetLBText(i, entry);
      if (entry == folder) {
        list.SetCurSel(i);
        return;
      }
    }
  }
  list.ResetContent();
  list.AddString(folder.c_str());
  list.SetCurSel(0);
}

// The box is enabled and set from IsCaptureAudio only when an audio device is current; without one
// it is disabled and its check state is left as it was.
void CCaptureSetPage::ShowAudioCheck() {
  CWnd* audio = GetDlgItem(cs::IDC_AUDIO);
  if (!audio) return;
  AppSettings& settings = GetAppSettings();
  if (!settings.GetCurrentAudioDevice().empty()) {
    audio->EnableWindow(TRUE);
    CheckDlgButton(cs::IDC_AUDIO, settings.CaptureWndBasic.IsCaptureAudio ? BST_CHECKED : BST_UNCHECKED);
  } else {
    audio->EnableWindow(FALSE);
  }
}

void CCaptureSetPage::ChooseFolder(bool video) {
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW info;
  info.hwndOwner = m_hWnd;
  info.pidlRoot = nullptr;  // the root of the file system stands for the desktop
  info.pszDisplayName = displayName;
  info.lpszTitle = L"";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_RETURNFSANCESTORS;
  LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
  // A cancelled video choice re-enables the tool bar window; a cancelled photo choice changes
  // nothing.
  if (!chosen) {
    if (video && m_pToolBar && m_pToolBar->Window() && m_pToolBar->Window()->GetSafeHwnd())
      m_pToolBar->Window()->EnableWindow(TRUE);
    return;
  }
  wchar_t path[MAX_PATH] = {};
  // A pick with no file-system path, or an empty one, is dropped once the item list is freed.
  const bool ok = SHGetPathFromIDListW(chosen, path) && path[0] != L'\0';
  ILFree(chosen);
  if (!ok) return;
  AppSettings& settings = GetAppSettings();
  if (video) {
    SelectFolder(m_videoFolder, path, true);
    settings.CaptureWndBasic.VideoFolder = path;
    settings.CaptureWndBasic.VideoFolderChanged = 1;
  } else {
    SelectFolder(m_photoFolder, path, true);
    settings.CaptureWndBasic.PhotoFolder = path;
    settings.CaptureWndBasic.PhotoFolderChanged = 1;
  }
  // The player numbers its next files in the new folder.
  settings.SetCurrentPhotoPath(L"");
  settings.SetCurrentRecordingPath(L"");
  SetModified(TRUE);
}

void CCaptureSetPage::RenewSnapshot() { m_snapshot = GetAppSettings().CaptureWndBasic; }

HRESULT CCaptureSetPage::RestoreDefaults() {
  AppSettings& settings = GetAppSettings();
  const int audioBefore = settings.CaptureWndBasic.IsCaptureAudio;
  settings.ResetSettingsGroups(SETTINGS_GROUP_CAPTUREWNDBASIC, nullptr);
  SetAllChangedFlags(settings.CaptureWndBasic);
  const CaptureWndBasicSettings& now = settings.CaptureWndBasic;
  SelectFolder(m_photoFolder, now.PhotoFolder, false);
  SelectFolder(m_videoFolder, now.VideoFolder, false);
  settings.SetCurrentPhotoPath(L"");
  settings.SetCurrentRecordingPath(L"");
  if (m_format.GetSafeHwnd()) m_format.SetCurSel(now.PhotoFormat);
  if (m_quality.GetSafeHwnd()) m_quality.SetCurSel(now.VideoQuality);
  // Without an audio device the result is S_OK whatever the reset did to the audio flag.
  if (settings.GetCurrentAudioDevice().empty()) {
    ShowAudioCheck();
    return S_OK;
  }
  ShowAudioCheck();
  // E_POINTER only when the reset changed the audio flag and camera_link reports no graph.
  if (now.IsCaptureAudio == audioBefore) return S_OK;
  return camera_link::HasGraph() ? S_OK : E_POINTER;
}

HRESULT CCaptureSetPage::CancelChanges() {
  AppSettings& settings = GetAppSettings();
  const int audioBefore = settings.CaptureWndBasic.IsCaptureAudio;
  // The whole group, changed flags included, goes back to the snapshot. When an audio device
  // exists and the audio flag differs, a failing manager or a missing graph returns before the
  // save, leaving the restored values unsaved.
  settings.CaptureWndBasic = m_snapshot;
  if (!settings.GetCurrentAudioDevice().empty() && settings.CaptureWndBasic.IsCaptureAudio != audioBefore) {
    const HRESULT hr = camera_link::Manager();
    if (FAILED(hr)) return hr;
    if (!camera_link::HasGraph()) return E_POINTER;
  }
  return settings.SaveCaptureWndBasicSettings();
}

void CCaptureSetPage::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CPen pen(PS_DASH, 2, 0xD5DFDE);
  CPen* old = dc.SelectObject(&pen);
  for (int id : {cs::IDC_PHOTO_TITLE, cs::IDC_FORMAT_TITLE, cs::IDC_QUALITY_TITLE}) {
    CWnd* title = GetDlgItem(id);
    if (!title) continue;
    CRect r;
    title->GetWindowRect(&r);
    ScreenToClient(&r);
    dc.MoveTo(19, r.top - 10);
    dc.LineTo(client.Width() - 19, r.top - 10);
  }
  dc.SelectObject(old);
}
