// The control classes: thin wrappers that send their window's messages.
#include "ui/controls.h"

#include <QImage>

#include "internal.h"

// ---- CButton -------------------------------------------------------------------

BOOL CButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // Every Create wrapper in these classes adds WS_CHILD, so the control is always a child window.
  return CreateEx(0, WC_BUTTON, caption, style | WS_CHILD, rect, parent, id);
}
int CButton::GetCheck() const { return static_cast<int>(SendMessageW(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int check) { SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0); }
UINT CButton::GetState() const { return static_cast<UINT>(SendMessageW(m_hWnd, BM_GETSTATE, 0, 0)); }
void CButton::SetState(BOOL pushed) { SendMessageW(m_hWnd, BM_SETSTATE, pushed ? 1 : 0, 0); }
// Reads the low 16 style bits from the window state rather than sending a message; returns 0 when
// there is no state.
UINT CButton::GetButtonStyle() const { return State() ? State()->style & 0xFFFF : 0; }
// redraw travels in l; ButtonProc repaints only when it is nonzero.
void CButton::SetButtonStyle(UINT style, BOOL redraw) { SendMessageW(m_hWnd, BM_SETSTYLE, style, redraw); }
// Draws nothing; a subclass such as CBitmapButton supplies the drawing.
void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

// For an owner-drawn button without a parent, ButtonProc calls this directly with WM_DRAWITEM.
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    // A handler for the reflected message comes first; otherwise DrawItem.
    if (CWnd::OnChildNotify(message, wParam, lParam, result)) return TRUE;
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    // Setting the result to TRUE marks the draw as handled.
    if (result) *result = TRUE;
    return TRUE;
  }
  return CWnd::OnChildNotify(message, wParam, lParam, result);
}

// ---- CBitmapButton ---------------------------------------------------------------

BOOL CBitmapButton::LoadBitmaps(UINT normal, UINT selected, UINT focused, UINT disabled) {
  // All four bitmaps are freed first, so nothing from an earlier load remains. A failure on the
  // normal bitmap returns at once with all four empty. A zero id skips that variant. A failed
  // optional bitmap makes the call return FALSE, but the remaining ones still load.
  m_bitmap.DeleteObject();
  m_bitmapSel.DeleteObject();
  m_bitmapFocus.DeleteObject();
  m_bitmapDisabled.DeleteObject();
  if (!m_bitmap.LoadBitmap(normal)) return FALSE;
  BOOL ok = TRUE;
  if (selected && !m_bitmapSel.LoadBitmap(selected)) ok = FALSE;
  if (focused && !m_bitmapFocus.LoadBitmap(focused)) ok = FALSE;
  if (disabled && !m_bitmapDisabled.LoadBitmap(disabled)) ok = FALSE;
  return ok;
}

void CBitmapButton::SizeToContent() {
  SIZE s = m_bitmap.GetSize();
  // Resizes only when the normal bitmap has a width, keeping position and z-order.
  if (s.cx > 0) SetWindowPos(nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER);
}

void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT dis) {
  if (!dis) return;
  CDC* dc = CDC::FromHandle(dis->hDC);
  if (!dc) return;
  CBitmap* b = &m_bitmap;
  // The order of preference is selected, then focused, then disabled, then normal, and a variant
  // that is not loaded falls through to the next. For example, a button that is both selected and
  // focused, with no selected bitmap, shows the focused one.
  if ((dis->itemState & ODS_SELECTED) && !m_bitmapSel.IsNull()) b = &m_bitmapSel;
  else if ((dis->itemState & ODS_FOCUS) && !m_bitmapFocus.IsNull()) b = &m_bitmapFocus;
  else if ((dis->itemState & ODS_DISABLED) && !m_bitmapDisabled.IsNull()) b = &m_bitmapDisabled;
  // The bitmap is drawn at the item's top-left corner without scaling.
  dc->DrawBitmap(*b, dis->rcItem.left, dis->rcItem.top);
}

// ---- Static, edit ------------------------------------------------------------------

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_STATIC, text, style | WS_CHILD, rect, parent, id);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_EDIT, L"", style | WS_CHILD, rect, parent, id);
}
// The return value comes from EditProc, which always returns TRUE.
BOOL CEdit::SetReadOnly(BOOL readOnly) { return static_cast<BOOL>(SendMessageW(m_hWnd, EM_SETREADONLY, readOnly, 0)); }

// ---- Combo box ---------------------------------------------------------------------

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_COMBOBOX, L"", style | WS_CHILD, rect, parent, id);
}
int CComboBox::AddString(LPCWSTR text) {
  return static_cast<int>(SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}
int CComboBox::InsertString(int index, LPCWSTR text) {
  return static_cast<int>(SendMessageW(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}
// Returns the number of items left, or CB_ERR for an index out of range.
int CComboBox::DeleteString(UINT index) { return static_cast<int>(SendMessageW(m_hWnd, CB_DELETESTRING, index, 0)); }
void CComboBox::ResetContent() { SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0); }
int CComboBox::GetCount() const { return static_cast<int>(SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)); }
int CComboBox::GetCurSel() const { return static_cast<int>(SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0)); }
int CComboBox::SetCurSel(int index) {
  return static_cast<int>(SendMessageW(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0));
}
int CComboBox::GetLBText(int index, std::wstring& text) const {
  // The length is asked for first. A negative result means an index out of range, and text is left
  // untouched.
  LRESULT n = SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n < 0) return CB_ERR;
  // One extra character leaves room for the terminator that CB_GETLBTEXT writes; the string is
  // trimmed back to the length afterwards.
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(static_cast<size_t>(n));
  text = buf;
  return static_cast<int>(n);
}
// Index -1 sets the selection field's height; any other index sets the list row height.
int CComboBox::SetItemHeight(int index, UINT height) {
  return static_cast<int>(SendMessageW(m_hWnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(index), height));
}
void CComboBox::ShowDropDown(BOOL show) { SendMessageW(m_hWnd, CB_SHOWDROPDOWN, show, 0); }
BOOL CComboBox::GetDroppedState() const { return static_cast<BOOL>(SendMessageW(m_hWnd, CB_GETDROPPEDSTATE, 0, 0)); }

// ---- Image list ------------------------------------------------------------------------

CImageList::CImageList() = default;
CImageList::~CImageList() = default;

// The flags and the two counts are ignored. A size that is zero or negative fails, and creating
// again drops any earlier images.
BOOL CImageList::Create(int cx, int cy, UINT, int, int) {
  if (cx <= 0 || cy <= 0) return FALSE;
  created_ = true;
  size_ = SIZE{cx, cy};
  images_.clear();
  return TRUE;
}

// Returns whether the list had been created.
BOOL CImageList::DeleteImageList() {
  bool was = created_;
  created_ = false;
  images_.clear();
  return was;
}

int CImageList::GetImageCount() const { return static_cast<int>(images_.size()); }

// The mask bitmap is ignored. The image is copied into a shared QImage and its index is returned;
// the result is -1 before Create, or for a null or empty bitmap.
int CImageList::Add(CBitmap* bitmap, CBitmap*) {
  if (!created_ || !bitmap || bitmap->IsNull()) return -1;
  images_.push_back(std::make_shared<QImage>(*bitmap->Image()));
  return static_cast<int>(images_.size()) - 1;
}

// ---- List view ------------------------------------------------------------------------

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_LISTVIEW, L"", style | WS_CHILD, rect, parent, id);
}
int CListCtrl::InsertColumn(int col, LPCWSTR heading, int format, int width) {
  LVCOLUMNW c;
  // A negative width leaves out LVCF_WIDTH.
  c.mask = LVCF_FMT | LVCF_TEXT | (width >= 0 ? LVCF_WIDTH : 0);
  c.fmt = format;
  c.cx = width;
  c.pszText = const_cast<LPWSTR>(heading);
  return static_cast<int>(SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&c)));
}
int CListCtrl::InsertItem(int index, LPCWSTR text, int image) {
  LVITEMW item;
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(text);
  item.iImage = image;
  return static_cast<int>(SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}
BOOL CListCtrl::DeleteItem(int index) { return static_cast<BOOL>(SendMessageW(m_hWnd, LVM_DELETEITEM, static_cast<WPARAM>(index), 0)); }
BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessageW(m_hWnd, LVM_DELETEALLITEMS, 0, 0)); }
int CListCtrl::GetItemCount() const { return static_cast<int>(SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }
CImageList* CListCtrl::SetImageList(CImageList* list, int type) {
  return reinterpret_cast<CImageList*>(
      SendMessageW(m_hWnd, LVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(list)));
}
CImageList* CListCtrl::GetImageList(int type) const {
  return reinterpret_cast<CImageList*>(SendMessageW(m_hWnd, LVM_GETIMAGELIST, static_cast<WPARAM>(type), 0));
}
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  return static_cast<DWORD>(SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}
DWORD CListCtrl::GetExtendedStyle() const { return static_cast<DWORD>(SendMessageW(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)); }
CSize CListCtrl::SetIconSpacing(int cx, int cy) {
  // cx and cy travel packed in one LPARAM, and the old spacing comes back the same way, unpacked
  // from its low and high words.
  LRESULT old = SendMessageW(m_hWnd, LVM_SETICONSPACING, 0, MAKELPARAM(cx, cy));
  return CSize(LOWORD(static_cast<std::uintptr_t>(old)), HIWORD(static_cast<std::uintptr_t>(old)));
}
// Succeeds only when the message returns exactly 1.
BOOL CListCtrl::SetView(DWORD view) { return SendMessageW(m_hWnd, LVM_SETVIEW, view, 0) == 1; }
BOOL CListCtrl::GetItemPosition(int index, LPPOINT point) const {
  return static_cast<BOOL>(SendMessageW(m_hWnd, LVM_GETITEMPOSITION, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(point)));
}
BOOL CListCtrl::SetItemPosition(int index, POINT point) {
  return static_cast<BOOL>(
      SendMessageW(m_hWnd, LVM_SETITEMPOSITION32, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&point)));
}
BOOL CListCtrl::GetItemRect(int index, LPRECT rect, UINT code) const {
  if (!rect) return FALSE;
  // The rectangle code travels in rect->left, following the LVM_GETITEMRECT convention; a null
  // rect returns FALSE without sending.
  rect->left = static_cast<LONG>(code);
  return static_cast<BOOL>(SendMessageW(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
}
BOOL CListCtrl::RedrawItems(int first, int last) {
  // first travels in wParam and last in lParam.
  return static_cast<BOOL>(SendMessageW(m_hWnd, LVM_REDRAWITEMS, static_cast<WPARAM>(first), last));
}
int CListCtrl::GetNextItem(int start, int flags) const {
  return static_cast<int>(SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
}
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
  LVITEMW item;
  item.state = state;
  item.stateMask = mask;
  return static_cast<BOOL>(SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}
UINT CListCtrl::GetItemState(int index, UINT mask) const {
  return static_cast<UINT>(SendMessageW(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(index), mask));
}
int CListCtrl::HitTest(POINT point, UINT* flags) const {
  LVHITTESTINFO info;
  info.pt = point;
  int i = static_cast<int>(SendMessageW(m_hWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
  // flags is written only when the caller asks for it.
  if (flags) *flags = info.flags;
  return i;
}
BOOL CListCtrl::EnsureVisible(int index, BOOL partialOk) {
  return static_cast<BOOL>(SendMessageW(m_hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partialOk));
}
int CListCtrl::GetTopIndex() const { return static_cast<int>(SendMessageW(m_hWnd, LVM_GETTOPINDEX, 0, 0)); }

// ---- Track bar ------------------------------------------------------------------------

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_TRACKBAR, L"", style | WS_CHILD, rect, parent, id);
}
int CSliderCtrl::GetPos() const { return static_cast<int>(SendMessageW(m_hWnd, TBM_GETPOS, 0, 0)); }
// wParam TRUE asks the track bar to redraw.
void CSliderCtrl::SetPos(int pos) { SendMessageW(m_hWnd, TBM_SETPOS, TRUE, pos); }
void CSliderCtrl::SetRange(int min, int max, BOOL redraw) {
  // The minimum is set without redrawing and the maximum with the caller's flag, so one call
  // repaints at most once.
  SendMessageW(m_hWnd, TBM_SETRANGEMIN, FALSE, min);
  SendMessageW(m_hWnd, TBM_SETRANGEMAX, redraw, max);
}
void CSliderCtrl::GetRange(int& min, int& max) const {
  min = GetRangeMin();
  max = GetRangeMax();
}
int CSliderCtrl::GetRangeMin() const { return static_cast<int>(SendMessageW(m_hWnd, TBM_GETRANGEMIN, 0, 0)); }
int CSliderCtrl::GetRangeMax() const { return static_cast<int>(SendMessageW(m_hWnd, TBM_GETRANGEMAX, 0, 0)); }
void CSliderCtrl::SetTicFreq(int freq) { SendMessageW(m_hWnd, TBM_SETTICFREQ, static_cast<WPARAM>(freq), 0); }
int CSliderCtrl::SetPageSize(int size) { return static_cast<int>(SendMessageW(m_hWnd, TBM_SETPAGESIZE, 0, size)); }
int CSliderCtrl::SetLineSize(int size) { return static_cast<int>(SendMessageW(m_hWnd, TBM_SETLINESIZE, 0, size)); }
void CSliderCtrl::GetThumbRect(LPRECT rect) const { SendMessageW(m_hWnd, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(rect)); }
void CSliderCtrl::GetChannelRect(LPRECT rect) const {
  SendMessageW(m_hWnd, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(rect));
}

// ---- Progress bar -------------------------------------------------------------------------

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_PROGRESS, L"", style | WS_CHILD, rect, parent, id);
}
void CProgressCtrl::SetRange32(int lower, int upper) {
  // Both bounds are full 32-bit values, with the lower one in wParam.
  SendMessageW(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
}
// The bounds are packed into one LPARAM; ProgressProc sign-extends each half back.
void CProgressCtrl::SetRange(short lower, short upper) { SendMessageW(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
int CProgressCtrl::SetPos(int pos) { return static_cast<int>(SendMessageW(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0)); }
int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessageW(m_hWnd, PBM_GETPOS, 0, 0)); }

// ---- Tab control ----------------------------------------------------------------------------

BOOL CTabCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_TABCONTROL, L"", style | WS_CHILD, rect, parent, id);
}
int CTabCtrl::InsertItem(int index, LPCWSTR text) {
  TCITEMW item;
  // Only pszText is set; TabProc reads it alone and treats null as an empty label.
  item.pszText = const_cast<LPWSTR>(text);
  return static_cast<int>(SendMessageW(m_hWnd, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}
int CTabCtrl::GetItemCount() const { return static_cast<int>(SendMessageW(m_hWnd, TCM_GETITEMCOUNT, 0, 0)); }
int CTabCtrl::GetCurSel() const { return static_cast<int>(SendMessageW(m_hWnd, TCM_GETCURSEL, 0, 0)); }
int CTabCtrl::SetCurSel(int index) { return static_cast<int>(SendMessageW(m_hWnd, TCM_SETCURSEL, static_cast<WPARAM>(index), 0)); }
// Goes through TabSelect, so, unlike SetCurSel, the parent is notified and can refuse the change.
void CTabCtrl::SetCurFocus(int index) { SendMessageW(m_hWnd, TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0); }
int CTabCtrl::GetCurFocus() const { return static_cast<int>(SendMessageW(m_hWnd, TCM_GETCURFOCUS, 0, 0)); }
