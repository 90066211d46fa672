// The arithmetic of the zoom window: which part of the camera picture the
// digital zoom keeps, as fractions of the picture. Kept apart from the
// control so that the rules can be checked without a window.
#pragma once

#include "win32/types.h"

class ZoomGeometry {
 public:
  static constexpr int kMinPercent = 100;
  static constexpr int kMaxPercent = 400;

  float OriginX() const { return m_fOriginX; }
  float OriginY() const { return m_fOriginY; }
  int Percentage() const { return m_nPercentage; }
  // Side of the kept square: 100 / percentage of the picture's side.
  float Side() const { return 100.0f / static_cast<float>(m_nPercentage); }

  // Outside 100..400: E_INVALIDARG and nothing changes. Otherwise the centre
  // of the kept part stays where it is (then the clamp).
  HRESULT SetZoom(int percentage);
  // Either value outside 0.0..1.0: E_INVALIDARG. Otherwise stored, clamped.
  HRESULT SetOrigin(float x, float y);
  // Added to the origin, then clamped.
  void MoveBy(float dx, float dy);
  // True when (x, y), as fractions of the picture, lies in the kept part.
  bool HitTest(float x, float y) const;

  // The kept part in a client area of width x height pixels; each product
  // is truncated to an integer.
  void KeptRect(int width, int height, LONG* left, LONG* top, LONG* right, LONG* bottom) const;

 private:
  // Keeps the square inside the picture: a negative origin becomes 0, an
  // origin whose square runs over the edge becomes 1 - side.
  void Clamp();

  float m_fOriginX = 0.0f;
  float m_fOriginY = 0.0f;
  int m_nPercentage = 100;
};
