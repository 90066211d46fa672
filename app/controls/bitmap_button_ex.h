// CBitmapButtonEx: the push button of the settings sheets. A bitmap button
// (normal, selected, focused and disabled bitmaps) that draws a caption over
// its bitmap and takes the keyboard focus when the pointer moves onto it, so
// that its focus bitmap serves as the hover picture.
#pragma once

#include <string>

#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CBitmapButtonEx : public CBitmapButton {
 public:
  CBitmapButtonEx();
  ~CBitmapButtonEx() override;

  void SetCaption(const std::wstring& caption) { m_strCaption = caption; }
  const std::wstring& GetCaption() const { return m_strCaption; }
  void SetTextFormat(UINT format) { m_nFormat = format; }
  void SetMargins(int left, int top, int right, int bottom);
  COLORREF GetTextColor() const { return m_crText; }
  bool IsTracking() const { return m_bTracking != 0; }

  void DrawItem(LPDRAWITEMSTRUCT dis) override;

  // Font size of the caption for a primary language: 9 points, 7 for
  // German, Spanish and Russian, 6 for French.
  static int CaptionPoints(int primaryLanguage);

 private:
  LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseLeave();
  LRESULT OnSysKey();

  std::wstring m_strCaption;
  COLORREF m_crText = 0;
  UINT m_nFormat = DT_WORDBREAK;
  int m_nMarginLeft = 0;
  int m_nMarginTop = 0;
  int m_nMarginRight = 0;
  int m_nMarginBottom = 0;
  int m_bTracking = 0;
};
