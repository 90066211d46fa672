// The standard controls: buttons, static, edit, combo box, list view, track
// bar, progress bar, tab control and image lists.
//
// The C++ classes are thin: the state lives in the window, and every
// operation is the control's message (CComboBox::SetCurSel sends
// CB_SETCURSEL). A class derived from one of them (and bound with
// SubclassDlgItem or DDX_Control) sees all messages first and calls the base
// WindowProc/Default for the standard behaviour.
//
// Notifications go to the parent: WM_COMMAND (BN_CLICKED, CBN_SELCHANGE,
// CBN_CLOSEUP, STN_CLICKED), WM_NOTIFY (NM_CLICK, NM_DBLCLK, NM_CUSTOMDRAW),
// WM_DRAWITEM for owner-drawn buttons and WM_HSCROLL/WM_VSCROLL for track
// bars; the parent first reflects them to the control (OCM_*).
//
// Custom draw: a list view asks CDDS_PREPAINT, then CDDS_ITEMPREPAINT per
// visible item (dwItemSpec = index, rc = the item's bounds, uItemState with
// CDIS_FOCUS/CDIS_SELECTED); CDRF_SKIPDEFAULT skips the item's standard
// drawing. A track bar asks CDDS_PREPAINT, then CDDS_ITEMPREPAINT for
// TBCD_TICS, TBCD_CHANNEL and TBCD_THUMB.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/gdi.h"
#include "ui/window.h"

class CButton : public CWnd {
 public:
  BOOL Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetCheck() const;
  void SetCheck(int check);
  UINT GetState() const;      // BST_* (BST_PUSHED while pressed, BST_FOCUS)
  void SetState(BOOL pushed);
  UINT GetButtonStyle() const;
  void SetButtonStyle(UINT style, BOOL redraw = TRUE);
  // Owner-drawn buttons: called for the reflected WM_DRAWITEM.
  virtual void DrawItem(LPDRAWITEMSTRUCT dis);
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// An owner-drawn button with four state bitmaps (normal, selected, focused,
// disabled); draws the bitmap of the item state, unscaled at (0, 0).
class CBitmapButton : public CButton {
 public:
  BOOL LoadBitmaps(UINT normal, UINT selected = 0, UINT focused = 0, UINT disabled = 0);
  void SizeToContent();
  void DrawItem(LPDRAWITEMSTRUCT dis) override;
  CBitmap m_bitmap, m_bitmapSel, m_bitmapFocus, m_bitmapDisabled;
};

class CStatic : public CWnd {
 public:
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
};

class CEdit : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  BOOL SetReadOnly(BOOL readOnly = TRUE);
};

class CComboBox : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int AddString(LPCWSTR text);
  int InsertString(int index, LPCWSTR text);
  int DeleteString(UINT index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);  // no CBN_SELCHANGE
  int GetLBText(int index, std::wstring& text) const;
  int SetItemHeight(int index, UINT height);
  void ShowDropDown(BOOL show = TRUE);  // CBN_DROPDOWN / CBN_CLOSEUP to the parent
  BOOL GetDroppedState() const;
};

class CImageList {
 public:
  CImageList();
  ~CImageList();
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  BOOL DeleteImageList();
  int GetImageCount() const;
  int Add(CBitmap* bitmap, CBitmap* mask);
  SIZE ImageSize() const { return size_; }
  bool IsCreated() const { return created_; }

 private:
  bool created_ = false;
  SIZE size_{};
  std::vector<std::shared_ptr<QImage>> images_;
};

// Icon view: items are placed in rows, left to right, at the icon spacing
// (cell size); an item's bounds are its cell minus a margin for the label;
// the list scrolls vertically. Items can be moved (LVM_SETITEMPOSITION32).
class CListCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int InsertColumn(int col, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1);
  int InsertItem(int index, LPCWSTR text, int image = 0);
  BOOL DeleteItem(int index);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  CImageList* SetImageList(CImageList* list, int type);
  CImageList* GetImageList(int type) const;
  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle() const;
  CSize SetIconSpacing(int cx, int cy);
  BOOL SetView(DWORD view);
  BOOL GetItemPosition(int index, LPPOINT point) const;
  BOOL SetItemPosition(int index, POINT point);
  BOOL GetItemRect(int index, LPRECT rect, UINT code) const;
  BOOL RedrawItems(int first, int last);
  int GetNextItem(int start, int flags) const;
  BOOL SetItemState(int index, UINT state, UINT mask);
  UINT GetItemState(int index, UINT mask) const;
  int HitTest(POINT point, UINT* flags = nullptr) const;
  BOOL EnsureVisible(int index, BOOL partialOk);
  int GetTopIndex() const;
};

class CSliderCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetPos() const;
  void SetPos(int pos);
  void SetRange(int min, int max, BOOL redraw = FALSE);
  void GetRange(int& min, int& max) const;
  int GetRangeMin() const;
  int GetRangeMax() const;
  void SetTicFreq(int freq);
  int SetPageSize(int size);
  int SetLineSize(int size);
  void GetThumbRect(LPRECT rect) const;
  void GetChannelRect(LPRECT rect) const;
};

class CProgressCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetRange32(int lower, int upper);
  void SetRange(short lower, short upper);
  int SetPos(int pos);
  int GetPos() const;
};

class CTabCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int InsertItem(int index, LPCWSTR text);
  int GetItemCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);      // no notifications
  void SetCurFocus(int index);   // TCN_SELCHANGING, select, TCN_SELCHANGE
  int GetCurFocus() const;
};
