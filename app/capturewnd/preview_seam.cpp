/*
 * Serves per-window frame stores to the video renderer. Register installs a surface provider once,
 * placed in front of the one set before, and maps a window to a PreviewSurface. The renderer's
 * streaming thread then calls Present, which copies each frame into the store under its lock and
 * asks for a repaint. Windows that are not registered fall through to the earlier provider.
 */
#include "capturewnd/preview_seam.h"

#include <map>

#include "dshow/seams.h"

namespace {

class PreviewSurface : public dshow::VideoSurface {
 public:
  explicit PreviewSurface(std::shared_ptr<PreviewFrameStore> store) : store_(std::move(store)) {}
  // Streaming thread: copy the frame, swap it in, ask for one repaint.
  void Present(const dshow::VideoFrameView& f, const RECT&) override {
    // Empty frames and frames without pixels are dropped.
    if (f.width <= 0 || f.height <= 0 || !f.pixels) return;
    const QImage::Format format = f.bytesPerPixel == 4 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    QImage view(f.pixels, static_cast<int>(f.width), static_cast<int>(f.height), static_cast<qsizetype>(f.stride),
                format);
    // Bottom-up frames are flipped vertically; either way the copy owns its pixels, so the store
    // never points into the renderer's buffer.
    QImage copy = f.bottomUp ? view.mirrored(false, true) : view.copy();
    {
      std::lock_guard<std::mutex> guard(store_->lock);
      store_->frame.swap(copy);
    }
    store_->presented.fetch_add(1);
    // Only the call that flips repaintPending from false to true asks for a repaint, so at most
    // one is outstanding; later frames are only swapped in.
    if (!store_->repaintPending.exchange(true) && store_->repaint) store_->repaint();
  }
  void Requested() { store_->requests.fetch_add(1); }

 private:
  std::shared_ptr<PreviewFrameStore> store_;
};

// Surfaces by window; guarded by g_lock.
std::mutex g_lock;
std::map<HWND, std::shared_ptr<PreviewSurface>> g_surfaces;
dshow::SurfaceProvider g_previous;
bool g_installed = false;

void InstallProvider() {
  if (g_installed) return;
  g_installed = true;
  g_previous = dshow::SetSurfaceProvider([](OAHWND owner) -> std::shared_ptr<dshow::VideoSurface> {
    dshow::SurfaceProvider previous;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      auto it = g_surfaces.find(reinterpret_cast<HWND>(owner));
      if (it != g_surfaces.end()) {
        it->second->Requested();
        return it->second;
      }
      // The earlier provider is copied out and called after the lock is released, so it never runs
      // under g_lock.
      previous = g_previous;
    }
    return previous ? previous(owner) : nullptr;
  });
}

}  // namespace

namespace preview_seam {

void Register(HWND window, std::shared_ptr<PreviewFrameStore> store) {
  std::lock_guard<std::mutex> guard(g_lock);
  InstallProvider();
  // Registering the same window again replaces its surface.
  g_surfaces[window] = std::make_shared<PreviewSurface>(std::move(store));
}

void Unregister(HWND window) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_surfaces.erase(window);
}

}  // namespace preview_seam
