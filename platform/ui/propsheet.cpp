// Property sheets and pages: a tab control, one page window at a time, and
// the OK, Cancel, Apply (and Help) buttons.
#include "ui/propsheet.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "internal.h"

namespace {
// Pixel layout shared by CreateSheetWindow and PlacePage: the outer margin, the tab strip height,
// and the button size and spacing.
constexpr int kMargin = 7;
constexpr int kTabHeight = 24;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
constexpr int kButtonGap = 6;
constexpr UINT kTabId = 0x3020;
}  // namespace

// ---- CPropertyPage -----------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId, UINT) : CDialog(templateId), pageTemplate_(templateId) {}
// Unlinking on destruction keeps the sheet from holding a dangling page pointer. RemovePage also
// destroys the page's window.
CPropertyPage::~CPropertyPage() {
  if (sheet_) sheet_->RemovePage(this);
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
BOOL CPropertyPage::OnKillActive() { return TRUE; }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
// By default Apply runs OnOK and reports success. An override returning FALSE stops both OK and
// Apply in OnCommand.
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}

// The sheet turns PSM_CHANGED and PSM_UNCHANGED into enabling or disabling Apply in DefWindowProc.
// Before the sheet window exists, nothing happens.
void CPropertyPage::SetModified(BOOL changed) {
  if (sheet_ && sheet_->GetSafeHwnd())
    sheet_->SendMessage(changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(GetSafeHwnd()), 0);
}

// ---- CPropertySheet -------------------------------------------------------------------

CPropertySheet::CPropertySheet(LPCWSTR caption, CWnd* parent, UINT selectPage)
    : caption_(caption ? caption : L""), active_(static_cast<int>(selectPage)) {
  // parent_ is used only by DoModal to find the owner window.
  parent_ = parent;
}

// The window goes first, then each page's back-pointer is cleared, so a later page destructor does
// not call RemovePage on a destroyed sheet.
CPropertySheet::~CPropertySheet() {
  if (GetSafeHwnd()) DestroyWindow();
  for (CPropertyPage* p : pages_) p->sheet_ = nullptr;
}

// Null and duplicate pages are ignored. Once the tab control exists, a tab is added at once,
// captioned from the page's dialog template or left blank if the template is unknown.
void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page || std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
  page->sheet_ = this;
  pages_.push_back(page);
  if (tab_ && tab_->GetSafeHwnd()) {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(page->PageTemplateId());
    tab_->InsertItem(tab_->GetItemCount(), t ? t->caption.c_str() : L"");
  }
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  if (it == pages_.end()) return;
  RemovePage(static_cast<int>(it - pages_.begin()));
}

// Later pages shift down one index. active_ is clamped to the new last page: removing index 2 of 3
// while 2 is active leaves active_ at 1. The active page is then shown again if the window exists.
void CPropertySheet::RemovePage(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  CPropertyPage* page = pages_[static_cast<size_t>(index)];
  if (page->GetSafeHwnd()) page->DestroyWindow();
  page->sheet_ = nullptr;
  pages_.erase(pages_.begin() + index);
  if (tab_ && tab_->GetSafeHwnd()) tab_->SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index));
  if (active_ >= static_cast<int>(pages_.size())) active_ = std::max(0, static_cast<int>(pages_.size()) - 1);
  if (GetSafeHwnd() && !pages_.empty()) SetActivePage(active_);
}

int CPropertySheet::GetPageCount() const { return static_cast<int>(pages_.size()); }

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < static_cast<int>(pages_.size()) ? pages_[static_cast<size_t>(index)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(active_); }
int CPropertySheet::GetActiveIndex() const { return active_; }
CTabCtrl* CPropertySheet::GetTabControl() const { return tab_.get(); }

void CPropertySheet::SetTitle(LPCWSTR title) {
  caption_ = title ? title : L"";
  if (GetSafeHwnd()) SetWindowText(caption_.c_str());
}

void CPropertySheet::PlacePage(CPropertyPage* page) {
  if (!page || !page->GetSafeHwnd() || !tab_) return;
  RECT client;
  GetClientRect(&client);
  // The page fills the area between the tab strip and the button row. For a 400x300 client it gets
  // (7,31)-(393,263), which is 386x232.
  RECT r{kMargin, kMargin + kTabHeight, client.right - kMargin, client.bottom - 2 * kMargin - kButtonH};
  page->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Before the window exists, only the index is recorded. Afterwards, switching to another page asks
// the old page's OnKillActive, and FALSE vetoes the switch, leaving the old page shown. Page
// windows are created from their template on first activation, and OnSetActive's result is
// ignored.
BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return FALSE;
  if (!GetSafeHwnd()) {
    active_ = index;
    return TRUE;
  }
  CPropertyPage* old = GetActivePage();
  if (old && old->GetSafeHwnd() && index != active_) {
    if (!old->OnKillActive()) return FALSE;
    old->ShowWindow(SW_HIDE);
  }
  active_ = index;
  CPropertyPage* page = pages_[static_cast<size_t>(index)];
  if (!page->GetSafeHwnd()) {
    if (!page->CreateFromTemplate(page->PageTemplateId(), this, true)) return FALSE;
  }
  PlacePage(page);
  page->OnSetActive();
  page->ShowWindow(SW_SHOW);
  // The tab selection is set only when it differs, so a change that came from the tab itself is
  // not re-applied.
  if (tab_ && tab_->GetCurSel() != index) tab_->SetCurSel(index);
  // The Help button follows each page's PSP_HASHELP flag.
  if (help_ && help_->GetSafeHwnd()) help_->EnableWindow((page->m_psp.dwFlags & PSP_HASHELP) != 0);
  return TRUE;
}

BOOL CPropertySheet::CreateSheetWindow(CWnd* parent, bool modal) {
  // Fails when the sheet already has a window or has no pages.
  if (GetSafeHwnd() || pages_.empty()) return FALSE;
  // The page area fits the largest page.
  int pw = 0, ph = 0;
  for (CPropertyPage* p : pages_) {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(p->PageTemplateId());
    if (!t) continue;
    RECT r = ui::DialogUnitsToPixels(*t, RECT{0, 0, t->size.cx, t->size.cy});
    pw = std::max<int>(pw, r.right);
    ph = std::max<int>(ph, r.bottom);
  }
  // For example, a largest page of 300x200 px gives a 314x268 sheet, centred on the primary
  // screen's available area.
  int w = pw + 2 * kMargin, h = ph + kTabHeight + 3 * kMargin + kButtonH;
  QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
  RECT rect{area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, 0, 0};
  rect.right = rect.left + w;
  rect.bottom = rect.top + h;
  CWnd* owner = parent ? parent->GetTopLevelParent() : nullptr;
  modal_ = modal;
  ended_ = false;
  if (!CreateEx(0, WC_WINDOW, caption_.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, rect, owner, 0)) return FALSE;
  // The sheet owns an 8-point font and makes it the window state's font.
  State()->ownFont = std::make_unique<CFont>();
  LOGFONTW lf;
  lf.lfHeight = FontHeightForPoints(8);
  State()->ownFont->CreateFontIndirect(&lf);
  State()->font = State()->ownFont.get();

  tab_ = std::make_unique<CTabCtrl>();
  tab_->Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{kMargin, kMargin, w - kMargin, kMargin + kTabHeight}, this, kTabId);
  for (CPropertyPage* p : pages_) {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(p->PageTemplateId());
    tab_->InsertItem(tab_->GetItemCount(), t ? t->caption.c_str() : L"");
  }
  // Buttons from the right: [Help] Apply Cancel OK.
  int x = w - kMargin - kButtonW, y = h - kMargin - kButtonH;
  // Each call takes the current slot and moves x left by 81 px, so creation order fixes the
  // right-to-left order.
  auto button = [&](std::unique_ptr<CButton>& b, UINT id, LPCWSTR text, DWORD extra) {
    b = std::make_unique<CButton>();
    b->Create(text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, RECT{x, y, x + kButtonW, y + kButtonH}, this, id);
    x -= kButtonW + kButtonGap;
  };
  if (m_psh.dwFlags & PSH_HASHELP) button(help_, IDHELP, L"Help", BS_PUSHBUTTON);
  if (!(m_psh.dwFlags & PSH_NOAPPLYNOW)) {
    button(apply_, ID_APPLY_NOW, L"&Apply", BS_PUSHBUTTON);
    // Apply starts disabled until a page calls SetModified(TRUE).
    apply_->EnableWindow(FALSE);
  }
  button(cancel_, IDCANCEL, L"Cancel", BS_PUSHBUTTON);
  button(ok_, IDOK, L"OK", BS_DEFPUSHBUTTON);
  // The constructor's selectPage is clamped to a real page. If that page cannot be shown, the
  // half-built window is destroyed.
  active_ = std::clamp(active_, 0, static_cast<int>(pages_.size()) - 1);
  if (!SetActivePage(active_)) {
    DestroyWindow();
    return FALSE;
  }
  // WM_INITDIALOG is dispatched only after the tab, the buttons and the first page exist, so
  // OnInitDialog can reach them.
  ui::detail::Dispatch(State(), WM_INITDIALOG, 0, 0);
  return GetSafeHwnd() != nullptr;
}

// Returns -1 if the window cannot be created, otherwise the result passed to EndDialog. The owner
// is disabled while the sheet is open and re-enabled only if it was enabled before and still
// exists. If EndDialog ran during setup, the sheet is never shown.
INT_PTR CPropertySheet::DoModal() {
  CWnd* owner = parent_ ? parent_->GetTopLevelParent() : nullptr;
  if (owner && !owner->GetSafeHwnd()) owner = nullptr;
  result_ = -1;
  if (!CreateSheetWindow(owner, true)) return -1;
  const bool ownerWasEnabled = owner && owner->IsWindowEnabled();
  if (owner) owner->EnableWindow(FALSE);
  if (!ended_) ShowWindow(SW_SHOW);
  ui::ModalRequest req;
  req.kind = ui::ModalRequest::Kind::PropertySheet;
  req.window = this;
  req.owner = owner;
  ui::detail::RunModalLoop(this, req, ended_, loop_, [this](INT_PTR r) { EndDialog(static_cast<int>(r)); });
  if (owner && ownerWasEnabled && owner->GetSafeHwnd()) owner->EnableWindow(TRUE);
  if (GetSafeHwnd()) DestroyWindow();
  modal_ = false;
  return result_;
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD) {
  if (!CreateSheetWindow(parent, false)) return FALSE;
  if (style == static_cast<DWORD>(-1) || (style & WS_VISIBLE)) ShowWindow(SW_SHOW);
  return TRUE;
}

// With a running loop, this only exits the loop and DoModal destroys the window. A modeless sheet
// is destroyed at once. During modal setup it only records the result.
void CPropertySheet::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (loop_) static_cast<QEventLoop*>(loop_)->exit();
  else if (!modal_ && GetSafeHwnd()) DestroyWindow();
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

// Escape and Enter act as Cancel and OK clicks, unless a focused child claims the key by returning
// the 0x0004 bit from WM_GETDLGCODE.
BOOL CPropertySheet::PreTranslateMessage(MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam != VK_ESCAPE && msg->wParam != VK_RETURN) return FALSE;
  if (msg->hwnd && msg->hwnd != m_hWnd && (SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, 0) & 0x0004))
    return FALSE;
  UINT id = msg->wParam == VK_ESCAPE ? IDCANCEL : IDOK;
  SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  return TRUE;
}

// applyAll first lets the active page veto through OnKillActive, then calls OnApply on every page
// that has a window, stopping at the first FALSE. Apply is disabled only when all succeed. OK
// closes only on success, while Cancel cannot be vetoed.
BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  auto applyAll = [this]() {
    CPropertyPage* active = GetActivePage();
    if (active && active->GetSafeHwnd() && !active->OnKillActive()) return false;
    for (CPropertyPage* p : pages_)
      if (p->GetSafeHwnd() && !p->OnApply()) return false;
    if (apply_ && apply_->GetSafeHwnd()) apply_->EnableWindow(FALSE);
    return true;
  };
  switch (LOWORD(wParam)) {
    case IDOK:
      if (applyAll()) EndDialog(IDOK);
      return TRUE;
    case IDCANCEL:
      for (CPropertyPage* p : pages_)
        if (p->GetSafeHwnd()) p->OnCancel();
      EndDialog(IDCANCEL);
      return TRUE;
    case ID_APPLY_NOW:
      applyAll();
      return TRUE;
    default:
      return FALSE;
  }
}

// A TRUE result to TCN_SELCHANGING blocks the tab switch when the active page's OnKillActive
// refuses. TCN_SELCHANGE then activates the new selection.
BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  if (hdr && tab_ && hdr->hwndFrom == tab_->GetSafeHwnd()) {
    if (CWnd::OnNotify(wParam, lParam, result)) return TRUE;
    if (hdr->code == TCN_SELCHANGING) {
      CPropertyPage* p = GetActivePage();
      *result = p && p->GetSafeHwnd() && !p->OnKillActive() ? TRUE : FALSE;
      return TRUE;
    }
    if (hdr->code == TCN_SELCHANGE) {
      SetActivePage(tab_->GetCurSel());
      *result = 0;
      return TRUE;
    }
  }
  return CWnd::OnNotify(wParam, lParam, result);
}

void CPropertySheet::OnClose() { Default(); }

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_CLOSE:
      // The standard close counts as Cancel.
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      // Apply tracks the last change report from any page.
      if (apply_ && apply_->GetSafeHwnd()) apply_->EnableWindow(message == PSM_CHANGED);
      return 0;
    case PSM_GETTABCONTROL:
      // PSM_GETTABCONTROL returns 0 before the tab control exists.
      return tab_ ? reinterpret_cast<LRESULT>(tab_->GetSafeHwnd()) : 0;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}
