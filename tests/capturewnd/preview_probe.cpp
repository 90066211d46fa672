/*
 * Wraps whichever video-surface provider is installed so that the tests can watch the preview.
 * Each surface the player requests is counted against its owner window. Each frame the surface
 * presents is counted and copied as that window's latest image. `InstallPreviewProbe` must run
 * before the surfaces are requested. The streaming threads and the test thread share the
 * per-window records through one mutex.
 */
#include "preview_probe.h"

#include <map>
#include <memory>
#include <mutex>

#include "dshow/seams.h"

namespace capturewnd_test {
namespace {

// One window's record: surfaces handed out, frames copied, and an owning copy of the last frame.
struct Seen {
  unsigned requests = 0;
  unsigned presented = 0;
  QImage latest;
};

std::mutex g_lock;  // guards everything below
std::map<HWND, Seen> g_seen;
// Empty until `InstallPreviewProbe` stores the provider it replaced, so requests made before that
// get no surface.
dshow::SurfaceProvider g_inner;

class ProbeSurface : public dshow::VideoSurface {
 public:
  ProbeSurface(HWND window, std::shared_ptr<dshow::VideoSurface> inner) : window_(window), inner_(std::move(inner)) {}
  // Streaming thread: the layer first, so that a count the test sees is a
  // frame the window already holds.
  void Present(const dshow::VideoFrameView& f, const RECT& target) override {
    inner_->Present(f, target);
    // Frames without pixels or with an unsupported pixel size still reach the inner surface, but
    // they are not counted.
    if (!f.pixels || f.width <= 0 || f.height <= 0 || (f.bytesPerPixel != 3 && f.bytesPerPixel != 4)) return;
    const QImage::Format format = f.bytesPerPixel == 4 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    const QImage view(f.pixels, static_cast<int>(f.width), static_cast<int>(f.height),
                      static_cast<qsizetype>(f.stride), format);
    // The view only borrows the frame's pixels, so an owning copy is made before it is stored.
    // Bottom-up frames are flipped so that `latest` always reads top-down.
    QImage copy = f.bottomUp ? view.mirrored(false, true) : view.copy();
    std::lock_guard<std::mutex> guard(g_lock);
    Seen& seen = g_seen[window_];
    // Swapping keeps the lock from being held through a second image copy.
    seen.latest.swap(copy);
    ++seen.presented;
  }
  void Hide() override { inner_->Hide(); }

 private:
  HWND window_;
  std::shared_ptr<dshow::VideoSurface> inner_;
};

}  // namespace

namespace {
// The probe as a provider: the surface of the provider underneath, wrapped.
struct ProbeProvider {
  std::shared_ptr<dshow::VideoSurface> operator()(OAHWND owner) const {
    dshow::SurfaceProvider inner;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      // The provider is copied under the lock and called outside it, so the inner provider's work
      // never holds the lock.
      inner = g_inner;
    }
    std::shared_ptr<dshow::VideoSurface> surface = inner ? inner(owner) : nullptr;
    // A request the inner provider refuses is not counted.
    if (!surface) return nullptr;
    const HWND window = reinterpret_cast<HWND>(owner);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      ++g_seen[window].requests;
    }
    return std::make_shared<ProbeSurface>(window, std::move(surface));
  }
};
}  // namespace

void InstallPreviewProbe() {
  dshow::SurfaceProvider previous = dshow::SetSurfaceProvider(ProbeProvider{});
  // Already the probe: it keeps the provider it wraps.
  if (previous.target<ProbeProvider>() != nullptr) return;
  std::lock_guard<std::mutex> guard(g_lock);
  // Reached only on the first install, so a repeated call never wraps the probe inside itself.
  g_inner = std::move(previous);
}

unsigned SurfaceRequests(HWND window) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A window that never asked for a surface reads as zero.
  auto it = g_seen.find(window);
  return it == g_seen.end() ? 0 : it->second.requests;
}

unsigned FramesPresented(HWND window) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_seen.find(window);
  return it == g_seen.end() ? 0 : it->second.presented;
}

QImage LatestFrame(HWND window) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_seen.find(window);
  return it == g_seen.end() ? QImage() : it->second.latest;
}

}  // namespace capturewnd_test
