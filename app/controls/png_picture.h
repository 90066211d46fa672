// PNG resources as GDI+ images, and drawing GDI+ images on a control's DC.
#pragma once

#include <memory>

#include "win32/types.h"

namespace Gdiplus {
class Image;
}
class CDC;

// Finds the resource of type "PNG" with this id, copies it into a global
// memory block, opens a stream on the block and loads the image from it.
// Null when the resource is missing or cannot be decoded. The caller owns
// the image (delete).
Gdiplus::Image* LoadPngResource(UINT id);

// Draws `image` stretched into (x, y, width, height) on the DC (which must
// be drawing: a paint, owner-draw or custom-draw DC), with `opacity` (0..1)
// applied to the whole picture. Nothing for a null image or a DC without a
// painter.
void DrawPicture(CDC* dc, Gdiplus::Image* image, int x, int y, int width, int height, double opacity = 1.0);

// Outlines (x, y, width, height) with a GDI+ pen of colour `argb` and width
// `width` (the stroke centred on the outline).
void DrawPictureFrame(CDC* dc, DWORD argb, float width, int x, int y, int w, int h);
