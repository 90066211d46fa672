// CCustomSliderCtrl: the track bar of the scene and tuning page. The
// standard track bar draws its tick marks; its channel and thumb are painted
// here through the custom-draw notification the parent reflects back, with
// other colours while the slider has the focus.
#pragma once

#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CCustomSliderCtrl : public CSliderCtrl {
 public:
  CCustomSliderCtrl();
  ~CCustomSliderCtrl() override;

  bool HasFocusColours() const { return m_bFocused != 0; }
  const CRect& ThumbRect() const { return m_rcThumb; }

  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  LRESULT OnCustomDraw(NMCUSTOMDRAW* draw);
  void DrawChannel(CDC* dc, const CRect& channel);
  void DrawHorizontalThumb(CDC* dc);
  void DrawVerticalThumb(CDC* dc, const CRect& thumb);

  int m_bFocused = 0;
  CRect m_rcThumb;
  POINT m_ptThumb[5] = {};
  CBrush m_brThumb;
  CBrush m_brThumbFocused;
  CPen m_penHighlight;
  CPen m_penHighlightFocused;
  CPen m_penOutline;
};
