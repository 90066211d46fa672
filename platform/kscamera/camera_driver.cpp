// The camera minidriver model: the "ZorcamCamera" driver, whose devices are
// the physical device objects at the bottom of camera stacks.
//
// Per camera (CameraState, reached through the device extension):
// - lock guards the read queue, the stream state, the formats, the controls
//   and the counters; it is never held while a request is completed or a
//   frame is drawn.
// - Reads are queued cancel-safely: whoever clears a read's cancel routine
//   owns it (the pacing thread, a state change to STOP, removal, or the
//   cancel routine).
// - The pacing thread (a system thread started at IRP_MN_START_DEVICE, ended
//   at IRP_MN_REMOVE_DEVICE) completes the oldest read once per frame
//   interval while the pin runs; a frame with no read waiting is dropped, as
//   a real camera drops it.
// - Each read gets a model frame buffer described by an MDL and a copy of
//   its stream header in the system buffer; the I/O manager's finish hook
//   copies both back to the issuer when the read has passed every driver.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kscamera/camera.h"
#include "ntkernel/iomanager.h"

namespace kscamera {
namespace {

// Models a kernel-streaming camera driver in the program's kernel emulation. PlugCamera creates a
// device and its CameraState, registers the camera by instance id and announces it; dispatch
// routines handle create and close, property and read IOCTLs, PnP and power. Properties negotiate
// the pin format by data intersection, move the connection state and get or set controls kept
// either in CameraState or by the FrameSource. Queued reads are completed with frames the source
// produces in the active format, by the pacing thread, a state change, or the reader's own thread
// in inline mode. Removal stops the stream, cancels queued reads and frees the state.
constexpr const wchar_t* kService = L"ZorcamCamera";
// Every pool allocation here is made and freed with this tag.
constexpr ULONG kTag = MAKE_POOL_TAG("ZCam");
// Completion status when no offered format matches any requested range.
constexpr NTSTATUS STATUS_NO_MATCH = static_cast<NTSTATUS>(0xC0000272u);
// The frame interval a long exposure needs (15 frames per second).
constexpr LONGLONG kLongExposureInterval = 666666;

// One per plugged camera, reached through the device extension and deleted at
// IRP_MN_REMOVE_DEVICE.
struct CameraState {
  PDEVICE_OBJECT device = nullptr;
  std::unique_ptr<FrameSource> source;
  std::wstring instanceId;
  // Divides the wall-clock wait between frames but not the presentation times: at speed 2 a
  // 333,333 interval is paced 166,666 apart while timestamps still step by 333,333.
  double speed = 1.0;
  bool unpaced = false;           // answer each read at once (benchmarks)
  bool answerInline = false;      // unpaced, answered on the reader's thread; no pacing thread

  KSPIN_LOCK lock = 0;
  LIST_ENTRY reads{};             // queued reads, oldest first
  KSSTATE state = KSSTATE_STOP;
  // Once set, ReadStream, state changes and creates fail with STATUS_DEVICE_REMOVED.
  bool removed = false;
  VideoFormat negotiated{};       // last data intersection
  // Copied from `negotiated` only when the pin leaves STOP, so an intersection made while
  // streaming takes effect at the next start.
  VideoFormat active{};           // format of the running stream
  ULONGLONG frame = 0;            // frames produced since the stream started
  // Reads completed with data, and reads completed by cancellation, stop or removal;
  // QueryCameraStats reports both.
  ULONGLONG delivered = 0;
  ULONGLONG cancelled = 0;
  // Advanced by one paced interval per frame; set one interval past the clock when the pin enters
  // RUN.
  LONGLONG nextDue = 0;           // steady clock, 100 ns units
  PictureControls controls{};
  // Value and flags of focus on node 0; the flags start automatic.
  LONG focus = 0;
  ULONG focusFlags = KSPROPERTY_CAMERACONTROL_FLAGS_AUTO;
  LONG powerLine = 2;             // 60 Hz
  LONG autoExposurePriority = 0;  // 1: the exposure may lengthen the frame interval
  bool refuseAutoExposurePriority = false;
  LONGLONG streamTime = 0;        // presentation time of the next frame

  KEVENT stop{};                  // ends the pacing thread
  // A synchronization event, so several sets before the thread waits collapse into one wake-up,
  // which is why the unpaced path drains every read on each wake.
  KEVENT wake{};                  // state changed: re-plan the next frame
  // Null while no pacing thread exists; StartPacing sets it and StopPacing clears it.
  PVOID thread = nullptr;         // referenced thread object
};

struct CameraExtension {
  CameraState* camera;
};

// The extension holds only this pointer, set in PlugCamera before the device is announced.
CameraState* CameraOf(PDEVICE_OBJECT device) { return static_cast<CameraExtension*>(device->DeviceExtension)->camera; }

std::mutex g_registryLock;
// Created on first use and never freed. PlugCamera adds entries and IRP_MN_REMOVE_DEVICE erases
// them before the CameraState is deleted, so a lookup under g_registryLock never finds a freed
// camera.
std::map<std::wstring, CameraState*>& Registry() {
  static auto* cameras = new std::map<std::wstring, CameraState*>;  // guarded by g_registryLock
  return *cameras;
}

// Steady clock in 100 ns units, the unit of intervals and presentation times; 1.5 s reads as
// 15,000,000.
LONGLONG Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

// Fills the status block and completes the IRP, returning the status so dispatch routines can
// return it; the IRP must not be touched afterwards.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// ---------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------

struct ReadBuffers {
  KSSTREAM_HEADER* header;  // system buffer: the header drivers see
  BYTE* frame;              // the frame buffer the MDL describes
};

// Finish hook: copy the header and the frame back to the issuer, free ours.
void FinishRead(PIRP irp, PVOID context) {
  // The context is the ReadBuffers that ReadStream attached when it queued the read.
  auto* buffers = static_cast<ReadBuffers*>(context);
  auto* issuerHeader = static_cast<KSSTREAM_HEADER*>(irp->UserBuffer);
  if (issuerHeader != nullptr) {
    // The issuer's Data pointer and FrameExtent are saved before the copy overwrites them with the
    // driver's own buffer pointer, then restored, so the issuer sees its own buffer.
    PVOID issuerData = issuerHeader->Data;
    ULONG extent = issuerHeader->FrameExtent;
    *issuerHeader = *buffers->header;
    issuerHeader->Data = issuerData;
    issuerHeader->FrameExtent = extent;
    if (NT_SUCCESS(irp->IoStatus.Status) && issuerData != nullptr) {
      // Copies no more than the bytes produced and no more than the issuer's buffer holds.
      ULONG n = std::min(buffers->header->DataUsed, extent);
      if (n > 0) std::memcpy(issuerData, buffers->frame, n);
    } else {
      // A failed read, or one without an issuer buffer, reports DataUsed 0.
      issuerHeader->DataUsed = 0;
    }
  }
  // Cleared before the header it points at is freed, so the IRP keeps no pointer into freed pool.
  irp->AssociatedIrp.SystemBuffer = nullptr;
  ExFreePoolWithTag(buffers->frame, kTag);
  ExFreePoolWithTag(buffers->header, kTag);
  ExFreePoolWithTag(buffers, kTag);
}

// Entered only for reads whose cancel routine was still set, so this routine owns the IRP. The
// cancel spin lock is released first; the unlink then happens under the camera lock.
void CancelRead(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  CameraState* camera = CameraOf(device);
  KIRQL old;
  KeAcquireSpinLock(&camera->lock, &old);
  PLIST_ENTRY entry = &irp->Tail.Overlay.ListEntry;
  // The entry points to itself once TakeReadLocked has unlinked it, so it is removed only while
  // still queued.
  if (entry->Flink != entry) RemoveEntryList(entry);
  InitializeListHead(entry);
  ++camera->cancelled;
  KeReleaseSpinLock(&camera->lock, old);
  Complete(irp, STATUS_CANCELLED);
}

// Takes the oldest read this code can own; nullptr if none. Lock held.
PIRP TakeReadLocked(CameraState* camera) {
  while (!IsListEmpty(&camera->reads)) {
    PLIST_ENTRY entry = RemoveHeadList(&camera->reads);
    InitializeListHead(entry);  // a racing cancel routine's unlink stays harmless
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    // A read whose cancel routine is already cleared belongs to a running CancelRead; it stays
    // unlinked and the loop tries the next one.
    if (IoSetCancelRoutine(irp, nullptr) != nullptr) return irp;
  }
  return nullptr;
}

// Takes one read at a time under the lock and completes it after releasing the lock, since no
// request is completed with the lock held; it stops when no ownable read is left.
void CancelAllReads(CameraState* camera, NTSTATUS status) {
  for (;;) {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    PIRP irp = TakeReadLocked(camera);
    if (irp != nullptr) ++camera->cancelled;
    KeReleaseSpinLock(&camera->lock, old);
    if (irp == nullptr) return;
    Complete(irp, status);
  }
}

bool DeliverFrame(CameraState* camera, bool now);

// Validates the read, gives it driver-owned buffers and queues it. After IoMarkIrpPending every
// path returns STATUS_PENDING, including those that complete the read directly.
NTSTATUS ReadStream(CameraState* camera, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // UserBuffer holds the issuer's KSSTREAM_HEADER, and the output length must cover it.
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(KSSTREAM_HEADER) || irp->UserBuffer == nullptr) {
    return Complete(irp, STATUS_INVALID_BUFFER_SIZE);
  }
  KSSTREAM_HEADER header;
  std::memcpy(&header, irp->UserBuffer, sizeof header);
  if (header.Data == nullptr || header.FrameExtent == 0) return Complete(irp, STATUS_INVALID_PARAMETER);
  VideoFormat format;
  KSSTATE state;
  bool removed;
  {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    // A stopped pin is refused below anyway, so the format matters only while it is acquired,
    // paused or running.
    format = camera->state == KSSTATE_STOP ? camera->negotiated : camera->active;
    state = camera->state;
    removed = camera->removed;
    KeReleaseSpinLock(&camera->lock, old);
  }
  if (removed) return Complete(irp, STATUS_DEVICE_REMOVED);
  if (state == KSSTATE_STOP) return Complete(irp, STATUS_INVALID_DEVICE_STATE);
  // The buffer must hold a whole frame of the current format so Produce can write one.
  if (header.FrameExtent < FrameBufferSize(format)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);

  auto* buffers = static_cast<ReadBuffers*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ReadBuffers), kTag));
  if (buffers == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  buffers->header = static_cast<KSSTREAM_HEADER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof header, kTag));
  // The pool frame is as large as the issuer's FrameExtent, so FinishRead can copy up to that
  // extent.
  buffers->frame = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, header.FrameExtent, kTag));
  if (buffers->header == nullptr || buffers->frame == nullptr) {
    ExFreePoolWithTag(buffers->header, kTag);
    ExFreePoolWithTag(buffers->frame, kTag);
    ExFreePoolWithTag(buffers, kTag);
    return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  *buffers->header = header;
  buffers->header->Data = buffers->frame;
  buffers->header->DataUsed = 0;
  // Drivers in the stack see this copy of the header, whose Data points at the pool frame.
  irp->AssociatedIrp.SystemBuffer = buffers->header;
  // The MDL describes the pool frame; DeliverFrame maps it to write the picture.
  IoAllocateMdl(buffers->frame, header.FrameExtent, FALSE, FALSE, irp);
  MmBuildMdlForNonPagedPool(irp->MdlAddress);
  // From here FinishRead frees the buffers when the IRP finishes, on every completion path below.
  ntkernel::io::SetFinishHook(irp, FinishRead, buffers);

  // Marked pending before another thread can complete it.
  IoMarkIrpPending(irp);
  KIRQL old;
  KeAcquireSpinLock(&camera->lock, &old);
  if (camera->removed || camera->state == KSSTATE_STOP) {
    // Removed or stopped since the check above: the reads queued then have
    // been cancelled already, so this one must not wait in the queue.
    const NTSTATUS status = camera->removed ? STATUS_DEVICE_REMOVED : STATUS_INVALID_DEVICE_STATE;
    KeReleaseSpinLock(&camera->lock, old);
    Complete(irp, status);
    return STATUS_PENDING;
  }
  IoSetCancelRoutine(irp, CancelRead);
  // If cancellation is already requested and clearing the routine succeeds, this code owns the
  // read and completes it. If clearing returns null, CancelRead is running; it waits for the lock
  // held here, then finds the entry linked below and removes it.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    KeReleaseSpinLock(&camera->lock, old);
    Complete(irp, STATUS_CANCELLED);
    return STATUS_PENDING;
  }
  InsertTailList(&camera->reads, &irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&camera->lock, old);
  // Inline mode delivers queued reads on this thread until none is left or the pin does not run.
  if (camera->answerInline) {
    while (DeliverFrame(camera, true)) {
    }
  } else if (camera->unpaced) {
    // Wakes the pacing thread, which answers unpaced reads without waiting for a due time.
    KeSetEvent(&camera->wake, IO_NO_INCREMENT, FALSE);
  }
  return STATUS_PENDING;
}

// ---------------------------------------------------------------------------
// Pacing thread
// ---------------------------------------------------------------------------

bool DeliverFrame(CameraState* camera, bool now);
void DeliverLiveFrame(CameraState* camera);

// How long a live source's wait lasts before the thread looks at its events.
constexpr int kLiveWaitMs = 200;

// Reads the state under the lock on each pass, then either waits on a live source for its next
// frame or waits for stop, wake or the next due time. It exits only when the stop event is
// signalled.
void PacingThread(PVOID context) {
  auto* camera = static_cast<CameraState*>(context);
  PVOID objects[2] = {&camera->stop, &camera->wake};
  // Fixed for the thread's life.
  const bool live = camera->source->Live();
  for (;;) {
    LONGLONG due = 0;
    bool running;
    bool streaming;
    {
      KIRQL old;
      KeAcquireSpinLock(&camera->lock, &old);
      running = camera->state == KSSTATE_RUN && !camera->removed;
      streaming = camera->state != KSSTATE_STOP && !camera->removed;
      due = camera->nextDue;
      KeReleaseSpinLock(&camera->lock, old);
    }
    if (live && streaming) {
      // The device sets the pace: wait for its next frame (frames that come
      // before RUN are dropped, so RUN starts with a fresh one).
      if (KeReadStateEvent(&camera->stop)) break;
      if (camera->source->WaitFrame(kLiveWaitMs) == FrameSource::Wait::kFrame) DeliverLiveFrame(camera);
      continue;
    }
    LARGE_INTEGER timeout;
    // A negative timeout is relative, in 100 ns units: a frame due 250,000 units ahead gives a 25
    // ms wait, and an overdue one a zero wait.
    timeout.QuadPart = -std::max<LONGLONG>(0, due - Now());
    // When not running, or unpaced, there is no timeout; only stop or wake ends the wait.
    const bool timed = running && !camera->unpaced;
    NTSTATUS wait =
        KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, timed ? &timeout : nullptr, nullptr);
    // Index 0 is the stop event.
    if (wait == STATUS_WAIT_0) break;
    if (camera->unpaced) {
      // Several wake-ups may have collapsed into one: look at the state now.
      while (DeliverFrame(camera, true)) {
      }
      continue;
    }
    // A wake means the state or schedule changed, so the loop reads them again before waiting.
    if (!running || wait == STATUS_WAIT_0 + 1) continue;  // re-plan
    DeliverFrame(camera, false);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// The time between frames: the format's interval, or, with auto-exposure
// priority on, the longer exposure the (dim) scene gets. Lock held.
LONGLONG FrameIntervalLocked(const CameraState* camera) {
  const LONGLONG interval = camera->active.interval;
  // With the priority on, 333,333 becomes 666,666, while an interval of 1,000,000 stays as it is.
  if (camera->autoExposurePriority == 1) return std::max<LONGLONG>(interval, kLongExposureInterval);
  return interval;
}

// Completes the oldest read with the next frame if a frame is due (or at
// once when `now`). A due frame with no read waiting is dropped. Returns
// whether a read was completed.
bool DeliverFrame(CameraState* camera, bool now) {
  PIRP irp = nullptr;
  VideoFormat format;
  ULONGLONG frame;
  LONGLONG presentation;
  LONGLONG duration;
  {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    // Nothing happens when the pin does not run, when a paced frame is not yet due, or in `now`
    // mode with no read waiting, so `now` loops end on an empty queue without counting frames.
    if (camera->state != KSSTATE_RUN || (!now && camera->nextDue > Now()) ||
        (now && IsListEmpty(&camera->reads))) {
      KeReleaseSpinLock(&camera->lock, old);
      return false;
    }
    format = camera->active;
    // In paced mode the frame number advances even when no read takes the frame, so dropped frames
    // leave gaps in the sequence.
    frame = camera->frame++;
    duration = FrameIntervalLocked(camera);
    presentation = camera->streamTime;
    camera->streamTime += duration;
    // The wall-clock step is duration divided by speed, at least 1 so nextDue always moves
    // forward.
    const LONGLONG interval =
        std::max<LONGLONG>(1, static_cast<LONGLONG>(static_cast<double>(duration) / camera->speed));
    camera->nextDue += interval;
    const LONGLONG clock = Now();
    if (!now && camera->nextDue <= clock) {
      // Frames whose time has passed are dropped, as a camera drops them:
      // no burst after a stall, and presentation times stay on the clock.
      const LONGLONG missed = (clock - camera->nextDue) / interval + 1;
      camera->frame += static_cast<ULONGLONG>(missed);
      camera->streamTime += missed * duration;
      camera->nextDue += missed * interval;
    }
    irp = TakeReadLocked(camera);
    KeReleaseSpinLock(&camera->lock, old);
  }
  if (irp == nullptr) return false;  // no read waiting: the frame is dropped
  auto* header = static_cast<KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer);
  // The MDL describes nonpaged pool, so mapping it yields the pool frame.
  BYTE* buffer = static_cast<BYTE*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
  // Produce runs outside the lock and returns the bytes written; 0 means no frame.
  ULONG used = camera->source->Produce(format, frame, buffer, MmGetMdlByteCount(irp->MdlAddress));
  header->DataUsed = used;
  header->PresentationTime.Time = presentation;
  header->PresentationTime.Numerator = 1;
  header->PresentationTime.Denominator = 1;
  header->Duration = duration;
  header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
  {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    if (used > 0) ++camera->delivered;
    KeReleaseSpinLock(&camera->lock, old);
  }
  // An empty frame completes the read with STATUS_BUFFER_TOO_SMALL; Information is the header size
  // either way.
  Complete(irp, used > 0 ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL, sizeof(KSSTREAM_HEADER));
  return true;
}

// Completes the oldest read with the live source's held frame, or drops the
// frame when the pin does not run or no read waits.
void DeliverLiveFrame(CameraState* camera) {
  // Unlike DeliverFrame, the frame number advances only when a read takes the frame.
  PIRP irp = nullptr;
  VideoFormat format;
  ULONGLONG frame = 0;
  {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    if (camera->state == KSSTATE_RUN && !camera->removed) {
      irp = TakeReadLocked(camera);
      format = camera->active;
      if (irp != nullptr) frame = camera->frame++;
    }
    KeReleaseSpinLock(&camera->lock, old);
  }
  if (irp == nullptr) {
    // Skipping discards the held frame so the next WaitFrame yields a new one.
    camera->source->Skip();
    return;
  }
  auto* header = static_cast<KSSTREAM_HEADER*>(irp->AssociatedIrp.SystemBuffer);
  BYTE* buffer = static_cast<BYTE*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
  const ULONG used = camera->source->Produce(format, frame, buffer, MmGetMdlByteCount(irp->MdlAddress));
  header->DataUsed = used;
  // Presentation time comes from the frame number: frame 3 at 333,333 gives 999,999; the
  // auto-exposure stretch is not applied on this path.
  header->PresentationTime.Time = static_cast<LONGLONG>(frame) * format.interval;
  header->PresentationTime.Numerator = 1;
  header->PresentationTime.Denominator = 1;
  header->Duration = format.interval;
  header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
  {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    if (used > 0) ++camera->delivered;
    KeReleaseSpinLock(&camera->lock, old);
  }
  Complete(irp, used > 0 ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL, sizeof(KSSTREAM_HEADER));
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

// Writes a reply of `size` bytes to the property's data buffer, with the
// kernel-streaming size protocol: no buffer asks for the size.
NTSTATUS Reply(PIRP irp, const void* data, ULONG size) {
  // An empty buffer is a size probe: with a 200-byte reply the caller gets STATUS_BUFFER_OVERFLOW
  // and Information 200, then retries with 200 bytes.
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (length == 0) return Complete(irp, STATUS_BUFFER_OVERFLOW, size);
  // A buffer smaller than the reply is refused whole; nothing partial is written.
  if (length < size || irp->UserBuffer == nullptr) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
  std::memcpy(irp->UserBuffer, data, size);
  return Complete(irp, STATUS_SUCCESS, size);
}

// Builds the full format description the pin reports and agrees on, deriving sizes and bit rate
// from the format and its interval.
KS_DATAFORMAT_VIDEOINFOHEADER MakeFormat(const VideoFormat& f) {
  KS_DATAFORMAT_VIDEOINFOHEADER d{};
  const ULONG bytes = FrameBufferSize(f);
  d.DataFormat.FormatSize = sizeof d;
  d.DataFormat.SampleSize = bytes;
  d.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  d.DataFormat.SubFormat = f.subtype;
  d.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  d.VideoInfoHeader.rcSource = {0, 0, f.width, f.height};
  d.VideoInfoHeader.rcTarget = d.VideoInfoHeader.rcSource;
  d.VideoInfoHeader.AvgTimePerFrame = f.interval;
  // Bits per second from bytes per frame and the 100 ns interval: if FrameBufferSize gives 614,400
  // bytes at 333,333, that is 614,400 × 8 × 10,000,000 / 333,333, about 147,456,147.
  d.VideoInfoHeader.dwBitRate = static_cast<DWORD>(static_cast<double>(bytes) * 8 * 1e7 / f.interval);
  auto& bmi = d.VideoInfoHeader.bmiHeader;
  bmi.biSize = sizeof bmi;
  bmi.biWidth = f.width;
  bmi.biHeight = f.height;
  bmi.biPlanes = 1;
  // 24 bits for MJPG, 16 for every other subtype.
  bmi.biBitCount = f.subtype == MEDIASUBTYPE_MJPG ? 24 : 16;
  // The compression field takes the first field of the subtype GUID.
  bmi.biCompression = f.subtype.Data1;
  bmi.biSizeImage = bytes;
  return d;
}

// One entry per format and interval pair: two formats with three intervals each give six entries.
std::vector<VideoFormat> AllFormats(const CameraState* camera) {
  std::vector<VideoFormat> all;
  for (const VideoFormat& f : camera->source->Formats()) {
    for (REFERENCE_TIME interval : camera->source->IntervalsOf(f)) {
      VideoFormat g = f;
      g.interval = interval;
      all.push_back(g);
    }
  }
  return all;
}

NTSTATUS PinProperty(CameraState* camera, PIRP irp, const KSPROPERTY& p, const BYTE* in, ULONG inLength) {
  // Pin properties are read-only.
  if (!(p.Flags & KSPROPERTY_TYPE_GET)) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  if (inLength < sizeof(KSP_PIN)) return Complete(irp, STATUS_INVALID_PARAMETER);
  KSP_PIN pin;
  std::memcpy(&pin, in, sizeof pin);
  // The pin count is answered before the pin id is checked: there is one pin.
  if (p.Id == KSPROPERTY_PIN_CTYPES) {
    ULONG count = 1;
    return Reply(irp, &count, sizeof count);
  }
  // Pin 0 is the only pin.
  if (pin.PinId != 0) return Complete(irp, STATUS_INVALID_PARAMETER);
  if (p.Id == KSPROPERTY_PIN_DATARANGES) {
    std::vector<VideoFormat> all = AllFormats(camera);
    // Layout: a KSMULTIPLE_ITEM whose Size is the whole reply and Count the number of ranges, then
    // the ranges back to back, as CameraApp::DataRanges parses them.
    std::vector<BYTE> reply(sizeof(KSMULTIPLE_ITEM) + all.size() * sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
    KSMULTIPLE_ITEM item{static_cast<ULONG>(reply.size()), static_cast<ULONG>(all.size())};
    std::memcpy(reply.data(), &item, sizeof item);
    for (size_t i = 0; i < all.size(); ++i) {
      KS_DATAFORMAT_VIDEOINFOHEADER d = MakeFormat(all[i]);
      std::memcpy(reply.data() + sizeof item + i * sizeof d, &d, sizeof d);
    }
    return Reply(irp, reply.data(), static_cast<ULONG>(reply.size()));
  }
  if (p.Id == KSPROPERTY_PIN_DATAINTERSECTION) {
    KSMULTIPLE_ITEM item{};
    if (inLength < sizeof(KSP_PIN) + sizeof item) return Complete(irp, STATUS_INVALID_PARAMETER);
    std::memcpy(&item, in + sizeof(KSP_PIN), sizeof item);
    const BYTE* ranges = in + sizeof(KSP_PIN) + sizeof item;
    const ULONG available = inLength - static_cast<ULONG>(sizeof(KSP_PIN) + sizeof item);
    // Requested ranges are tried in order, bounded by the bytes actually sent; the first range
    // matching any source format decides the result.
    for (ULONG i = 0; i < item.Count && (i + 1) * sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) <= available; ++i) {
      KS_DATAFORMAT_VIDEOINFOHEADER want;
      std::memcpy(&want, ranges + i * sizeof want, sizeof want);
      const auto& bmi = want.VideoInfoHeader.bmiHeader;
      for (const VideoFormat& f : camera->source->Formats()) {
        // A null subtype and a zero width or height act as wildcards.
        if (want.DataFormat.SubFormat != GUID_NULL && want.DataFormat.SubFormat != f.subtype) continue;
        if (bmi.biWidth != 0 && bmi.biWidth != f.width) continue;
        // Height is compared by absolute value, since a negative biHeight marks a top-down image.
        if (bmi.biHeight != 0 && std::abs(bmi.biHeight) != f.height) continue;
        VideoFormat chosen = f;
        const std::vector<REFERENCE_TIME> intervals = camera->source->IntervalsOf(f);
        REFERENCE_TIME asked = want.VideoInfoHeader.AvgTimePerFrame;
        // With offered intervals 333,333 and 666,666 and 400,000 asked, 333,333 wins; ties keep
        // the earlier interval, and asking 0 keeps the format's own interval.
        if (asked > 0 && !intervals.empty()) {  // the offered interval nearest to the one asked for
          chosen.interval = intervals.front();
          for (REFERENCE_TIME t : intervals) {
            if (std::llabs(t - asked) < std::llabs(chosen.interval - asked)) chosen.interval = t;
          }
        }
        KS_DATAFORMAT_VIDEOINFOHEADER result = MakeFormat(chosen);
        ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
        // The choice is stored only when the reply will fit, so a size probe does not change the
        // negotiated format.
        if (length >= sizeof result) {
          KIRQL old;
          KeAcquireSpinLock(&camera->lock, &old);
          camera->negotiated = chosen;
          KeReleaseSpinLock(&camera->lock, old);
        }
        return Reply(irp, &result, sizeof result);
      }
    }
    return Complete(irp, STATUS_NO_MATCH);
  }
  return Complete(irp, STATUS_NOT_FOUND);
}

// Answers GET with the current state. A SET starts the source when leaving STOP, updates format,
// counters and schedule under the lock, then wakes delivery; entering STOP stops the source and
// cancels queued reads.
NTSTATUS StateProperty(CameraState* camera, PIRP irp, const KSPROPERTY& p) {
  if (p.Id != KSPROPERTY_CONNECTION_STATE) return Complete(irp, STATUS_NOT_FOUND);
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (p.Flags & KSPROPERTY_TYPE_GET) {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    ULONG state = camera->state;
    KeReleaseSpinLock(&camera->lock, old);
    return Reply(irp, &state, sizeof state);
  }
  if (!(p.Flags & KSPROPERTY_TYPE_SET)) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  // The wanted state comes from the output buffer, as a ULONG.
  if (length < sizeof(ULONG) || irp->UserBuffer == nullptr) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
  ULONG wanted;
  std::memcpy(&wanted, irp->UserBuffer, sizeof wanted);
  // Valid states run from STOP up to RUN.
  if (wanted > KSSTATE_RUN) return Complete(irp, STATUS_INVALID_PARAMETER);
  bool stopping = false;
  {
    // Slow set-up of the source happens before the stream starts, so the
    // first frame is on time.
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    // The state is read under the lock but StartStream runs without it; a failed start leaves the
    // state as it was.
    const bool leavingStop = camera->state == KSSTATE_STOP && wanted != KSSTATE_STOP;
    VideoFormat next = camera->negotiated;
    KeReleaseSpinLock(&camera->lock, old);
    if (leavingStop) {
      const NTSTATUS started = camera->source->StartStream(next);
      if (!NT_SUCCESS(started)) return Complete(irp, started);
    }
  }
  {
    KIRQL old;
    KeAcquireSpinLock(&camera->lock, &old);
    if (camera->removed) {
      KeReleaseSpinLock(&camera->lock, old);
      return Complete(irp, STATUS_DEVICE_REMOVED);
    }
    KSSTATE previous = camera->state;
    // Leaving STOP makes the latest negotiated format active and restarts frame numbers and stream
    // time from 0.
    if (previous == KSSTATE_STOP && wanted != KSSTATE_STOP) {
      camera->active = camera->negotiated;
      camera->frame = 0;
      camera->streamTime = 0;
    }
    if (wanted == KSSTATE_RUN && previous != KSSTATE_RUN) {
      // The first frame is due one paced interval after RUN: 333,333 at speed 1 is 33.3 ms later.
      LONGLONG interval = static_cast<LONGLONG>(static_cast<double>(FrameIntervalLocked(camera)) / camera->speed);
      camera->nextDue = Now() + interval;
    }
    // Only a change into STOP counts; a STOP while already stopped cancels nothing.
    stopping = wanted == KSSTATE_STOP && previous != KSSTATE_STOP;
    camera->state = static_cast<KSSTATE>(wanted);
    KeReleaseSpinLock(&camera->lock, old);
  }
  // Inline mode delivers reads queued during PAUSE right away; otherwise the wake makes the thread
  // re-plan with the new state and due time.
  if (camera->answerInline) {
    while (DeliverFrame(camera, true)) {  // reads queued before the run state
    }
  } else {
    KeSetEvent(&camera->wake, IO_NO_INCREMENT, FALSE);
  }
  // Interrupting cuts short a live wait so the change is seen at once.
  camera->source->Interrupt();
  if (stopping) {
    camera->source->StopStream();
    // The state is STOP by now, so ReadStream's recheck refuses new reads and this empties the
    // queue for good.
    CancelAllReads(camera, STATUS_CANCELLED);
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

// Range and default replies of a LONG property.
NTSTATUS RangeReply(PIRP irp, const KSPROPERTY& p, const ControlRange& range) {
  // BASICSUPPORT describes one stepped range with minimum, maximum and step; anything else gets
  // the default-value reply.
  if (p.Flags & KSPROPERTY_TYPE_BASICSUPPORT) {
    KS_PROPERTY_RANGE_REPLY reply{};
    reply.Description.AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT |
                                    KSPROPERTY_TYPE_DEFAULTVALUES;
    reply.Description.DescriptionSize = sizeof reply;
    reply.Description.MembersListCount = 1;
    reply.Members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
    reply.Members.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
    reply.Members.MembersCount = 1;
    reply.Stepping.SteppingDelta = static_cast<ULONG>(range.step);
    reply.Stepping.Bounds = {range.minimum, range.maximum};
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // A ULONG-sized buffer asks for the access flags alone.
    if (length == sizeof(ULONG)) return Reply(irp, &reply.Description.AccessFlags, sizeof(ULONG));
    return Reply(irp, &reply, sizeof reply);
  }
  KS_PROPERTY_DEFAULT_REPLY reply{};
  reply.Description.AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_DEFAULTVALUES;
  reply.Description.DescriptionSize = sizeof reply;
  reply.Description.MembersListCount = 1;
  reply.Members.MembersFlags = KSPROPERTY_MEMBER_VALUES;
  reply.Members.MembersSize = sizeof(LONG);
  reply.Members.MembersCount = 1;
  reply.Members.Flags = KSPROPERTY_MEMBER_FLAG_DEFAULT;
  // The default is the only member, marked with the default flag.
  reply.Default = range.defaultValue;
  return Reply(irp, &reply, sizeof reply);
}

// GET/SET of one LONG control whose value and flags live at `value`/`flags`.
// The reply (and, for SET, the request) is the property structure itself:
// header, then Value, Flags, Capabilities.
NTSTATUS ValueProperty(CameraState* camera, PIRP irp, const KSPROPERTY& p, ULONG headerSize, LONG* value,
                       ULONG* flags, const ControlRange& range, ULONG capabilities, bool pushControls) {
  if (p.Flags & (KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_DEFAULTVALUES)) return RangeReply(irp, p, range);
  // The reply is the header, then Value, Flags and Capabilities, one 4-byte field each.
  const ULONG size = headerSize + 3 * sizeof(ULONG);
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (p.Flags & KSPROPERTY_TYPE_SET) {
    if (length < size || irp->UserBuffer == nullptr) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    LONG wanted;
    ULONG wantedFlags;
    std::memcpy(&wanted, static_cast<BYTE*>(irp->UserBuffer) + headerSize, sizeof wanted);
    std::memcpy(&wantedFlags, static_cast<BYTE*>(irp->UserBuffer) + headerSize + 4, sizeof wantedFlags);
    // Bit 1 of the flags asks for automatic, and it is honoured only when the capabilities include
    // bit 1.
    const bool automatic = (wantedFlags & 1) != 0 && (capabilities & 1) != 0;
    const bool inRange = wanted >= range.minimum && wanted <= range.maximum;
    // Focus spans 0 to 10 and allows automatic: value 15 with flags 1 succeeds and leaves the
    // value unchanged, while 15 with flags 2 is refused.
    if (!automatic && !inRange) return Complete(irp, STATUS_INVALID_PARAMETER);
    PictureControls controls;
    {
      KIRQL old;
      KeAcquireSpinLock(&camera->lock, &old);
      if (inRange) *value = wanted;  // an automatic setting keeps a valid manual value too
      if (flags != nullptr) *flags = automatic ? 1u : 2u;
      // The controls are copied under the lock and pushed to the source after releasing it.
      controls = camera->controls;
      KeReleaseSpinLock(&camera->lock, old);
    }
    if (pushControls) camera->source->SetControls(controls);
    return Complete(irp, STATUS_SUCCESS, 0);
  }
  if (!(p.Flags & KSPROPERTY_TYPE_GET)) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  std::vector<BYTE> reply(size, 0);
  // A GET echoes the caller's header from the input buffer ahead of the values.
  const auto* in = static_cast<const BYTE*>(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.Type3InputBuffer);
  std::memcpy(reply.data(), in, headerSize);
  KIRQL old;
  KeAcquireSpinLock(&camera->lock, &old);
  LONG v = *value;
  // A control without a flags slot reports 2.
  ULONG f = flags != nullptr ? *flags : 2u;
  KeReleaseSpinLock(&camera->lock, old);
  std::memcpy(reply.data() + headerSize, &v, 4);
  std::memcpy(reply.data() + headerSize + 4, &f, 4);
  std::memcpy(reply.data() + headerSize + 8, &capabilities, 4);
  return Reply(irp, reply.data(), size);
}

// A control of a source that keeps its controls on the device: ranges and
// defaults, GET and SET go to the source.
NTSTATUS SourceControlProperty(CameraState* camera, PIRP irp, const KSPROPERTY& p, ULONG headerSize, ULONG control) {
  // The source supplies range and capabilities; a control it does not describe is not found. A SET
  // completes with whatever status the source returns.
  ControlRange range;
  ULONG capabilities = 0;
  if (!camera->source->ControlInfoOf(control, &range, &capabilities)) return Complete(irp, STATUS_NOT_FOUND);
  if (p.Flags & (KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_DEFAULTVALUES)) return RangeReply(irp, p, range);
  const ULONG size = headerSize + 3 * sizeof(ULONG);
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (p.Flags & KSPROPERTY_TYPE_SET) {
    if (length < size || irp->UserBuffer == nullptr) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    LONG wanted;
    ULONG wantedFlags;
    std::memcpy(&wanted, static_cast<BYTE*>(irp->UserBuffer) + headerSize, sizeof wanted);
    std::memcpy(&wantedFlags, static_cast<BYTE*>(irp->UserBuffer) + headerSize + 4, sizeof wantedFlags);
    const bool automatic = (wantedFlags & 1) != 0 && (capabilities & 1) != 0;
    if (!automatic && (wanted < range.minimum || wanted > range.maximum)) {
      return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    return Complete(irp, camera->source->SetControl(control, wanted, automatic ? 1u : 2u), 0);
  }
  if (!(p.Flags & KSPROPERTY_TYPE_GET)) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  LONG value = 0;
  ULONG flags = 2;
  const NTSTATUS status = camera->source->GetControl(control, &value, &flags);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  std::vector<BYTE> reply(size, 0);
  const auto* in = static_cast<const BYTE*>(IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.Type3InputBuffer);
  std::memcpy(reply.data(), in, headerSize);
  std::memcpy(reply.data() + headerSize, &value, 4);
  std::memcpy(reply.data() + headerSize + 4, &flags, 4);
  std::memcpy(reply.data() + headerSize + 8, &capabilities, 4);
  return Reply(irp, reply.data(), size);
}

// The control a request names on a source that keeps its controls, ~0u if none.
ULONG SourceControlOf(const KSPROPERTY& p, bool topology, ULONG node, ULONG* headerSize) {
  *headerSize = topology ? sizeof(KSP_NODE) : sizeof(KSPROPERTY);
  // headerSize is set before any test, so it is valid even when ~0u comes back. The mapping
  // mirrors the driver's own routing: picture controls by id 0 to 9, power line on node 1, focus
  // on node 0, auto-exposure priority without a node.
  if (p.Set == PROPSETID_VIDCAP_VIDEOPROCAMP) {
    if (!topology && p.Id < 10) return p.Id;
    if (topology && node == 1 && p.Id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY) return FrameSource::kControlPowerLine;
  }
  if (p.Set == PROPSETID_VIDCAP_CAMERACONTROL) {
    if (topology && node == 0 && p.Id == KSPROPERTY_CAMERACONTROL_FOCUS) return FrameSource::kControlFocus;
    if (!topology && p.Id == KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY) {
      return FrameSource::kControlAutoExposurePriority;
    }
  }
  return ~0u;
}

// Routing order: pin, connection, topology nodes, source-owned controls, then controls this driver
// keeps.
NTSTATUS PropertyRequest(CameraState* camera, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  // The property header is read from the input buffer; replies go to UserBuffer.
  const auto* in = static_cast<const BYTE*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  if (in == nullptr || inLength < sizeof(KSPROPERTY)) return Complete(irp, STATUS_INVALID_PARAMETER);
  KSPROPERTY p;
  std::memcpy(&p, in, sizeof p);
  const bool topology = (p.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0;
  ULONG node = ~0u;
  // A topology request must carry a KSP_NODE so the node id can be read.
  if (topology) {
    if (inLength < sizeof(KSP_NODE)) return Complete(irp, STATUS_INVALID_PARAMETER);
    KSP_NODE n;
    std::memcpy(&n, in, sizeof n);
    node = n.NodeId;
  }
  if (p.Set == KSPROPSETID_Pin) return PinProperty(camera, irp, p, in, inLength);
  if (p.Set == KSPROPSETID_Connection) return StateProperty(camera, irp, p);
  if (p.Set == KSPROPSETID_Topology && p.Id == KSPROPERTY_TOPOLOGY_NODES && (p.Flags & KSPROPERTY_TYPE_GET)) {
    // Node 0 is the camera terminal and node 1 the processing node, the nodes focus and power line
    // are addressed on.
    struct {
      KSMULTIPLE_ITEM item;
      GUID nodes[2];
    } reply{{sizeof reply, 2}, {KSNODETYPE_VIDEO_CAMERA_TERMINAL, KSNODETYPE_VIDEO_PROCESSING}};
    return Reply(irp, &reply, sizeof reply);
  }
  // Controls the source owns bypass the values kept here; unmatched requests fall through.
  if (camera->source->OwnsControls()) {
    ULONG headerSize = 0;
    const ULONG control = SourceControlOf(p, topology, node, &headerSize);
    if (control != ~0u) return SourceControlProperty(camera, irp, p, headerSize, control);
  }
  if (p.Set == PROPSETID_VIDCAP_VIDEOPROCAMP) {
    // Picture controls 0 to 9 index controls.value; ids the source gives no range for are not
    // found. Changes are pushed to the source.
    if (!topology && p.Id < 10) {
      ControlRange range;
      if (!camera->source->ControlRangeOf(p.Id, &range)) return Complete(irp, STATUS_NOT_FOUND);
      return ValueProperty(camera, irp, p, sizeof(KSPROPERTY), &camera->controls.value[p.Id], nullptr, range,
                           KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL, true);
    }
    if (topology && node == 1 && p.Id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY) {
      // Range 1 to 2, step 1, default 2, manual only; kept here and not pushed to the source.
      return ValueProperty(camera, irp, p, sizeof(KSP_NODE), &camera->powerLine, nullptr, ControlRange{1, 2, 1, 2},
                           KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL, false);
    }
    return Complete(irp, STATUS_NOT_FOUND);
  }
  if (p.Set == PROPSETID_VIDCAP_CAMERACONTROL) {
    if (topology && node == 0 && p.Id == KSPROPERTY_CAMERACONTROL_FOCUS) {
      // Range 0 to 10, step 1, default 0, both automatic and manual allowed.
      return ValueProperty(camera, irp, p, sizeof(KSP_NODE), &camera->focus, &camera->focusFlags,
                           ControlRange{0, 10, 1, 0},
                           KSPROPERTY_CAMERACONTROL_FLAGS_AUTO | KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, false);
    }
    if (!topology && p.Id == KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY) {
      // A camera without the control (the test switch) refuses it outright.
      if (camera->refuseAutoExposurePriority) return Complete(irp, STATUS_NOT_FOUND);
      const bool set = (p.Flags & KSPROPERTY_TYPE_SET) != 0;
      const NTSTATUS status = ValueProperty(camera, irp, p, sizeof(KSPROPERTY), &camera->autoExposurePriority,
                                            nullptr, ControlRange{0, 1, 1, 0}, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL,
                                            false);
      // After a successful SET the stored value is read back under the lock and passed to the
      // source.
      if (set && NT_SUCCESS(status)) {
        // The longer exposure brightens the picture and, from the next frame
        // on, stretches the frame interval.
        KIRQL old;
        KeAcquireSpinLock(&camera->lock, &old);
        const bool longExposure = camera->autoExposurePriority == 1;
        KeReleaseSpinLock(&camera->lock, old);
        camera->source->SetLongExposure(longExposure);
      }
      return status;
    }
    return Complete(irp, STATUS_NOT_FOUND);
  }
  return Complete(irp, STATUS_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  CameraState* camera = CameraOf(device);
  KIRQL old;
  KeAcquireSpinLock(&camera->lock, &old);
  bool removed = camera->removed;
  KeReleaseSpinLock(&camera->lock, old);
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  // Only creates are refused after removal; cleanup and close still succeed so open handles can
  // close.
  return Complete(irp, removed && major == IRP_MJ_CREATE ? STATUS_DEVICE_REMOVED : STATUS_SUCCESS);
}

// Property and read IOCTLs are handled; any other code is an invalid request.
NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  CameraState* camera = CameraOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KS_PROPERTY: return PropertyRequest(camera, irp);
    case IOCTL_KS_READ_STREAM: return ReadStream(camera, irp);
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// A second call does nothing; on failure `thread` stays null, which the START handler reports as
// STATUS_INSUFFICIENT_RESOURCES.
void StartPacing(CameraState* camera) {
  if (camera->thread != nullptr) return;
  HANDLE handle = nullptr;
  if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, PacingThread, camera))) {
    return;
  }
  // Referencing the thread object lets StopPacing wait on it after the handle is closed.
  ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &camera->thread, nullptr);
  ZwClose(handle);
}

// The stop event ends both wait paths and Interrupt cuts a live wait short; the wait returns only
// once the thread has exited.
void StopPacing(CameraState* camera) {
  if (camera->thread == nullptr) return;
  KeSetEvent(&camera->stop, IO_NO_INCREMENT, FALSE);
  camera->source->Interrupt();
  KeWaitForSingleObject(camera->thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(camera->thread);
  camera->thread = nullptr;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  CameraState* camera = CameraOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      // Inline mode needs no pacing thread, since every read is answered on its sender's thread.
      if (camera->answerInline) return Complete(irp, STATUS_SUCCESS);  // every read is answered by its sender
      StartPacing(camera);
      return Complete(irp, camera->thread != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      // These requests change nothing here and succeed.
      return Complete(irp, STATUS_SUCCESS);
    // Surprise removal stops the stream and fails queued reads, but keeps the thread and the state
    // until IRP_MN_REMOVE_DEVICE.
    case IRP_MN_SURPRISE_REMOVAL: {
      KIRQL old;
      KeAcquireSpinLock(&camera->lock, &old);
      camera->removed = true;
      camera->state = KSSTATE_STOP;
      KeReleaseSpinLock(&camera->lock, old);
      KeSetEvent(&camera->wake, IO_NO_INCREMENT, FALSE);
      camera->source->Interrupt();
      camera->source->StopStream();
      CancelAllReads(camera, STATUS_DEVICE_REMOVED);
      return Complete(irp, STATUS_SUCCESS);
    }
    // Order matters: `removed` first so new reads and state changes fail, the thread stopped
    // before the camera is freed, the registry entry erased before delete, the IRP completed
    // before the device goes.
    case IRP_MN_REMOVE_DEVICE: {
      {
        KIRQL old;
        KeAcquireSpinLock(&camera->lock, &old);
        camera->removed = true;
        camera->state = KSSTATE_STOP;
        KeReleaseSpinLock(&camera->lock, old);
      }
      StopPacing(camera);
      camera->source->StopStream();
      CancelAllReads(camera, STATUS_DEVICE_REMOVED);
      {
        std::lock_guard<std::mutex> guard(g_registryLock);
        Registry().erase(camera->instanceId);
      }
      Complete(irp, STATUS_SUCCESS);
      IoDeleteDevice(device);
      delete camera;
      return STATUS_SUCCESS;
    }
    default: {
      NTSTATUS status = irp->IoStatus.Status;  // a bus driver leaves requests it does not handle as they are
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
  }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT, PIRP irp) {
  // Lets the next power IRP start before this one completes.
  PoStartNextPowerIrp(irp);
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS CameraDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  // Unload does nothing; devices go away through IRP_MN_REMOVE_DEVICE.
  driver->DriverUnload = [](PDRIVER_OBJECT) {};
  return STATUS_SUCCESS;
}

std::mutex g_plugLock;  // serialises instance naming
int g_nextInstance = 0;  // guarded by g_plugLock

}  // namespace

NTSTATUS PlugCamera(std::unique_ptr<FrameSource> source, const CameraOptions& options, std::wstring* instanceId) {
  if (!source) return STATUS_INVALID_PARAMETER;
  // Held for the whole plug, so two concurrent plugs never pick the same instance name.
  std::lock_guard<std::mutex> plug(g_plugLock);
  NTSTATUS status = ntkernel::RegisterDriverModule(kService, CameraDriverEntry);
  if (!NT_SUCCESS(status)) return status;
  PDRIVER_OBJECT driver = nullptr;
  status = ntkernel::LoadDriver(kService, &driver);
  if (!NT_SUCCESS(status)) return status;
  std::wstring id = options.instanceId;
  if (id.empty()) {
    // The counter only grows and skips names already in use: with 0 and 1 taken, the next free
    // number is used.
    do {
      id = L"ZorcamCamera" + std::to_wstring(g_nextInstance++);
    } while (ntkernel::FindDeviceByName(L"\\Device\\" + id) != nullptr);
  }
  std::wstring name = L"\\Device\\" + id;
  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, name.c_str());
  PDEVICE_OBJECT device = nullptr;
  status = IoCreateDevice(driver, sizeof(CameraExtension), &deviceName, FILE_DEVICE_KS, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* camera = new CameraState;
  camera->device = device;
  camera->instanceId = id;
  // A speed of zero or below falls back to 1.
  camera->speed = options.speed > 0 ? options.speed : 1.0;
  // Inline answering implies unpaced.
  camera->unpaced = options.unpaced || options.answerInline;
  camera->answerInline = options.answerInline;
  camera->refuseAutoExposurePriority = options.refuseAutoExposurePriority;
  camera->source = std::move(source);
  KeInitializeSpinLock(&camera->lock);
  InitializeListHead(&camera->reads);
  KeInitializeEvent(&camera->stop, NotificationEvent, FALSE);
  KeInitializeEvent(&camera->wake, SynchronizationEvent, FALSE);
  // Each picture control starts at the source's default, or 0 for ids without a range.
  for (ULONG i = 0; i < 10; ++i) {
    ControlRange range{};
    camera->controls.value[i] = camera->source->ControlRangeOf(i, &range) ? range.defaultValue : 0;
  }
  // The source must offer at least one format; the first becomes both negotiated and active.
  camera->negotiated = camera->source->Formats().front();
  camera->active = camera->negotiated;
  static_cast<CameraExtension*>(device->DeviceExtension)->camera = camera;
  // Direct I/O: reads reach the driver with an MDL for their buffer.
  device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  {
    std::lock_guard<std::mutex> guard(g_registryLock);
    Registry()[id] = camera;
  }
  ntkernel::DeviceDescription description;
  description.instanceId = id;
  description.friendlyName = camera->source->FriendlyName();
  description.upperFilters = options.upperFilters;
  description.driverKeyDwords = options.driverKeyDwords;
  status = ntkernel::DeviceArrived(description, device);  // on failure the stack (and the camera) is removed
  // The id is reported only when the device arrived successfully.
  if (NT_SUCCESS(status) && instanceId != nullptr) *instanceId = id;
  return status;
}

NTSTATUS UnplugCamera(const std::wstring& instanceId, bool surprise) {
  // `surprise` picks a surprise removal, otherwise an orderly removal of the instance.
  return surprise ? ntkernel::SurpriseRemoveDevice(instanceId) : ntkernel::RemoveDevice(instanceId);
}

// Returns the first listed device's id, or plugs a virtual camera when none exists; a failed plug
// returns an empty id.
std::wstring EnsureDefaultCamera() {
  auto devices = ntkernel::ListDevices();
  if (!devices.empty()) return devices.front().instanceId;
  std::wstring id;
  PlugCamera(CreateVirtualCamera(), CameraOptions{}, &id);
  return id;
}

bool QueryCameraStats(const std::wstring& instanceId, CameraStats* stats) {
  // The registry lock is held across the read so the camera cannot be deleted meanwhile; the order
  // is registry lock first, then the camera's lock.
  std::lock_guard<std::mutex> guard(g_registryLock);
  auto it = Registry().find(instanceId);
  if (it == Registry().end()) return false;
  CameraState* camera = it->second;
  KIRQL old;
  KeAcquireSpinLock(&camera->lock, &old);
  *stats = CameraStats{camera->delivered, camera->cancelled, camera->state, camera->active};
  KeReleaseSpinLock(&camera->lock, old);
  return true;
}

}  // namespace kscamera
