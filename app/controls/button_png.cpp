/*
 * Implements the image button. The constructor loads a 4 x 3 table of background bitmaps. On each
 * paint, DrawItem picks one state, stretches that state's three pieces, then draws the chosen PNG
 * icon and the caption. While the parent is the foreground window, pointer entry gives the button
 * focus, so the focused background acts as the hover picture; the leave handler clears
 * m_bTracking. The GDI+ icons are freed on WM_DESTROY and again in the destructor; DeleteIcons
 * nulls the pointers, so the second pass deletes nothing.
 */
#include "controls/button_png.h"

#include "controls/control_fonts.h"
#include "controls/png_picture.h"
#include "gdiplus/gdiplus.h"
#include "res/resource_ids.h"

namespace {
// State indices; they select the first dimension of kBackIds and m_bmpBack.
enum { kNormal, kPressed, kFocused, kDisabled };
// A disabled button fades its icon and greys its caption: its background
// alone hardly differs from the normal one.
constexpr double kDisabledIconOpacity = 0.35;
constexpr COLORREF kDisabledText = RGB(150, 150, 150);
// Rows follow the state enum, and each row lists the center, left-edge and right-edge pieces in
// the order DrawItem indexes them.
constexpr UINT kBackIds[4][3] = {
    {res::IDB_BTN_NORMAL_CENTER, res::IDB_BTN_NORMAL_LEFT, res::IDB_BTN_NORMAL_RIGHT},
    {res::IDB_BTN_PRESSED_CENTER, res::IDB_BTN_PRESSED_LEFT, res::IDB_BTN_PRESSED_RIGHT},
    {res::IDB_BTN_FOCUSED_CENTER, res::IDB_BTN_FOCUSED_LEFT, res::IDB_BTN_FOCUSED_RIGHT},
    {res::IDB_BTN_DISABLED_CENTER, res::IDB_BTN_DISABLED_LEFT, res::IDB_BTN_DISABLED_RIGHT},
};
}  // namespace

CButtonPNG::CButtonPNG() {
  for (int s = 0; s < 4; ++s) {
    for (int p = 0; p < 3; ++p) m_bmpBack[s][p].LoadBitmap(kBackIds[s][p]);
  }
  OnMessage(WM_NCHITTEST, [this](WPARAM, LPARAM) { return OnNcHitTest(); });
  OnMessage(WM_MOUSELEAVE, [this](WPARAM, LPARAM) { return OnMouseLeave(); });
  // The icons go when the window is destroyed, while the background bitmaps stay until the object
  // itself is destroyed.
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) {
    LRESULT r = Default();
    DeleteIcons();
    return r;
  });
}

CButtonPNG::~CButtonPNG() {
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
  DeleteIcons();
  for (auto& state : m_bmpBack) {
    for (CBitmap& piece : state) piece.DeleteObject();
  }
}

void CButtonPNG::DeleteIcons() {
  delete m_pIcon;
  delete m_pIconPressed;
  delete m_pIconAlternate;
  m_pIcon = m_pIconPressed = m_pIconAlternate = nullptr;
}

// Returns a reference to the pointer member so LoadIcon can replace it in place. Any slot other
// than Pressed or Alternate maps to the normal icon.
Gdiplus::Image*& CButtonPNG::Slot(IconSlot slot) {
  switch (slot) {
    case IconSlot::Pressed: return m_pIconPressed;
    case IconSlot::Alternate: return m_pIconAlternate;
    default: return m_pIcon;
  }
}

bool CButtonPNG::HasIcon(IconSlot slot) const { return const_cast<CButtonPNG*>(this)->Slot(slot) != nullptr; }

bool CButtonPNG::LoadIcon(UINT id, IconSlot slot) {
  Gdiplus::Image*& target = Slot(slot);
  // The old image is freed before loading, so a failed load leaves the slot empty instead of
  // keeping the old icon.
  delete target;
  target = LoadPngResource(id);
  return target != nullptr;
}

void CButtonPNG::SetTextColors(COLORREF normal, COLORREF focusedOrDisabled) {
  m_crNormal = normal;
  m_crFocused = focusedOrDisabled;
}

void CButtonPNG::SetTextPosition(int x, int y) {
  m_nTextX = x;
  m_nTextY = y;
}

void CButtonPNG::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  if (dc == nullptr) return;
  const CRect rect(dis->rcItem);
  const int w = rect.Width();
  const int h = rect.Height();

  // Selected takes precedence over focused, and focused over disabled, so a pressed button shows
  // the pressed background even when it has focus.
  int state = kNormal;
  if (dis->itemState & ODS_SELECTED) {
    state = kPressed;
  } else if (dis->itemState & ODS_FOCUS) {
    state = kFocused;
  } else if (dis->itemState & ODS_DISABLED) {
    state = kDisabled;
  }
  // Normal and pressed use m_crNormal, focused uses m_crFocused, and disabled is always grey.
  COLORREF textColour = (state == kNormal || state == kPressed) ? m_crNormal : m_crFocused;
  if (state == kDisabled) textColour = kDisabledText;
  const double iconOpacity = state == kDisabled ? kDisabledIconOpacity : 1.0;
  Gdiplus::Image* icon = m_pIcon;
  if (state == kPressed && m_bIconSwap) icon = m_pIconPressed;
  // Two-state mode overrides the pressed swap: on shows the normal icon, off shows the alternate
  // one.
  if (m_bTwoState) icon = m_bTwoStateOn ? m_pIcon : m_pIconAlternate;

  CBitmap* pieces = m_bmpBack[state];
  // The center fills from x 5 to the right edge, and the 5-pixel edges are drawn at both sides.
  // For a 100-wide button, the center covers 5..100, the left edge 0..5 and the right edge
  // 95..100.
  if (!pieces[0].IsNull()) dc->StretchBitmap(pieces[0], CRect(5, 0, w, h));
  if (!pieces[1].IsNull()) dc->StretchBitmap(pieces[1], CRect(0, 0, 5, h));
  if (!pieces[2].IsNull()) dc->StretchBitmap(pieces[2], CRect(w - 5, 0, w, h));

  // The first set flag wins. Large icons are 32 pixels, vertically centred at h/2-16, at x 4 or at
  // w-37. The small icon is 16 pixels at x 5, and the default 32-pixel icon sits at x 15.
  if (m_bLargeLeft) {
    DrawPicture(dc, icon, 4, h / 2 - 16, 32, 32, iconOpacity);
  } else if (m_bLargeRight) {
    DrawPicture(dc, icon, w - 37, h / 2 - 16, 32, 32, iconOpacity);
  } else if (m_bSmallIcon) {
    DrawPicture(dc, icon, 5, h / 2 - 8, 16, 16, iconOpacity);
  } else {
    DrawPicture(dc, icon, 15, h / 2 - 16, 32, 32, iconOpacity);
  }

  if (m_strCaption.empty()) return;
  const int saved = dc->SaveDC();
  CFont font;
  CreateFontFrom(font, GetParent(), m_nFontSize);
  dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(textColour);
  // With both coordinates set, the text wraps from (x, y). With only x set (the default of 57,
  // -1), it is one vertically centred line from x. Otherwise, it is one line centred in the whole
  // button.
  if (m_nTextX != -1 && m_nTextY != -1) {
    CRect text(m_nTextX, m_nTextY, rect.right, rect.bottom);
    dc->DrawText(m_strCaption, &text, DT_WORDBREAK);
  } else if (m_nTextX != -1) {
    CRect text(m_nTextX, rect.top, rect.right, rect.bottom);
    dc->DrawText(m_strCaption, &text, DT_SINGLELINE | DT_VCENTER);
  } else {
    CRect text = rect;
    dc->DrawText(m_strCaption, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  dc->RestoreDC(saved);
  font.DeleteObject();
}

LRESULT CButtonPNG::OnNcHitTest() {
  CWnd* parent = GetParent();
  CWnd* foreground = CWnd::GetForegroundWindow();
  // Tracking and focus start only while the parent is the foreground window, so pointing at a
  // button of an inactive window changes nothing.
  if (!m_bTracking && parent != nullptr && foreground != nullptr && foreground->m_hWnd == parent->m_hWnd) {
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    tme.dwHoverTime = 1;
    TrackMouseEvent(&tme);
    m_bTracking = true;
    const LRESULT state = SendMessage(BM_GETSTATE);
    // A state of exactly 0 or BST_PUSHED means no focus yet, and taking focus shows the focused
    // background.
    if (state == 0 || state == BST_PUSHED) SetFocus();
  }
  return Default();
}

LRESULT CButtonPNG::OnMouseLeave() {
  m_bTracking = false;
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE | TME_CANCEL;
  tme.hwndTrack = m_hWnd;
  TrackMouseEvent(&tme);
  return 0;
}
