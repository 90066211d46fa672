// The two places where the media graph reaches the window system, which the
// user-interface layer fills (tests install their own):
// - the notify poster: IMediaEventEx::SetNotifyWindow posts its message
//   through it (from whatever thread queued the event);
// - the surface provider: the video renderer asks it for the drawing surface
//   of its owner window. A window without a surface (null) makes the
//   renderer count its frames as dropped.
#pragma once

#include <functional>
#include <memory>

#include "dshow/interfaces.h"

namespace dshow {

// Posts `msg` to `window`; false when the window is gone. Must not block and
// may be called from any thread.
using NotifyPoster = std::function<bool(OAHWND window, UINT msg, WPARAM wParam, LPARAM lParam)>;
// Installs the poster (null: events are only queued). Returns the previous one.
NotifyPoster SetNotifyPoster(NotifyPoster poster);

// One decoded frame as the renderer shows it.
struct VideoFrameView {
  const BYTE* pixels;  // first byte of the buffer
  LONG width;
  LONG height;       // rows, always positive
  LONG stride;       // bytes from one row to the next in the buffer
  bool bottomUp;     // the buffer's first row is the picture's last row
  int bytesPerPixel; // 3 (RGB24: B, G, R) or 4 (RGB32: B, G, R, x)
};

// The drawing surface of a window. Present is called on the renderer's
// streaming thread; it must copy what it keeps (the frame's memory is reused
// after it returns) and must not block on the user-interface thread.
class VideoSurface {
 public:
  virtual ~VideoSurface() = default;
  // Shows `frame` scaled into `target` (window client coordinates).
  virtual void Present(const VideoFrameView& frame, const RECT& target) = 0;
  // The renderer's window was hidden (Visible false) or released.
  virtual void Hide() {}
};

using SurfaceProvider = std::function<std::shared_ptr<VideoSurface>(OAHWND owner)>;
// Installs the provider (null: no window has a surface). Returns the previous one.
SurfaceProvider SetSurfaceProvider(SurfaceProvider provider);

// What the renderer asks: the surface of `owner`, or null.
std::shared_ptr<VideoSurface> SurfaceFor(OAHWND owner);
// What the event queue calls: false when there is no poster or it failed.
bool PostNotify(OAHWND window, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace dshow
