// The camera source: one filter per kernel-model camera, with one capture
// output pin. Frames come from kernel-streaming read requests sent down the
// camera's device stack (so every frame has passed the filter driver and the
// effects); the picture properties, the topology nodes and raw property
// requests go to the same device as kernel-streaming property requests.
//
// Threads: the camera helper's reader thread delivers the samples; it runs
// from Run to Pause/Stop. A read that fails because the device went posts
// EC_DEVICE_LOST (second parameter 0) once; the graph stays stoppable.
#include <cstring>
#include <memory>
#include <mutex>

#include "dshow/internal.h"
#include "kscamera/camera_app.h"
#include "win32/debug.h"
#include "win32/devio.h"

namespace dshow {
namespace {

using Device = std::shared_ptr<kscamera::CameraApp>;

constexpr NTSTATUS kStatusNoSuchDevice = static_cast<NTSTATUS>(0xC000000Eu);

// A failure that set no Win32 error still yields a failure code (E_FAIL) instead of S_OK.
HRESULT LastError() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Each field of the media type is filled from one data range: subtype from the range,
// VIDEOINFOHEADER copied whole. MJPG samples are marked variable-size, with biSizeImage as
// lSampleSize; other subtypes become fixed-size with biSizeImage as their size.
CMediaType TypeOfRange(const KS_DATAFORMAT_VIDEOINFOHEADER& range) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&range.DataFormat.SubFormat);
  type.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // If the format buffer cannot be allocated, no header is copied.
  if (vih != nullptr) std::memcpy(vih, &range.VideoInfoHeader, sizeof(VIDEOINFOHEADER));
  const bool compressed = range.DataFormat.SubFormat == MEDIASUBTYPE_MJPG;
  type.SetTemporalCompression(FALSE);
  if (compressed) {
    type.bFixedSizeSamples = FALSE;
    type.lSampleSize = range.VideoInfoHeader.bmiHeader.biSizeImage;
  } else {
    type.SetSampleSize(range.VideoInfoHeader.bmiHeader.biSizeImage);
  }
  return type;
}

// A node property request (camera control or proc amp on a topology node).
HRESULT NodeRequest(kscamera::CameraApp& app, const GUID& set, ULONG id, ULONG node, ULONG flags, LONG* value,
                    LONG* valueFlags) {
  // The topology flag is OR'd in so the driver applies the request to `node`. Both `*value` and
  // `*valueFlags` are read as request input, including for a get.
  KSPROPERTY_CAMERACONTROL_NODE_S request{};
  request.NodeProperty.Property = KSPROPERTY{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = node;
  request.Value = *value;
  request.Flags = static_cast<ULONG>(*valueFlags);
  if (flags & KSPROPERTY_TYPE_SET) {
    // A set sends one structure as both input and output buffer and writes nothing back to the
    // caller.
    return app.KsProperty(&request, sizeof request, &request, sizeof request, nullptr) ? S_OK : LastError();
  }
  KSPROPERTY_CAMERACONTROL_NODE_S reply{};
  ULONG returned = 0;
  if (!app.KsProperty(&request, sizeof request, &reply, sizeof reply, &returned)) return LastError();
  // A short reply counts as failure and leaves `*value` and `*valueFlags` untouched.
  if (returned < sizeof reply) return E_FAIL;
  *value = reply.Value;
  *valueFlags = static_cast<LONG>(reply.Flags);
  return S_OK;
}

// BASICSUPPORT + DEFAULTVALUES of a node property.
HRESULT NodeRange(kscamera::CameraApp& app, const GUID& set, ULONG id, ULONG node, LONG* min, LONG* max, LONG* step,
                  LONG* def, LONG* caps) {
  // Sends two requests with one KSP_NODE, BASICSUPPORT then DEFAULTVALUES, and a short reply to
  // either fails.
  if (min == nullptr || max == nullptr || step == nullptr || def == nullptr || caps == nullptr) return E_POINTER;
  KSP_NODE request{KSPROPERTY{set, id, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY}, node, 0};
  KS_PROPERTY_RANGE_REPLY range{};
  ULONG returned = 0;
  if (!app.KsProperty(&request, sizeof request, &range, sizeof range, &returned)) return LastError();
  if (returned < sizeof range) return E_FAIL;
  // Only the flags change; the same set, property and node go to the second request.
  request.Property.Flags = KSPROPERTY_TYPE_DEFAULTVALUES | KSPROPERTY_TYPE_TOPOLOGY;
  KS_PROPERTY_DEFAULT_REPLY defaults{};
  if (!app.KsProperty(&request, sizeof request, &defaults, sizeof defaults, &returned)) return LastError();
  if (returned < sizeof defaults) return E_FAIL;
  *min = range.Stepping.Bounds.SignedMinimum;
  *max = range.Stepping.Bounds.SignedMaximum;
  *step = static_cast<LONG>(range.Stepping.SteppingDelta);
  *def = defaults.Default;
  *caps = CameraControl_Flags_Auto | CameraControl_Flags_Manual;
  return S_OK;
}

// ICameraControl on a camera-terminal node.
class CCameraControlNode : public CUnknown, public ICameraControl {
 public:
  // The shared_ptr keeps the CameraApp alive for as long as this node object, even after the
  // filter is gone.
  CCameraControlNode(Device device, ULONG node, HRESULT* phr)
      : CUnknown(L"Camera terminal node", nullptr), device_(std::move(device)), node_(node) {
    (void)phr;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_ICameraControl) return GetInterface(static_cast<ICameraControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT get_Focus(LONG* value, LONG* flags) override {
    // NodeRequest reads both values as request input, so they are zeroed before the get.
    if (value == nullptr || flags == nullptr) return E_POINTER;
    *value = 0;
    *flags = 0;
    return NodeRequest(*device_, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, node_,
                       KSPROPERTY_TYPE_GET, value, flags);
  }
  HRESULT put_Focus(LONG value, LONG flags) override {
    // Passes the addresses of the by-value parameters. On a set, NodeRequest writes nothing back
    // to them.
    return NodeRequest(*device_, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, node_,
                       KSPROPERTY_TYPE_SET, &value, &flags);
  }
  HRESULT getRange_Focus(LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    return NodeRange(*device_, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, node_, min, max, step,
                     def, caps);
  }

 private:
  Device device_;
  ULONG node_;
};

// IVideoProcAmp on a processing-unit node.
class CProcAmpNode : public CUnknown, public IVideoProcAmp {
 public:
  CProcAmpNode(Device device, ULONG node, HRESULT* phr)
      : CUnknown(L"Processing unit node", nullptr), device_(std::move(device)), node_(node) {
    (void)phr;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IVideoProcAmp) return GetInterface(static_cast<IVideoProcAmp*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT get_PowerlineFrequency(LONG* value, LONG* flags) override {
    // Zeroed because NodeRequest sends both values in the get request.
    if (value == nullptr || flags == nullptr) return E_POINTER;
    *value = 0;
    *flags = 0;
    return NodeRequest(*device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, node_,
                       KSPROPERTY_TYPE_GET, value, flags);
  }
  HRESULT put_PowerlineFrequency(LONG value, LONG flags) override {
    return NodeRequest(*device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, node_,
                       KSPROPERTY_TYPE_SET, &value, &flags);
  }
  HRESULT getRange_PowerlineFrequency(LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    return NodeRange(*device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, node_,
                     min, max, step, def, caps);
  }

 private:
  Device device_;
  ULONG node_;
};

// Declared ahead so the pin can keep a pointer to its filter and call it from the reader thread.
class CCameraSource;

// The capture pin: formats from the camera's data ranges, stream
// configuration, scheduled start and stop.
class CCameraPin : public CBaseOutputPin, public IAMStreamConfig, public IAMStreamControl {
 public:
  CCameraPin(CCameraSource* filter, CCritSec* lock, Device device, HRESULT* phr);

  // QueryInterface on the pin goes to NonDelegatingQueryInterface, so IAMStreamConfig and
  // IAMStreamControl are reachable from any pin interface. Reference counting is left to CBasePin.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  // Pin
  HRESULT CheckMediaType(const CMediaType* type) override {
    // Accepts only VideoInfo types whose subtype, width and height equal those of one data range.
    // The frame interval and the image size are not compared.
    if (type->majortype != MEDIATYPE_Video || type->formattype != FORMAT_VideoInfo ||
        type->cbFormat < sizeof(VIDEOINFOHEADER)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Safe to dereference, because cbFormat was checked above to hold a full VIDEOINFOHEADER.
    const BITMAPINFOHEADER* bmi = BitmapHeader(*type);
    for (const auto& range : ranges_) {
      if (range.DataFormat.SubFormat == type->subtype && range.VideoInfoHeader.bmiHeader.biWidth == bmi->biWidth &&
          range.VideoInfoHeader.bmiHeader.biHeight == bmi->biHeight) {
        return S_OK;
      }
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    // formatLock_ guards format_ and hasFormat_ against a concurrent SetFormat.
    std::lock_guard<std::mutex> guard(formatLock_);
    // After SetFormat, only the chosen format is offered, at position 0. Before it, position n
    // yields the type of range n.
    if (hasFormat_) {
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      *type = format_;
      return S_OK;
    }
    if (static_cast<size_t>(position) >= ranges_.size()) return VFW_S_NO_MORE_ITEMS;
    *type = TypeOfRange(ranges_[static_cast<size_t>(position)]);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // The buffer size is computed from the negotiated subtype, size and frame interval, and the
    // pin asks for at least 4 buffers.
    const BITMAPINFOHEADER* bmi = BitmapHeader(m_mt);
    if (bmi == nullptr) return E_UNEXPECTED;
    kscamera::VideoFormat format{m_mt.subtype, bmi->biWidth, bmi->biHeight, FrameInterval(m_mt)};
    // std::max keeps any larger count or size that downstream already asked for.
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(kscamera::FrameBufferSize(format)));
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator that grants buffers smaller than one computed frame fails the connection.
    return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
  }
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    // Allowed only while stopped.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // The format is stored before the peer is asked. From then on GetMediaType offers only this
    // type, even when QueryAccept or Reconnect fails.
    CMediaType wanted(*type);
    if (CheckMediaType(&wanted) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    {
      std::lock_guard<std::mutex> guard(formatLock_);
      format_ = wanted;
      hasFormat_ = true;
    }
    if (IsConnected()) {
      IFilterGraph* graph = m_pFilter->GetFilterGraph();
      if (graph == nullptr) return VFW_E_NOT_IN_GRAPH;
      if (m_Connected->QueryAccept(&wanted) != S_OK) return VFW_E_INVALIDMEDIATYPE;
      // The graph renegotiates the connection, and GetMediaType now yields only the stored format.
      return graph->Reconnect(this);
    }
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
    if (type == nullptr) return E_POINTER;
    CMediaType current;
    // Unconnected, this is the first offered type: the chosen format, or else the first range.
    // With no ranges the call gives VFW_E_NOT_CONNECTED.
    if (IsConnected()) {
      current = m_mt;
    } else if (GetMediaType(0, &current) != S_OK) {
      return VFW_E_NOT_CONNECTED;
    }
    *type = CreateMediaType(&current);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (count == nullptr || size == nullptr) return E_POINTER;
    *count = static_cast<int>(ranges_.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (type == nullptr || caps == nullptr) return E_POINTER;
    if (index < 0) return E_INVALIDARG;
    // An index past the end returns S_FALSE and allocates no type.
    if (static_cast<size_t>(index) >= ranges_.size()) return S_FALSE;
    const auto& range = ranges_[static_cast<size_t>(index)];
    CMediaType t = TypeOfRange(range);
    *type = CreateMediaType(&t);
    if (*type == nullptr) return E_OUTOFMEMORY;
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    const SIZE size{range.VideoInfoHeader.bmiHeader.biWidth, range.VideoInfoHeader.bmiHeader.biHeight};
    // Each range is one fixed size, so cropping and output sizes equal the input size.
    c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = size;
    c.CropGranularityX = c.CropGranularityY = c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = c.MaxFrameInterval = range.VideoInfoHeader.AvgTimePerFrame;
    // Bit rate = biSizeImage × 8 × UNITS / AvgTimePerFrame. Example: 640×480 YUY2 has 614400
    // bytes; at 333333 (30 fps) that is 4915200 × 10,000,000 / 333333 ≈ 147,456,147 bits/s. A zero
    // interval is treated as 1, and the result is clamped to the largest LONG.
    const LONGLONG bits = static_cast<LONGLONG>(range.VideoInfoHeader.bmiHeader.biSizeImage) * 8 * UNITS /
                          std::max<LONGLONG>(range.VideoInfoHeader.AvgTimePerFrame, 1);
    c.MinBitsPerSecond = c.MaxBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(bits, 0x7FFFFFFF));
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }

  // IAMStreamControl (stream times; null = now, MAX_TIME = cancel).
  HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) override {
    std::lock_guard<std::mutex> guard(controlLock_);
    // MAX_TIME cancels the start but keeps the old time and cookie. Any other value re-arms the
    // one-shot started notification.
    if (start != nullptr && *start == MAX_TIME) {
      startDefined_ = false;
    } else {
      startDefined_ = true;
      // A null start means the current stream time, or 0 when the filter has none.
      startTime_ = start != nullptr ? *start : NowOrZero();
      startCookie_ = cookie;
      startSignalled_ = false;
    }
    return S_OK;
  }
  HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) override {
    (void)sendExtra;
    std::lock_guard<std::mutex> guard(controlLock_);
    // As in StartAt: MAX_TIME cancels; a new time re-arms the one-shot stopped notification.
    if (stop != nullptr && *stop == MAX_TIME) {
      stopDefined_ = false;
    } else {
      stopDefined_ = true;
      stopTime_ = stop != nullptr ? *stop : NowOrZero();
      stopCookie_ = cookie;
      stopSignalled_ = false;
    }
    return S_OK;
  }
  // The discarding flag is the one Scheduled set for the most recent clocked frame.
  HRESULT GetInfo(AM_STREAM_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(controlLock_);
    info->tStart = startTime_;
    info->tStop = stopTime_;
    info->dwStartCookie = startCookie_;
    info->dwStopCookie = stopCookie_;
    info->dwFlags = (startDefined_ ? AM_STREAM_INFO_START_DEFINED : 0u) |
                    (stopDefined_ ? AM_STREAM_INFO_STOP_DEFINED : 0u) | (discarding_ ? AM_STREAM_INFO_DISCARDING : 0u);
    return S_OK;
  }

 private:
  // Returns the filter's stream time, or 0 when StreamTime fails.
  REFERENCE_TIME NowOrZero();
  // False when the schedule discards a sample of this stream time.
  bool Scheduled(REFERENCE_TIME streamTime);
  // Reader-thread callback: error handling, the schedule, timestamps and delivery of one frame.
  void OnFrame(const kscamera::Frame& frame);

  CCameraSource* source_;
  Device device_;
  // Read once in the constructor. Both format checks and the capabilities come from this list.
  std::vector<KS_DATAFORMAT_VIDEOINFOHEADER> ranges_;
  std::mutex formatLock_;
  CMediaType format_;  // set by SetFormat
  bool hasFormat_ = false;
  bool streaming_ = false;  // the reader runs (filter lock)
  // Streaming-thread state.
  LONGLONG frameNumber_ = 0;
  // These two flags make the device-lost and error events one-shot per Run.
  bool lostReported_ = false;
  bool errorReported_ = false;
  // Stream control.
  std::mutex controlLock_;
  bool startDefined_ = false;
  bool stopDefined_ = false;
  REFERENCE_TIME startTime_ = 0;
  REFERENCE_TIME stopTime_ = 0;
  DWORD startCookie_ = 0;
  DWORD stopCookie_ = 0;
  bool startSignalled_ = false;
  bool stopSignalled_ = false;
  bool discarding_ = false;
};

// One capture pin, created and deleted by the filter. lock_ serves as both the filter lock and the
// pin lock. device_ is shared with the pin and with every node object.
class CCameraSource : public CBaseFilter, public IAMVideoProcAmp, public IKsTopologyInfo, public IKsControl {
 public:
  CCameraSource(Device device, const std::wstring& name, HRESULT* phr)
      : CBaseFilter(name.c_str(), nullptr, &lock_, CLSID_ZorcamCameraSource), device_(std::move(device)) {
    // The pin constructor may set `*phr` to VFW_E_NO_ACCEPTABLE_TYPES when the camera reports no
    // data ranges.
    pin_ = new CCameraPin(this, &lock_, device_, phr);
  }
  ~CCameraSource() override {
    // Stop deactivates a connected pin, which stops the reader thread, before the pin is deleted.
    Stop();
    delete pin_;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
    if (riid == IID_IKsTopologyInfo) return GetInterface(static_cast<IKsTopologyInfo*>(this), ppv);
    if (riid == IID_IKsControl) return GetInterface(static_cast<IKsControl*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

  // Pause from Run stops the frames (a live source delivers only while running).
  HRESULT Pause() override {
    CAutoLock lock(&lock_);
    // Inactive stops the reader and decommits the allocator. Active commits it again and
    // renegotiates the format, so the pin is ready without frames flowing. Run then restarts the
    // reader, because `streaming_` is now false.
    if (m_State == State_Running && pin_->IsConnected()) {
      pin_->Inactive();
      const HRESULT hr = pin_->Active();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }

  // IAMVideoProcAmp
  HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    // Goes through the CameraApp's proc-amp helpers, not node requests. The caps are always manual
    // only.
    if (min == nullptr || max == nullptr || step == nullptr || def == nullptr || caps == nullptr) return E_POINTER;
    kscamera::ControlRange range{};
    if (!device_->GetProcAmpRange(static_cast<ULONG>(property), &range)) return LastError();
    *min = range.minimum;
    *max = range.maximum;
    *step = range.step;
    *def = range.defaultValue;
    *caps = VideoProcAmp_Flags_Manual;
    return S_OK;
  }
  HRESULT Set(LONG property, LONG value, LONG flags) override {
    return device_->SetProcAmp(static_cast<ULONG>(property), value, static_cast<ULONG>(flags)) ? S_OK : LastError();
  }
  HRESULT Get(LONG property, LONG* value, LONG* flags) override {
    if (value == nullptr || flags == nullptr) return E_POINTER;
    ULONG f = 0;
    if (!device_->GetProcAmp(static_cast<ULONG>(property), value, &f)) return LastError();
    *flags = static_cast<LONG>(f);
    return S_OK;
  }

  // IKsTopologyInfo
  HRESULT get_NumNodes(DWORD* count) override {
    // The node list is fetched afresh on every call. Indices are positions in the list the device
    // returns at that moment.
    if (count == nullptr) return E_POINTER;
    std::vector<GUID> nodes;
    if (!device_->TopologyNodes(&nodes)) return LastError();
    *count = static_cast<DWORD>(nodes.size());
    return S_OK;
  }
  HRESULT get_NodeType(DWORD index, GUID* type) override {
    if (type == nullptr) return E_POINTER;
    std::vector<GUID> nodes;
    if (!device_->TopologyNodes(&nodes)) return LastError();
    if (index >= nodes.size()) return E_INVALIDARG;
    *type = nodes[index];
    return S_OK;
  }
  HRESULT get_NodeName(DWORD index, LPWSTR name, DWORD bufferChars, DWORD* nameChars) override {
    GUID type;
    HRESULT hr = get_NodeType(index, &type);
    if (FAILED(hr)) return hr;
    // The name comes from the node type only. Unknown types are all called "Node".
    const std::wstring text = type == KSNODETYPE_VIDEO_CAMERA_TERMINAL ? L"Camera Terminal"
                              : type == KSNODETYPE_VIDEO_PROCESSING    ? L"Processing Unit"
                                                                       : L"Node";
    // The count includes the terminator; "Camera Terminal" needs 16. A null buffer or size 0 is a
    // size query and returns S_OK; a buffer of 10 gives ERROR_MORE_DATA.
    if (nameChars != nullptr) *nameChars = static_cast<DWORD>(text.size() + 1);
    if (name == nullptr || bufferChars == 0) return S_OK;
    if (bufferChars < text.size() + 1) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    std::wmemcpy(name, text.c_str(), text.size() + 1);
    return S_OK;
  }
  // Creates a new object on each call. The node type must fit the interface: camera terminal gives
  // ICameraControl, processing unit gives IVideoProcAmp; anything else gives E_NOINTERFACE.
  HRESULT CreateNodeInstance(DWORD nodeId, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    GUID type;
    HRESULT hr = get_NodeType(nodeId, &type);
    if (FAILED(hr)) return hr;
    if (type == KSNODETYPE_VIDEO_CAMERA_TERMINAL && riid == IID_ICameraControl) {
      return CreateObject<CCameraControlNode>(nullptr, riid, object, device_, ULONG{nodeId});
    }
    if (type == KSNODETYPE_VIDEO_PROCESSING && riid == IID_IVideoProcAmp) {
      return CreateObject<CProcAmpNode>(nullptr, riid, object, device_, ULONG{nodeId});
    }
    return E_NOINTERFACE;
  }

  // IKsControl
  HRESULT KsProperty(KSIDENTIFIER* property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                     ULONG* bytesReturned) override {
    if (property == nullptr) return E_POINTER;
    ULONG returned = 0;
    // Raw pass-through to the device. `*bytesReturned` is written even when the request fails.
    const bool ok = device_->KsProperty(property, propertyLength, data, dataLength, &returned);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return ok ? S_OK : LastError();
  }

  using CBaseFilter::NotifyEvent;
  using CBaseFilter::StreamTime;

 private:
  CCritSec lock_;
  Device device_;
  CCameraPin* pin_ = nullptr;
};

// The capture category lets FindPin and SourcePin in the builder select this pin by category.
CCameraPin::CCameraPin(CCameraSource* filter, CCritSec* lock, Device device, HRESULT* phr)
    : CBaseOutputPin(L"Camera capture pin", filter, lock, phr, L"Capture"), source_(filter),
      device_(std::move(device)) {
  SetCategory(PIN_CATEGORY_CAPTURE);
  ranges_ = device_->DataRanges();
  // Only a still-successful `phr` is overwritten, so an earlier failure from the base pin is kept.
  if (ranges_.empty() && phr != nullptr && SUCCEEDED(*phr)) *phr = VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CCameraPin::Active() {
  // The base Active commits the allocator first, so a failed negotiation below must undo it.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // Tell the camera the connected format (data intersection).
  const BITMAPINFOHEADER* bmi = BitmapHeader(m_mt);
  if (bmi == nullptr) return E_UNEXPECTED;
  kscamera::VideoFormat format{m_mt.subtype, bmi->biWidth, bmi->biHeight, FrameInterval(m_mt)};
  KS_DATAFORMAT_VIDEOINFOHEADER result{};
  // Sends the connected subtype, size and frame interval to the camera. The returned range is not
  // used; only success matters.
  if (!device_->Negotiate(format, &result)) {
    CBaseOutputPin::Inactive();
    return LastError();
  }
  return S_OK;
}

// Called for each Run, including Run after Pause. `streaming_` keeps a second Run from starting
// another reader.
HRESULT CCameraPin::Run(REFERENCE_TIME tStart) {
  (void)tStart;
  if (streaming_) return S_OK;
  frameNumber_ = 0;
  // Each Run starts a new sample count and re-arms the one-shot error events.
  lostReported_ = errorReported_ = false;
  if (!device_->Start([this](const kscamera::Frame& frame) { OnFrame(frame); }, 3)) {
    const HRESULT hr = LastError();
    // Cleans up whatever Start had begun before it failed.
    device_->Stop();
    return hr;
  }
  streaming_ = true;
  return S_OK;
}

HRESULT CCameraPin::Inactive() {
  if (streaming_) {
    // The allocator first: a reader waiting for a buffer returns.
    CBaseOutputPin::Inactive();
    device_->Stop();
    streaming_ = false;
  }
  // Also runs when the reader never started, for example after a failed Run, or on a Pause to Stop
  // transition.
  return CBaseOutputPin::Inactive();
}

REFERENCE_TIME CCameraPin::NowOrZero() {
  CRefTime now;
  // StreamTime fails, for instance, when the graph has no reference clock.
  return SUCCEEDED(source_->StreamTime(now)) ? static_cast<REFERENCE_TIME>(now) : 0;
}

// Example with StartAt 2 s and StopAt 5 s: a frame at 1 s is dropped with no event. The first
// frame at or after 2 s is delivered and posts STARTED once. From 5 s on, frames are dropped, and
// STOPPED is posted once.
bool CCameraPin::Scheduled(REFERENCE_TIME streamTime) {
  bool deliver = true;
  LONG event = 0;
  DWORD cookie = 0;
  {
    std::lock_guard<std::mutex> guard(controlLock_);
    if (startDefined_ && streamTime < startTime_) deliver = false;
    if (startDefined_ && deliver && !startSignalled_) {
      startSignalled_ = true;
      event = EC_STREAM_CONTROL_STARTED;
      cookie = startCookie_;
    }
    if (stopDefined_ && streamTime >= stopTime_) {
      deliver = false;
      if (!stopSignalled_) {
        stopSignalled_ = true;
        event = EC_STREAM_CONTROL_STOPPED;
        cookie = stopCookie_;
      }
    }
    discarding_ = !deliver;
  }
  // The event is posted after controlLock_ is released, so its handling never runs with the lock
  // held.
  if (event != 0) source_->NotifyEvent(event, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(this)), cookie);
  return deliver;
}

void CCameraPin::OnFrame(const kscamera::Frame& frame) {
  if (!NT_SUCCESS(frame.status)) {
    // Reads cancelled by Stop are dropped without an event.
    if (frame.status == STATUS_CANCELLED) return;  // stopping
    if (frame.status == STATUS_DEVICE_REMOVED || frame.status == STATUS_DELETE_PENDING ||
        frame.status == kStatusNoSuchDevice) {
      if (!lostReported_) {
        lostReported_ = true;
        OutputDebugStringW(L"[Camera] device lost\n");
        source_->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(source_)), 0);
      }
    } else if (!errorReported_ && !source_->IsStopped()) {
      errorReported_ = true;
      source_->NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(RtlNtStatusToDosError(frame.status)), 0);
    }
    return;
  }
  // Empty frames are skipped and do not advance the frame count.
  if (frame.used == 0) return;
  CRefTime now;
  const bool clocked = SUCCEEDED(source_->StreamTime(now));
  // Without a clock the schedule is not applied, and the sample gets no timestamps.
  if (clocked && !Scheduled(now)) return;
  IMediaSample* sample = nullptr;
  // Fails once Inactive has decommitted the allocator, which is how the reader stops waiting for a
  // buffer.
  if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;  // stopping
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // A frame larger than the sample is truncated to the sample's size.
  const LONG length = std::min<LONG>(static_cast<LONG>(frame.used), sample->GetSize());
  std::memcpy(data, frame.data, static_cast<size_t>(length));
  sample->SetActualDataLength(length);
  if (clocked) {
    REFERENCE_TIME start = now;
    // Stop = start + frame interval, and at least start + 1, so a zero interval still gives a
    // non-empty time span.
    REFERENCE_TIME stop = start + std::max<REFERENCE_TIME>(FrameInterval(m_mt), 1);
    sample->SetTime(&start, &stop);
  }
  // Media times are frame numbers: the nth delivered sample spans [n, n+1).
  LONGLONG mediaStart = frameNumber_;
  LONGLONG mediaEnd = frameNumber_ + 1;
  sample->SetMediaTime(&mediaStart, &mediaEnd);
  sample->SetSyncPoint(TRUE);
  // Only the first sample after Run is marked as a discontinuity.
  sample->SetDiscontinuity(frameNumber_ == 0);
  ++frameNumber_;
  Deliver(sample);
  sample->Release();
}

}  // namespace

// The device is opened by instance ID before the filter exists. If it cannot be opened, the call
// returns the Win32 error and `*filter` stays null.
HRESULT CreateCameraSource(const std::wstring& instanceId, const std::wstring& friendlyName, IBaseFilter** filter) {
  if (filter == nullptr) return E_POINTER;
  *filter = nullptr;
  // One CameraApp is shared by the filter, its pin and every node object, and lives until the last
  // of them goes.
  auto device = std::make_shared<kscamera::CameraApp>();
  if (!device->OpenInstance(instanceId)) return LastError();
  return CreateObject<CCameraSource>(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter), device,
                                     friendlyName);
}

}  // namespace dshow
