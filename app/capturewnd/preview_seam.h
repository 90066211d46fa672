// The media side of the preview control: offers a window's frame store to
// the video renderer as its drawing surface. Kept apart from the control
// because the media layer's headers and the user-interface layer's headers
// cannot meet in one file.
#pragma once

#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct HWND__;
using HWND = HWND__*;

// What the renderer's streaming thread and the preview control share. `lock`
// guards `frame` only; frames are copied before it is taken. `repaint` is set
// before the store is registered and never changed afterwards; it must not
// block (it posts).
struct PreviewFrameStore {
  std::mutex lock;
  QImage frame;
  std::atomic<unsigned> presented{0};
  std::atomic<unsigned> requests{0};
  std::atomic<bool> repaintPending{false};
  std::function<void()> repaint;
};

namespace preview_seam {
// From now on the renderer of `window` draws into `store` (the provider
// installed before serves every other window).
void Register(HWND window, std::shared_ptr<PreviewFrameStore> store);
void Unregister(HWND window);
}  // namespace preview_seam
