/*
 * Paints the owner-drawn tab header: a dark fill, the tab picture chosen by the active and focus
 * states, and a bold caption centred over it in a font made once.
 */
#include "controls/tab_button.h"

#include "controls/control_fonts.h"
#include "res/resource_ids.h"

CTabButton::CTabButton() {
  m_bmpActive.LoadBitmap(res::IDB_TAB_ACTIVE);
  m_bmpInactive.LoadBitmap(res::IDB_TAB_INACTIVE);
  m_bmpFocused.LoadBitmap(res::IDB_TAB_FOCUSED);
}

CTabButton::~CTabButton() {
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
  m_bmpActive.DeleteObject();
  m_bmpInactive.DeleteObject();
  m_bmpFocused.DeleteObject();
  m_font.DeleteObject();
}

int CTabButton::CaptionPoints(int primaryLanguage) {
  return (primaryLanguage == kLangGerman || primaryLanguage == kLangSlovak) ? 6 : 9;
}

void CTabButton::DrawItem(LPDRAWITEMSTRUCT dis) {
  CDC* dc = CDC::FromHandle(dis->hDC);
  if (dc == nullptr) return;
  CRect rect(dis->rcItem);
  dc->FillSolidRect(&rect, RGB(58, 58, 58));
  const CBitmap* bitmap = m_bActive ? &m_bmpActive : &m_bmpInactive;
  // Focus outranks the active flag, so a focused tab always shows the focused picture.
  if (dis->itemState & ODS_FOCUS) bitmap = &m_bmpFocused;
  if (!bitmap->IsNull()) dc->DrawBitmap(*bitmap, 0, 0);

  // The font is made on the first paint from the parent's font and kept until destruction, so
  // later paints reuse the first size chosen.
  if (m_font.IsNull()) CreateFontFrom(m_font, GetParent(), CaptionPoints(UserPrimaryLanguage()), FW_BOLD);
  const int saved = dc->SaveDC();
  dc->SelectObject(&m_font);
  dc->SetBkMode(TRANSPARENT);
  dc->DrawText(m_strCaption, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  dc->RestoreDC(saved);
}
