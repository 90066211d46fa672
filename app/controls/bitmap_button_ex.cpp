/*
 * Implements the settings-sheet bitmap button. Handlers registered in the constructor give the
 * button focus when the pointer enters, ask for a leave notification, and pick the caption colour
 * on focus changes. DrawItem paints the base bitmap and then the caption. m_bTracking is shared by
 * the hit-test, leave, kill-focus and system-key handlers, so that leave tracking is requested
 * once per entry.
 */
#include "controls/bitmap_button_ex.h"

#include "controls/control_fonts.h"

namespace {
constexpr COLORREF kFocusText = RGB(0, 0, 153);
constexpr COLORREF kDisabledText = RGB(150, 150, 150);
}

CBitmapButtonEx::CBitmapButtonEx() {
  OnMessage(WM_NCHITTEST, [this](WPARAM w, LPARAM l) { return OnNcHitTest(w, l); });
  OnMessage(WM_MOUSELEAVE, [this](WPARAM, LPARAM) { return OnMouseLeave(); });
  // Gaining focus sets the colour DrawItem uses next, and losing focus sets it back to black (0).
  OnMessage(WM_SETFOCUS, [this](WPARAM, LPARAM) {
    m_crText = kFocusText;
    return Default();
  });
  OnMessage(WM_KILLFOCUS, [this](WPARAM, LPARAM) {
    m_crText = 0;
    LRESULT r = Default();
    // Cleared after Default so that the next hit test asks for leave tracking again.
    m_bTracking = 0;
    return r;
  });
  OnMessage(WM_SYSKEYDOWN, [this](WPARAM, LPARAM) { return OnSysKey(); });
  OnMessage(WM_SYSKEYUP, [this](WPARAM, LPARAM) { return OnSysKey(); });
}

CBitmapButtonEx::~CBitmapButtonEx() {
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
}

void CBitmapButtonEx::SetMargins(int left, int top, int right, int bottom) {
  m_nMarginLeft = left;
  m_nMarginTop = top;
  m_nMarginRight = right;
  m_nMarginBottom = bottom;
}

int CBitmapButtonEx::CaptionPoints(int primaryLanguage) {
  switch (primaryLanguage) {
    case kLangGerman:
    case kLangSpanish:
    case kLangRussian:
      return 7;
    case kLangFrench:
      return 6;
    default:
      return 9;
  }
}

void CBitmapButtonEx::DrawItem(LPDRAWITEMSTRUCT dis) {
  CBitmapButton::DrawItem(dis);
  if (m_strCaption.empty()) return;

  CRect rect(dis->rcItem);
  rect.DeflateRect(m_nMarginLeft, m_nMarginTop, m_nMarginRight, m_nMarginBottom);
  // A pressed button moves its caption one pixel right and down, along with the press.
  if (dis->itemState & ODS_SELECTED) rect.OffsetRect(1, 1);

  CDC* dc = CDC::FromHandle(dis->hDC);
  if (dc == nullptr) return;
  const int saved = dc->SaveDC();
  CFont font;
  CreateFontFrom(font, GetParent(), CaptionPoints(UserPrimaryLanguage()));
  dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor((dis->itemState & ODS_DISABLED) ? kDisabledText : m_crText);
  if (m_nFormat & DT_WORDBREAK) {
    // Wrapped text is centred vertically: measure it, then move it down by
    // half the height it leaves unused.
    CRect measured = rect;
    dc->DrawText(m_strCaption, &measured, m_nFormat | DT_CALCRECT);
    const int unused = rect.Height() - measured.Height();
    // For example, a 40-pixel rectangle holding 26 pixels of text leaves 14, so the text starts 7
    // lower. Text taller than the rectangle stays at the top.
    if (unused > 0) rect.top += unused / 2;
  }
  dc->DrawText(m_strCaption, &rect, m_nFormat);
  dc->RestoreDC(saved);
  // The DC is restored first, so the font is no longer selected when it is deleted.
  font.DeleteObject();
}

LRESULT CBitmapButtonEx::OnNcHitTest(WPARAM, LPARAM) {
  if (!m_bTracking) {
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    tme.dwHoverTime = 1;
    TrackMouseEvent(&tme);
    m_bTracking = 1;
    const LRESULT state = SendMessage(BM_GETSTATE);
    // A state of exactly 0 or BST_PUSHED means the button lacks focus, and taking focus shows its
    // focus bitmap as the hover picture.
    if (state == 0 || state == BST_PUSHED) SetFocus();
  }
  return Default();
}

LRESULT CBitmapButtonEx::OnMouseLeave() {
  m_bTracking = 0;
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE | TME_CANCEL;
  tme.hwndTrack = m_hWnd;
  TrackMouseEvent(&tme);
  return 0;
}

LRESULT CBitmapButtonEx::OnSysKey() {
  // The pushed state is read before Default handles the key. A button that was pressed then drops
  // leave tracking and is set pushed again.
  const bool wasPressed = (SendMessage(BM_GETSTATE) & BST_PUSHED) != 0;
  const LRESULT r = Default();
  if (wasPressed) {
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_LEAVE | TME_CANCEL;
    tme.hwndTrack = m_hWnd;
    TrackMouseEvent(&tme);
    m_bTracking = 0;
    SendMessage(BM_SETSTATE, 1);
  }
  return r;
}
