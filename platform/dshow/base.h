// Base classes for filters: the non-delegating unknown, locks, the base
// filter and pins, the memory allocator and its samples, the transform and
// in-place transform filters, and the class factory templates with the
// registration helper of in-process filter modules (dllentry.h).
//
// Locking: each filter has one filter lock (CCritSec) that guards its state
// and its pins' connections; transform filters also have a receive lock held
// while a sample is processed, so Stop waits for the sample in flight. The
// graph calls state changes on one thread; samples arrive on the upstream
// filter's streaming thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/interfaces.h"

// --- Locks ----------------------------------------------------------------

class CCritSec {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock_;
};

// --- Reference time -------------------------------------------------------

class CRefTime {
 public:
  CRefTime() = default;
  CRefTime(REFERENCE_TIME t) : m_time(t) {}  // NOLINT: implicit on purpose
  operator REFERENCE_TIME() const { return m_time; }
  LONG Millisecs() const { return static_cast<LONG>(m_time / 10000); }
  REFERENCE_TIME m_time = 0;
};
constexpr REFERENCE_TIME UNITS = 10000000;  // 100-ns units per second

// --- Non-delegating unknown ----------------------------------------------

// An object that may be aggregated: QueryInterface/AddRef/Release of its
// interfaces go to the owner (the outer unknown, or itself), the
// NonDelegating* calls are its own. The object deletes itself when its own
// count reaches 0.
class CUnknown {
 public:
  CUnknown(LPCWSTR name, IUnknown* outer);
  CUnknown(LPCWSTR name, IUnknown* outer, HRESULT* phr) : CUnknown(name, outer) { (void)phr; }
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // Gives the object's own IUnknown for IID_IUnknown; derived classes add
  // their interfaces and call this last.
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
  virtual ULONG NonDelegatingAddRef();
  virtual ULONG NonDelegatingRelease();
  IUnknown* GetOwner() const { return owner_; }
  // The object's non-delegating IUnknown.
  IUnknown* Inner() { return &inner_; }
  LPCWSTR Name() const { return name_.c_str(); }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  struct InnerUnknown : public IUnknown {
    CUnknown* self;
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return self->NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return self->NonDelegatingAddRef(); }
    ULONG Release() override { return self->NonDelegatingRelease(); }
  };
  std::wstring name_;
  InnerUnknown inner_;
  IUnknown* owner_;
};

// AddRefs `object` and stores it in *ppv.
HRESULT GetInterface(IUnknown* object, void** ppv);

// IUnknown of a class that derives from CUnknown and from interfaces:
// everything goes to the owner.
#define DECLARE_IUNKNOWN                                                                              \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                                             \
  ULONG Release() override { return GetOwner()->Release(); }

// --- Samples and the memory allocator ------------------------------------

class CMemAllocator;

// One buffer of an allocator. When its last reference goes it returns to
// the allocator (which keeps a reference on itself while samples are out).
class CMediaSample : public IMediaSample {
 public:
  CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
  virtual ~CMediaSample();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

  // Clears times, flags and the type change before the sample is reused.
  void ResetProperties();

 private:
  friend class CMemAllocator;
  CMemAllocator* allocator_;
  BYTE* buffer_;
  LONG size_;
  std::atomic<LONG> refs_{0};
  LONG actual_ = 0;
  bool timeValid_ = false;
  bool stopValid_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  bool mediaTimeValid_ = false;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaEnd_ = 0;
  bool sync_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  AM_MEDIA_TYPE* type_ = nullptr;
};

// Fixed-size buffers in memory. GetBuffer waits for a free buffer (or fails
// with VFW_E_TIMEOUT under AM_GBF_NOWAIT); after Decommit it fails with
// VFW_E_NOT_COMMITTED, and the memory goes when the last sample is back.
class CMemAllocator : public CUnknown, public IMemAllocator {
 public:
  CMemAllocator(LPCWSTR name, IUnknown* outer, HRESULT* phr);
  ~CMemAllocator() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  // Buffers not handed out now (tests, statistics).
  LONG FreeCount();

  // A new allocator with one reference.
  static HRESULT Create(IMemAllocator** allocator);

 private:
  void FreeMemoryLocked();
  std::mutex lock_;
  std::condition_variable returned_;
  ALLOCATOR_PROPERTIES props_{};
  bool propsSet_ = false;
  bool committed_ = false;
  std::vector<CMediaSample*> all_;
  std::vector<CMediaSample*> free_;
  std::vector<BYTE*> memory_;
};

// --- Base filter and pins -------------------------------------------------

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(LPCWSTR name, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(LPCWSTR name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* classId) override;
  // IMediaFilter: Pause activates the connected pins (allocators commit),
  // Stop deactivates them.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD milliSecsTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* info) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // Current stream time: the clock's time minus the run's start time.
  // VFW_E_NO_CLOCK without a clock.
  HRESULT StreamTime(CRefTime& streamTime);
  // Posts an event to the graph's event queue (no-op outside a graph).
  HRESULT NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2);
  bool IsStopped() const { return m_State == State_Stopped; }
  bool IsActive() const { return m_State != State_Stopped; }
  FILTER_STATE State() const { return m_State; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  CCritSec* FilterLock() const { return m_pLock; }

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  // The clock has its own lock: streaming threads read it (StreamTime)
  // while a state change holds the filter lock and waits for them.
  std::mutex m_clockLock;
  IReferenceClock* m_pClock = nullptr;  // referenced, guarded by m_clockLock
  std::atomic<REFERENCE_TIME> m_tStart{0};
  CLSID m_clsid;
  CCritSec* m_pLock;
  IFilterGraph* m_pGraph = nullptr;  // not referenced: the graph owns us
  IMediaEventSink* m_pSink = nullptr;  // not referenced, the graph's
  std::wstring m_pName;
};

class CBasePin : public CUnknown, public IPin, public IKsPropertySet {
 public:
  CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
           PIN_DIRECTION direction);
  ~CBasePin() override;

  // A pin lives as long as its filter: references go to the filter.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IKsPropertySet: the pin category (AMPROPSETID_Pin) when one is set.
  HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength) override;
  HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
              DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // What derived pins decide.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  virtual HRESULT SetMediaType(const CMediaType* type);
  // Preferred types by position: S_OK, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int position, CMediaType* type);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME tStart) { (void)tStart; return S_OK; }

  bool IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  PIN_DIRECTION Direction() const { return m_dir; }
  LPCWSTR PinName() const { return m_pName.c_str(); }
  CBaseFilter* Filter() const { return m_pFilter; }
  // Category answered through IKsPropertySet (PIN_CATEGORY_CAPTURE, ...).
  void SetCategory(const GUID& category) { m_category = category; m_hasCategory = true; }
  bool IsStopped() const { return m_pFilter->IsStopped(); }

 protected:
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
  HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* pattern, IEnumMediaTypes* types);
  HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* pattern);

  CBaseFilter* m_pFilter;
  CCritSec* m_pLock;
  std::wstring m_pName;
  PIN_DIRECTION m_dir;
  IPin* m_Connected = nullptr;  // referenced
  CMediaType m_mt;
  GUID m_category = GUID_NULL;
  bool m_hasCategory = false;
};
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseOutputPin() override;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it (a waiting GetBuffer returns)

  // Sizes the buffers for the connected type.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // The input pin's allocator if it takes our sizes, else our own.
  virtual HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
  // Hands a sample to the connected input pin (VFW_E_NOT_CONNECTED without one).
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  IMemAllocator* Allocator() const { return m_pAllocator; }
  IMemInputPin* InputPin() const { return m_pInputPin; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // referenced
  IMemInputPin* m_pInputPin = nullptr;    // referenced
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseInputPin() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Base checks: VFW_E_WRONG_STATE while stopped, S_FALSE while flushing.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  HRESULT Active() override;

  bool IsReadOnly() const { return m_bReadOnly; }
  bool IsFlushing() const { return m_bFlushing; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // referenced
  bool m_bReadOnly = false;
  std::atomic<bool> m_bFlushing{false};
};

// --- Transform filters ------------------------------------------------------

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 protected:
  CTransformFilter* m_pTransformFilter;
};

// One input, one output; each input sample becomes one output sample on the
// output pin's allocator. Derived filters decide types and do the work.
class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(LPCWSTR name, IUnknown* outer, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // What derived filters decide.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
  virtual HRESULT CheckInputType(const CMediaType* in) = 0;
  virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;

  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type);
  virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
  virtual HRESULT BreakConnect(PIN_DIRECTION direction);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();

  // The pins are made on first use (CreatePins is virtual).
  CTransformInputPin* InputPin() {
    if (m_pInput == nullptr) CreatePins();
    return m_pInput;
  }
  CTransformOutputPin* OutputPin() {
    if (m_pInput == nullptr) CreatePins();
    return m_pOutput;
  }

 protected:
  friend class CTransformInputPin;
  friend class CTransformOutputPin;
  // Allocates the output sample and copies the input's times and flags.
  HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);
  virtual void CreatePins();

  CCritSec m_csFilter;   // state and connections
  CCritSec m_csReceive;  // held while a sample is processed
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
  bool m_bEOSDelivered = false;
  bool m_bSampleSkipped = false;
};

// The in-place transform: the same media type on both pins, samples changed
// in place and passed on. The upstream allocator is offered downstream; when
// the downstream pin refuses it (or the upstream buffers are read-only and
// the filter modifies data) samples are copied into the output allocator.
class CTransInPlaceFilter : public CTransformFilter {
 public:
  CTransInPlaceFilter(LPCWSTR name, IUnknown* outer, REFCLSID clsid, HRESULT* phr, bool modifiesData = true);

  // The copying transform stays visible beside the in-place one.
  using CTransformFilter::Transform;
  virtual HRESULT Transform(IMediaSample* sample) = 0;

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;
  HRESULT Receive(IMediaSample* sample) override;

  bool ModifiesData() const { return m_bModifiesData; }
  // True when the last sample went on without a copy.
  bool PassedThrough() const { return m_bPassThrough; }

 protected:
  void CreatePins() override;
  IMediaSample* Copy(IMediaSample* source);
  bool m_bModifiesData;
  std::atomic<bool> m_bPassThrough{false};
};

// --- Class factory templates (used by dllentry.h) -------------------------

using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  bool IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
  CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

namespace dshow {

// A class factory over one template: CreateInstance makes the object
// (E_OUTOFMEMORY when it cannot), refuses aggregation unless IID_IUnknown is
// asked, and hands out the requested interface.
HRESULT CreateClassFactory(const CFactoryTemplate* templ, REFIID riid, void** ppv);
// Objects and locks alive in this module (DllCanUnloadNow).
LONG ModuleObjectCount();

// The filter mapper (also created by class id CLSID_FilterMapper2).
HRESULT CreateFilterMapper(IFilterMapper2** mapper);

}  // namespace dshow
