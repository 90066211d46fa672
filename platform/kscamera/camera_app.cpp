// The camera-application helper: kernel-streaming requests from user mode
// through CreateFileW/DeviceIoControl, and a reader thread that keeps
// several overlapped reads outstanding.
//
// Ownership: the reader thread owns the read buffers, headers and OVERLAPPED
// records; it frees them only after every read it issued has completed (it
// cancels them first when asked to stop).
#include "kscamera/camera_app.h"

#include <cstring>
#include <deque>
#include <memory>

#include "ntkernel/pnp.h"
#include "win32/devio.h"
#include "win32/sync.h"

namespace kscamera {
namespace {

// Opens a kernel-streaming camera through its device interface, talks to it with synchronous
// IOCTL_KS_PROPERTY requests, and streams frames on a reader thread. A caller opens a device, may
// negotiate a format (which records the frame size), then starts streaming; Start moves the pin
// through ACQUIRE and PAUSE, launches the reader and sets RUN, and Stop or Close undo that in
// reverse. The reader keeps a fixed ring of overlapped reads, waits on the oldest, hands each
// completion to the callback and reissues successful ones. The control helpers build property
// structures, and range queries rewrite a copied request's flags.
KSPROPERTY Property(const GUID& set, ULONG id, ULONG flags) { return KSPROPERTY{set, id, flags}; }

}  // namespace

// Destruction goes through Close, so a running reader is stopped and joined and the pin set to
// STOP before the handle is closed.
CameraApp::~CameraApp() { Close(); }

// Takes the first camera-class interface whose friendly name matches, or simply the first one when
// the name is empty. A match that fails to open ends the search with OpenInstance's result; later
// devices are not tried. With no match the last error is set to ERROR_FILE_NOT_FOUND.
bool CameraApp::Open(const std::wstring& friendlyName) {
  for (const auto& device : win32::ListDeviceInterfaces(ntkernel::kCameraClass)) {
    if (friendlyName.empty() || device.friendlyName == friendlyName) return OpenInstance(device.instanceId);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

bool CameraApp::OpenInstance(const std::wstring& instanceId) {
  // Closing first means reopening never keeps the old handle or leaves its reader thread running.
  Close();
  // The device path is the instance id under the Win32 device namespace prefix.
  std::wstring path = L"\\\\.\\" + instanceId;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  device_ = h;
  return true;
}

void CameraApp::Close() {
  Stop();
  if (device_ != nullptr) {
    CloseHandle(device_);
    device_ = nullptr;
  }
}

// Every property request goes through here as one synchronous call. `returned` gets the byte count
// even when the call fails, which the size probes in DataRanges and TopologyNodes depend on.
bool CameraApp::KsProperty(const void* property, ULONG propertyLength, void* data, ULONG dataLength, ULONG* returned) {
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(device_, IOCTL_KS_PROPERTY, const_cast<void*>(property), propertyLength, data, dataLength,
                            &bytes, nullptr);
  if (returned != nullptr) *returned = bytes;
  return ok != FALSE;
}

std::vector<KS_DATAFORMAT_VIDEOINFOHEADER> CameraApp::DataRanges() {
  std::vector<KS_DATAFORMAT_VIDEOINFOHEADER> ranges;
  KSP_PIN pin{Property(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET), 0, 0};
  ULONG size = 0;
  // The first call passes no buffer and is expected to fail with ERROR_MORE_DATA while reporting
  // the size needed, as the driver's Reply does for an empty buffer. A success, any other error or
  // a zero size leaves the list empty.
  if (KsProperty(&pin, sizeof pin, nullptr, 0, &size) || GetLastError() != ERROR_MORE_DATA || size == 0) {
    return ranges;
  }
  std::vector<BYTE> buffer(size);
  // The reply is a KSMULTIPLE_ITEM header followed by Count fixed-size ranges, the layout the
  // driver's DATARANGES reply writes.
  if (!KsProperty(&pin, sizeof pin, buffer.data(), size, &size) || size < sizeof(KSMULTIPLE_ITEM)) return ranges;
  KSMULTIPLE_ITEM item;
  std::memcpy(&item, buffer.data(), sizeof item);
  // A range is read only when it lies wholly within the bytes returned, so a Count larger than the
  // reply stops the loop early instead of reading past the buffer.
  for (ULONG i = 0; i < item.Count; ++i) {
    size_t offset = sizeof item + i * sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    if (offset + sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) > size) break;
    KS_DATAFORMAT_VIDEOINFOHEADER range;
    std::memcpy(&range, buffer.data() + offset, sizeof range);
    ranges.push_back(range);
  }
  return ranges;
}

// Sends one range built from `wanted` as a DATAINTERSECTION request: pin header, a one-item list,
// then the range, laid out contiguously in one struct. On success it records the agreed frame
// size, which sizes the reader's buffers.
bool CameraApp::Negotiate(const VideoFormat& wanted, KS_DATAFORMAT_VIDEOINFOHEADER* result) {
  struct {
    KSP_PIN pin;
    KSMULTIPLE_ITEM item;
    KS_DATAFORMAT_VIDEOINFOHEADER range;
  } request{};
  request.pin = KSP_PIN{Property(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET), 0, 0};
  // The list's Size counts the item header plus the one range it carries.
  request.item = KSMULTIPLE_ITEM{static_cast<ULONG>(sizeof request.item + sizeof request.range), 1};
  request.range.DataFormat.FormatSize = sizeof request.range;
  request.range.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  request.range.DataFormat.SubFormat = wanted.subtype;
  request.range.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  // A null subtype and a zero width, height or interval are sent as they are; the driver's
  // intersection treats them as "any".
  request.range.VideoInfoHeader.bmiHeader.biWidth = wanted.width;
  request.range.VideoInfoHeader.bmiHeader.biHeight = wanted.height;
  request.range.VideoInfoHeader.AvgTimePerFrame = wanted.interval;
  KS_DATAFORMAT_VIDEOINFOHEADER reply{};
  ULONG returned = 0;
  if (!KsProperty(&request, sizeof request, &reply, sizeof reply, &returned) || returned < sizeof reply) return false;
  // ReaderLoop sizes every read buffer from frameBytes_, so it has to be set before Start launches
  // the reader.
  frameBytes_ = reply.VideoInfoHeader.bmiHeader.biSizeImage;
  if (result != nullptr) *result = reply;
  return true;
}

// The state goes out as a ULONG; the driver refuses values above KSSTATE_RUN.
bool CameraApp::SetState(KSSTATE state) {
  KSPROPERTY p = Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET);
  ULONG value = state;
  return KsProperty(&p, sizeof p, &value, sizeof value, nullptr);
}

bool CameraApp::GetState(KSSTATE* state) {
  KSPROPERTY p = Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET);
  ULONG value = 0;
  ULONG returned = 0;
  // A reply of any size other than one ULONG counts as failure, and *state is then left untouched.
  if (!KsProperty(&p, sizeof p, &value, sizeof value, &returned) || returned != sizeof value) return false;
  *state = static_cast<KSSTATE>(value);
  return true;
}

// `outstanding` must lie between 1 and MAXIMUM_WAIT_OBJECTS - 1, and a second Start while the
// reader runs is refused.
bool CameraApp::Start(FrameCallback callback, int outstanding) {
  if (device_ == nullptr || reader_.joinable() || outstanding < 1 ||
      outstanding >= static_cast<int>(MAXIMUM_WAIT_OBJECTS)) {
    return false;
  }
  // Without an earlier Negotiate, the all-wildcard request selects the first format the driver
  // offers, keeping that format's own interval.
  if (frameBytes_ == 0 && !Negotiate(VideoFormat{GUID_NULL, 0, 0, 0}, nullptr)) return false;
  // The pin passes through ACQUIRE and PAUSE before any read is issued, because the driver rejects
  // reads while the pin is stopped.
  if (!SetState(KSSTATE_ACQUIRE) || !SetState(KSSTATE_PAUSE)) return false;
  callback_ = std::move(callback);
  stopping_ = false;
  // Manual-reset, so once Stop sets it every later wait in the reader sees it signalled.
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  reader_ = std::thread([this, outstanding, ready] {
    SetEvent(ready);
    ReaderLoop(outstanding);
  });
  // Start waits until the reader thread has begun and sets RUN only then; a failed RUN returns
  // false but leaves the reader running for Stop to end.
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  return SetState(KSSTATE_RUN);
}

// Does nothing when no reader exists. The flag and event end the reader's loop, join waits until
// the reader has cancelled and collected every read, and only then are the event closed and the
// pin set to STOP.
void CameraApp::Stop() {
  if (!reader_.joinable()) return;
  stopping_ = true;
  SetEvent(stopEvent_);
  reader_.join();
  CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
  SetState(KSSTATE_STOP);
}

void CameraApp::ReaderLoop(int outstanding) {
  // One outstanding read: its buffer (device memory, or heap memory as fallback), the stream
  // header the driver fills, the OVERLAPPED whose event signals completion, and whether a read is
  // in flight.
  struct Slot {
    // The frame buffer is device memory (shared with the camera service, so
    // a frame read through it is not copied through the socket); heap memory
    // when that cannot be had.
    std::unique_ptr<BYTE, void (*)(BYTE*)> shared{nullptr, [](BYTE* p) { win32::FreeDeviceBuffer(p); }};
    std::vector<BYTE> heap;
    // Points into `shared` or `heap`, whichever holds the memory; the header handed to the driver
    // uses this pointer.
    BYTE* frame = nullptr;
    ULONG size = 0;
    KSSTREAM_HEADER header;
    OVERLAPPED overlapped;
    bool pending;
  };
  std::vector<Slot> slots(static_cast<size_t>(outstanding));
  // Rebuilds the header for every read, since the previous completion wrote DataUsed, times and
  // flags into it.
  auto submit = [&](Slot& s) {
    std::memset(&s.header, 0, sizeof s.header);
    s.header.Size = sizeof s.header;
    s.header.FrameExtent = s.size;
    s.header.Data = s.frame;
    // Internal is preset to STATUS_PENDING before the call, so a different value afterwards means
    // the read has already completed, even when the call itself reported failure.
    __atomic_store_n(&s.overlapped.Internal, static_cast<ULONG_PTR>(STATUS_PENDING), __ATOMIC_RELEASE);
    BOOL done = DeviceIoControl(device_, IOCTL_KS_READ_STREAM, nullptr, 0, &s.header, sizeof s.header, nullptr,
                                &s.overlapped);
    // A read the camera failed at once (removed, stopped) completed too: its
    // status goes to the callback like any other, so the application learns
    // why the stream ended.
    const bool completedAtOnce =
        static_cast<NTSTATUS>(static_cast<ULONG>(__atomic_load_n(&s.overlapped.Internal, __ATOMIC_ACQUIRE))) !=
        STATUS_PENDING;
    // A slot counts as pending when the call succeeded, returned ERROR_IO_PENDING, or completed at
    // once with a status; only a call that failed without touching Internal leaves the slot out of
    // the rotation.
    s.pending = done || GetLastError() == ERROR_IO_PENDING || completedAtOnce;
  };
  for (Slot& s : slots) {
    // Every buffer holds frameBytes_ bytes, one frame of the negotiated format.
    s.shared.reset(static_cast<BYTE*>(win32::AllocateDeviceBuffer(frameBytes_)));
    if (s.shared) {
      s.frame = s.shared.get();
    } else {
      s.heap.assign(frameBytes_, 0);
      s.frame = s.heap.data();
    }
    s.size = frameBytes_;
    std::memset(&s.overlapped, 0, sizeof s.overlapped);
    // Each slot has its own manual-reset event, which the wait below and GetOverlappedResult use.
    s.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    submit(s);
  }
  // The camera completes reads oldest first, so the reader waits for the
  // oldest outstanding read: frames reach the callback in order.
  std::deque<size_t> order;
  // Slots whose first read could not be issued never enter the queue.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].pending) order.push_back(i);
  }
  for (;;) {
    // The loop ends when no read is left to wait for, for instance after every slot has failed, or
    // when Stop asked.
    if (order.empty() || stopping_) break;
    const size_t which = order.front();
    HANDLE waits[2] = {slots[which].overlapped.hEvent, stopEvent_};
    // Index 0 is the oldest read's event; the stop event at index 1, or a failed wait, ends the
    // loop with reads still outstanding.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
    order.pop_front();
    Slot& s = slots[which];
    DWORD bytes = 0;
    // The event is already set, so this collects the result; TRUE makes it wait should it not be
    // finished.
    GetOverlappedResult(device_, &s.overlapped, &bytes, TRUE);
    s.pending = false;
    // The status the read completed with is the NTSTATUS kept in Internal.
    auto status = static_cast<NTSTATUS>(static_cast<ULONG>(s.overlapped.Internal));
    if (callback_) {
      // On failure DataUsed is reported as 0 so the callback never gets stale bytes, and the
      // status says why the read ended.
      Frame frame{s.frame, NT_SUCCESS(status) ? s.header.DataUsed : 0, s.header.FrameExtent,
                  s.header.PresentationTime.Time, status};
      callback_(frame);
    }
    // A failed read is not reissued, so its slot leaves the rotation for good.
    if (NT_SUCCESS(status) && !stopping_) {
      submit(s);
      // The reissued read goes to the back, which keeps the queue oldest first.
      if (s.pending) order.push_back(which);
    }
  }
  // Cancel what is still outstanding and wait for it before the buffers go.
  CancelIo(device_);
  for (Slot& s : slots) {
    if (s.pending) {
      DWORD bytes = 0;
      // Every pending read is waited for before returning, because `slots` is destroyed on return
      // and a read still in flight would write into freed headers and buffers.
      GetOverlappedResult(device_, &s.overlapped, &bytes, TRUE);
    }
    CloseHandle(s.overlapped.hEvent);
  }
}

// Asks with value, flags and capabilities zeroed; a reply shorter than the whole structure is
// failure and leaves *value untouched.
bool CameraApp::GetProcAmp(ULONG property, LONG* value, ULONG* flags) {
  KSPROPERTY_VIDEOPROCAMP_S request{Property(PROPSETID_VIDCAP_VIDEOPROCAMP, property, KSPROPERTY_TYPE_GET), 0, 0, 0};
  KSPROPERTY_VIDEOPROCAMP_S reply{};
  ULONG returned = 0;
  if (!KsProperty(&request, sizeof request, &reply, sizeof reply, &returned) || returned < sizeof reply) return false;
  *value = reply.Value;
  if (flags != nullptr) *flags = reply.Flags;
  return true;
}

bool CameraApp::SetProcAmp(ULONG property, LONG value, ULONG flags) {
  KSPROPERTY_VIDEOPROCAMP_S request{Property(PROPSETID_VIDCAP_VIDEOPROCAMP, property, KSPROPERTY_TYPE_SET), value,
                                    flags, 0};
  // The same structure serves as input and output buffer; nothing is read back from a SET.
  return KsProperty(&request, sizeof request, &request, sizeof request, nullptr);
}

// Copies the caller's property header, a plain KSPROPERTY or a KSP_NODE, so its Flags can be
// rewritten without touching the original. It sends BASICSUPPORT for minimum, maximum and step,
// then DEFAULTVALUES for the default, and both replies must be complete.
bool CameraApp::RangeRequest(const void* property, ULONG length, ControlRange* range) {
  std::vector<BYTE> request(static_cast<const BYTE*>(property), static_cast<const BYTE*>(property) + length);
  KSPROPERTY p;
  std::memcpy(&p, request.data(), sizeof p);
  // Only the TOPOLOGY bit survives: GET|TOPOLOGY becomes TOPOLOGY|BASICSUPPORT, and a header
  // without TOPOLOGY becomes plain BASICSUPPORT.
  p.Flags = (p.Flags & KSPROPERTY_TYPE_TOPOLOGY) | KSPROPERTY_TYPE_BASICSUPPORT;
  std::memcpy(request.data(), &p, sizeof p);
  KS_PROPERTY_RANGE_REPLY ranges{};
  ULONG returned = 0;
  if (!KsProperty(request.data(), length, &ranges, sizeof ranges, &returned) || returned < sizeof ranges) return false;
  p.Flags = (p.Flags & KSPROPERTY_TYPE_TOPOLOGY) | KSPROPERTY_TYPE_DEFAULTVALUES;
  std::memcpy(request.data(), &p, sizeof p);
  KS_PROPERTY_DEFAULT_REPLY defaults{};
  if (!KsProperty(request.data(), length, &defaults, sizeof defaults, &returned) || returned < sizeof defaults) {
    return false;
  }
  *range = ControlRange{ranges.Stepping.Bounds.SignedMinimum, ranges.Stepping.Bounds.SignedMaximum,
                        static_cast<LONG>(ranges.Stepping.SteppingDelta), defaults.Default};
  return true;
}

// Flags are left 0 because RangeRequest sets them; the picture control is addressed without a
// node.
bool CameraApp::GetProcAmpRange(ULONG property, ControlRange* range) {
  KSPROPERTY p = Property(PROPSETID_VIDCAP_VIDEOPROCAMP, property, 0);
  return RangeRequest(&p, sizeof p, range);
}

bool CameraApp::TopologyNodes(std::vector<GUID>* nodeTypes) {
  KSPROPERTY p = Property(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET);
  ULONG size = 0;
  // Same size probe as DataRanges, but a probe that does not fail with ERROR_MORE_DATA is an error
  // here. nodeTypes stays untouched on any failure before parsing.
  if (KsProperty(&p, sizeof p, nullptr, 0, &size) || GetLastError() != ERROR_MORE_DATA) return false;
  std::vector<BYTE> buffer(size);
  if (!KsProperty(&p, sizeof p, buffer.data(), size, &size) || size < sizeof(KSMULTIPLE_ITEM)) return false;
  KSMULTIPLE_ITEM item;
  std::memcpy(&item, buffer.data(), sizeof item);
  nodeTypes->clear();
  // The bound stops at the last whole GUID in the reply even if Count claims more.
  for (ULONG i = 0; i < item.Count && sizeof item + (i + 1) * sizeof(GUID) <= size; ++i) {
    GUID g;
    std::memcpy(&g, buffer.data() + sizeof item + i * sizeof(GUID), sizeof g);
    nodeTypes->push_back(g);
  }
  return true;
}

// *value and *valueFlags fill the request, so both pointers must be valid even for a GET; the GET
// helpers zero them first. TOPOLOGY is always added, so the node id travels with the request.
bool CameraApp::NodeProperty(const GUID& set, ULONG id, ULONG node, ULONG flags, LONG* value, ULONG* valueFlags) {
  KSPROPERTY_CAMERACONTROL_NODE_S request{
      KSP_NODE{Property(set, id, flags | KSPROPERTY_TYPE_TOPOLOGY), node, 0}, *value, *valueFlags, 0};
  // A SET returns just the call's outcome; nothing is copied back.
  if (flags & KSPROPERTY_TYPE_SET) return KsProperty(&request, sizeof request, &request, sizeof request, nullptr);
  KSPROPERTY_CAMERACONTROL_NODE_S reply{};
  ULONG returned = 0;
  if (!KsProperty(&request, sizeof request, &reply, sizeof reply, &returned) || returned < sizeof reply) return false;
  *value = reply.Value;
  *valueFlags = reply.Flags;
  return true;
}

bool CameraApp::GetFocus(LONG* value, ULONG* flags) {
  *value = 0;
  *flags = 0;
  // Focus is addressed on node 0, the only node the driver answers focus on.
  return NodeProperty(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, 0, KSPROPERTY_TYPE_GET, value,
                      flags);
}

bool CameraApp::SetFocus(LONG value, ULONG flags) {
  return NodeProperty(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, 0, KSPROPERTY_TYPE_SET, &value,
                      &flags);
}

bool CameraApp::GetPowerLineFrequency(LONG* value, ULONG* flags) {
  *value = 0;
  *flags = 0;
  // Power-line frequency is addressed on node 1, the node the driver answers it on.
  return NodeProperty(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, 1,
                      KSPROPERTY_TYPE_GET, value, flags);
}

bool CameraApp::SetPowerLineFrequency(LONG value, ULONG flags) {
  return NodeProperty(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, 1,
                      KSPROPERTY_TYPE_SET, &value, &flags);
}

bool CameraApp::GetPowerLineFrequencyRange(ControlRange* range) {
  KSP_NODE node{Property(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
                         KSPROPERTY_TYPE_TOPOLOGY),
                1, 0};
  // This header already carries TOPOLOGY and node 1; RangeRequest keeps both.
  return RangeRequest(&node, sizeof node, range);
}

// A plain camera-control property with no node; the reply's flags are not returned.
bool CameraApp::GetAutoExposurePriority(LONG* value) {
  KSPROPERTY_CAMERACONTROL_S request{
      Property(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY, KSPROPERTY_TYPE_GET),
      0, 0, 0};
  KSPROPERTY_CAMERACONTROL_S reply{};
  ULONG returned = 0;
  if (!KsProperty(&request, sizeof request, &reply, sizeof reply, &returned) || returned < sizeof reply) return false;
  *value = reply.Value;
  return true;
}

// Flags 0 ask for a manual setting, so the driver checks the value against the control's range.
bool CameraApp::SetAutoExposurePriority(LONG value) {
  KSPROPERTY_CAMERACONTROL_S request{
      Property(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY, KSPROPERTY_TYPE_SET),
      value, 0, 0};
  return KsProperty(&request, sizeof request, &request, sizeof request, nullptr);
}

}  // namespace kscamera
