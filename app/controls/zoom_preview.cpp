/*
 * Draws the zoom window and turns mouse drags and arrow keys into moves of the kept square. Each
 * move goes through MoveBy to ZoomGeometry, which clamps it, and redraws. Publish then sends the
 * new zoom to the effect manager and writes the origin into the stored settings. SubclassDlgItem
 * binds the window and loads the stored zoom, once per object.
 */
#include "controls/zoom_preview.h"

#include "config/settings.h"
#include "controls/effect_access.h"
#include "effects/effect_mgr.h"
#include "res/resource_ids.h"

namespace {
constexpr int kZoomEffect = 2;  // SetEffect type of the digital zoom
}

CZoomPreview::CZoomPreview() {
  m_brush.CreateSolidBrush(0x2F2F2F);
  // Loaded once; OnPaint tiles it over the client area with a pattern brush.
  m_bmpPicture.LoadBitmap(res::IDB_ZOOM_PICTURE);
  OnMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) { return OnLButtonDown(w, l); });
  OnMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) { return OnMouseMove(w, l); });
  OnMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM) { return OnLButtonUp(); });
}

CZoomPreview::~CZoomPreview() {
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
  m_brush.DeleteObject();
  m_bmpPicture.DeleteObject();
}

BOOL CZoomPreview::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!CStatic::SubclassDlgItem(id, parent)) return FALSE;
  GetClientRect(&m_rcClient);
  if (!m_bInitialised) {
    // Set so that subclassing again does not replace values changed since with the stored ones.
    m_bInitialised = 1;
    const FilterAdvancedSettings& stored = GetAppSettings().FilterAdvanced;
    // The zoom first: the origin is only meaningful for the square of the
    // stored size, and an origin set at 100 % would be clamped to 0 before
    // the zoom could use it.
    if (stored.ZoomPercentage >= ZoomGeometry::kMinPercent && stored.ZoomPercentage <= ZoomGeometry::kMaxPercent) {
      m_zoom.SetZoom(stored.ZoomPercentage);
    }
    m_zoom.SetOrigin(stored.ZoomOriginX, stored.ZoomOriginY);  // invalid values are ignored
  }
  Invalidate();
  return TRUE;
}

HRESULT CZoomPreview::SetZoom(int percentage) {
  const HRESULT hr = m_zoom.SetZoom(percentage);
  // A failure code is negative; without a window only the geometry changes.
  if (hr >= 0 && m_hWnd) Invalidate();
  return hr;
}

HRESULT CZoomPreview::SetOrigin(float x, float y) {
  const HRESULT hr = m_zoom.SetOrigin(x, y);
  if (hr >= 0 && m_hWnd) Invalidate();
  return hr;
}

void CZoomPreview::MoveBy(float dx, float dy) {
  m_zoom.MoveBy(dx, dy);
  if (m_hWnd) Invalidate();
}

void CZoomPreview::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  if (!m_bmpPicture.IsNull()) {
    CBrush pattern;
    pattern.CreatePatternBrush(&m_bmpPicture);
    dc.FillRect(&client, &pattern);
  }
  LONG l, t, r, b;
  m_zoom.KeptRect(client.Width(), client.Height(), &l, &t, &r, &b);
  const int saved = dc.SaveDC();
  dc.SelectObject(&m_brush);
  // The rectangle is drawn by inverting what lies beneath it, so it shows on any part of the
  // picture; RestoreDC puts back the old mode and brush.
  dc.SetROP2(R2_NOT);
  dc.Rectangle(l, t, r, b);
  dc.RestoreDC(saved);
}

LRESULT CZoomPreview::OnLButtonDown(WPARAM, LPARAM lParam) {
  CRect client;
  GetClientRect(&client);
  if (client.Width() > 0 && client.Height() > 0) {
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    // The click is turned into picture fractions, and a drag starts only inside the kept square.
    // The size check above keeps these divisions off zero.
    if (m_zoom.HitTest(static_cast<float>(x) / client.Width(), static_cast<float>(y) / client.Height())) {
      SetCapture();
      m_ptLast = CPoint(x, y);
      m_bDragging = 1;
    }
  }
  return Default();  // a notifying static tells its parent (STN_CLICKED)
}

LRESULT CZoomPreview::OnMouseMove(WPARAM wParam, LPARAM lParam) {
  if (m_bDragging && (wParam & MK_LBUTTON)) {
    CRect client;
    GetClientRect(&client);
    if (client.Width() > 0 && client.Height() > 0) {
      const int x = GET_X_LPARAM(lParam);
      const int y = GET_Y_LPARAM(lParam);
      // With a client area 200 pixels wide, a 10-pixel move gives dx = 0.05, the same as one arrow
      // key.
      const float dx = static_cast<float>(x - m_ptLast.x) / client.Width();
      const float dy = static_cast<float>(y - m_ptLast.y) / client.Height();
      m_ptLast = CPoint(x, y);
      MoveBy(dx, dy);
      Publish();
    }
  }
  return Default();
}

LRESULT CZoomPreview::OnLButtonUp() {
  if (m_bDragging) {
    ReleaseCapture();
    m_bDragging = 0;
  }
  return Default();
}

BOOL CZoomPreview::PreTranslateMessage(MSG* msg) {
  // Only key presses aimed at this control are handled. For the four arrows TRUE is returned, so
  // the message goes no further.
  if (msg->message == WM_KEYDOWN && msg->hwnd == m_hWnd) {
    float dx = 0.0f, dy = 0.0f;
    switch (msg->wParam) {
      case VK_LEFT: dx = -kKeyStep; break;
      case VK_UP: dy = -kKeyStep; break;
      case VK_RIGHT: dx = kKeyStep; break;
      case VK_DOWN: dy = kKeyStep; break;
      default: return CStatic::PreTranslateMessage(msg);
    }
    MoveBy(dx, dy);
    Publish();
    return TRUE;
  }
  return CStatic::PreTranslateMessage(msg);
}

void CZoomPreview::Publish() {
  if (INBEffectMgr* manager = CurrentEffectManager()) {
    // The zoom effect gets the percentage and both origin values in one call.
    manager->SetEffect(kZoomEffect, m_zoom.Percentage(), m_zoom.OriginX(), m_zoom.OriginY());
  }
  FilterAdvancedSettings& stored = GetAppSettings().FilterAdvanced;
  stored.ZoomOriginX = m_zoom.OriginX();
  // Each origin value is stored together with its changed flag.
  stored.ZoomOriginXChanged = 1;
  stored.ZoomOriginY = m_zoom.OriginY();
  stored.ZoomOriginYChanged = 1;
}
