#include "ui/media_seams.h"

#include "dshow/seams.h"
// The media graph's headers declare RECT, SIZE and WS_CHILD/WS_CLIP* the
// same way as ours, without our guards.
#ifndef ZORCAM_RECT_DEFINED
#define ZORCAM_RECT_DEFINED
#define ZORCAM_SIZE_DEFINED
#define ZORCAM_WS_CHILD_DEFINED
#endif
#include "ui/window.h"
#include "ui/window_picture.h"

namespace ui {
namespace {

HWND ToHwnd(OAHWND h) { return reinterpret_cast<HWND>(h); }

// The renderer's surface on a window: each frame is copied into the
// window's picture.
class PictureSurface : public dshow::VideoSurface {
 public:
  explicit PictureSurface(HWND window) : window_(window) {}
  void Present(const dshow::VideoFrameView& f, const RECT& target) override {
    // Copied upright into the window's reused picture buffers.
    ShowWindowFrame(window_, WindowFrame{f.pixels, static_cast<int>(f.width), static_cast<int>(f.height),
                                         static_cast<long>(f.stride), f.bottomUp, f.bytesPerPixel},
                    target);
  }
  void Hide() override { HideWindowPicture(window_); }

 private:
  HWND window_;
};

}  // namespace

void InstallMediaSeams() {
  dshow::SetNotifyPoster([](OAHWND window, UINT msg, WPARAM w, LPARAM l) {
    return PostMessageW(ToHwnd(window), msg, w, l) != FALSE;
  });
  dshow::SetSurfaceProvider([](OAHWND owner) -> std::shared_ptr<dshow::VideoSurface> {
    if (!IsWindow(ToHwnd(owner))) return nullptr;
    return std::make_shared<PictureSurface>(ToHwnd(owner));
  });
}

}  // namespace ui
