/*
 * Runs the screen-cover page against the notification board's cover key, whose value is -1 when no
 * cover is shown and otherwise the list index of the shown cover. On and Off only publish to that
 * key. OnCoverNotified is subscribed in the constructor and also called from OnInitDialog, and it
 * sets the radios, the Delete button and the tool bar's reminder timer from that value. Adding and
 * deleting covers change the effect manager's cover layer, after which the list is bound again.
 */
#include "settings/cover_page.h"

#include "capturewnd/toolbar_link.h"
#include "common/process_values.h"
#include "config/language_reader.h"
#include "config/settings.h"
#include "settings/camera_calls.h"
#include "settings/frames_page.h"
#include "settings/notification_board.h"
#include "ui/shell_dialogs.h"

namespace cp = res::cover;

CCoverProPage::CCoverProPage(const LanguageReader* reader)
    : CPropertyPage(res::IDD_COVER_PAGE), m_pReader(reader) {
  InstallBoardPublisher();
  camera_calls::InstallEffectManagerSource();
  // The page itself is the subscription context; the destructor removes the same key, function and
  // pointer before the window goes.
  NotificationBoard::Instance().Subscribe(kCoverEffectKey, OnCoverNotified, this);
  OnCommandId(cp::IDC_ON, BN_CLICKED, [this] { OnOn(); });
  OnCommandId(cp::IDC_OFF, BN_CLICKED, [this] { OnOff(); });
  OnCommandId(cp::IDC_ADD, BN_CLICKED, [this] { OnAdd(); });
  OnCommandId(cp::IDC_DELETE, BN_CLICKED, [this] { OnDelete(); });
}

CCoverProPage::~CCoverProPage() {
  NotificationBoard::Instance().Unsubscribe(kCoverEffectKey, OnCoverNotified, this);
  UnbindEffectList(&m_list);
  if (m_list.GetSafeHwnd()) m_list.DestroyWindow();
  if (GetSafeHwnd()) DestroyWindow();
}

bool CCoverProPage::IsUserCover(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return name.compare(0, 6, L"USERSC") == 0;
}

CWnd* CCoverProPage::ToolBarWindow() const {
  CWnd* window = m_pToolBar ? m_pToolBar->Window() : nullptr;
  return window && window->GetSafeHwnd() ? window : nullptr;
}

BOOL CCoverProPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_list.Create(0x50804005, CRect(15, 55, 355, 375), this, cp::IDC_LIST);
  m_list.Initialise();
  m_list.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x62);
  BindEffectList(&m_list, kCoverLayerName);
  if (m_pReader) {
    SetDlgItemText(cp::IDC_ON, m_pReader->Text(L"DTPROPAGE_ON").c_str());
    SetDlgItemText(cp::IDC_OFF, m_pReader->Text(L"DTPROPAGE_OFF").c_str());
  }
  const struct {
    int id, x, y, width, height;
  } places[] = {{cp::IDC_ON, 20, 28, 96, 0}, {cp::IDC_OFF, 120, 28, 0, 0}, {cp::IDC_ADD, 303, 374, 26, 21},
                {cp::IDC_DELETE, 329, 374, 26, 21}};
  for (const auto& p : places) {
    CWnd* control = GetDlgItem(p.id);
    if (!control) continue;
    CRect r;
    control->GetWindowRect(&r);
    // A width or height of 0 keeps the control's current size, so only On is widened, to 96.
    control->MoveWindow(p.x, p.y, p.width > 0 ? p.width : r.Width(), p.height > 0 ? p.height : r.Height());
  }
  m_btnAdd.SubclassDlgItem(cp::IDC_ADD, this);
  m_btnDelete.SubclassDlgItem(cp::IDC_DELETE, this);
  m_btnAdd.LoadIcon(res::IDP_ADD);
  m_btnDelete.LoadIcon(res::IDP_DELETE);
  // 26 x 21 buttons: the 16 x 16 pictures in the small placement (the
  // default 32 x 32 one at x 15 would be cut off by the button's edge).
  m_btnAdd.SetSmallIcon(true);
  m_btnDelete.SetSmallIcon(true);
  m_bmpBand.LoadBitmap(res::IDB_BOTTOM_BAND);
  m_bmpSepLeft.LoadBitmap(res::IDB_SEPARATOR_LEFT);
  m_bmpSepRight.LoadBitmap(res::IDB_SEPARATOR_RIGHT);
  // Shows the board's current value at once instead of waiting for the next notification.
  OnCoverNotified(this);
  return TRUE;
}

void CCoverProPage::OnCoverNotified(void* context) {
  auto* page = static_cast<CCoverProPage*>(context);
  int value = -1;
  NotificationBoard::Instance().GetNotifiedValue(kCoverEffectKey, &value);
  CWnd* toolBar = page->ToolBarWindow();
  // The reminder timer follows the cover even when the page has no window; setting it again while
  // a cover stays on restarts its period.
  if (value == -1) {
    if (toolBar) toolBar->KillTimer(kReminderTimer);
  } else if (toolBar) {
    toolBar->SetTimer(kReminderTimer, kReminderPeriodMs, nullptr);
  }
  if (!page->GetSafeHwnd()) return;
  page->CheckDlgButton(cp::IDC_ON, value == -1 ? BST_UNCHECKED : BST_CHECKED);
  page->CheckDlgButton(cp::IDC_OFF, value == -1 ? BST_CHECKED : BST_UNCHECKED);
  bool deletable = false;
  // Delete is enabled only for an index inside the list whose item path passes IsUserCover, e.g.
  // value 2 with three items and file USERSC01.jpg; built-in covers and out-of-range indexes leave
  // it disabled.
  if (value != -1 && page->m_list.GetSafeHwnd() && value >= 0 && value < page->m_list.GetItemCount()) {
    const std::wstring* path = page->m_list.ItemPath(value);
    deletable = path && IsUserCover(*path);
  }
  if (CWnd* del = page->GetDlgItem(cp::IDC_DELETE)) del->EnableWindow(deletable);
  page->UpdateWindow();
}

void CCoverProPage::OnOn() {
  NotificationBoard& board = NotificationBoard::Instance();
  int value = -1;
  board.GetNotifiedValue(kCoverEffectKey, &value);
  // A click on On while a cover is already on publishes nothing.
  if (value != -1) return;
  const int last = GetAppSettings().Effect.LastScreenCover;
  const unsigned count = m_list.GetSafeHwnd() ? static_cast<unsigned>(m_list.GetItemCount()) : 0u;
  // The last cover used comes back if it is still in the list, otherwise the first: last 5 with 3
  // items gives 0, and last -1 becomes a huge unsigned value and also gives 0.
  board.Publish(kCoverEffectKey, static_cast<unsigned>(last) < count ? last : 0);
}

void CCoverProPage::OnOff() { NotificationBoard::Instance().Publish(kCoverEffectKey, -1); }

void CCoverProPage::OnAdd() {
  // While the file dialog is open, the program's other windows take no input.
  CWnd* toolBar = ToolBarWindow();
  CWnd* cameraSheet = m_pToolBar ? m_pToolBar->CameraSettingsSheet() : nullptr;
  if (cameraSheet && !cameraSheet->GetSafeHwnd()) cameraSheet = nullptr;
  CWnd* captureWindow = m_pToolBar ? m_pToolBar->CaptureWnd() : nullptr;
  if (captureWindow && !captureWindow->GetSafeHwnd()) captureWindow = nullptr;
  if (toolBar) toolBar->EnableWindow(FALSE);
  if (cameraSheet) cameraSheet->EnableWindow(FALSE);
  if (captureWindow) captureWindow->EnableWindow(FALSE);
  ModalDialogOpen = true;

  CFileDialog dialog(TRUE, L"*.*", nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                     L"jpg file (*.jpg)|*.jpg|jpeg file (*.jpeg)|*.jpeg||", this);
  const std::wstring path = dialog.DoModal() == IDOK ? dialog.GetPathName() : std::wstring();
  // The list is bound again only after the effect manager accepts the new cover, so a refused file
  // leaves it as it was.
  if (camera_calls::HasManager() && SUCCEEDED(camera_calls::AddScreenCover(path.c_str())))
    BindEffectList(&m_list, kCoverLayerName);

  if (toolBar) toolBar->EnableWindow(TRUE);
  if (cameraSheet) cameraSheet->EnableWindow(TRUE);
  if (captureWindow) captureWindow->EnableWindow(TRUE);
  ModalDialogOpen = false;
}

void CCoverProPage::OnDelete() {
  m_list.DeleteSelected();
  BindEffectList(&m_list, kCoverLayerName);
}

void CCoverProPage::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CDC memory;
  if (m_bmpBand.GetSafeHandle() && memory.CreateCompatibleDC(&dc)) {
    CBitmap* old = memory.SelectObject(&m_bmpBand);
    // One 1-pixel column of the band bitmap is stretched over 340 by 21 pixels, the strip under
    // the list that holds the Add and Delete buttons (x 303 to 355).
    dc.StretchBlt(15, 374, 340, 21, &memory, 0, 0, 1, 21, SRCCOPY);
    memory.SelectObject(old);
  }
  CPen pen(PS_DASH, 2, 0xD5DFDE);  // RGB(222, 223, 213)
  CPen* oldPen = dc.SelectObject(&pen);
  dc.MoveTo(19, 15);
  dc.LineTo(client.Width() - 19, 15);
  CPen black(PS_DASH, 1, 0x000000);
  dc.SelectObject(&black);
  // Black vertical lines at x 15 and 354 close the band's two ends.
  dc.MoveTo(15, 375);
  dc.LineTo(15, 396);
  dc.MoveTo(354, 375);
  dc.LineTo(354, 396);
  dc.SelectObject(oldPen);
}

void CCoverProPage::OnDestroy() {
  // The bitmaps loaded in OnInitDialog are freed here, so the next OnInitDialog of a recreated
  // page starts with empty objects.
  m_bmpBand.DeleteObject();
  m_bmpSepLeft.DeleteObject();
  m_bmpSepRight.DeleteObject();
  CPropertyPage::OnDestroy();
}
