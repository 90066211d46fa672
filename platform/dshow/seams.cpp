// The window-system seams of the media graph.
#include "dshow/seams.h"

#include <mutex>

namespace dshow {
namespace {

std::mutex g_lock;
NotifyPoster g_poster;      // guarded by g_lock
SurfaceProvider g_surfaces;  // guarded by g_lock

}  // namespace

NotifyPoster SetNotifyPoster(NotifyPoster poster) {
  std::lock_guard<std::mutex> guard(g_lock);
  // The swap moves the previously installed poster into the parameter, so returning it gives the
  // caller back what was there before.
  std::swap(g_poster, poster);
  return poster;
}

SurfaceProvider SetSurfaceProvider(SurfaceProvider provider) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::swap(g_surfaces, provider);
  return provider;
}

std::shared_ptr<VideoSurface> SurfaceFor(OAHWND owner) {
  SurfaceProvider provider;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Only a copy of the provider is taken under the lock, and it is called outside. A provider
    // that blocks, or that calls SetSurfaceProvider itself, then never holds or re-enters g_lock.
    provider = g_surfaces;
  }
  // A zero owner handle never gets a surface, even when a provider is installed.
  if (!provider || owner == 0) return nullptr;
  return provider(owner);
}

bool PostNotify(OAHWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  NotifyPoster poster;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    poster = g_poster;
  }
  // With no poster installed, the event is not posted and the queue sees false.
  if (!poster) return false;
  return poster(window, msg, wParam, lParam);
}

}  // namespace dshow
