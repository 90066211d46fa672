// CMyPicStatic: a static that shows one PNG picture stretched to its client
// area (the flip pictures of the advanced page).
#pragma once

#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

namespace Gdiplus {
class Image;
}

class CMyPicStatic : public CStatic {
 public:
  CMyPicStatic();
  ~CMyPicStatic() override;

  // Loads the "PNG" resource `id`; false when it is missing or cannot be
  // decoded (the control then paints nothing of its own).
  bool LoadPng(UINT id);
  bool HasPicture() const { return m_pPicture != nullptr; }

  void OnPaint() override;

  // The part of the picture drawn: the flip pictures' own size.
  static constexpr int kSourceWidth = 56;
  static constexpr int kSourceHeight = 24;

 private:
  Gdiplus::Image* m_pPicture = nullptr;
};
