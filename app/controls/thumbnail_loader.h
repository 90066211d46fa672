// The process-wide thumbnail loader of the thumbnail lists, and the item
// records the lists draw.
//
// A list creates one item per file (state kItemNotLoaded, the shared
// placeholder picture). The first time an item is drawn the list queues it
// (kItemQueued); one loader thread takes queued items in order, makes an
// 80 x 60 picture of the file and stores it in the item (kItemLoaded), then
// posts LVM_REDRAWITEMS for the item to the list's window. A list that drops
// an item while it is queued marks it abandoned (kItemAbandoned) instead of
// freeing it; the loader frees abandoned items. So:
//   - the list owns items in states kItemBuilding, kItemNotLoaded and
//     kItemLoaded and frees them itself;
//   - the loader owns abandoned items;
//   - the loader touches an item only in states kItemQueued and
//     kItemAbandoned, always under the item's lock, and never after the
//     unlock that leaves it kItemLoaded.
// The queue has one lock of its own and a counting semaphore; the item lock
// may be held while queueing (item, then queue), the loader never holds both.
#pragma once

#include <functional>
#include <string>

#include "ui/types.h"
#include "win32/sync.h"
#include "win32/types.h"

namespace Gdiplus {
class Image;
}

enum ThumbnailItemState : int {
  kItemBuilding = 256,
  kItemNotLoaded = 257,
  kItemQueued = 258,
  kItemLoaded = 259,     // or loading failed: the placeholder stays
  kItemAbandoned = 260,  // dropped by its list while queued
};

struct ThumbnailItem {
  int state = kItemBuilding;
  CRITICAL_SECTION lock;            // guards state and picture
  std::wstring path;                // fixed after construction
  Gdiplus::Image* picture = nullptr;  // the shared placeholder until loaded
  // The list's window, where the loader posts the redraw. The handle rather
  // than the list object: the loader never dereferences a list.
  HWND owner = nullptr;
  int index = 0;                    // position in the list when added
};

// The most items waiting in the queue at once.
inline constexpr LONG kThumbnailQueueLimit = 4096;
// Size of every thumbnail.
inline constexpr int kThumbnailWidth = 80;
inline constexpr int kThumbnailHeight = 60;

// A new item (state kItemNotLoaded, the placeholder picture).
ThumbnailItem* CreateThumbnailItem(const std::wstring& path, HWND owner, int index);
// Gives up the list's hold of an item: kItemNotLoaded and kItemLoaded items
// are freed now, a queued item becomes abandoned and the loader frees it.
void ReleaseThumbnailItem(ThumbnailItem* item);
// Queues an item the caller has just set to kItemQueued under its lock (the
// caller still holds it). When the queue is full the item is not queued and
// becomes kItemLoaded with its placeholder (it stays so until its list is
// reloaded); returns false then.
bool QueueThumbnailItem(ThumbnailItem* item);

// Makes the 80 x 60 picture of a file: the first frame of a ".wmv" video,
// the stretched picture of a ".jpg", ".jpeg" or ".bmp" file (extension
// compared without case); E_INVALIDARG for other extensions, a failure for
// files that cannot be read. The caller owns the image.
Gdiplus::Image* MakeFileThumbnail(const std::wstring& path, HRESULT* result);

// True when the text after the path's last dot is `ext` (ASCII, any case).
bool HasExtension(const std::wstring& path, const wchar_t* ext);

namespace thumbnail_loader {

// Starts the loader thread and loads the placeholder (PNG 226) and video
// badge (PNG 227) pictures; the program calls it once at start-up. Safe to
// call again. Needs the resources registered and GDI+ started.
bool Start();
// Ends the loader thread and deletes the two pictures; queued items whose
// list still holds them return to kItemLoaded (their list frees them),
// abandoned ones are freed. The program calls it when it ends.
void Stop();
bool IsRunning();

Gdiplus::Image* Placeholder();
Gdiplus::Image* VideoBadge();

// Replaces the picture maker (tests: a maker that waits, fails or counts);
// an empty function restores MakeFileThumbnail.
using Maker = std::function<Gdiplus::Image*(const std::wstring& path, HRESULT* result)>;
void SetMaker(Maker maker);

// Waits until the queue is empty and the loader is not working on an item,
// or `timeoutMs` has passed; true when idle (tests and shutdown).
bool WaitIdle(DWORD timeoutMs);
// Item records alive now (tests: nothing leaks).
long LiveItems();
// Items the loader has finished (loaded, failed or freed abandoned).
long FinishedItems();

}  // namespace thumbnail_loader
