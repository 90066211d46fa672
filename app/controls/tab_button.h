// CTabButton: the owner-drawn tab header of the settings sheets. Shows the
// active, inactive or (while it has the focus) focused tab picture with a
// bold, centred caption.
#pragma once

#include <string>

#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CTabButton : public CButton {
 public:
  // Loads the three tab bitmaps (resources 161, 162, 234).
  CTabButton();
  ~CTabButton() override;

  void SetActive(bool active) { m_bActive = active; }
  bool IsActive() const { return m_bActive; }
  void SetCaption(const std::wstring& caption) { m_strCaption = caption; }
  const std::wstring& GetCaption() const { return m_strCaption; }

  void DrawItem(LPDRAWITEMSTRUCT dis) override;

  // Caption size for a primary language: 9 points, 6 for German and Slovak.
  static int CaptionPoints(int primaryLanguage);

 private:
  CBitmap m_bmpActive;
  CBitmap m_bmpInactive;
  CBitmap m_bmpFocused;
  CFont m_font;  // made on the first paint
  bool m_bActive = false;
  std::wstring m_strCaption;
};
