// A picture shown over a window's own painting, handed in from any thread
// (the video renderer's streaming thread): the layer keeps a copy and asks
// the window to repaint on the user-interface thread, where the picture is
// drawn scaled into its target rectangle after the window's WM_PAINT.
//
// The copy goes into buffers the layer keeps per window and reuses from
// frame to frame (three: the newest frame, the one being painted, the one
// being filled), so a stream of frames of one size allocates nothing. While
// a picture is shown, the window's own WM_PAINT is clipped to what the
// picture leaves uncovered, and a picture that covers the whole client area
// makes the window paint opaquely (nothing beneath it is painted first).
#pragma once

#include "ui/types.h"

class QImage;

namespace ui {

// One frame as a renderer holds it: RGB32 (B, G, R, x) or RGB24 (B, G, R).
struct WindowFrame {
  const BYTE* pixels = nullptr;  // first byte of the buffer
  int width = 0;
  int height = 0;
  long stride = 0;         // bytes from one row to the next in the buffer
  bool bottomUp = false;   // the buffer's first row is the picture's last row
  int bytesPerPixel = 4;   // 3 or 4
};

// Any thread. Copies `frame` (upright) and shows it scaled into `target`, in
// the window's client coordinates. FALSE when the window is gone or the
// frame is not one of the formats above.
BOOL ShowWindowFrame(HWND window, const WindowFrame& frame, const RECT& target);
// Any thread: the same for a picture already in memory as a Qt image (its
// format kept; a picture with an alpha channel is blended over the window's
// own painting, which is then neither clipped nor opaque).
BOOL ShowWindowPicture(HWND window, const QImage& picture, const RECT& target);
// Any thread: the window paints without a picture again.
void HideWindowPicture(HWND window);

}  // namespace ui
