// The title strip the tool bar's small dialogs paint at the top of their
// client area: bitmap 156 (1 x 19) stretched over the width, bitmap 157
// (65 x 19) at the right end.
#pragma once

#include "ui/gdi.h"

namespace shell {

inline constexpr int kTitleStripHeight = 19;
inline constexpr int kTitleCornerWidth = 65;

// Loads both bitmaps when they are not loaded yet.
void LoadTitleStrip(CBitmap& strip, CBitmap& corner);
// Paints them into `dc` for a client area `width` pixels wide.
void PaintTitleStrip(CDC& dc, int width, CBitmap& strip, CBitmap& corner);

}  // namespace shell
