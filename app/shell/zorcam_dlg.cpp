/*
 * The tool bar window. The constructor builds the capture window, five settings pages and two
 * sheets, all sharing one language reader; it obtains the camera manager and installs message
 * handlers. OnInitDialog then sets up the menu, buttons, sheets, camera state and position in
 * numbered steps and calls the initialised callback last. Clicks open the capture window or a
 * sheet, or launch a sibling program. OnDestroy saves the position and takes down child windows
 * and camera links; the destructor then frees the owned objects and destroys the manager.
 */
#include "shell/zorcam_dlg.h"

#include "capturewnd/capture_dlg.h"
#include "common/process_values.h"
#include "config/language_reader.h"
#include "config/result_codes.h"
#include "config/result_message.h"
#include "config/settings.h"
#include "controls/control_fonts.h"
#include "controls/png_picture.h"
#include "gdiplus/gdiplus.h"
#include "settings/window_keys.h"
#include "res/resource_ids.h"
#include "settings/advanced_pro_page.h"
#include "settings/cover_page.h"
#include "settings/deeptone_page.h"
#include "settings/frames_page.h"
#include "settings/general_pro_page.h"
#include "settings/settings_sheet.h"
#include "shell/about_dlg.h"
#include "shell/check_dt_dlg.h"
#include "shell/cover_check_dlg.h"
#include "shell/settings_at_exit.h"
#include "shell/toolbar_camera.h"
#include "ui/app_windows.h"
#include "ui/menu.h"
#include "ui/resources.h"
#include "win32/config/locale.h"

namespace {

// Header geometry for PaintHeader: a 19-pixel title strip, then a 79-pixel panel from y 19 to 98,
// with a 65-pixel corner bitmap at the right edge.
constexpr COLORREF kPanelColour = RGB(233, 234, 227);
constexpr int kTitleStripHeight = 19;
constexpr int kPanelHeight = 79;
constexpr int kCornerWidth = 65;
// Lower bound of the guide text's font-shrinking loop.
constexpr int kSmallestGuidePoints = 7;

// Each char becomes one wchar_t of the same value, which keeps ASCII keys intact.
std::wstring Widen(const char* key) { return std::wstring(key, key + std::char_traits<char>::length(key)); }

}  // namespace

CZorcamDlg::CZorcamDlg(CWnd* parent)
    : CDialog(res::IDD_ZORCAM_DIALOG, parent), m_pReader(std::make_unique<LanguageReader>()) {
  m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(res::IDR_MAINFRAME));
  const LanguageReader* reader = m_pReader.get();
  m_pCaptureDlg = std::make_unique<CCaptureDlg>(reader);
  m_pAdvancedPage = std::make_unique<CAdvancedProPage>(reader);
  m_pGeneralPage = std::make_unique<CGeneralProPage>(reader);
  m_pFramesPage = std::make_unique<CFramesProPage>(reader);
  m_pCoverPage = std::make_unique<CCoverProPage>(reader);
  m_pDeepTonePage = std::make_unique<CDeepTProPage>(reader);
  // Both sheets start without title or parent; OpenSheet later creates them under m_pOwnerDlg.
  m_pCameraSheet = std::make_unique<CSpecialSheet>(L"", nullptr, reader);
  m_pEffectSheet = std::make_unique<CSpecialSheet>(L"", nullptr, reader);
  m_pOwnerDlg = std::make_unique<CDialog>();

  // The first of three ObtainManager calls. Its outcome becomes m_bUsable, which the application
  // checks before running the dialog; with no window yet, the message has no owner.
  const HRESULT hr = toolbar_camera::ObtainManager(this);
  if (SUCCEEDED(hr)) {
    m_bUsable = 1;
    // Screen size 0 by 0 and no dock edge until LoadState in OnInitDialog.
    m_docking.SetScreenSize(0, 0);
    m_docking.SetDockEdge(shell::kDockNone);
  } else {
    ShowResultMessage(nullptr, NB_PLAYER_E_DUMPDEVICE);
    m_bUsable = 0;
  }

  // Registered even without a manager; DeliverToToolBar posts only once a window handle exists.
  ui::RegisterAppWindow(ui::AppWindow::ToolBar, this);
  ui::RegisterAppWindow(ui::AppWindow::CameraSheet, m_pCameraSheet.get());
  ui::RegisterAppWindow(ui::AppWindow::EffectSheet, m_pEffectSheet.get());

  OnMessage(WM_QUERYDRAGICON, [this](WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_hIcon); });
  OnMessage(WM_TOOLBAR_GRAPH_EVENT, [this](WPARAM w, LPARAM l) { return shell::OnGraphEvent(*this, w, l); });
  OnMessage(WM_TOOLBAR_SHOW, [this](WPARAM, LPARAM) { return OnShowRequest(); });
  OnMessage(WM_TOOLBAR_STOP_RECORDING, [this](WPARAM w, LPARAM l) { return OnStopRecording(w, l); });
  OnMessage(WM_TOOLBAR_NOTICE, [this](WPARAM w, LPARAM) {
    ShowResultMessage(m_hWnd, static_cast<HRESULT>(w));
    return LRESULT{0};
  });
  OnMessage(WM_POWERBROADCAST, [this](WPARAM w, LPARAM l) { return shell::OnPowerBroadcast(*this, w, l); });
  OnMessage(WM_WTSSESSION_CHANGE, [this](WPARAM w, LPARAM l) { return shell::OnSessionChange(*this, w, l); });
  OnMessage(WM_NCMOUSEMOVE, [this](WPARAM, LPARAM) {
    m_docking.OnNcMouseMove();
    return Default();
  });
  OnMessage(WM_DISPLAYCHANGE, [this](WPARAM, LPARAM l) {
    m_docking.OnDisplayChange(l);
    return LRESULT{0};
  });
  OnMessage(WM_QUERYENDSESSION, [this](WPARAM, LPARAM) { return OnQueryEndSession(); });
}

CZorcamDlg::~CZorcamDlg() {
  // Destroying here runs OnDestroy while the members it uses are still alive.
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
  ui::UnregisterAppWindow(ui::AppWindow::CameraSheet, m_pCameraSheet.get());
  ui::UnregisterAppWindow(ui::AppWindow::EffectSheet, m_pEffectSheet.get());
  ui::UnregisterAppWindow(ui::AppWindow::ToolBar, this);
  // The sheets go before their pages, the owner dialog last.
  m_pCaptureDlg.reset();
  m_pCameraSheet.reset();
  m_pEffectSheet.reset();
  m_pDeepTonePage.reset();
  m_pFramesPage.reset();
  m_pCoverPage.reset();
  m_pGeneralPage.reset();
  m_pAdvancedPage.reset();
  m_pOwnerDlg.reset();
  // May already be null after OnDestroy; deleting null does nothing.
  delete m_pHeaderImage;
  m_pHeaderImage = nullptr;
  m_pReader.reset();
  // Last, after every window that may use the manager.
  toolbar_camera::DestroyManager();
}

BOOL CZorcamDlg::OnInitDialog() {
  // 1. The strip a hidden tool bar leaves on screen: 2 pixels under a
  // compositing manager, else 5 (read by the docking).
  CDialog::OnInitDialog();
  shell::DetermineHiddenStripSize();

  // 2. System menu, icon, title.
  InsertSystemMenuItems();
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  SetWindowText(m_pReader->Text(L"TOOLBAR_CAP").c_str());

  // 3. Header pictures and the buttons.
  delete m_pHeaderImage;
  // Any earlier image is deleted first, so a repeated initialisation does not keep two.
  m_pHeaderImage = LoadPngResource(res::IDP_EMBLEM);
  // Each bitmap is loaded only when not already held.
  if (m_bmpTitle.IsNull()) m_bmpTitle.LoadBitmap(res::IDB_TITLE_STRIP);
  if (m_bmpCorner.IsNull()) m_bmpCorner.LoadBitmap(res::IDB_TITLE_CORNER);
  CreateButtons();

  // 4. The capture window's tool bar; the hidden owner of the two sheets.
  m_pCaptureDlg->SetToolBar(this);
  // The owner is a desktop child, so the sheets created under it in OpenSheet are not owned by the
  // tool bar.
  m_pOwnerDlg->Create(res::IDD_MESSAGE_BOX, CWnd::GetDesktopWindow());

  // 5. The sheets' pages.
  AddSheetPages();

  // 6. Without a manager (no camera) the rest cannot be done.
  if (FAILED(toolbar_camera::ObtainManager(this))) {
    // Returns with buttons and sheets ready but no camera state and no stored position, and
    // without calling the initialised callback, so external requests are never started.
    ShowResultMessage(m_hWnd, NB_PLAYER_E_DUMPDEVICE);
    return TRUE;
  }

  // 7. The first camera; previews allowed; graph events to this window.
  toolbar_camera::ChooseFirstCamera();
  PreviewEnabled = 1;
  IsRecording = 0;
  toolbar_camera::SetGraphNotifyWindow(m_hWnd);
  // OnDestroy registers null for all three values again.
  toolbar_camera::RegisterNoticeWindow(m_hWnd, &::PostMessageW, &::IsWindow);

  // 8. The scene presets of this camera's ranges.
  toolbar_camera::BuildScenePresets();

  // 9. Screen size; the two menu toggles from the settings.
  m_docking.LoadState();

  // 10. The stored position, brought back onto the screen.
  PlaceAtStoredPosition();

  // 11. The contrast check while contrast enhancement is on and unconfirmed.
  shell::RunStartupContrastCheck(this);

  // 12. The stored effects.
  toolbar_camera::ApplyStoredEffects();

  // 13. Shown; docked when at an edge; the pointer poll; session events.
  ShowWindow(SW_NORMAL);
  m_docking.OnInitShown();
  shell::StartPowerEvents(*this);
  // Recorded so OnDestroy stops power events only when they were started.
  m_bPowerEvents = true;
  // Called last, once the window is shown and can answer requests.
  if (m_onInitialised) m_onInitialised();
  return TRUE;
}

void CZorcamDlg::InsertSystemMenuItems() {
  CMenu* menu = GetSystemMenu(FALSE);
  if (menu == nullptr) return;
  // Inserted at the top in reverse, so they read auto-hide, auto-start,
  // about, then a separator above the standard items.
  menu->InsertMenu(0, MF_BYPOSITION | MF_SEPARATOR);
  const struct {
    UINT id;
    const wchar_t* key;
  } items[] = {
      {res::toolbar::IDM_ABOUTBOX, L"TOOLBAR_ABOUT"},
      {res::toolbar::IDM_AUTOSTART, L"TOOLBAR_AUTOSTART"},
      {res::toolbar::IDM_AUTOHIDE, L"TOOLBAR_AUTOHIDE"},
  };
  for (const auto& item : items) {
    const std::wstring text = m_pReader->Text(item.key);
    // A key with no text leaves its item out; the separator is still inserted.
    if (!text.empty()) menu->InsertMenu(0, MF_BYPOSITION | MF_STRING, item.id, text.c_str());
  }
}

void CZorcamDlg::CreateButtons() {
  const ToolBarSettings& toolBar = GetAppSettings().ToolBar;
  // m_layout also supplies the window height used by PlaceAtStoredPosition.
  m_layout = shell::LayOutToolBar(toolBar.Cardwise.installed != 0, toolBar.Facetrak.installed != 0,
                                  toolBar.Motionpad.installed != 0);
  const unsigned language = GetUserDefaultLangID();
  for (size_t i = 0; i < m_layout.buttons.size(); ++i) {
    const shell::ToolBarButton& slot = m_layout.buttons[i];
    CButtonPNG& button = m_buttons[i];
    // Subclassed only once; a later call reuses the existing control.
    if (!button.GetSafeHwnd()) button.SubclassDlgItem(slot.id, this);
    button.LoadIcon(slot.imageId);
    button.SetCaption(m_pReader->Text(Widen(slot.label).c_str()));
    const shell::LabelLayout label = shell::ToolBarLabelLayout(language, slot.id);
    // Only wrapped labels pass their y; one-line labels pass -1.
    button.SetTextPosition(label.x, label.wrapped ? label.y : -1);
    if (slot.shown) {
      // Example with every sibling installed: 1000 at y 110, 1001 at 169, 1002 at 228, 1057 at
      // 287, 1058 at 346 and 1059 at 405, whose bottom edge is 452, within the height of 500.
      button.MoveWindow(shell::kToolBarButtonX, slot.y, shell::kToolBarButtonWidth, shell::kToolBarButtonHeight);
      button.ShowWindow(SW_SHOW);
    } else {
      button.ShowWindow(SW_HIDE);
    }
  }
}

void CZorcamDlg::AddSheetPages() {
  CPropertyPage* pages[] = {m_pGeneralPage.get(), m_pAdvancedPage.get(), m_pDeepTonePage.get(),
                            m_pFramesPage.get(), m_pCoverPage.get()};
  // Clearing the help flags on both sheets and every page leaves them without Help buttons.
  m_pCameraSheet->m_psh.dwFlags &= ~PSH_HASHELP;
  m_pEffectSheet->m_psh.dwFlags &= ~PSH_HASHELP;
  for (CPropertyPage* page : pages) page->m_psp.dwFlags &= ~PSP_HASHELP;
  // The page-count checks keep a repeated initialisation from adding pages twice.
  if (m_pCameraSheet->GetPageCount() == 0) {
    m_pCameraSheet->m_nMode = 1;
    m_pCameraSheet->AddPage(m_pGeneralPage.get());
    m_pCameraSheet->AddPage(m_pAdvancedPage.get());
  }
  if (m_pEffectSheet->GetPageCount() == 0) {
    m_pEffectSheet->m_nMode = 2;
    // The DeepTone page is added only while CapableProcessor is nonzero.
    if (CapableProcessor) m_pEffectSheet->AddPage(m_pDeepTonePage.get());
    m_pEffectSheet->AddPage(m_pFramesPage.get());
    m_pEffectSheet->AddPage(m_pCoverPage.get());
  }
  m_pCoverPage->SetToolBar(this);
}

void CZorcamDlg::PlaceAtStoredPosition() {
  const ToolBarSettings& toolBar = GetAppSettings().ToolBar;
  // Example: stored x 1200 on a screen 1280 wide becomes 1025 (1280 - 255), and a stored y of -30
  // becomes 0.
  const shell::ToolBarPosition at =
      shell::ClampToolBarPosition(toolBar.PositionX, toolBar.PositionY, m_docking.ScreenWidth());
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, at.x, at.y, shell::kToolBarWidth, m_layout.height, SWP_SHOWWINDOW);
}

BOOL CZorcamDlg::PreTranslateMessage(MSG* msg) {
  // A key that FilterWindowKey takes never reaches the dialog's own translation.
  if (FilterWindowKey(m_hWnd, msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

BOOL CZorcamDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  // Only clicks on the six known buttons are handled here; everything else goes to CDialog.
  if (code == BN_CLICKED) {
    switch (id) {
      case res::toolbar::IDC_CAPTURE_RECORD: OpenCaptureWindow(); return TRUE;
      case res::toolbar::IDC_CAMERA_FILTER: OpenSheet(m_pCameraSheet.get()); return TRUE;
      case res::toolbar::IDC_EFFECT: OpenSheet(m_pEffectSheet.get()); return TRUE;
      case res::toolbar::IDC_BUSINESS_CARD: toolbar_camera::LaunchCardwise(); return TRUE;
      case res::toolbar::IDC_FACE_RECOGNITION: toolbar_camera::LaunchFacetrak(); return TRUE;
      case res::toolbar::IDC_GESTURE: toolbar_camera::LaunchMotionpad(); return TRUE;
      default: break;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CZorcamDlg::OpenCaptureWindow() {
  // An open capture window is only focused; otherwise Open creates it, and it is raised without
  // being moved or resized.
  if (m_pCaptureDlg->GetSafeHwnd()) {
    m_pCaptureDlg->SetFocus();
  } else if (m_pCaptureDlg->Open()) {
    ::SetWindowPos(m_pCaptureDlg->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    m_pCaptureDlg->ShowWindow(SW_SHOW);
  }
  // The camera may have gone since start-up.
  if (FAILED(toolbar_camera::ObtainManager(this))) ShowResultMessage(m_hWnd, NB_PLAYER_E_DUMPDEVICE);
}

void CZorcamDlg::OpenSheet(CSpecialSheet* sheet) {
  // Created on first use under the hidden owner; in both cases it is shown.
  if (sheet->GetSafeHwnd()) {
    sheet->SetFocus();
  } else {
    sheet->Create(m_pOwnerDlg.get());
  }
  sheet->ShowWindow(SW_SHOW);
}

void CZorcamDlg::EnableCameraSettingsButton(bool enable) {
  // Index 1 is the camera settings button (1001) in the layout's order.
  if (m_buttons[1].GetSafeHwnd()) m_buttons[1].EnableWindow(enable ? TRUE : FALSE);
}

CWnd* CZorcamDlg::CameraSettingsSheet() { return m_pCameraSheet.get(); }
CWnd* CZorcamDlg::EffectSheet() { return m_pEffectSheet.get(); }
CWnd* CZorcamDlg::CaptureWnd() { return m_pCaptureDlg.get(); }

void CZorcamDlg::HideCameraSettingsSheet() {
  if (m_pCameraSheet && m_pCameraSheet->GetSafeHwnd()) m_pCameraSheet->ShowWindow(SW_HIDE);
}

void CZorcamDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The low four bits of a system command are the system's, so ids are masked before comparing;
  // the About item is handled before anything else.
  if ((id & 0xFFF0) == static_cast<UINT>(res::toolbar::IDM_ABOUTBOX)) {
    shell::RunAboutBox(this, m_pCaptureDlg.get(), m_pEffectSheet.get());
    return;
  }
  switch (id & 0xFFF0) {
    // Minimising is swallowed.
    case SC_MINIMIZE: return;
    case SC_CLOSE:
      if (m_nRecording) return;  // a recording runs: the capture window must stop it first
      break;
    default: break;
  }
  // The two toggles end here; SC_MOVE is prepared and goes on to the default.
  if (m_docking.OnSysCommand(id)) return;
  // Reached only for commands the docking did not consume.
  CDialog::OnSysCommand(id, lParam);
}

void CZorcamDlg::OnClose() {
  if (m_nRecording) return;
  // EndDialog ends the modal loop; destroying the window here applies only when the dialog is not
  // modal.
  EndDialog(IDCANCEL);
  if (!IsModal() && m_hWnd) DestroyWindow();
}

void CZorcamDlg::OnTimer(UINT_PTR id) {
  // Cover reminder, then S3S4, then the docking's timers; any other id goes to CDialog.
  if (id == shell::kCoverReminderTimer) {
    shell::OnCoverReminderTimer(this);
  } else if (id == shell::S3S4_TIMER) {
    shell::OnS3S4Timer(*this);
  } else if (!m_docking.OnTimer(id)) {
    CDialog::OnTimer(id);
  }
}

void CZorcamDlg::OnMoving(UINT side, RECT* rect) {
  // The default handling runs first, then the docking may change the rectangle being dragged.
  CDialog::OnMoving(side, rect);
  m_docking.OnMoving(rect);
}

void CZorcamDlg::OnPaint() {
  CPaintDC dc(this);
  if (IsIconic()) {
    // Minimised: the icon, as a standard dialog draws it (nothing to add).
    return;
  }
  CRect client;
  GetClientRect(&client);
  PaintHeader(dc, client.Width());
}

void CZorcamDlg::PaintHeader(CDC& dc, int width) {
  // The title strip is stretched across the client width, and the corner is drawn at width - 65.
  if (!m_bmpTitle.IsNull()) dc.StretchBitmap(m_bmpTitle, CRect(0, 0, width, kTitleStripHeight));
  if (!m_bmpCorner.IsNull()) dc.DrawBitmap(m_bmpCorner, width - kCornerWidth, 0);
  dc.FillSolidRect(0, kTitleStripHeight, width, kPanelHeight, kPanelColour);
  // The emblem, drawn 48 by 48 at (16, 34) inside the panel.
  DrawPicture(&dc, m_pHeaderImage, 16, 34, 48, 48);
  const std::wstring guide = m_pReader->Text(L"TOOLBAR_GUIDE");
  if (guide.empty()) return;
  const int saved = dc.SaveDC();
  dc.SetBkMode(TRANSPARENT);
  // The text box is 39 pixels tall (y 39 to 78), from x 80 to the right edge.
  const CRect text(80, 39, width, 78);
  // 12 points (11 for German); a text that would not fit the two lines of
  // its place takes a smaller font, down to 7 points, rather than being cut.
  CFont font;
  // Each pass measures a copy of the box with DT_CALCRECT. Example: a text 52 pixels tall at 12
  // points and 36 at 11 stops at 11.
  for (int points = UserPrimaryLanguage() == kLangGerman ? 11 : 12;; --points) {
    // The previous pass's font is deleted before the next one is created; on the first pass there
    // is none yet.
    font.DeleteObject();
    CreateFontFrom(font, this, points);
    dc.SelectObject(&font);
    CRect measured = text;
    dc.DrawText(guide, &measured, DT_WORDBREAK | DT_CALCRECT);
    if (measured.Height() <= text.Height() || points <= kSmallestGuidePoints) break;
  }
  CRect place = text;
  dc.DrawText(guide, &place, DT_WORDBREAK | DT_VCENTER);
  // Restoring the device context deselects the font before it is deleted.
  dc.RestoreDC(saved);
  font.DeleteObject();
}

LRESULT CZorcamDlg::OnShowRequest() {
  m_docking.ShowFromSecondStart();  // shown, and out of its screen edge
  return 0;
}

LRESULT CZorcamDlg::OnStopRecording(WPARAM wParam, LPARAM lParam) {
  // SendMessageW waits until the capture window has handled the request; nothing is sent without
  // that window.
  if (m_pCaptureDlg && m_pCaptureDlg->GetSafeHwnd())
    ::SendMessageW(m_pCaptureDlg->m_hWnd, WM_CAPTURE_STOP_RECORDING, wParam, lParam);
  return 0;
}

void CZorcamDlg::SaveSettings() {
  CRect window;
  GetWindowRect(&window);
  // Saves the window's top-left corner, which PlaceAtStoredPosition brings back on the next start.
  shell::SaveSettingsAtExit(GetAppSettings(), window.left, window.top);
}

void CZorcamDlg::OnDestroy() {
  // The position first, while the window still has it.
  SaveSettings();
  // The pointer poll timer stops before the base teardown.
  KillTimer(shell::kPointerPollTimer);
  CDialog::OnDestroy();
  // Only the child windows are destroyed here; their objects stay until the destructor.
  if (m_pCaptureDlg && m_pCaptureDlg->GetSafeHwnd()) m_pCaptureDlg->DestroyWindow();
  if (m_pCameraSheet && m_pCameraSheet->GetSafeHwnd()) m_pCameraSheet->DestroyWindow();
  if (m_pEffectSheet && m_pEffectSheet->GetSafeHwnd()) m_pEffectSheet->DestroyWindow();
  if (m_pOwnerDlg && m_pOwnerDlg->GetSafeHwnd()) m_pOwnerDlg->DestroyWindow();
  m_bmpTitle.DeleteObject();
  m_bmpCorner.DeleteObject();
  delete m_pHeaderImage;
  m_pHeaderImage = nullptr;
  if (m_bPowerEvents) shell::StopPowerEvents(*this);
  m_bPowerEvents = false;
  // Clears the notice window and the graph notification target, so neither still points at this
  // window.
  toolbar_camera::RegisterNoticeWindow(nullptr, nullptr, nullptr);
  toolbar_camera::SetGraphNotifyWindow(nullptr);
  if (toolbar_camera::HasManager()) toolbar_camera::EndStreamHook();
}

LRESULT CZorcamDlg::OnQueryEndSession() {
  // The session ends: the hook goes and the settings are saved now, since
  // the process may not get to WM_DESTROY.
  if (toolbar_camera::HasManager()) toolbar_camera::EndStreamHook();
  SaveSettings();
  // TRUE lets the session end.
  return TRUE;
}

// Null without a capture dialog object or without its window.
HWND CZorcamDlg::CaptureWindow() { return m_pCaptureDlg ? m_pCaptureDlg->GetSafeHwnd() : nullptr; }

void CZorcamDlg::CaptureRecordingEnded() {
  if (m_pCaptureDlg) m_pCaptureDlg->RecordingEnded();
}
