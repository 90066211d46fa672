/*
 * Loads the two title bitmaps on first use and paints them: the strip stretched to the full width
 * and 19 pixels high, the corner at the right edge.
 */
#include "shell/title_strip.h"

#include "res/resource_ids.h"
#include "ui/geometry.h"

namespace shell {

void LoadTitleStrip(CBitmap& strip, CBitmap& corner) {
  if (strip.IsNull()) strip.LoadBitmap(res::IDB_TITLE_STRIP);
  if (corner.IsNull()) corner.LoadBitmap(res::IDB_TITLE_CORNER);
}

void PaintTitleStrip(CDC& dc, int width, CBitmap& strip, CBitmap& corner) {
  if (!strip.IsNull()) dc.StretchBitmap(strip, CRect(0, 0, width, kTitleStripHeight));
  // For a width of 300 the corner is drawn at x 235; a width under 65 puts it at a negative x.
  if (!corner.IsNull()) dc.DrawBitmap(corner, width - kTitleCornerWidth, 0);
}

}  // namespace shell
