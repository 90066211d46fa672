// Dialog templates, dialogs, modal loops and their test seam, data exchange.
#include "ui/dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <map>
#include <mutex>

#include "internal.h"
#include "ui/controls.h"
#include "ui/gdi.h"

namespace ui {
namespace {

// Registry of dialog templates keyed by id, guarded by its mutex; each entry is heap-held, so a
// pointer handed out keeps a fixed address.
struct Templates {
  std::mutex mutex;
  std::map<UINT, std::unique_ptr<DialogTemplate>> byId;
};
// A function-local static, so the registry is built on first use, whatever order static
// initialisation runs in.
Templates& Tmpl() {
  static Templates t;
  return t;
}

// The test seam's answerer, shared by every modal loop; while it tests false, loops wait for real
// input.
ModalAnswer& Answer() {
  static ModalAnswer answer;
  return answer;
}
// Number of modal loops now running, reported by ModalDepth; each nested loop raises it by one.
int g_depth = 0;

// Multiplies v by num/den in 64 bits and rounds half away from zero: with num 48 and den 32, 10
// gives (480 + 16) / 32 = 15 and -10 gives -15.
int Scale(LONG v, int num, int den) {
  long long x = static_cast<long long>(v) * num;
  return static_cast<int>(x >= 0 ? (x + den / 2) / den : (x - den / 2) / den);
}

}  // namespace

void RegisterDialogTemplate(DialogTemplate tmpl) {
  std::lock_guard lock(Tmpl().mutex);
  UINT id = tmpl.id;
  // Replacing keeps the old template alive while a dialog may still read it.
  auto& slot = Tmpl().byId[id];
  // Assigning into an existing slot keeps the same object, so a pointer from FindDialogTemplate
  // now sees the new contents.
  if (slot) *slot = std::move(tmpl);
  else slot = std::make_unique<DialogTemplate>(std::move(tmpl));
}

// Returns null for an unknown id.
const DialogTemplate* FindDialogTemplate(UINT id) {
  std::lock_guard lock(Tmpl().mutex);
  auto it = Tmpl().byId.find(id);
  return it == Tmpl().byId.end() ? nullptr : it->second.get();
}

RECT DialogUnitsToPixels(const DialogTemplate& tmpl, const RECT& r) {
  // Base units of the template's font: 6 x 13 pixels at 8 points.
  int pts = tmpl.fontPoints > 0 ? tmpl.fontPoints : 8;
  // At 8 points one unit is 1.5 pixels across and 1.625 down, so a rect from (10,10) to (100,50)
  // becomes (15,16) to (150,81).
  return RECT{Scale(r.left, 6 * pts, 32), Scale(r.top, 13 * pts, 64), Scale(r.right, 6 * pts, 32),
              Scale(r.bottom, 13 * pts, 64)};
}

// Affects loops started afterwards; a running loop already holds its own copy of the answer.
void SetModalAnswer(ModalAnswer answer) { Answer() = std::move(answer); }
int ModalDepth() { return g_depth; }

namespace detail {

ModalAnswer CurrentModalAnswer() { return Answer(); }

// Runs a modal loop for `window` until `ended` is set; the test seam answers
// from inside the loop. Returns when the loop has ended.
void RunModalLoop(CWnd* window, ModalRequest request, bool& ended, void*& loopSlot,
                  const std::function<void(INT_PTR)>& end) {
  QEventLoop loop;
  // Publishing the loop lets EndDialog exit it; the slot is cleared before returning so a later
  // EndDialog never reaches a finished loop.
  loopSlot = &loop;
  ++g_depth;
  // The answer is queued on a zero timer so it runs from inside the loop once exec has started.
  // The window is captured by handle and checked with IsWindow, because it may be gone before the
  // timer fires.
  if (Answer() && !ended) {
    ModalAnswer answer = Answer();
    HWND h = window->GetSafeHwnd();
    QTimer::singleShot(0, &loop, [answer, request, h, &ended, end]() mutable {
      if (ended || !IsWindow(h)) return;
      INT_PTR r = answer(request);
      // kModalKeepOpen leaves the dialog waiting for real input; any other value ends it, unless
      // it ended during the answer.
      if (r != kModalKeepOpen && !ended) end(r);
    });
  }
  // An EndDialog from before the loop existed only set ended, so exec is skipped rather than
  // waiting with nothing to exit it.
  if (!ended) loop.exec();
  --g_depth;
  loopSlot = nullptr;
}

}  // namespace detail
}  // namespace ui

using ui::detail::WindowState;

// ---- Data exchange ------------------------------------------------------------

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // Binds the wrapper to the dialog's child with this id; a wrapper that already has a window is
  // left alone, so repeated exchanges do not rebind it.
  if (!dx || !dx->m_pDlgWnd || control.GetSafeHwnd()) return;
  control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  // Save reads the button's check state into value; load writes value back as the check state.
  if (dx->m_bSaveAndValidate) value = static_cast<int>(dx->m_pDlgWnd->IsDlgButtonChecked(id));
  else dx->m_pDlgWnd->CheckDlgButton(id, static_cast<UINT>(value));
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  CWnd* first = dx->m_pDlgWnd->GetDlgItem(id);
  if (!first) return;
  // The group: from the first button up to the next WS_GROUP control.
  std::vector<CWnd*> group;
  bool inGroup = false;
  for (HWND h : ui::detail::ChildrenOf(dx->m_pDlgWnd->GetSafeHwnd(), false)) {
    CWnd* c = CWnd::FromHandle(h);
    if (!c) continue;
    // The first button may itself carry WS_GROUP, so it is matched before the end-of-group test.
    if (c == first) inGroup = true;
    else if (inGroup && (c->GetStyle() & WS_GROUP)) break;
    if (inGroup) group.push_back(c);
  }
  // Save stores the index within the group of the checked button, or -1 if none is checked; if
  // several are checked, the last one wins.
  if (dx->m_bSaveAndValidate) {
    value = -1;
    for (size_t i = 0; i < group.size(); ++i)
      if (group[i]->SendMessage(BM_GETCHECK) == BST_CHECKED) value = static_cast<int>(i);
  } else {
    // Load checks the button at index value and clears the others; a value outside the group, such
    // as -1, clears them all.
    for (size_t i = 0; i < group.size(); ++i)
      group[i]->SendMessage(BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
  }
}

// ---- CDialog -------------------------------------------------------------------

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), templateId_(templateId) {}
// A dialog object going out of scope takes its open window with it.
CDialog::~CDialog() {
  if (GetSafeHwnd()) DestroyWindow();
}

BOOL CDialog::CreateFromTemplate(UINT templateId, CWnd* parent, bool child) {
  const ui::DialogTemplate* tmpl = ui::FindDialogTemplate(templateId);
  // Fails for an unknown template or when this object already has a window.
  if (!tmpl || GetSafeHwnd()) return FALSE;
  templateId_ = templateId;
  RECT size = ui::DialogUnitsToPixels(*tmpl, RECT{0, 0, tmpl->size.cx, tmpl->size.cy});
  DWORD style = tmpl->style;
  // Embedded use drops the popup and frame styles and makes the window a child.
  if (child) style = (style & ~(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_VISIBLE)) | WS_CHILD;
  int w = size.right, h = size.bottom;
  RECT rect{0, 0, w, h};
  if (!child) {
    // A frameless window that still asks for a border grows by twice kFramelessBorder in each
    // direction.
    const bool frameless = (style & WS_CAPTION) != WS_CAPTION;
    if (frameless && (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME | DS_MODALFRAME))) {
      w += 2 * kFramelessBorder;
      h += 2 * kFramelessBorder;
    }
    // Centred on the owner, or on the primary screen's work area.
    QRect area;
    CWnd* ownerTop = parent ? parent->GetTopLevelParent() : nullptr;
    if (ownerTop && ownerTop->GetSafeHwnd()) {
      RECT o;
      ownerTop->GetWindowRect(&o);
      area = QRect(o.left, o.top, o.right - o.left, o.bottom - o.top);
    } else if (QScreen* sc = QGuiApplication::primaryScreen()) {
      area = sc->availableGeometry();
    }
    // An owner at (100,100) sized 800 by 600 with a 300 by 200 dialog gives x = 100 + 250 = 350
    // and y = 100 + 200 = 300.
    int x = area.left() + (area.width() - w) / 2, y = area.top() + (area.height() - h) / 2;
    rect = RECT{x, y, x + w, y + h};
  }
  // A top-level dialog is parented to the owner's top-level window, an embedded one to parent
  // itself.
  CWnd* creationParent = child ? parent : (parent ? parent->GetTopLevelParent() : nullptr);
  // Always created hidden; DoModal and Create decide whether to show it after initialisation.
  if (!CreateEx(tmpl->exStyle, WC_WINDOW, tmpl->caption.c_str(), style & ~WS_VISIBLE, rect, creationParent, 0))
    return FALSE;
  WindowState* s = State();
  // The dialog owns its font through its window state, sized from the template's points, or 8 when
  // none are given.
  s->ownFont = std::make_unique<CFont>();
  LOGFONTW lf;
  lf.lfHeight = FontHeightForPoints(tmpl->fontPoints > 0 ? tmpl->fontPoints : 8);
  s->ownFont->CreateFontIndirect(&lf);
  s->font = s->ownFont.get();
  if (child && parent) s->id = 0;
  // The controls, in template order (which is also the tab order).
  for (const ui::ControlTemplate& ct : tmpl->controls) {
    auto standIn = std::make_unique<CWnd>();
    RECT r = ui::DialogUnitsToPixels(*tmpl, ct.rect);
    if (!standIn->CreateEx(ct.exStyle, ct.className.c_str(), ct.caption.c_str(), ct.style | WS_CHILD, r, this, ct.id))
      continue;
    WindowState* cs = standIn->State();
    cs->standIn = std::move(standIn);
  }
  // OnInitDialog runs through normal dispatch and a nonzero result asks for default focus; the
  // handler may destroy the dialog, which counts as failure.
  LRESULT focus = ui::detail::Dispatch(s, WM_INITDIALOG, 0, 0);
  if (!GetSafeHwnd()) return FALSE;
  if (focus) {
    // The first control that takes the focus gets it.
    for (HWND h : ui::detail::ChildrenOf(m_hWnd, false)) {
      WindowState* c = ui::detail::LookupOnUi(h);
      // Only controls that accept focus and are enabled and visible qualify, taken in child order.
      if (c && c->client->focusPolicy() != Qt::NoFocus && c->client->isEnabled() && (c->style & WS_VISIBLE)) {
        c->client->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  // The owner is the parent's top-level window, dropped when it has no window.
  CWnd* owner = m_pParentWnd ? m_pParentWnd->GetTopLevelParent() : nullptr;
  if (owner && !owner->GetSafeHwnd()) owner = nullptr;
  // Resetting these lets the same object run modally again; -1 is returned if creation fails.
  ended_ = false;
  result_ = -1;
  modal_ = true;
  if (!CreateFromTemplate(templateId_, owner, false)) {
    modal_ = false;
    return -1;
  }
  // The owner is disabled for the loop; remembering its state keeps an owner that was already
  // disabled from being enabled afterwards.
  const bool ownerWasEnabled = owner && owner->IsWindowEnabled();
  if (owner) owner->EnableWindow(FALSE);
  // An EndDialog inside OnInitDialog has already set ended_, so the window is never shown.
  if (!ended_ && GetSafeHwnd()) ShowWindow(SW_SHOW);
  ui::ModalRequest req;
  req.kind = ui::ModalRequest::Kind::Dialog;
  req.window = this;
  req.templateId = templateId_;
  req.owner = owner;
  // EndDialog records the result and exits the loop through loop_; the test seam reaches it
  // through the end callback.
  ui::detail::RunModalLoop(this, req, ended_, loop_, [this](INT_PTR r) { EndDialog(static_cast<int>(r)); });
  // The owner is enabled before the dialog goes, so that it becomes active again.
  if (owner && ownerWasEnabled && owner->GetSafeHwnd()) owner->EnableWindow(TRUE);
  if (GetSafeHwnd()) DestroyWindow();
  modal_ = false;
  // The value given to EndDialog, or -1 if the loop ended without one.
  return result_;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  // Modeless: there is no loop, so EndDialog only hides the window.
  modal_ = false;
  ended_ = false;
  if (!CreateFromTemplate(templateId, parent, false)) return FALSE;
  const ui::DialogTemplate* tmpl = ui::FindDialogTemplate(templateId);
  // Shown only when the template itself carries WS_VISIBLE.
  if (tmpl && (tmpl->style & WS_VISIBLE)) ShowWindow(SW_SHOW);
  return TRUE;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  // In a running modal loop this exits it and DoModal then destroys the window; before the loop
  // starts, only the result and ended_ are recorded.
  if (loop_) static_cast<QEventLoop*>(loop_)->exit();
  else if (!modal_ && GetSafeHwnd()) ShowWindow(SW_HIDE);
}

BOOL CDialog::OnInitDialog() {
  // Loads member values into the controls.
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // Controls are saved into members first; if that fails, the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  // Always reports success; overrides of DoDataExchange do the work.
  return TRUE;
}

void CDialog::NextDlgCtrl() {
  QWidget* f = QApplication::focusWidget();
  // Acts only while the focus is inside this dialog, following Qt's focus chain.
  if (f && GetWidget() && GetWidget()->isAncestorOf(f)) f->nextInFocusChain()->setFocus(Qt::TabFocusReason);
}

void CDialog::PrevDlgCtrl() {
  QWidget* f = QApplication::focusWidget();
  if (f && GetWidget() && GetWidget()->isAncestorOf(f)) f->previousInFocusChain()->setFocus(Qt::BacktabFocusReason);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (!msg || (GetStyle() & WS_CHILD)) return FALSE;  // pages leave keys to their sheet
  if (msg->message != WM_KEYDOWN) return FALSE;
  // Only Escape and Return presses are handled here; everything else goes on to normal dispatch.
  if (msg->wParam != VK_ESCAPE && msg->wParam != VK_RETURN) return FALSE;
  // A control that wants the key (an open drop-down list) keeps it.
  if (msg->hwnd && msg->hwnd != m_hWnd && (SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, 0) & 0x0004))
    return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    CWnd* cancel = GetDlgItem(IDCANCEL);
    // Escape becomes a click of IDCANCEL, reaching OnCancel through OnCommand even when the dialog
    // has no Cancel button.
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), cancel ? reinterpret_cast<LPARAM>(cancel->m_hWnd) : 0);
    return TRUE;
  }
  // Return: the focused push button, else the OK button.
  CWnd* focus = CWnd::GetFocus();
  // Button types up to BS_DEFPUSHBUTTON are the push-button kinds; owner-drawn buttons also count,
  // so Return clicks them.
  if (focus && focus->GetParent() == this && focus->State() &&
      focus->State()->className == std::wstring(WC_BUTTON) &&
      ((focus->GetStyle() & BS_TYPEMASK) <= BS_DEFPUSHBUTTON || (focus->GetStyle() & BS_TYPEMASK) == BS_OWNERDRAW)) {
    focus->SendMessage(BM_CLICK);
    return TRUE;
  }
  CWnd* ok = GetDlgItem(IDOK);
  // A disabled OK button swallows Return with no effect.
  if (ok && !ok->IsWindowEnabled()) return TRUE;
  SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), ok ? reinterpret_cast<LPARAM>(ok->m_hWnd) : 0);
  return TRUE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The base class's handlers come first, so a command it handles never reaches the default OK and
  // Cancel.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    OnOK();
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

// Defers to the window procedure, where WM_CLOSE turns into Cancel.
void CDialog::OnClose() { Default(); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // The return value is the focus request that CreateFromTemplate reads.
      return OnInitDialog();
    case WM_CLOSE: {
      // Closing a dialog is its Cancel.
      CWnd* cancel = GetDlgItem(IDCANCEL);
      // Routing close through the IDCANCEL command means an OnCancel override also governs
      // closing.
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), cancel ? reinterpret_cast<LPARAM>(cancel->m_hWnd) : 0);
      return 0;
    }
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  // Returns FALSE when the handle does not belong to a CDialog.
  auto* d = dynamic_cast<CDialog*>(CWnd::FromHandle(dialog));
  if (!d) return FALSE;
  d->EndDialog(static_cast<int>(result));
  return TRUE;
}
