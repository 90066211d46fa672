// The interfaces of the media graph: filters, pins, samples and allocators,
// the graph and its control and event interfaces, the capture graph builder,
// stream configuration, the camera property interfaces, the sample grabber,
// the video window, the filter mapper and the system device enumerator; with
// their identifiers, result codes and event codes.
//
// Threads: IMediaControl, the graph and the builder are called on one thread
// (the program's user-interface thread). Samples travel on the streaming
// threads of the source filters: IMemInputPin::Receive, IPin::EndOfStream and
// the allocators are called there. IMediaEventSink::Notify may come from any
// thread.
#pragma once

#include "com/com.h"
#include "dshow/media_types.h"
// Only a pointer to this type crosses IKsControl::KsProperty, so the incomplete declaration is
// enough here, and callers include the full header only where they build a request.
struct KSIDENTIFIER;  // kscamera/ks.h: the property request header

using OAHWND = LONG_PTR;      // a window handle as the media interfaces pass it
using OAEVENT = LONG_PTR;
using OAFilterState = LONG;
// OATRUE is -1, not the BOOL value 1, so a LONG flag read back through these interfaces is best
// tested as zero or non-zero, not compared with TRUE.
constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;

// Result codes.
constexpr HRESULT VFW_S_NOPREVIEWPIN = 0x0004027E;
// Success codes have the severity bit clear, so SUCCEEDED accepts them, but a caller comparing
// with S_OK does not. GetState's VFW_S_STATE_INTERMEDIATE (the transition did not finish within
// the timeout) and VFW_S_CANT_CUE (a paused live source delivers no data) must therefore be
// checked by value.
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;
// Each failure code is written as an unsigned literal and cast, because values from 0x80000000 up
// do not fit a signed 32-bit literal. The cast keeps the bit pattern and gives a negative HRESULT
// that FAILED catches: 0x80040200u becomes -2147220992.
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020Bu);
constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020Cu);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020Eu);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210u);
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212u);
constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213u);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004028Du);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
constexpr HRESULT VFW_E_DEVICE_LOST = static_cast<HRESULT>(0x80040290u);  // the source's device is gone

// Event codes (IMediaEvent::GetEvent).
constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;
// The second event parameter of these two carries the cookie given when the start or stop was
// scheduled. That is how a caller matches an event to its request.
constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
constexpr LONG EC_DEVICE_LOST = 0x1F;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// OAFilterState carries these same values through IMediaControl::GetState, so State_Running is 2
// in both places.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Each name buffer holds 128 WCHARs including the terminating null, so a name fits in at most 127
// characters.
constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

// These forward declarations let PIN_INFO, FILTER_INFO and the interfaces below name these types
// by pointer before their definitions.
struct IBaseFilter;
struct IPin;
struct IFilterGraph;
struct IReferenceClock;
struct IMediaSample;

// IPin::QueryPinInfo fills this structure. Because pFilter carries a reference, the caller
// releases it when done; otherwise the filter is leaked.
struct PIN_INFO {
  IBaseFilter* pFilter;  // holds a reference
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
// IBaseFilter::QueryFilterInfo fills this structure. A non-null pGraph must be released by the
// caller, unlike the unreferenced graph pointer a filter keeps from JoinFilterGraph.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // holds a reference (may be null)
};
// This is the buffer plan agreed between an output pin and an allocator: cBuffers buffers of
// cbBuffer bytes each, aligned to cbAlign, with cbPrefix bytes reserved ahead of each data
// pointer. For example, 3 buffers of 640 x 480 x 2 = 614400 bytes reserve 1843200 bytes.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// Identifiers.
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// QueryInterface compares interface identifiers byte for byte. Changing any field makes every
// query for that interface fail with E_NOINTERFACE, so each value must stay exactly as the objects
// and callers expect.
inline constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumFilters = {0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {0x89C31040, 0x846B, 0x11CE,
                                            {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IReferenceClock = {0x56A86897, 0x0AD4, 0x11CE,
                                            {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemAllocator = {0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin = {0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventSink = {0x56A868A2, 0x0AD4, 0x11CE,
                                            {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IVideoWindow = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_ICaptureGraphBuilder2 = {0x93E5A4E0, 0x2D50, 0x11D2,
                                                  {0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D}};
inline constexpr IID IID_IAMStreamConfig = {0xC6E13340, 0x30AC, 0x11D0,
                                            {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr IID IID_IAMVideoProcAmp = {0xC6E13360, 0x30AC, 0x11D0,
                                            {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr IID IID_IAMStreamControl = {0x36B73881, 0xC2C8, 0x11CF,
                                             {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IKsTopologyInfo = {0x720D4AC0, 0x7533, 0x11D0,
                                            {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr IID IID_IKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0,
                                           {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr IID IID_ICameraControl = {0x2BA1785D, 0x4D1B, 0x44EF,
                                           {0x85, 0xE8, 0xC7, 0xF1, 0xD3, 0xF2, 0x01, 0x84}};
inline constexpr IID IID_IVideoProcAmp = {0x4050560E, 0x42A7, 0x413A, {0x85, 0xC2, 0x09, 0x26, 0x9A, 0x2D, 0x0F, 0x44}};
inline constexpr IID IID_ISampleGrabber = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};
inline constexpr IID IID_ISampleGrabberCB = {0x0579154A, 0x2B53, 0x4994,
                                             {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};
inline constexpr IID IID_IFileSinkFilter = {0xA2104830, 0x7C70, 0x11CF,
                                            {0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};
inline constexpr IID IID_IFilterMapper2 = {0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
inline constexpr IID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr IID IID_IAMAudioInputMixer = {0x54C39221, 0x8380, 0x11D0,
                                               {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr IID IID_IQualProp = {0x1BD0ECB0, 0xF8E2, 0x11CE, {0xAA, 0xC6, 0x00, 0x20, 0xAF, 0x0B, 0x99, 0xA3}};

// Class identifiers.
inline constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// Class identifiers name the objects that CoCreateInstance or the built-in class registry creates.
// Like the interface identifiers, they must match exactly.
inline constexpr CLSID CLSID_SystemClock = {0xE436EBB1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = {0xBF87B6E1, 0x8C27, 0x11D0,
                                                     {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr CLSID CLSID_FilterMapper2 = {0xCDA42200, 0xBD88, 0x11D0,
                                              {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0,
                                                 {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// The device categories are passed to ICreateDevEnum::CreateClassEnumerator. The legacy filter
// category is also the one IFilterMapper2::UnregisterFilter uses when given a null category.
inline constexpr CLSID CLSID_VideoInputDeviceCategory = {0x860BB310, 0x5D01, 0x11D0,
                                                         {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_AudioInputDeviceCategory = {0x33D9A762, 0x90C8, 0x11D0,
                                                         {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_LegacyAmFilterCategory = {0x083863F1, 0x70DE, 0x11D0,
                                                       {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_VideoRenderer = {0x70E102B0, 0x5556, 0x11CE,
                                              {0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr CLSID CLSID_SampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3,
                                              {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr CLSID CLSID_AVIDec = {0xCF49D4E0, 0x1115, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_MjpegDec = {0x301056D0, 0x6DFF, 0x11D2, {0x9E, 0xEB, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr CLSID CLSID_SmartTee = {0xCC58E280, 0x8AA1, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
// The ASF writer: created by SetOutputFileName(MEDIASUBTYPE_Asf) from the
// built-in class registry (the writer's library registers it).
inline constexpr CLSID CLSID_WMAsfWriter = {0x7C23220E, 0x55BB, 0x11D3,
                                            {0x8B, 0x16, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D}};
// The camera source filter behind every video-input moniker.
inline constexpr CLSID CLSID_ZorcamCameraSource = {0x5C1E8E0A, 0x7B4D, 0x4F61,
                                                   {0x9C, 0x2E, 0x51, 0x3A, 0x0D, 0x77, 0x2B, 0x10}};

// Pin categories (IKsPropertySet on an output pin, AMPROPSETID_Pin).
inline constexpr GUID AMPROPSETID_Pin = {0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
// IKsPropertySet::Get with AMPROPSETID_Pin and this id, called on an output pin, writes that pin's
// category GUID into a data buffer of sizeof(GUID) bytes. The result is, for example,
// PIN_CATEGORY_CAPTURE or PIN_CATEGORY_PREVIEW.
constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr GUID PIN_CATEGORY_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1,
                                              {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_PREVIEW = {0xFB6C4282, 0x0353, 0x11D1,
                                              {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// These two are passed as the category of ICaptureGraphBuilder2::FindInterface, in place of a pin
// category. They limit the search to filters upstream or downstream of the given filter.
inline constexpr GUID LOOK_UPSTREAM_ONLY = {0xAC798BE0, 0x98E3, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = {0xAC798BE1, 0x98E3, 0x11D1,
                                              {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};

// --- Interfaces -----------------------------------------------------------

struct IPersist : public IUnknown {
  using Base = IUnknown;
  // kIid binds the identifier to the type, so a query can take it from the type. Base names the
  // direct parent; as COM requires, an object exposing this interface also answers for every
  // interface along the Base chain.
  static constexpr IID kIid = IID_IPersist;
  virtual HRESULT GetClassID(CLSID* classId) = 0;
};

// One second of reference time is 10,000,000 units, so a frame at 30 frames per second lasts
// 333,333.
struct IReferenceClock : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IReferenceClock;
  // Monotonic time in 100-ns units.
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};

struct IMediaFilter : public IPersist {
  using Base = IPersist;
  static constexpr IID kIid = IID_IMediaFilter;
  // Stop, Pause and Run move the filter between the three FILTER_STATE values. GetState waits up
  // to milliSecsTimeout and can report an unfinished transition with VFW_S_STATE_INTERMEDIATE.
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // tStart: the reference time that is stream time 0.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  virtual HRESULT GetState(DWORD milliSecsTimeout, FILTER_STATE* state) = 0;
  // Run's tStart is a time on the clock given here, so both must come from the same clock.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

// IEnumFilters and IEnumMediaTypes share this contract. Next fills up to count entries, stores how
// many in *fetched, and returns S_FALSE when fewer than count were left. The caller releases each
// returned pointer.
struct IEnumPins : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IEnumPins;
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** clone) = 0;
};

struct IEnumMediaTypes : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IEnumMediaTypes;
  // Every type returned is CoTaskMemAlloc'ed: free it with DeleteMediaType.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;
};

struct IBaseFilter : public IMediaFilter {
  using Base = IMediaFilter;
  static constexpr IID kIid = IID_IBaseFilter;
  // EnumPins and FindPin hand out referenced pins. FindPin looks a pin up by the id that
  // IPin::QueryId returns.
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // Called by the graph: the graph is not referenced (it owns the filter).
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};

struct IPin : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IPin;
  // Connect is called on an output pin, which offers types to the input pin through
  // ReceiveConnection. With a null type the pins pick one from EnumMediaTypes; when no type suits
  // both, Connect fails with VFW_E_NO_ACCEPTABLE_TYPES.
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // The caller owns the structure, but the format block written into it is allocated for the
  // caller and must still be freed.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT EndOfStream() = 0;
  // BeginFlush, EndFlush and NewSegment pass downstream from pin to pin, as EndOfStream does.
  // Between BeginFlush and EndFlush an input pin rejects samples.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IMediaSample : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IMediaSample;
  // GetPointer gives the start of the data area. GetSize is its capacity, and GetActualDataLength
  // is the number of bytes filled. SetActualDataLength must stay at or below GetSize.
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  // VFW_E_SAMPLE_TIME_NOT_SET (S_FALSE-like: VFW_E_NO_...) when unset; S_OK
  // with both; VFW_S_NO_STOP_TIME when only the start is set.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Null start clears both times; null stop sets the start only.
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_FALSE and *type null when the type did not change.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  // A type set on a sample tells the receiver that the format changes from that sample on.
  // GetMediaType hands the receiver a copy, which it frees with DeleteMediaType.
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};
// VFW_S_NO_STOP_TIME is a success code, so a caller that checks GetTime with SUCCEEDED must still
// test for it before reading *stop.
constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249u);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251u);

constexpr DWORD AM_GBF_NOWAIT = 4;  // GetBuffer: fail with VFW_E_TIMEOUT instead of waiting
constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);

// An allocator is used in this order: SetProperties, Commit, then GetBuffer and ReleaseBuffer for
// each sample, then Decommit. SetProperties after Commit fails with VFW_E_ALREADY_COMMITTED, and
// GetBuffer before Commit fails with VFW_E_NOT_COMMITTED.
struct IMemAllocator : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IMemAllocator;
  // actual receives what the allocator granted, which can differ from request (more buffers,
  // larger buffers, coarser alignment). Callers size their work from actual, not from request.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Buffers in use stay valid until released; waiting GetBuffer calls fail.
  virtual HRESULT Decommit() = 0;
  // GetBuffer waits for a free buffer unless flags contains AM_GBF_NOWAIT. start and end are
  // optional times for the sample.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IMemInputPin;
  // Before streaming, the output pin calls GetAllocatorRequirements and GetAllocator, chooses an
  // allocator and reports it with NotifyAllocator. Receive is then called once per sample.
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  // ReceiveCanBlock returns S_OK when Receive may block and S_FALSE when it never does.
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IEnumFilters : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IEnumFilters;
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** clone) = 0;
};

struct IFilterGraph : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IFilterGraph;
  // Names must be unique in the graph (VFW_E_DUPLICATE_NAME); a null name
  // gets a generated one.
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // ConnectDirect joins exactly these two pins, with the given type or, when the type is null, one
  // the pins agree on. It never inserts a filter, unlike IGraphBuilder::Connect.
  virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : public IFilterGraph {
  using Base = IFilterGraph;
  static constexpr IID kIid = IID_IGraphBuilder;
  // Direct connection, or through one filter of the graph that is not yet
  // connected (decoders added by the caller) when the types do not agree.
  virtual HRESULT Connect(IPin* output, IPin* input) = 0;
  // Renders an output pin: a video output gets a new video renderer.
  virtual HRESULT Render(IPin* output) = 0;
};

struct IMediaControl : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IMediaControl;
  // Run from Stopped passes through Paused. While a live capture source is paused, GetState
  // reports VFW_S_CANT_CUE rather than S_OK.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
};

struct IMediaEventSink : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IMediaEventSink;
  // Filters report events here, and the graph queues them for IMediaEvent::GetEvent. Because
  // Notify may come from any thread, that queue is shared across threads.
  virtual HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEvent : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IMediaEvent;
  // A manual-reset event handle (win32/sync.h) signalled while events wait.
  virtual HRESULT GetEventHandle(OAEVENT* handle) = 0;
  // E_ABORT after `msTimeout` without an event.
  virtual HRESULT GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  // Every event taken by GetEvent is passed back here with the same three values, so that any
  // memory the parameters point to is released.
  virtual HRESULT FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : public IMediaEvent {
  using Base = IMediaEvent;
  static constexpr IID kIid = IID_IMediaEventEx;
  // Every event queued from now on posts message `msg` (wParam 0, lParam
  // `instanceData`) to `window` through dshow::SetNotifyPoster's seam; a null
  // window stops the posting.
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG msg, LONG_PTR instanceData) = 0;
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

struct IFileSinkFilter : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IFileSinkFilter;
  virtual HRESULT SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) = 0;  // CoTaskMemAlloc'ed name
};

struct ICaptureGraphBuilder2 : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_ICaptureGraphBuilder2;
  // Call SetFiltergraph first, so that later calls add filters and connect pins in the caller's
  // graph. GetFiltergraph returns a referenced pointer.
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  // Creates the file writer for `type` (MEDIASUBTYPE_Asf) by class id, adds
  // it to the graph and gives it the file name.
  virtual HRESULT SetOutputFileName(const GUID* type, LPCWSTR fileName, IBaseFilter** mux, IFileSinkFilter** sink) = 0;
  // FindInterface looks for riid on the filter and its pins, and then on neighbouring filters. The
  // search goes in both directions unless the category is LOOK_UPSTREAM_ONLY or
  // LOOK_DOWNSTREAM_ONLY.
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                                void** object) = 0;
  // RenderStream connects the source's pin of the given category and type, through the optional
  // intermediate filter, to sink. For a preview with no preview pin, it can split the capture pin
  // with a smart tee and succeed with VFW_S_NOPREVIEWPIN.
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                               IBaseFilter* sink) = 0;
  // ControlStream schedules start and stop on the matching pins through IAMStreamControl.
  // startCookie and stopCookie come back with the stream-control events.
  virtual HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                                REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
  // FindPin returns the index-th match, counting from 0, among the pins with this direction,
  // category and type. When unconnected is TRUE, connected pins are skipped.
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                          BOOL unconnected, int index, IPin** pin) = 0;
};

constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492u);
// QuerySupported ORs these bit flags together, so a property that can be both read and written
// reports 3.
constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

struct IKsPropertySet : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IKsPropertySet;
  // instance and instanceLength are extra request data that follow the property identifier. Get
  // writes at most dataLength bytes and stores the count in *returned.
  virtual HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                      DWORD dataLength) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
                      DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
};

// IAMStreamControl::GetInfo fills this structure. tStart and tStop mean something only when the
// matching _DEFINED bit is set in dwFlags. AM_STREAM_INFO_DISCARDING says the pin is dropping
// samples now.
struct AM_STREAM_INFO {
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStartCookie;
  DWORD dwStopCookie;
  DWORD dwFlags;
};
constexpr DWORD AM_STREAM_INFO_START_DEFINED = 0x1;
constexpr DWORD AM_STREAM_INFO_STOP_DEFINED = 0x2;
constexpr DWORD AM_STREAM_INFO_DISCARDING = 0x4;
// MAX_TIME is the largest REFERENCE_TIME, 9223372036854775807, so no stream time ever reaches it.
constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;

// Scheduled start and stop of a capture stream, in stream time. A null time
// means "now"; MAX_TIME cancels that side's schedule.
struct IAMStreamControl : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IAMStreamControl;
  virtual HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) = 0;
  virtual HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) = 0;
  virtual HRESULT GetInfo(AM_STREAM_INFO* info) = 0;
};

#pragma pack(push, 8)
// pack(8) fixes the layout the size check below relies on. SIZE is two LONGs.
struct SIZE {
  LONG cx;
  LONG cy;
};
// GetStreamCaps writes this structure into the caps buffer for video pins. The frame intervals are
// in reference time: a MinFrameInterval of 333333 is the fastest rate, about 30 frames per second
// (10000000 / 333333).
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // Under pack(8), this LONGLONG starts at offset 104 rather than 100, after four bytes of
  // padding.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
// For audio pins, with 4-byte ULONG, this structure is 16 + 9 x 4 = 52 bytes.
// GetNumberOfCapabilities' *size shows which of the two structures a pin writes.
struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
};
#pragma pack(pop)
// The size traces as follows, with 4-byte LONG, ULONG and int: GUID 16, VideoStandard to 20, three
// SIZEs to 44, four ints to 60, two SIZEs to 76, six ints to 100, padding to 104, two LONGLONGs to
// 120, two LONGs to 128. A different width or packing stops the build here.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

struct IAMStreamConfig : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IAMStreamConfig;
  // Applies at the next connection (or reconnection) of the pin.
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;  // DeleteMediaType when done
  // *size: bytes of the capability structure (VIDEO_ or AUDIO_STREAM_CONFIG_CAPS).
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  // index runs from 0 to count - 1. caps must hold at least the *size bytes that
  // GetNumberOfCapabilities reported. The returned type is freed with DeleteMediaType.
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};

// The values count up from 0, so VideoProcAmp_Gain is 9. They are passed as the LONG property of
// IAMVideoProcAmp.
enum VideoProcAmpProperty {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast,
  VideoProcAmp_Hue,
  VideoProcAmp_Saturation,
  VideoProcAmp_Sharpness,
  VideoProcAmp_Gamma,
  VideoProcAmp_ColorEnable,
  VideoProcAmp_WhiteBalance,
  VideoProcAmp_BacklightCompensation,
  VideoProcAmp_Gain
};
// Auto and Manual are separate bits. A capsFlags value of 3 means the device supports both modes.
constexpr LONG VideoProcAmp_Flags_Auto = 0x0001;
constexpr LONG VideoProcAmp_Flags_Manual = 0x0002;
constexpr LONG CameraControl_Flags_Auto = 0x0001;
constexpr LONG CameraControl_Flags_Manual = 0x0002;

// Device-level picture properties (kernel-streaming proc-amp requests).
struct IAMVideoProcAmp : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IAMVideoProcAmp;
  // A value passed to Set lies between min and max, in steps of steppingDelta counted from min.
  // For example, min 0 with a step of 5 allows 0, 5 and 10.
  virtual HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue,
                           LONG* capsFlags) = 0;
  virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;
};

// The topology of a kernel-streaming device: its nodes and their interfaces.
struct IKsTopologyInfo : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IKsTopologyInfo;
  // Nodes are numbered 0 to count - 1. The usual walk reads get_NodeType for each index and calls
  // CreateNodeInstance on the node of the wanted type.
  virtual HRESULT get_NumNodes(DWORD* count) = 0;
  virtual HRESULT get_NodeType(DWORD index, GUID* type) = 0;
  // bufferChars is the capacity of name in WCHARs, and nameChars reports the characters of the
  // node's name.
  virtual HRESULT get_NodeName(DWORD index, LPWSTR name, DWORD bufferChars, DWORD* nameChars) = 0;
  // ICameraControl on a camera-terminal node, IVideoProcAmp on a
  // processing-unit node; E_NOINTERFACE otherwise.
  virtual HRESULT CreateNodeInstance(DWORD nodeId, REFIID riid, void** object) = 0;
};

// Camera-terminal node interface (focus is the one the program uses).
struct ICameraControl : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_ICameraControl;
  // flags takes CameraControl_Flags_Auto or CameraControl_Flags_Manual. A manual put_Focus value
  // stays within getRange_Focus's min and max.
  virtual HRESULT get_Focus(LONG* value, LONG* flags) = 0;
  virtual HRESULT put_Focus(LONG value, LONG flags) = 0;
  virtual HRESULT getRange_Focus(LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue,
                                 LONG* capsFlags) = 0;
};

// Processing-unit node interface (anti-flicker frequency: 1 = 50 Hz, 2 = 60 Hz).
struct IVideoProcAmp : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IVideoProcAmp;
  // value uses the codes listed above. getRange_PowerlineFrequency reports which codes the device
  // accepts.
  virtual HRESULT get_PowerlineFrequency(LONG* value, LONG* flags) = 0;
  virtual HRESULT put_PowerlineFrequency(LONG value, LONG flags) = 0;
  virtual HRESULT getRange_PowerlineFrequency(LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue,
                                              LONG* capsFlags) = 0;
};

// Raw kernel-streaming property requests to the device.
struct IKsControl : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IKsControl;
  // property points at a request header of propertyLength bytes. The reply goes into data, at most
  // dataLength bytes, with the byte count in *bytesReturned.
  virtual HRESULT KsProperty(KSIDENTIFIER* property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                             ULONG* bytesReturned) = 0;
};

struct ISampleGrabberCB : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_ISampleGrabberCB;
  // Both callbacks run during delivery on the streaming thread, so the stream waits while they
  // work. BufferCB's buffer is valid only for the duration of the call.
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) = 0;
};

struct ISampleGrabber : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_ISampleGrabber;
  // One-shot: the grabber stops the stream (EndOfStream downstream) after
  // the first sample.
  virtual HRESULT SetOneShot(BOOL oneShot) = 0;
  // The type its input accepts (partial types allowed); before connecting.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  // With TRUE, the grabber keeps a copy of each sample for GetCurrentBuffer and GetCurrentSample
  // to read. Without it, no sample is ever buffered.
  virtual HRESULT SetBufferSamples(BOOL buffer) = 0;
  // Null buffer: *size receives the bytes needed. Otherwise *size is the
  // capacity in, bytes copied out. VFW_E_NOT_CONNECTED without a connection,
  // VFW_E_WRONG_STATE before the first buffered sample, E_OUTOFMEMORY when
  // the buffer is too small.
  virtual HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) = 0;
  virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
  // whichMethod 0 selects SampleCB and 1 selects BufferCB. The grabber calls only the selected
  // method.
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethod) = 0;
};

// To embed the video in an owner window, put_WindowStyle receives WS_CHILD | WS_CLIPSIBLINGS |
// WS_CLIPCHILDREN = 0x46000000.
constexpr LONG WS_CHILD = 0x40000000;
constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
constexpr LONG WS_CLIPCHILDREN = 0x02000000;

struct IVideoWindow : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IVideoWindow;
  // put_Owner comes before the child style and SetWindowPosition, whose coordinates are then
  // relative to the owner. put_Visible takes OATRUE or OAFALSE.
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT get_WindowStyle(LONG* style) = 0;
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
};

// Renderer statistics.
struct IQualProp : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IQualProp;
  // Both counters count frames. dropped / (dropped + drawn) gives the renderer's loss: 3 dropped
  // and 297 drawn is 1 percent.
  virtual HRESULT get_FramesDroppedInRenderer(int* frames) = 0;
  virtual HRESULT get_FramesDrawn(int* frames) = 0;
};

// Capture-source input mixing (the audio capture filter's input pins).
struct IAMAudioInputMixer : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IAMAudioInputMixer;
  virtual HRESULT put_Enable(BOOL enable) = 0;
  virtual HRESULT get_Enable(BOOL* enable) = 0;
  virtual HRESULT put_MixLevel(double level) = 0;  // 0..1
  virtual HRESULT get_MixLevel(double* level) = 0;
};

// Registration records of a filter (filter mapper).
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};
// Each record describes one pin. bZero lets the filter have no instance of the pin, bMany lets it
// have several, and lpMediaType points at nMediaTypes entries.
struct REGFILTERPINS {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};
struct REGFILTER2 {
  DWORD dwVersion;  // 1: rgPins
  // dwMerit takes one of the MERIT_ values below.
  DWORD dwMerit;
  ULONG cPins;
  const REGFILTERPINS* rgPins;
};
// Graph building tries filters of higher merit first. The steps are 0x200000 apart, so
// MERIT_NORMAL + 1 ranks above every normal filter but still below MERIT_PREFERRED.
constexpr DWORD MERIT_PREFERRED = 0x00800000;
constexpr DWORD MERIT_NORMAL = 0x00600000;
constexpr DWORD MERIT_UNLIKELY = 0x00400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x00200000;

// Registers filters under a category key of the registry
// (HKEY_CLASSES_ROOT "CLSID\{category}\Instance\{clsid}": FriendlyName,
// CLSID, FilterData, Merit).
struct IFilterMapper2 : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_IFilterMapper2;
  virtual HRESULT CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) = 0;
  // A null category is the legacy filter category.
  virtual HRESULT UnregisterFilter(const CLSID* category, LPCWSTR instance, REFCLSID filter) = 0;
  // The same category, instance and filter values later remove the entry through UnregisterFilter.
  virtual HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                 LPCWSTR instance, const REGFILTER2* data) = 0;
};

// The system device enumerator. S_FALSE with a null enumerator when the
// category is empty or unknown.
struct ICreateDevEnum : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = IID_ICreateDevEnum;
  // S_FALSE passes SUCCEEDED, so callers test for S_OK before using *enumerator, which is null in
  // the S_FALSE case.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) = 0;
};
