// CreateFileW, DeviceIoControl, GetOverlappedResult and CancelIo on the
// kernel model's I/O manager. A device handle is a DeviceFile in the Win32
// handle table; CloseHandle calls its OnClose, which hands the file object
// to the I/O manager's close path (cancel pending requests, cleanup, close).
//
// OVERLAPPED records are written by the completing thread: InternalHigh
// first, then Internal with release order, then the event is set; readers
// load Internal with acquire order.
#include "win32/devio/devio.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "devlink/client.h"

#include "ntkernel/iomanager.h"
#include "ntkernel/pnp.h"
#include "win32/debug.h"
#include "win32/devio/remote.h"
#include "win32/time.h"

namespace {

// The handle-table object for an opened device; its shared_ptr keeps the file object alive while a
// handle lookup holds it, and the overlapped flag fixed at open chooses DeviceIoControl's path.
class DeviceFile final : public win32::KernelObject {
 public:
  DeviceFile(std::shared_ptr<ntkernel::io::OpenFile> file, bool overlapped)
      : file_(std::move(file)), overlapped_(overlapped) {}
  void OnClose() override { file_->Close(); }
  ntkernel::io::OpenFile& File() { return *file_; }
  bool Overlapped() const { return overlapped_; }

 private:
  std::shared_ptr<ntkernel::io::OpenFile> file_;
  const bool overlapped_;
};

// The release store pairs with the acquire load, so a reader that sees a non-pending Internal also
// sees the InternalHigh written before it.
void StoreInternal(OVERLAPPED* o, ULONG_PTR value) { __atomic_store_n(&o->Internal, value, __ATOMIC_RELEASE); }
ULONG_PTR LoadInternal(const OVERLAPPED* o) { return __atomic_load_n(&o->Internal, __ATOMIC_ACQUIRE); }

BOOL FailWith(NTSTATUS status) {
  SetLastError(RtlNtStatusToDosError(status));
  return FALSE;
}

// -1: the environment decides; otherwise a KernelRoute.
std::atomic<int> g_route{-1};

}  // namespace

namespace win32 {

// Only unset, empty, "0" and "1" are accepted; any other value, such as "yes", fills *error,
// leaves *route unchanged and returns false.
bool KernelRouteFromEnvironment(KernelRoute* route, std::string* error) {
  const char* value = std::getenv("ZORCAM_CAMERA_SERVICE");
  const std::string text = value != nullptr ? value : "";
  if (text.empty() || text == "0") {
    *route = KernelRoute::kInProcess;
    return true;
  }
  if (text == "1") {
    *route = KernelRoute::kService;
    return true;
  }
  *error = "ZORCAM_CAMERA_SERVICE is '" + text + "'; it may be 1 (use the camera service) or 0 (cameras in this process)";
  return false;
}

// A route set by SetKernelRoute wins; otherwise the environment is read again on every call.
KernelRoute CurrentKernelRoute() {
  int chosen = g_route.load();
  if (chosen >= 0) return static_cast<KernelRoute>(chosen);
  KernelRoute route = KernelRoute::kInProcess;
  std::string error;
  KernelRouteFromEnvironment(&route, &error);  // a bad value: in process (programs check it at start)
  return route;
}

// Once a route is set, the environment is no longer consulted.
void SetKernelRoute(KernelRoute route) { g_route = static_cast<int>(route); }

std::vector<DeviceInterface> ListDeviceInterfaces(const std::wstring& deviceClass) {
  if (CurrentKernelRoute() == KernelRoute::kService) return devio::ListRemoteDevices(deviceClass);
  std::vector<DeviceInterface> list;
  for (const ntkernel::DeviceRecord& d : ntkernel::ListDevices(deviceClass)) {
    list.push_back(DeviceInterface{d.instanceId, d.friendlyName, d.path, d.started});
  }
  return list;
}

// Buffers from the devlink shared allocator; FreeDeviceBuffer accepts null and does nothing for
// it.
void* AllocateDeviceBuffer(SIZE_T size) { return devlink::AllocateShared(size); }
void FreeDeviceBuffer(void* buffer) {
  if (buffer != nullptr) devlink::FreeShared(buffer);
}

}  // namespace win32

DWORD RtlNtStatusToDosError(NTSTATUS status) { return ntkernel::io::NtStatusToWin32Error(status); }

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring path(fileName);
  // compare stops at the string's end, so a short name such as L"COM" fails the check and gives
  // ERROR_FILE_NOT_FOUND.
  if (path.compare(0, 4, L"\\\\.\\") != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // only device paths are opened here
    return INVALID_HANDLE_VALUE;
  }
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);  // devices are only ever opened, never created
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<ntkernel::io::OpenFile> file;
  const bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  // The route is chosen once per open; the handle keeps its file even if SetKernelRoute changes
  // the route later.
  NTSTATUS status = win32::CurrentKernelRoute() == win32::KernelRoute::kService
                        ? win32::devio::OpenRemoteDevice(path, desiredAccess, overlapped, &file)
                        : ntkernel::io::OpenDevice(path, desiredAccess, &file);
  if (!NT_SUCCESS(status)) {
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle =
      win32::InsertHandle(std::make_shared<DeviceFile>(file, overlapped));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, LPOVERLAPPED overlapped) {
  auto file = win32::LookupHandleAs<DeviceFile>(device);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Both conditions are needed: an OVERLAPPED passed for a handle opened without
  // FILE_FLAG_OVERLAPPED takes the synchronous path.
  if (overlapped != nullptr && file->Overlapped()) {
    // The record is reset before dispatch because the completion can run on another thread before
    // DeviceControl returns; resetting it afterwards could erase a result already written.
    overlapped->InternalHigh = 0;
    StoreInternal(overlapped, static_cast<ULONG_PTR>(STATUS_PENDING));
    if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
    NTSTATUS status = file->File().DeviceControl(
        ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
        [overlapped](NTSTATUS done, ULONG_PTR information) {
          // The record may be freed as soon as Internal leaves STATUS_PENDING:
          // read the event first.
          HANDLE event = overlapped->hEvent;
          overlapped->InternalHigh = information;
          // Going through ULONG zero-extends error codes such as 0xC0000001, and the loads below
          // narrow the value back the same way.
          StoreInternal(overlapped, static_cast<ULONG_PTR>(static_cast<ULONG>(done)));
          if (event != nullptr) SetEvent(event);
        });
    if (status == STATUS_PENDING) {
      // The caller then collects the result with GetOverlappedResult.
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    // Completed at once: the record already holds the result.
    auto final = static_cast<NTSTATUS>(static_cast<ULONG>(LoadInternal(overlapped)));
    if (bytesReturned != nullptr) *bytesReturned = static_cast<DWORD>(overlapped->InternalHigh);
    if (!NT_SUCCESS(final)) return FailWith(final);
    return TRUE;
  }

  // Synchronous: wait for the completion whatever the dispatch returned.
  struct Result {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
  };
  auto result = std::make_shared<Result>();
  // The dispatch status is ignored; only the callback's status counts, even when the request
  // completes at once.
  file->File().DeviceControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                             [result](NTSTATUS done, ULONG_PTR information) {
                               std::lock_guard<std::mutex> guard(result->lock);
                               result->status = done;
                               result->information = information;
                               result->done = true;
                               result->cv.notify_all();
                             });
  std::unique_lock<std::mutex> lock(result->lock);
  // The predicate covers a completion that comes before the wait starts, and spurious wakeups.
  result->cv.wait(lock, [&] { return result->done; });
  if (bytesReturned != nullptr) *bytesReturned = static_cast<DWORD>(result->information);
  if (!NT_SUCCESS(result->status)) return FailWith(result->status);
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, DWORD* bytesTransferred, BOOL wait) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  (void)file;
  // Internal is checked again after every wake, since the event can be set without this request
  // being done.
  while (LoadInternal(overlapped) == static_cast<ULONG_PTR>(STATUS_PENDING)) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    if (overlapped->hEvent != nullptr) {
      WaitForSingleObject(overlapped->hEvent, INFINITE);
    } else {
      Sleep(1);  // no event: the record itself is polled
    }
  }
  auto status = static_cast<NTSTATUS>(static_cast<ULONG>(LoadInternal(overlapped)));
  if (bytesTransferred != nullptr) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (!NT_SUCCESS(status)) return FailWith(status);
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  auto device = win32::LookupHandleAs<DeviceFile>(file);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Cancels every pending request on the file, not only those started by this thread; TRUE is
  // returned whatever was pending.
  device->File().CancelAll();
  return TRUE;
}
