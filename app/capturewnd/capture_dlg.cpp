/*
 * Runs the capture window: a camera preview sized to its monitor, photo and record buttons, a
 * frame-size list, a thumbnail strip that can be opened on the right, and a modal settings sheet.
 * The constructor registers the window and wires the commands. OnInitDialog gets the player
 * manager, fills the frame sizes, lays the window out and starts the graph. Recording toggles
 * through OnRecord, which restarts the graph with IsRecording set or cleared. A size change stops
 * and starts the graph, and OnDestroy stops it and detaches the preview. Every camera call goes
 * through camera_link.
 */
#include "capturewnd/capture_dlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "capture/data_folders.h"
#include "capturewnd/camera_link.h"
#include "capturewnd/toolbar_link.h"
#include "common/process_values.h"
#include "config/language_reader.h"
#include "config/result_codes.h"
#include "config/result_message.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "settings/client_size.h"
#include "settings/window_keys.h"
#include "ui/app_windows.h"
#include "ui/resources.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "win32/config/locale.h"
#include "win32/config/shell.h"
#include "win32/debug.h"
#include "win32/time.h"

namespace cap = res::capture;

namespace {

// Client widths without and with the strip; the extra 160 pixels hold the thumbnail list and its
// delete button.
constexpr int kContractedWidth = 640;
constexpr int kExpandedWidth = 800;
constexpr UINT_PTR kRecordTimer = 1;
// When two record clicks or mouse size picks come closer together than this, the later one is
// ignored.
constexpr DWORD kDebounceMs = 2000;
// 102400 KB is 100 MB of free space, needed to start a recording and to keep it running.
constexpr ULONGLONG kMinimumFreeKB = 102400;
// The record timer ticks once a second, so free space is checked every 5 seconds while recording.
constexpr int kFreeSpaceCheckTicks = 5;
constexpr DWORD kThumbnailListStyle = 0x50814005;
constexpr COLORREF kPanelColour = 0xD2D2D2;

// A function-local static, so tests can swap the free-space query through SetDiskFreeQuery.
CCaptureDlg::DiskFreeQuery& DiskFree() {
  static CCaptureDlg::DiskFreeQuery query = GetDiskFreeKB;
  return query;
}
// The pause after a successful graph restart in OnRecord, during which this thread is blocked;
// SetSettleMilliseconds changes it.
unsigned g_settleMs = 1000;

void PlayResourceSound(int id, bool wait) {
  // With wait set, the call returns only after the sound has played to its end. SND_NODEFAULT
  // keeps it silent when the resource is missing.
  PlaySoundW(MAKEINTRESOURCEW(id), AfxGetInstanceHandle(), SND_RESOURCE | SND_NODEFAULT | (wait ? SND_SYNC : SND_ASYNC));
}

// The renderer sizes its picture to the preview control's client area.
bool PreviewClientSize(HWND window, LONG* width, LONG* height) {
  // On failure the outputs are left unwritten, and false tells the renderer so.
  RECT r;
  if (!GetClientRect(window, &r)) return false;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

bool HasWindow(CWnd* w) { return w && w->GetSafeHwnd(); }

}  // namespace

int PreviewHeightForWorkArea(int workAreaHeight) {
  // Leaves 89 pixels for the title, the button band and the frame. A 568-pixel work area gives
  // 479; anything outside 90..568, taller screens included, gives 480.
  return workAreaHeight >= 90 && workAreaHeight <= 568 ? workAreaHeight - 89 : 480;
}

CRect PreviewPlacement(int bandHeight, int width, int height) {
  const int H = bandHeight;
  // The band is 640 wide at a height of 480 and scales with H; the frame size is scaled by H / 480
  // as well.
  const int maxW = H * 640 / 480;
  const int w = width * H / 480;
  const int h = height * H / 480;
  // The scaled frame fits as it is: 640x480 in a 480 band becomes (0, 19)-(640, 499), where 19 is
  // the title strip.
  if (w <= maxW) {
    const int x = (640 - w) / 2, y = (H - h) / 2 + 19;
    return CRect(x, y, x + w, y + h);
  }
  // Wider than the band: 1280x720 in a 480 band gives w 1280, h 720 and maxW 640. Since 0.5625 <=
  // 0.75, the picture is fitted to 640 wide with ph 360 and placed at (0, 79)-(640, 439).
  if (static_cast<float>(h) / static_cast<float>(w) <= static_cast<float>(H) / static_cast<float>(maxW)) {
    const int ph = h * maxW / w;
    const int x = (640 - maxW) / 2, y = (H - ph) / 2 + 19;
    return CRect(x, y, x + maxW, y + ph);
  }
  // Otherwise the picture is fitted to the band's full height, its width following the frame's
  // aspect, and centred.
  const int pw = h > 0 ? w * H / h : 0;
  const int x = (640 - pw) / 2;
  return CRect(x, 19, x + pw, 19 + H);
}

// A null query restores GetDiskFreeKB.
void CCaptureDlg::SetDiskFreeQuery(DiskFreeQuery query) { DiskFree() = query ? std::move(query) : GetDiskFreeKB; }
void CCaptureDlg::SetSettleMilliseconds(unsigned ms) { g_settleMs = ms; }

CCaptureDlg::CCaptureDlg(const LanguageReader* reader)
    : CDialog(res::IDD_CAPTURE_DIALOG), m_pReader(reader),
      m_pCapturePage(std::make_unique<CCaptureSetPage>(reader)) {
  m_pSheet = std::make_unique<CSpecialSheet>(L"", this, reader);
  // Registered under both roles so that other windows can find this one and its sheet; the
  // destructor removes both.
  ui::RegisterAppWindow(ui::AppWindow::CaptureWindow, this);
  ui::RegisterAppWindow(ui::AppWindow::CaptureSheet, m_pSheet.get());
  camera_link::InstallPreviewSizeSource(PreviewClientSize);

  OnCommandId(cap::IDC_RECORD, BN_CLICKED, [this] { OnRecord(); });
  OnCommandId(cap::IDC_CAPTURE, BN_CLICKED, [this] { OnPhoto(); });
  OnCommandId(cap::IDC_SETTING, BN_CLICKED, [this] { OnSettings(); });
  OnCommandId(cap::IDC_EXTERNAL, BN_CLICKED, [this] { OnStrip(true); });
  OnCommandId(cap::IDC_CONTRACT, BN_CLICKED, [this] { OnStrip(false); });
  OnCommandId(cap::IDC_RUBBISH, BN_CLICKED, [this] {
    if (ThumbnailList()) ThumbnailList()->DeleteSelected();
  });
  // A mouse pick arrives as a selection change. CBN_CLOSEUP goes to the keyboard path, which acts
  // only when the list flagged a keyboard choice.
  OnCommandId(cap::IDC_RESOLUTION, CBN_SELCHANGE, [this] { OnSizeChoice(false); });
  OnCommandId(cap::IDC_RESOLUTION, CBN_CLOSEUP, [this] { OnSizeChoice(true); });
  OnMessage(WM_CAPTURE_CHECK_FOLDERS, [this](WPARAM, LPARAM) { return OnCheckFolders(); });
  // Posted rather than called, so OnRecord runs after the current message, such as OnTimer,
  // returns. Nothing is posted when no recording runs.
  OnMessage(WM_CAPTURE_STOP_RECORDING, [this](WPARAM, LPARAM) -> LRESULT {
    if (IsRecording.load()) PostMessage(WM_COMMAND, MAKEWPARAM(cap::IDC_RECORD, BN_CLICKED), 0);
    return 0;
  });
}

CCaptureDlg::~CCaptureDlg() {
  // A window that is still open is destroyed first; then the registrations and the sheet's pages
  // go, so the sheet keeps no page this object owns.
  if (GetSafeHwnd()) DestroyWindow();
  ui::UnregisterAppWindow(ui::AppWindow::CaptureSheet, m_pSheet.get());
  ui::UnregisterAppWindow(ui::AppWindow::CaptureWindow, this);
  if (m_pSheet) {
    m_pSheet->RemovePage(m_pCapturePage.get());
    m_pSheet->RemovePage(&m_devicePage);
  }
}

BOOL CCaptureDlg::Open() {
  // A second open only brings the existing window forward.
  if (GetSafeHwnd()) {
    ShowWindow(SW_SHOW);
    SetForegroundWindow();
    return TRUE;
  }
  // The window is modeless: Create returns once OnInitDialog has run, and by then OnInitDialog may
  // already have posted WM_CLOSE.
  if (!Create(res::IDD_CAPTURE_DIALOG, nullptr)) return FALSE;
  if (GetSafeHwnd()) ShowWindow(SW_SHOW);
  return GetSafeHwnd() != nullptr;
}

void CCaptureDlg::ShowResult(HRESULT code) { ShowResultMessage(m_hWnd, code); }

BOOL CCaptureDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // The preview band follows the work area of the window's monitor.
  MONITORINFO info;
  info.cbSize = sizeof(info);
  // Falls back to a 480-pixel band when the monitor cannot be queried.
  if (GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info))
    PreviewHeight = PreviewHeightForWorkArea(info.rcWork.bottom - info.rcWork.top);
  else
    PreviewHeight = 480;

  auto text = [this](const wchar_t* key) { return m_pReader ? m_pReader->Text(key) : std::wstring(); };
  SetWindowText(text(L"CAPTUREWND_CAP").c_str());
  // When the user's default primary language matches this code, the captioned buttons get a
  // 10-point font.
  const bool polish = (GetUserDefaultLangID() & 0xFF) == 0x15;
  struct ButtonPlace {
    CButtonPNG* button;
    int id;
    UINT normal, second;
    CButtonPNG::IconSlot secondSlot;
    const wchar_t* key;
    int placement;  // 0 icon and caption, 1 large icon left, 2 large icon right
  };
  const ButtonPlace places[] = {
      {&m_btnRecord, cap::IDC_RECORD, res::IDP_RECORD, res::IDP_RECORDING, CButtonPNG::IconSlot::Alternate,
       L"CAPTUREWND_BTN_RECORD", 0},
      {&m_btnCapture, cap::IDC_CAPTURE, res::IDP_CAPTURE, res::IDP_CAPTURE_RECORD, CButtonPNG::IconSlot::Pressed,
       L"CAPTUREWND_BTN_CAPTURE", 0},
      {&m_btnSetting, cap::IDC_SETTING, res::IDP_SETTING, 0, CButtonPNG::IconSlot::Normal, L"CAPTUREWND_BTN_SETTING", 0},
      {&m_btnExternal, cap::IDC_EXTERNAL, res::IDP_EXTERNAL, 0, CButtonPNG::IconSlot::Normal, nullptr, 1},
      {&m_btnContract, cap::IDC_CONTRACT, res::IDP_CONTRACT, 0, CButtonPNG::IconSlot::Normal, nullptr, 1},
      {&m_btnRubbish, cap::IDC_RUBBISH, res::IDP_RUBBISH, 0, CButtonPNG::IconSlot::Normal, nullptr, 2},
  };
  for (const ButtonPlace& s : places) {
    // Icons, captions and placement are set before subclassing. A zero second icon means the
    // button has only its normal one.
    s.button->LoadIcon(s.normal, CButtonPNG::IconSlot::Normal);
    if (s.second) s.button->LoadIcon(s.second, s.secondSlot);
    if (s.key) s.button->SetCaption(text(s.key));
    if (s.placement == 1) s.button->SetLargeIconLeft(true);
    if (s.placement == 2) s.button->SetLargeIconRight(true);
    if (s.key && polish) s.button->SetFontSize(10);
    s.button->SubclassDlgItem(s.id, this);
  }
  m_btnCapture.SetIconSwapWhenPressed(true);
  m_resolution.SubclassDlgItem(cap::IDC_RESOLUTION, this);
  m_preview.SubclassDlgItem(cap::IDC_PREVIEW, this);

  // The IsNull guards keep a second initialisation from loading the bitmaps again.
  if (m_bmpTop.IsNull()) m_bmpTop.LoadBitmap(res::IDB_TITLE_STRIP);
  if (m_bmpCorner.IsNull()) m_bmpCorner.LoadBitmap(res::IDB_TITLE_CORNER);
  if (m_bmpBottom.IsNull()) m_bmpBottom.LoadBitmap(res::IDB_BTN_NORMAL_CENTER);

  HRESULT hr = camera_link::Manager();
  // Without a manager the result is only shown; no close is posted, so the window stays open
  // without a camera.
  if (FAILED(hr)) {
    ShowResult(hr);
    return TRUE;
  }
  if (FAILED(camera_link::EnumFrameSizes(m_sizes))) {
    ShowResult(NB_PLAYER_E_DUMPDEVICE);
    PostMessage(WM_CLOSE);
    return TRUE;
  }
  // -1 means no size has been chosen yet, so the camera's first reported size is taken before the
  // list is sorted by width, then height.
  if (m_nIndex == -1 && !m_sizes.empty()) {
    m_nWidth = m_sizes.front().first;
    m_nHeight = m_sizes.front().second;
  }
  std::sort(m_sizes.begin(), m_sizes.end());
  m_resolution.ResetContent();
  // m_nIndex becomes the sorted position of the current size; a size that is not listed leaves it
  // at its old value.
  for (size_t i = 0; i < m_sizes.size(); ++i) {
    wchar_t entry[32];
    std::swprintf(entry, 32, L"%d*%d", m_sizes[i].first, m_sizes[i].second);
    m_resolution.AddString(entry);
    if (m_sizes[i] == std::make_pair(m_nWidth, m_nHeight)) m_nIndex = static_cast<int>(i);
  }
  m_resolution.SetCurSel(m_nIndex);
  CurrentFrameSize = FrameSize{m_nWidth, m_nHeight};
  // A zero width or height leaves the graph object's size as it was.
  if (m_nWidth != 0 && m_nHeight != 0) camera_link::SetGraphSize(m_nWidth, m_nHeight);

  // Help buttons are removed from the sheet and from both pages before the pages are added.
  m_pSheet->m_psh.dwFlags &= ~PSH_HASHELP;
  m_pCapturePage->m_psp.dwFlags &= ~PSP_HASHELP;
  m_devicePage.m_psp.dwFlags &= ~PSP_HASHELP;
  m_pSheet->m_nMode = 0;
  m_pSheet->AddPage(m_pCapturePage.get());
  m_pSheet->AddPage(&m_devicePage);
  m_pCapturePage->SetToolBar(m_pToolBar);

  m_pList = std::make_unique<CNBPreviewListCtrl>();
  if (m_pList->Create(kThumbnailListStyle, CRect(0, 0, 10, 10), this, cap::IDC_THUMBNAILS)) {
    m_pList->Initialise();
    m_pList->SetExtendedStyle(0x2);
  }

  // The window opens without the thumbnail strip.
  m_nContracted = 1;
  SizeClient(kContractedWidth);
  Layout();
  PlacePreview();
  ApplyContracted();

  // Settings are applied before the graph starts, so the first frames already use them.
  camera_link::ApplyViewAndCameraSettings();
  if (!camera_link::HasGraph()) return TRUE;
  camera_link::SetVideoWindow(m_preview.m_hWnd);
  hr = camera_link::StartGraph();
  if (FAILED(hr)) {
    // Only these three codes get a message, but any start failure closes the window.
    if (hr == NB_PLAYER_E_PREVIEW || hr == NB_PLAYER_E_RECORD || hr == NB_PLAYER_E_FRAME_SIZE) ShowResult(hr);
    PostMessage(WM_CLOSE);
  }
  return TRUE;
}

// Client height is the preview band plus 19 pixels for the title strip and 40 for the button row.
void CCaptureDlg::SizeClient(int width) { SizeClientArea(*this, width, PreviewHeight.load() + 59); }

void CCaptureDlg::Layout() {
  const int H = PreviewHeight.load();
  // The buttons sit just under the preview band; with H 480 they span y 499..539, which is the
  // client's bottom edge.
  const int y = H + 19;
  auto place = [&](int id, int x, int w) {
    if (CWnd* c = GetDlgItem(id)) c->MoveWindow(x, y, w, 40);
  };
  // The strip's open and close buttons share one spot, and ApplyContracted shows one of them.
  place(cap::IDC_EXTERNAL, 600, 40);
  place(cap::IDC_CONTRACT, 600, 40);
  place(cap::IDC_CAPTURE, 280, 160);
  place(cap::IDC_RECORD, 440, 160);
  place(cap::IDC_RUBBISH, 640, 160);
  // Beyond the contracted client area: seen only when the strip is shown.
  if (CWnd* rubbish = GetDlgItem(cap::IDC_RUBBISH)) rubbish->ShowWindow(SW_SHOW);
  int boxWidth = 0;
  if (m_resolution.GetSafeHwnd()) {
    m_resolution.SetItemHeight(-1, 32);
    CRect r;
    m_resolution.GetWindowRect(&r);
    m_resolution.MoveWindow(0, H + 20, r.Width(), ComboFieldHeight(m_resolution));
    boxWidth = r.Width();
  }
  // The settings button starts at the resolution box's right edge, or at 0 when the box has no
  // window.
  place(cap::IDC_SETTING, boxWidth, 160);
  for (int id : {cap::IDC_HIDDEN_1006, cap::IDC_HIDDEN_1024})
    if (CWnd* c = GetDlgItem(id)) c->ShowWindow(SW_HIDE);
  // The list runs from y 40 down to H + 19, the top of the button row.
  if (ThumbnailList()) ThumbnailList()->MoveWindow(660, 40, 140, H - 21);
}

void CCaptureDlg::PlacePreview() {
  if (!m_preview.GetSafeHwnd()) return;
  const CRect r = PreviewPlacement(PreviewHeight.load(), m_nWidth, m_nHeight);
  m_preview.MoveWindow(r.left, r.top, r.Width(), r.Height());
  m_preview.ShowWindow(SW_SHOW);
}

void CCaptureDlg::ApplyContracted() {
  // m_nContracted is 1 while the strip is hidden.
  SizeClient(m_nContracted ? kContractedWidth : kExpandedWidth);
  if (m_btnContract.GetSafeHwnd()) m_btnContract.ShowWindow(m_nContracted ? SW_HIDE : SW_SHOW);
  if (m_btnExternal.GetSafeHwnd()) m_btnExternal.ShowWindow(m_nContracted ? SW_SHOW : SW_HIDE);
  Invalidate();
  UpdateWindow();
}

void CCaptureDlg::OnStrip(bool show) {
  m_nContracted = show ? 0 : 1;
  // Laid out at the contracted width first; ApplyContracted then sets the final width from
  // m_nContracted.
  SizeClient(kContractedWidth);
  Layout();
  PlacePreview();
  ApplyContracted();
  if (show && ThumbnailList()) {
    const CaptureWndBasicSettings& s = GetAppSettings().CaptureWndBasic;
    ThumbnailList()->SetFolders(s.PhotoFolder, s.VideoFolder);
  }
}

LRESULT CCaptureDlg::OnCheckFolders() {
  CNBPreviewListCtrl* list = ThumbnailList();
  if (!list) return 0;
  const CaptureWndBasicSettings& s = GetAppSettings().CaptureWndBasic;
  // The folders are pushed only when the settings changed, so an unchanged check does not reload
  // the list.
  if (s.PhotoFolder != list->PhotoFolder() || s.VideoFolder != list->VideoFolder())
    list->SetFolders(s.PhotoFolder, s.VideoFolder);
  return 0;
}

bool CCaptureDlg::DebounceIgnores() {
  const DWORD now = GetTickCount();
  // Every call stores now, even an ignored one, so repeated clicks keep extending the quiet
  // period. The unsigned difference survives the tick count's wrap: last 0xFFFFFF00 and now 0x100
  // give 512 ms.
  const DWORD last = ActionDebounce.exchange(now);
  return static_cast<DWORD>(now - last) < kDebounceMs;
}

void CCaptureDlg::EnableControls(bool enable) {
  // The record button is left out so a running recording can still be stopped. A missing thumbnail
  // list is skipped by HasWindow.
  for (CWnd* w : std::initializer_list<CWnd*>{&m_btnSetting, &m_btnCapture, &m_btnExternal, &m_btnRubbish,
                                              &m_btnContract, &m_resolution, ThumbnailList()})
    if (HasWindow(w)) w->EnableWindow(enable);
}

void CCaptureDlg::OnRecord() {
  if (DebounceIgnores()) return;
  AppSettings& settings = GetAppSettings();
  // Stopping: the audio devices leave the graph, and the current audio device is cleared only when
  // both calls succeed.
  if (IsRecording.load()) {
    if (SUCCEEDED(camera_link::Manager()) && SUCCEEDED(camera_link::RemoveAudioDevices()))
      settings.SetCurrentAudioDevice(L"");
    if (m_nTimer) KillTimer(kRecordTimer);
    m_nTimer = 0;
    IsRecording = 0;
    m_btnRecord.SetTwoStateMode(false);
    EnableControls(true);
    m_nBusy = 0;
    if (m_pToolBar) {
      m_pToolBar->EnableCameraSettingsButton(true);
      m_pToolBar->SetRecordingIndicator(false);
    }
  } else {
    const std::wstring folder = settings.CaptureWndBasic.VideoFolder;
    // The folder is created only when a manager exists. The free-space query runs either way, and
    // its failure reports NB_PLAYER_E_RECORD.
    if (SUCCEEDED(camera_link::Manager())) EnsureFolder(folder);
    ULONGLONG freeKB = 0;
    if (!DiskFree()(folder, &freeKB)) {
      PlayResourceSound(res::IDW_RECORD, false);
      ShowResult(NB_PLAYER_E_RECORD);
      return;
    }
    if (freeKB < kMinimumFreeKB) {
      PlayResourceSound(res::IDW_RECORD, false);
      ShowResult(NB_MSG_SHORTAGE_OF_FREESPACE);
      return;
    }
    // From here on, IsRecording holds the wanted state, and RestartGraph below builds the graph
    // for it.
    IsRecording = 1;
  }

  if (FAILED(camera_link::Manager())) {
    // No camera to record from: nothing started, so nothing records.
    if (IsRecording.load()) {
      IsRecording = 0;
      ShowResult(NB_PLAYER_E_DUMPDEVICE);
    }
    return;
  }
  if (IsRecording.load()) {
    // Starting: the sound plays to its end before the microphone is added, and the first
    // microphone's name becomes the current audio device.
    PlayResourceSound(res::IDW_RECORD, true);
    camera_link::AddAudioDevices();
    std::wstring camera, microphone;
    camera_link::GetFirstDeviceNames(camera, microphone);
    settings.SetCurrentAudioDevice(microphone);
  }
  const HRESULT hr = camera_link::RestartGraph();
  // A recording that started locks the window, with m_nBusy blocking the system close. It also
  // locks the tool bar's camera settings and closes the sheet.
  if (SUCCEEDED(hr)) {
    if (IsRecording.load()) {
      EnableControls(false);
      m_nBusy = 1;
      if (m_pToolBar) {
        m_pToolBar->EnableCameraSettingsButton(false);
        m_pToolBar->HideCameraSettingsSheet();
        m_pToolBar->SetRecordingIndicator(true);
      }
      if (HasWindow(m_pSheet.get())) m_pSheet->SendMessage(WM_CLOSE);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settleMs));
  }
  // When stopping, the sound plays after the graph restarted; when starting, it has already
  // played.
  if (!IsRecording.load()) PlayResourceSound(res::IDW_RECORD, true);

  if (SUCCEEDED(hr)) {
    if (!IsRecording.load()) {
      std::wstring path;
      // The finished recording's file goes into the thumbnail list.
      if (SUCCEEDED(settings.GetCurrentRecordingPath(path)) && ThumbnailList()) ThumbnailList()->AddFile(path);
    } else {
      m_nTimer = SetTimer(kRecordTimer, 1000);
      m_btnRecord.SetTwoStateMode(true);
      m_nFreeSpaceTicks = 0;
    }
  } else if (hr == NB_PLAYER_E_RECORD || hr == NB_PLAYER_E_FRAME_SIZE) {
    // A failed record leaves IsRecording cleared and the graph restarted with it cleared. Other
    // failures are only logged, with IsRecording left as it stands.
    ShowResult(hr);
    IsRecording = 0;
    camera_link::RestartGraph();
  } else {
    OutputDebugStringW(L"[Nimbo][Player][Error] :OnRecordBtn NB_PLAYER_E_PREVIEW !\r\n");
  }
}

void CCaptureDlg::OnPhoto() {
  // The shutter plays before anything is checked, even when no photo follows.
  PlayResourceSound(res::IDW_SHUTTER, false);
  if (FAILED(camera_link::Manager())) return;
  std::wstring path;
  const HRESULT hr = camera_link::TakePhoto(path);
  // Only NB_PLAYER_E_CAPTURE gets a message; other failures pass silently.
  if (SUCCEEDED(hr)) {
    if (ThumbnailList()) ThumbnailList()->AddFile(path);
  } else if (hr == NB_PLAYER_E_CAPTURE) {
    ShowResult(hr);
  }
}

void CCaptureDlg::OnSizeChoice(bool keyboard) {
  int index = 0;
  if (!keyboard) {
    // An ignored mouse pick puts the selection back on the current size, or on index 0 when that
    // size is not listed.
    if (DebounceIgnores()) {
      const FrameSize current = CurrentFrameSize.load();
      int back = 0;
      for (size_t i = 0; i < m_sizes.size(); ++i)
        if (m_sizes[i] == std::make_pair(current.cx, current.cy)) back = static_cast<int>(i);
      m_resolution.SetCurSel(back);
      return;
    }
    index = m_resolution.GetCurSel();
    m_resolution.m_keys.m_bKeyboard = 0;
    const FrameSize current = CurrentFrameSize.load();
    // Picking the size already in use does nothing.
    if (index >= 0 && index < static_cast<int>(m_sizes.size()) &&
        m_sizes[static_cast<size_t>(index)] == std::make_pair(current.cx, current.cy))
      return;
  } else {
    // The keyboard path uses the index the list remembered, and only when the list marked the
    // change as made by keyboard.
    if (!m_resolution.m_keys.m_bKeyboard) return;
    index = m_resolution.m_keys.m_nRemembered;
  }

  const HRESULT hr = camera_link::Manager();
  if (hr == NB_PLAYER_E_DUMPDEVICE || FAILED(hr)) {
    ShowResult(NB_PLAYER_E_DUMPDEVICE);
    return;
  }
  // An index of -1 is treated as 0, and an index past the end keeps the old size.
  if (index < static_cast<int>(m_sizes.size()) && !m_sizes.empty()) {
    const auto& pair = m_sizes[static_cast<size_t>(std::max(index, 0))];
    m_nWidth = pair.first;
    m_nHeight = pair.second;
    m_nIndex = std::max(index, 0);
    CurrentFrameSize = FrameSize{m_nWidth, m_nHeight};
  }
  SizeClient(kContractedWidth);
  Layout();
  PlacePreview();
  ApplyContracted();
  camera_link::SetGraphFrameSize();
  bool wasRecording = false;
  // A running recording is ended here, its timer and blinking included. Its file is added to the
  // thumbnails only if the new start succeeds.
  if (IsRecording.load()) {
    IsRecording = 0;
    m_btnRecord.SetTwoStateMode(false);
    if (m_nTimer) KillTimer(kRecordTimer);
    m_nTimer = 0;
    wasRecording = true;
  }
  // StopGraph and then StartGraph, so the graph is built again with the size set above.
  camera_link::StopGraph();
  const HRESULT started = camera_link::StartGraph();
  // The size the user just chose is the one the camera refused: say so.
  if (started == NB_PLAYER_E_FRAME_SIZE) ShowResult(started);
  if (SUCCEEDED(started) && wasRecording) {
    std::wstring path;
    if (SUCCEEDED(GetAppSettings().GetCurrentRecordingPath(path)) && ThumbnailList()) ThumbnailList()->AddFile(path);
  }
}

void CCaptureDlg::OnSettings() {
  // The tool bar and its two sheets are disabled while the modal sheet runs, and ModalDialogOpen
  // is set for that time.
  auto enableOthers = [this](bool enable) {
    if (!m_pToolBar) return;
    for (CWnd* w : {m_pToolBar->Window(), m_pToolBar->CameraSettingsSheet(), m_pToolBar->EffectSheet()})
      if (HasWindow(w)) w->EnableWindow(enable);
  };
  enableOthers(false);
  ModalDialogOpen = 1;
  // Cancel undoes the capture page's changes.
  if (m_pSheet->DoModal() == IDCANCEL) m_pCapturePage->CancelChanges();
  ModalDialogOpen = 0;
  enableOthers(true);
}

// Ends the recording state as OnRecord's stop branch does, without touching the audio devices, and
// adds the recorded file to the thumbnails.
void CCaptureDlg::RecordingEnded() {
  if (m_nTimer) KillTimer(kRecordTimer);
  m_nTimer = 0;
  IsRecording = 0;
  m_btnRecord.SetTwoStateMode(false);
  EnableControls(true);
  m_nBusy = 0;
  if (m_pToolBar) {
    m_pToolBar->EnableCameraSettingsButton(true);
    m_pToolBar->SetRecordingIndicator(false);
  }
  std::wstring path;
  if (SUCCEEDED(GetAppSettings().GetCurrentRecordingPath(path)) && ThumbnailList()) ThumbnailList()->AddFile(path);
}

BOOL CCaptureDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Escape and Return are filtered before they get here; a stray IDOK or
  // IDCANCEL command must not end the window either.
  if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) return TRUE;
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CCaptureDlg::PreTranslateMessage(MSG* msg) {
  if (!msg) return FALSE;
  // The mouse wheel never reaches any control of this window.
  if (msg->message == WM_MOUSEWHEEL) return TRUE;
  if (FilterWindowKey(m_hWnd, msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CCaptureDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  const int W = client.Width();
  const int Hc = PreviewHeight.load() + 59;
  // When the strip is open, the panel colour stops 160 pixels short of the right edge, leaving
  // that part to the thumbnail strip.
  dc.FillSolidRect(0, 0, m_nContracted ? W : W - 160, client.Height(), kPanelColour);
  // The title strip is 19 pixels high, and the corner bitmap takes its last 65 pixels.
  if (!m_bmpCorner.IsNull()) dc.StretchBitmap(m_bmpCorner, CRect(W - 65, 0, W, 19));
  if (!m_bmpTop.IsNull()) dc.StretchBitmap(m_bmpTop, CRect(0, 0, W - 65, 19));
  if (!m_nContracted) {
    dc.FillSolidRect(660, 19, 160, 22, 0x3A3A3A);
    // One language code gets a 7-point caption; all others start at 9 points.
    const int points = (GetUserDefaultLangID() & 0xFF) == 0x1D ? 7 : 9;
    LOGFONTW lf{};
    if (CFont* font = GetFont()) font->GetLogFont(&lf);
    const std::wstring caption = m_pReader ? m_pReader->Text(L"CAPTUREWND_PREVIEWAREA") : std::wstring();
    CRect r(W - 140, 19, W - 4, 41);
    // A caption wider than its place gets a smaller font (down to 6 points)
    // rather than running over the strip's edge.
    CFont* old = nullptr;
    for (int pt = points; pt >= 6; --pt) {
      // Points are converted to pixels at the device's vertical resolution: 9 points at 96 dpi
      // gives a height of -12.
      lf.lfHeight = -(pt * dc.GetDeviceCaps(LOGPIXELSY)) / 72;
      m_captionFont.DeleteObject();
      m_captionFont.CreateFontIndirect(&lf);
      CFont* previous = dc.SelectObject(&m_captionFont);
      // old keeps the font that was selected before the first caption font, so it can be restored
      // after drawing.
      if (!old) old = previous;
      if (dc.GetTextExtent(caption).cx <= r.Width()) break;
    }
    dc.SetTextColor(0xFFFFFF);
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(caption, &r, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    dc.SelectObject(old);
  }
  // The button-row bitmap fills the last 40 pixels of the client height.
  if (!m_bmpBottom.IsNull()) dc.StretchBitmap(m_bmpBottom, CRect(0, Hc - 40, W, Hc));
}

void CCaptureDlg::OnTimer(UINT_PTR) {
  // Each tick flips the record button's second state, so it blinks once a second.
  m_btnRecord.SetTwoStateOn(!m_btnRecord.IsTwoStateOn());
  if (m_btnRecord.GetSafeHwnd()) m_btnRecord.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  if (++m_nFreeSpaceTicks >= kFreeSpaceCheckTicks) {
    ULONGLONG freeKB = 0;
    // A failing query does not stop the recording; only a successful reading below 102400 KB does,
    // through the posted record click.
    if (DiskFree()(GetAppSettings().CaptureWndBasic.VideoFolder, &freeKB) && freeKB < kMinimumFreeKB) {
      SendMessage(WM_CAPTURE_STOP_RECORDING, 0, 0);
      ShowResult(NB_MSG_SHORTAGE_OF_FREESPACE);
    }
    m_nFreeSpaceTicks = 0;
  }
}

void CCaptureDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // While m_nBusy is set during recording, the close box and the system close do nothing. The low
  // four bits of id are masked, as Win32 reserves them.
  if ((id & 0xFFF0) == SC_CLOSE && m_nBusy) return;
  CDialog::OnSysCommand(id, lParam);
}

void CCaptureDlg::OnClose() {
  // A close while the settings sheet runs (the tool bar going away) ends the
  // sheet first, as its close box would, so that its modal loop unwinds
  // before the pages leave it.
  if (m_pSheet->GetSafeHwnd()) m_pSheet->SendMessage(WM_CLOSE);
  if (m_pSheet->GetPageCount() > 0) {
    m_pSheet->RemovePage(m_pCapturePage.get());
    m_pSheet->RemovePage(&m_devicePage);
  }
  // The window is modeless, so it is destroyed here rather than ended with EndDialog.
  DestroyWindow();
}

void CCaptureDlg::OnDestroy() {
  CDialog::OnDestroy();
  for (CBitmap* b : {&m_bmpTop, &m_bmpCorner, &m_bmpBottom}) b->DeleteObject();
  // The recording state is cleared without adding a thumbnail.
  if (IsRecording.load()) {
    IsRecording = 0;
    m_btnRecord.SetTwoStateMode(false);
    if (m_nTimer) KillTimer(kRecordTimer);
    m_nTimer = 0;
  }
  if (camera_link::HasGraph()) {
    // The graph is stopped only when it runs, so an idle or released graph is left as it is.
    if (camera_link::GraphRunning()) camera_link::StopGraph();
    // The preview control goes with this window; the next graph start must
    // not draw into it.
    if (camera_link::VideoWindow() == m_preview.m_hWnd) camera_link::SetVideoWindow(nullptr);
  }
}
