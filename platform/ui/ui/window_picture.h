// A picture shown over a window's own painting, handed in from any thread
// (the video renderer's streaming thread): the layer keeps a copy and asks
// the window to repaint on the user-interface thread, where the picture is
// drawn scaled into its target rectangle after the window's WM_PAINT.
#pragma once

#include "ui/types.h"

class QImage;

namespace ui {

// Any thread. `target` is in the window's client coordinates. FALSE when the
// window is gone.
BOOL ShowWindowPicture(HWND window, const QImage& picture, const RECT& target);
// Any thread: the window paints without a picture again.
void HideWindowPicture(HWND window);

}  // namespace ui
