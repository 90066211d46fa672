// CButtonPNG: the large image button of the tool bar, the capture window and
// the effect pages. Its background is stretched from three-piece state
// bitmaps (the focused background doubles as the hover picture), a PNG icon
// is drawn with GDI+, and a caption on top. In two-state mode it shows one
// of two icons.
#pragma once

#include <string>

#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

namespace Gdiplus {
class Image;
}

class CButtonPNG : public CButton {
 public:
  enum class IconSlot { Normal, Pressed, Alternate };

  // Loads the twelve background bitmaps.
  CButtonPNG();
  ~CButtonPNG() override;

  // Loads the "PNG" resource `id` into an icon slot; false (and the slot
  // emptied) when the resource is missing or cannot be decoded.
  bool LoadIcon(UINT id, IconSlot slot = IconSlot::Normal);

  void SetCaption(const std::wstring& caption) { m_strCaption = caption; }
  const std::wstring& GetCaption() const { return m_strCaption; }
  void SetFontSize(int points) { m_nFontSize = points; }
  int GetFontSize() const { return m_nFontSize; }
  void SetIconSwapWhenPressed(bool swap) { m_bIconSwap = swap; }
  void SetTwoStateMode(bool twoState) { m_bTwoState = twoState; }
  bool IsTwoStateMode() const { return m_bTwoState; }
  void SetTwoStateOn(bool on) { m_bTwoStateOn = on; }
  bool IsTwoStateOn() const { return m_bTwoStateOn; }
  void SetLargeIconLeft(bool on) { m_bLargeLeft = on; }
  void SetLargeIconRight(bool on) { m_bLargeRight = on; }
  void SetSmallIcon(bool on) { m_bSmallIcon = on; }
  void SetTextColors(COLORREF normal, COLORREF focusedOrDisabled);
  // -1 means "not set".
  void SetTextPosition(int x, int y);
  int GetTextX() const { return m_nTextX; }
  int GetTextY() const { return m_nTextY; }
  bool HasIcon(IconSlot slot) const;
  bool IsTracking() const { return m_bTracking; }

  void DrawItem(LPDRAWITEMSTRUCT dis) override;

 private:
  LRESULT OnNcHitTest();
  LRESULT OnMouseLeave();
  Gdiplus::Image*& Slot(IconSlot slot);
  void DeleteIcons();

  int m_nFontSize = 12;
  bool m_bIconSwap = false;
  bool m_bTwoState = false;
  bool m_bTwoStateOn = false;
  bool m_bTracking = false;
  bool m_bLargeLeft = false;
  bool m_bLargeRight = false;
  bool m_bSmallIcon = false;
  std::wstring m_strCaption;
  COLORREF m_crNormal = RGB(51, 51, 51);
  COLORREF m_crFocused = RGB(51, 51, 51);
  int m_nTextX = 57;
  int m_nTextY = -1;
  // Center, left edge and right edge for normal, pressed, focused, disabled.
  CBitmap m_bmpBack[4][3];
  Gdiplus::Image* m_pIcon = nullptr;
  Gdiplus::Image* m_pIconPressed = nullptr;
  Gdiplus::Image* m_pIconAlternate = nullptr;
};
