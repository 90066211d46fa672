/*
 * Keeps the zoom's square, an origin plus a side of 100 / percentage in picture fractions, inside
 * the unit square; every change ends in Clamp.
 */
#include "controls/zoom_geometry.h"

HRESULT ZoomGeometry::SetZoom(int percentage) {
  if (percentage < kMinPercent || percentage > kMaxPercent) return E_INVALIDARG;
  // From 100 % (side 1, origin 0) to 200 %: the new side is 0.5 and the shift is -0.25, so the
  // origin becomes 0.25 and the centre stays at 0.5.
  const float oldSide = Side();
  const float newSide = 100.0f / static_cast<float>(percentage);
  const float shift = (newSide - oldSide) * 0.5f;
  m_fOriginX -= shift;
  m_fOriginY -= shift;
  m_nPercentage = percentage;
  Clamp();
  return S_OK;
}

HRESULT ZoomGeometry::SetOrigin(float x, float y) {
  // Written so that NaN fails as well.
  if (!(x >= 0.0f && x <= 1.0f) || !(y >= 0.0f && y <= 1.0f)) return E_INVALIDARG;
  m_fOriginX = x;
  m_fOriginY = y;
  Clamp();
  return S_OK;
}

void ZoomGeometry::MoveBy(float dx, float dy) {
  m_fOriginX += dx;
  m_fOriginY += dy;
  Clamp();
}

bool ZoomGeometry::HitTest(float x, float y) const {
  const float s = Side();
  // Half-open: points on the right or bottom edge of the square are outside.
  return m_fOriginX <= x && x < m_fOriginX + s && m_fOriginY <= y && y < m_fOriginY + s;
}

void ZoomGeometry::KeptRect(int width, int height, LONG* left, LONG* top, LONG* right, LONG* bottom) const {
  const float s = Side();
  *left = static_cast<LONG>(m_fOriginX * static_cast<float>(width));
  *top = static_cast<LONG>(m_fOriginY * static_cast<float>(height));
  *right = static_cast<LONG>((m_fOriginX + s) * static_cast<float>(width));
  *bottom = static_cast<LONG>((m_fOriginY + s) * static_cast<float>(height));
}

void ZoomGeometry::Clamp() {
  const float s = Side();
  if (m_fOriginX < 0.0f) m_fOriginX = 0.0f;
  // At 100 % the side is 1, so the origin is always forced back to 0.
  if (m_fOriginX + s > 1.0f) m_fOriginX = 1.0f - s;
  if (m_fOriginY < 0.0f) m_fOriginY = 0.0f;
  if (m_fOriginY + s > 1.0f) m_fOriginY = 1.0f - s;
}
