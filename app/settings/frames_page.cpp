/*
 * Runs the frames page, where the On and Off radios and the frame effect list share one value: the
 * frame key on the notification board, with -1 meaning no frame. The page subscribes at
 * construction and its list subscribes in OnInitDialog. Each Publish then calls the page's
 * OnFrameNotified to set the radios and the list's OnEffectNotified to apply and save the choice.
 * The destructor drops both subscriptions before the windows go.
 */
#include "settings/frames_page.h"

#include "config/language_reader.h"
#include "config/settings.h"
#include "settings/camera_calls.h"
#include "settings/notification_board.h"

namespace fp = res::frames;

void InstallBoardPublisher() {
  CNBEffectListCtrl::SetPublisher(
      [](const std::wstring& key, int value) { NotificationBoard::Instance().Publish(key, value); });
}

// The page subscribes here, before its list binds in OnInitDialog, so on each Publish the radios
// update ahead of the list.
CFramesProPage::CFramesProPage(const LanguageReader* reader)
    : CPropertyPage(res::IDD_FRAMES_PAGE), m_pReader(reader) {
  InstallBoardPublisher();
  camera_calls::InstallEffectManagerSource();
  NotificationBoard::Instance().Subscribe(kFrameEffectKey, OnFrameNotified, this);
  OnCommandId(fp::IDC_ON, BN_CLICKED, [this] { OnOn(); });
  OnCommandId(fp::IDC_OFF, BN_CLICKED, [this] { OnOff(); });
}

CFramesProPage::~CFramesProPage() {
  NotificationBoard& board = NotificationBoard::Instance();
  board.Unsubscribe(kFrameEffectKey, OnFrameNotified, this);
  UnbindEffectList(&m_list);
  if (m_list.GetSafeHwnd()) m_list.DestroyWindow();
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CFramesProPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_list.Create(0x50804005, CRect(15, 55, 355, 375), this, 1);
  m_list.Initialise();
  m_list.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x62);
  BindEffectList(&m_list, kFrameLayerName);
  if (m_pReader) {
    SetDlgItemText(fp::IDC_ON, m_pReader->Text(L"DTPROPAGE_ON").c_str());
    SetDlgItemText(fp::IDC_OFF, m_pReader->Text(L"DTPROPAGE_OFF").c_str());
  }
  const struct {
    int id, x, width;
  } places[] = {{fp::IDC_ON, 20, 96}, {fp::IDC_OFF, 120, 0}};
  for (const auto& p : places) {
    CWnd* button = GetDlgItem(p.id);
    if (!button) continue;
    CRect r;
    button->GetWindowRect(&r);
    // A width of 0 keeps the button's own width: On becomes 96 wide at x 20, and Off keeps its
    // width at x 120, both at y 28.
    button->MoveWindow(p.x, 28, p.width > 0 ? p.width : r.Width(), r.Height());
  }
  // The radios show the board's value as it is now.
  OnFrameNotified(this);
  return TRUE;
}

void CFramesProPage::OnFrameNotified(void* context) {
  auto* page = static_cast<CFramesProPage*>(context);
  // Publish can reach the page before its window exists or after it is gone, and then there are no
  // radios to set.
  if (!page->GetSafeHwnd()) return;
  int value = -1;
  NotificationBoard::Instance().GetNotifiedValue(kFrameEffectKey, &value);
  page->CheckDlgButton(fp::IDC_ON, value == -1 ? BST_UNCHECKED : BST_CHECKED);
  page->CheckDlgButton(fp::IDC_OFF, value == -1 ? BST_CHECKED : BST_UNCHECKED);
  page->UpdateWindow();
}

void CFramesProPage::OnOn() {
  NotificationBoard& board = NotificationBoard::Instance();
  int value = -1;
  board.GetNotifiedValue(kFrameEffectKey, &value);
  if (value != -1) return;  // a frame is already on
  const int last = GetAppSettings().Effect.LastFrame;
  const unsigned count = m_list.GetSafeHwnd() ? static_cast<unsigned>(m_list.GetItemCount()) : 0u;
  // Restores LastFrame when it indexes an existing item, else item 0. The unsigned cast sends a
  // negative index to 0 as well, so last 7 with 5 items publishes 0.
  board.Publish(kFrameEffectKey, static_cast<unsigned>(last) < count ? last : 0);
}

void CFramesProPage::OnOff() { NotificationBoard::Instance().Publish(kFrameEffectKey, -1); }

void CFramesProPage::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CPen pen(PS_DASH, 2, 0xD5DFDE);  // RGB(222, 223, 213)
  CPen* old = dc.SelectObject(&pen);
  dc.MoveTo(19, 15);
  dc.LineTo(client.Width() - 19, 15);
  dc.SelectObject(old);
}
