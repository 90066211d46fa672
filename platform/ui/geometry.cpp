/*
 * Computes the overlap of two rectangles into `out`; it yields an empty rectangle and FALSE when
 * they do not overlap or a pointer is null.
 */
#include "ui/geometry.h"

#include <algorithm>

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (r.right <= r.left || r.bottom <= r.top) {
    *out = RECT{};
    return FALSE;
  }
  *out = r;
  return TRUE;
}
