/*
 * Shows the contrast-enhancement mode stored in the effect settings as three radio buttons. Each
 * click goes to the effect manager under effect type kEffectDeepTone, and the effect settings are
 * saved at once. The illustration is loaded on the first OnInitDialog and released in OnDestroy.
 */
#include "settings/deeptone_page.h"

#include "config/language_reader.h"
#include "config/settings.h"
#include "controls/png_picture.h"
#include "gdiplus/gdiplus.h"
#include "settings/camera_calls.h"

namespace dt = res::deeptone;

namespace {
constexpr int kEffectDeepTone = 4;
constexpr UINT kIllustrationPng = res::IDP_DEEPTONE;
}  // namespace

CDeepTProPage::CDeepTProPage(const LanguageReader* reader)
    : CPropertyPage(res::IDD_DEEPTONE_PAGE), m_pReader(reader) {
  OnCommandId(dt::IDC_ON, BN_CLICKED, [this] { OnModeClicked(kModeOn); });
  OnCommandId(dt::IDC_OFF, BN_CLICKED, [this] { OnModeClicked(kModeOff); });
  OnCommandId(dt::IDC_DEMO, BN_CLICKED, [this] { OnModeClicked(kModeDemo); });
}

CDeepTProPage::~CDeepTProPage() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CDeepTProPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  if (!m_pIllustration) m_pIllustration.reset(LoadPngResource(kIllustrationPng));
  if (m_pReader) {
    SetDlgItemText(dt::IDC_ON, m_pReader->Text(L"DTPROPAGE_ON").c_str());
    SetDlgItemText(dt::IDC_OFF, m_pReader->Text(L"DTPROPAGE_OFF").c_str());
    SetDlgItemText(dt::IDC_DEMO, m_pReader->Text(L"DTPROPAGE_DEMO").c_str());
  }
  const struct {
    int id, x, width;
  } places[] = {{dt::IDC_ON, 20, 96}, {dt::IDC_OFF, 120, 0}, {dt::IDC_DEMO, 200, 0}};
  for (const auto& p : places) {
    CWnd* button = GetDlgItem(p.id);
    if (!button) continue;
    CRect r;
    button->GetWindowRect(&r);
    // All three buttons share row y 28; a width of 0 keeps the template width.
    button->MoveWindow(p.x, 28, p.width > 0 ? p.width : r.Width(), r.Height());
  }
  // A stored mode outside 1 to 3 checks no radio and leaves the template's states, while m_nMode
  // still takes the stored value.
  m_nMode = GetAppSettings().Effect.DeepTone;
  const int checked = m_nMode == kModeOff ? dt::IDC_OFF : m_nMode == kModeOn ? dt::IDC_ON
                      : m_nMode == kModeDemo ? dt::IDC_DEMO : 0;
  if (checked) {
    for (int id : {dt::IDC_ON, dt::IDC_OFF, dt::IDC_DEMO})
      CheckDlgButton(id, id == checked ? BST_CHECKED : BST_UNCHECKED);
  }
  return TRUE;
}

void CDeepTProPage::OnModeClicked(int mode) {
  // Without a player manager the click changes neither m_nMode nor the settings.
  if (FAILED(camera_calls::Manager())) return;
  m_nMode = mode;
  // The same mode number goes to the effect manager and into DeepTone.
  camera_calls::SetEffect(kEffectDeepTone, mode, 0, 0);
  AppSettings& settings = GetAppSettings();
  settings.Effect.DeepTone = mode;
  settings.Effect.DeepToneChanged = 1;
  settings.SaveEffectSettings();
}

void CDeepTProPage::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  // The 294 by 138 picture is centred: a client 400 pixels wide puts it at x 53 (200 − 147).
  DrawPicture(&dc, m_pIllustration.get(), client.Width() / 2 - 147, 70, 294, 138);
  CPen pen(PS_DASH, 2, 0xD5DFDE);  // RGB(222, 223, 213)
  CPen* old = dc.SelectObject(&pen);
  dc.MoveTo(19, 15);
  dc.LineTo(client.Width() - 19, 15);
  dc.SelectObject(old);
}

void CDeepTProPage::OnDestroy() {
  m_pIllustration.reset();
  CPropertyPage::OnDestroy();
}
