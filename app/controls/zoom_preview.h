// CZoomPreview: the zoom window of the advanced page. Draws the stock
// picture (bitmap 147) and marks the part the digital zoom keeps with an
// inverted rectangle, which the user drags with the mouse or moves with the
// arrow keys. Every move goes at once to the effect manager's zoom and into
// the stored zoom origin.
#pragma once

#include "controls/zoom_geometry.h"
#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CZoomPreview : public CStatic {
 public:
  CZoomPreview();
  ~CZoomPreview() override;

  // Binds the control to the dialog's item and, the first time in the
  // object's life, takes the zoom and origin from the stored settings.
  BOOL SubclassDlgItem(UINT id, CWnd* parent);

  // Outside 100..400: E_INVALIDARG. Keeps the centre; redraws.
  HRESULT SetZoom(int percentage);
  // Either value outside 0..1: E_INVALIDARG. Clamps; redraws.
  HRESULT SetOrigin(float x, float y);
  void MoveBy(float dx, float dy);
  bool HitTest(float x, float y) const { return m_zoom.HitTest(x, y); }
  const ZoomGeometry& Geometry() const { return m_zoom; }
  bool IsDragging() const { return m_bDragging != 0; }

  BOOL PreTranslateMessage(MSG* msg) override;
  void OnPaint() override;

  // The step of one arrow key, as a fraction of the picture.
  static constexpr float kKeyStep = 0.05f;

 private:
  LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnLButtonUp();
  // Hands the zoom to the effect manager (when there is one) and stores the
  // origin with its changed flags.
  void Publish();

  ZoomGeometry m_zoom;
  CRect m_rcClient;
  int m_bDragging = 0;
  CPoint m_ptLast;
  int m_bInitialised = 0;
  CBrush m_brush;         // COLORREF 0x2F2F2F, selected while the rectangle is drawn
  CBitmap m_bmpPicture;   // bitmap 147
};
