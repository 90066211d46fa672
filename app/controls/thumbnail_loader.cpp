/*
 * Runs the single background thread that gives thumbnail items their pictures and then hands each
 * item back to its list or frees it. QueueThumbnailItem counts an item in pending, pushes it under
 * queueLock and adds one semaphore count. Run takes one item per count, and Process makes the
 * picture outside the item lock before settling the item's state under that lock. Start must come
 * before any queueing, because a stopped loader refuses items. Stop wakes the thread with an extra
 * count, joins it, then returns or frees whatever is still queued. The pending count and the idle
 * condition let WaitIdle see when every accepted item is settled.
 */
#include "controls/thumbnail_loader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "com/com.h"
#include "controls/png_picture.h"
#include "controls/video_frame.h"
#include "gdiplus/gdiplus.h"
#include "res/resource_ids.h"
#include "ui/window.h"

namespace {

// The loader's process-wide state: made on first use, never destroyed (the
// thread and its queue outlive every list).
struct Loader {
  // The semaphore starts at zero and can reach kThumbnailQueueLimit; if it cannot be created it
  // stays null and Start returns false.
  Loader() {
    InitializeCriticalSection(&queueLock);
    semaphore = CreateSemaphoreW(nullptr, 0, kThumbnailQueueLimit, nullptr);
  }

  CRITICAL_SECTION queueLock;  // guards queue
  std::deque<ThumbnailItem*> queue;
  HANDLE semaphore = nullptr;  // one count per queued item (and one to stop)

  std::mutex control;          // guards the members below
  std::condition_variable idle;
  std::thread thread;
  bool running = false;
  bool stopping = false;
  long pending = 0;            // queued and not yet finished
  thumbnail_loader::Maker maker;
  std::atomic<Gdiplus::Image*> placeholder{nullptr};
  std::atomic<Gdiplus::Image*> badge{nullptr};

  // Items made by CreateThumbnailItem and not yet freed; Stop deletes the shared pictures only
  // when this is zero.
  std::atomic<long> live{0};
  // Raised once for each item Run takes from the queue, whether it was loaded, failed or
  // abandoned.
  std::atomic<long> finished{0};
};

Loader& L() {
  // A function-local static, so the Loader is built on the first call from whichever thread makes
  // it.
  static Loader* loader = new Loader;  // intentionally never freed
  return *loader;
}

void FreeItem(ThumbnailItem* item) {
  DeleteCriticalSection(&item->lock);
  // The placeholder is shared by every item without its own picture, so it is never deleted with
  // an item.
  if (item->picture != L().placeholder.load()) delete item->picture;
  delete item;
  L().live.fetch_sub(1);
}

Gdiplus::Image* RunMaker(const std::wstring& path, HRESULT* hr) {
  thumbnail_loader::Maker maker;
  {
    std::lock_guard<std::mutex> hold(L().control);
    // The maker is copied under the lock so that SetMaker cannot change it mid-call. It then runs
    // unlocked, so a slow maker does not block queueing, SetMaker or WaitIdle.
    maker = L().maker;
  }
  return maker ? maker(path, hr) : MakeFileThumbnail(path, hr);
}

// The first look lets an item abandoned before its turn be freed without making a picture.
void Process(ThumbnailItem* item) {
  EnterCriticalSection(&item->lock);
  const int state = item->state;
  LeaveCriticalSection(&item->lock);
  if (state == kItemAbandoned) {
    FreeItem(item);
    return;
  }
  HRESULT hr = S_OK;
  Gdiplus::Image* picture = RunMaker(item->path, &hr);  // the path never changes: no lock needed

  // The state is read again because the list may have abandoned the item while its picture was
  // made.
  EnterCriticalSection(&item->lock);
  if (item->state == kItemQueued) {
    if (picture != nullptr) {
      item->picture = picture;
      // The message is posted rather than sent, so the loader never waits on the list's thread;
      // both parameters name the one item to redraw.
      PostMessageW(item->owner, LVM_REDRAWITEMS, static_cast<WPARAM>(item->index), item->index);
    }
    item->state = kItemLoaded;  // the list may free it as soon as the lock is left
    LeaveCriticalSection(&item->lock);
    return;
  }
  // Abandoned while its picture was being made.
  if (picture != nullptr) item->picture = picture;
  LeaveCriticalSection(&item->lock);
  // The freshly made picture, if any, is deleted here together with the item.
  FreeItem(item);
}

void Run() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Loader& l = L();
  while (true) {
    // Each count stands for one queued item or for the stop request. The stop check comes first,
    // so the thread exits even with items left, and Stop deals with those.
    WaitForSingleObject(l.semaphore, INFINITE);
    {
      std::lock_guard<std::mutex> hold(l.control);
      if (l.stopping) break;
    }
    ThumbnailItem* item = nullptr;
    EnterCriticalSection(&l.queueLock);
    if (!l.queue.empty()) {
      item = l.queue.front();
      l.queue.pop_front();
    }
    LeaveCriticalSection(&l.queueLock);
    if (item == nullptr) continue;  // woke with an empty queue: wait again
    Process(item);
    l.finished.fetch_add(1);
    // pending drops only after Process has settled the item, so WaitIdle cannot report idle while
    // an item is half done.
    std::lock_guard<std::mutex> hold(l.control);
    --l.pending;
    l.idle.notify_all();
  }
  CoUninitialize();
}

}  // namespace

// The item holds the placeholder, which is null until Start has loaded it.
ThumbnailItem* CreateThumbnailItem(const std::wstring& path, HWND owner, int index) {
  auto* item = new ThumbnailItem;
  InitializeCriticalSection(&item->lock);
  item->path = path;
  item->picture = L().placeholder.load();
  item->owner = owner;
  item->index = index;
  item->state = kItemNotLoaded;
  L().live.fetch_add(1);
  return item;
}

// Under the item lock, a queued item passes to the loader; any other state is freed at once. A
// null item is ignored.
void ReleaseThumbnailItem(ThumbnailItem* item) {
  if (item == nullptr) return;
  EnterCriticalSection(&item->lock);
  if (item->state == kItemQueued) {
    item->state = kItemAbandoned;  // from now on the loader's
    LeaveCriticalSection(&item->lock);
    return;
  }
  LeaveCriticalSection(&item->lock);
  FreeItem(item);
}

bool QueueThumbnailItem(ThumbnailItem* item) {
  Loader& l = L();
  bool accepted = false;
  {
    std::lock_guard<std::mutex> hold(l.control);
    // Refused when the loader is stopped or already holds 4096 unfinished items. pending is raised
    // before the push, so WaitIdle never sees idle between the two.
    if (l.running && l.pending < kThumbnailQueueLimit) {
      ++l.pending;
      accepted = true;
    }
  }
  if (!accepted) {
    // Not queued: it keeps its placeholder until its list is reloaded, and
    // stays the list's to free.
    item->state = kItemLoaded;
    return false;
  }
  EnterCriticalSection(&l.queueLock);
  l.queue.push_back(item);
  LeaveCriticalSection(&l.queueLock);
  // One count for each pushed item, matching the one wait per item in Run.
  ReleaseSemaphore(l.semaphore, 1, nullptr);
  return true;
}

// Compares the text after the last dot only: "a.JPG" matches "jpg", "x.tar.jpg" compares "jpg",
// and a path without a dot never matches.
bool HasExtension(const std::wstring& path, const wchar_t* ext) {
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  const std::wstring have = path.substr(dot + 1);
  const std::wstring want = ext;
  if (have.size() != want.size()) return false;
  for (size_t i = 0; i < have.size(); ++i) {
    wchar_t a = have[i], b = want[i];
    if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
    if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b - L'A' + L'a');
    if (a != b) return false;
  }
  return true;
}

Gdiplus::Image* MakeFileThumbnail(const std::wstring& path, HRESULT* result) {
  HRESULT ignored;
  // hr refers to the caller's result or to a local, so a null result pointer is allowed.
  HRESULT& hr = result ? *result : ignored;
  if (HasExtension(path, L"wmv")) {
    QImage frame = ExtractFirstVideoFrame(path, kThumbnailWidth, kThumbnailHeight);
    if (frame.isNull()) {
      hr = E_FAIL;
      return nullptr;
    }
    // Wrap the frame's pixels, then copy them into a bitmap of its own.
    Gdiplus::Bitmap wrapped(frame.width(), frame.height(), static_cast<INT>(frame.bytesPerLine()),
                            Gdiplus::PixelFormat32bppRGB, frame.bits());
    // wrapped only points into frame's pixels, which go when frame does; copy is drawn from it and
    // owns its own pixels.
    auto* copy = new Gdiplus::Bitmap(frame.width(), frame.height(), Gdiplus::PixelFormat32bppRGB);
    {
      Gdiplus::Graphics graphics(copy);
      graphics.DrawImage(&wrapped, 0, 0, frame.width(), frame.height());
    }
    if (copy->GetLastStatus() != Gdiplus::Ok) {
      delete copy;
      hr = E_FAIL;
      return nullptr;
    }
    hr = S_OK;
    return copy;
  }
  // GetThumbnailImage scales the picture to 80 x 60 whatever its proportions.
  if (HasExtension(path, L"jpeg") || HasExtension(path, L"jpg") || HasExtension(path, L"bmp")) {
    Gdiplus::Image* file = Gdiplus::Image::FromFile(path.c_str());
    if (file == nullptr || file->GetLastStatus() != Gdiplus::Ok) {
      delete file;
      hr = E_FAIL;
      return nullptr;
    }
    Gdiplus::Image* thumb = file->GetThumbnailImage(kThumbnailWidth, kThumbnailHeight);
    delete file;
    hr = thumb ? S_OK : E_FAIL;
    return thumb;
  }
  hr = E_INVALIDARG;
  return nullptr;
}

namespace thumbnail_loader {

bool Start() {
  Loader& l = L();
  std::lock_guard<std::mutex> hold(l.control);
  // A second call starts no second thread. The pictures are loaded only when absent, so any kept
  // by an earlier Stop with live items are reused.
  if (l.running) return true;
  if (l.semaphore == nullptr) return false;
  if (l.placeholder.load() == nullptr) l.placeholder = LoadPngResource(res::IDP_PLACEHOLDER);
  if (l.badge.load() == nullptr) l.badge = LoadPngResource(res::IDP_VIDEO_BADGE);
  l.stopping = false;
  l.running = true;
  l.thread = std::thread(Run);
  return true;
}

void Stop() {
  Loader& l = L();
  {
    std::lock_guard<std::mutex> hold(l.control);
    if (!l.running) return;
    l.stopping = true;
  }
  // The extra count wakes the thread, which sees stopping and leaves its loop.
  ReleaseSemaphore(l.semaphore, 1, nullptr);
  l.thread.join();
  // Drain what is left, so the semaphore count and the queue agree again.
  while (WaitForSingleObject(l.semaphore, 0) == WAIT_OBJECT_0) {
  }
  EnterCriticalSection(&l.queueLock);
  std::deque<ThumbnailItem*> left;
  left.swap(l.queue);
  LeaveCriticalSection(&l.queueLock);
  // Abandoned items are freed here; the rest go back to kItemLoaded with their placeholder, for
  // their list to free.
  for (ThumbnailItem* item : left) {
    EnterCriticalSection(&item->lock);
    if (item->state == kItemAbandoned) {
      LeaveCriticalSection(&item->lock);
      FreeItem(item);
    } else {
      item->state = kItemLoaded;  // back to its list, which frees it
      LeaveCriticalSection(&item->lock);
    }
  }
  std::lock_guard<std::mutex> hold(l.control);
  l.running = false;
  l.pending = 0;
  l.idle.notify_all();
  // The shared pictures go only when no item can still point at them.
  if (l.live.load() == 0) {
    delete l.placeholder.exchange(nullptr);
    delete l.badge.exchange(nullptr);
  }
}

bool IsRunning() {
  std::lock_guard<std::mutex> hold(L().control);
  return L().running;
}

Gdiplus::Image* Placeholder() { return L().placeholder.load(); }
Gdiplus::Image* VideoBadge() { return L().badge.load(); }

void SetMaker(Maker maker) {
  std::lock_guard<std::mutex> hold(L().control);
  L().maker = std::move(maker);
}

// Returns true at once when nothing is pending, and false if the time runs out first.
bool WaitIdle(DWORD timeoutMs) {
  std::unique_lock<std::mutex> hold(L().control);
  return L().idle.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return L().pending == 0; });
}

long LiveItems() { return L().live.load(); }
long FinishedItems() { return L().finished.load(); }

}  // namespace thumbnail_loader
