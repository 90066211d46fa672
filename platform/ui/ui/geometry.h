// Rectangle, point and size helpers over RECT, POINT and SIZE.
#pragma once

#include "ui/types.h"

// Derives from POINT, so a CPoint can be passed wherever a POINT or POINT* is expected.
class CPoint : public POINT {
 public:
  CPoint() = default;
  CPoint(int x_, int y_) { x = x_; y = y_; }
  CPoint(POINT p) : POINT(p) {}
  bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

class CSize : public SIZE {
 public:
  CSize() = default;
  CSize(int cx_, int cy_) { cx = cx_; cy = cy_; }
  CSize(SIZE s) : SIZE(s) {}
  bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

class CRect : public RECT {
 public:
  CRect() = default;
  CRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  CRect(const RECT& r) : RECT(r) {}
  // The size is added to the point: point (10, 20) with size (30, 40) gives (10, 20, 40, 60).
  CRect(POINT p, SIZE s) { left = p.x; top = p.y; right = p.x + s.cx; bottom = p.y + s.cy; }

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division truncates toward zero, so (0, 0, 5, 5) gives (2, 2).
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // Zero-width and inverted rectangles both count as empty, e.g. (10, 0, 10, 5).
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // Right and bottom edges are exclusive: (0, 0, 10, 10) contains (9, 9) but not (10, 5).
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
  // Offsets both edges, so the width and height are kept.
  void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
  void MoveToX(int x) { OffsetRect(x - left, 0); }
  void MoveToY(int y) { OffsetRect(0, y - top); }
  // Each side moves outward, so the width grows by 2 * dx; too large a negative value leaves an
  // inverted rectangle.
  void InflateRect(int dx, int dy) { left -= dx; top -= dy; right += dx; bottom += dy; }
  void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
  void DeflateRect(int l, int t, int r, int b) { left += l; top += t; right -= r; bottom -= b; }
  bool operator==(const CRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  // Lets a CRect go straight to functions that take RECT*.
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};

inline BOOL SetRect(RECT* r, int l, int t, int rr, int b) {
  // A null pointer returns FALSE without writing anything.
  if (!r) return FALSE;
  *r = RECT{l, t, rr, b};
  return TRUE;
}
inline BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx; r->right += dx; r->top += dy; r->bottom += dy;
  return TRUE;
}
inline BOOL PtInRect(const RECT* r, POINT p) {
  // Null gives FALSE; edges follow the same exclusive rule as CRect::PtInRect.
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
// The intersection; FALSE (and an empty result) when they do not overlap.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
