// The base classes: unknown, samples and allocator, base filter and pins,
// enumerators of pins and media types.
#include "dshow/base.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "dshow/snapshot_cursor.h"

namespace dshow {
namespace {

// Counts live CUnknown objects in the module. Each CUnknown constructor adds one and each
// destructor takes one away. The two enumerators below do not derive from CUnknown, so they are
// not counted.
std::atomic<LONG> g_objects{0};

// Returns a CoTaskMemAlloc copy of text, terminator included, which the caller frees with
// CoTaskMemFree. When the allocation fails it returns nullptr, and QueryId turns that into
// E_OUTOFMEMORY.
LPWSTR CopyString(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy != nullptr) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Copies name into a fixed WCHAR array and truncates it to capacity - 1 characters so the
// terminator always fits. For example, a 300-character name in a 128-slot array keeps 127
// characters and puts L'\0' at index 127. capacity must be at least 1.
void CopyName(WCHAR* target, size_t capacity, const std::wstring& name) {
  const size_t n = std::min(name.size(), capacity - 1);
  std::wmemcpy(target, name.data(), n);
  target[n] = L'\0';
}

// A snapshot of a filter's pins, each referenced.
class CEnumPins : public IEnumPins {
 public:
  // Takes a reference on each pin in the snapshot, so the pins stay alive as long as the
  // enumerator does, even if the filter's pins change. The destructor releases them. position lets
  // Clone copy the cursor.
  explicit CEnumPins(std::vector<IPin*> pins, size_t position = 0) : snapshot_{std::move(pins), position} {
    for (IPin* p : snapshot_.items) p->AddRef();
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 0. Every creator here (EnumPins, Clone) calls AddRef once before handing
  // the pointer out, so the Release that brings the count back to 0 deletes the enumerator.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Hands out up to count pins from the cursor. Each pin goes through AddRefed, so the caller owns
  // a reference to every pin it receives.
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    return snapshot_.Next(count, pins, fetched, AddRefed<IPin>);
  }
  HRESULT Skip(ULONG count) override { return snapshot_.Skip(count); }
  HRESULT Reset() override { return snapshot_.Reset(); }
  // The clone gets a copy of the pin list, on which its constructor takes its own references, and
  // the current position, so the two enumerators advance independently.
  HRESULT Clone(IEnumPins** clone) override {
    if (clone == nullptr) return E_POINTER;
    *clone = new CEnumPins(snapshot_.items, snapshot_.position);
    (*clone)->AddRef();
    return S_OK;
  }

 private:
  // Private, so the object is destroyed only through Release. It drops the references the
  // constructor took.
  virtual ~CEnumPins() {
    for (IPin* p : snapshot_.items) p->Release();
  }
  SnapshotCursor<IPin*> snapshot_;
  std::atomic<ULONG> refs_{0};
};

// A snapshot of a pin's preferred media types.
class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  // Holds CMediaType copies rather than pointers, so the list stays valid whatever happens to the
  // pin, and there are no references to take.
  explicit CEnumMediaTypes(std::vector<CMediaType> types, size_t position = 0)
      : snapshot_{std::move(types), position} {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Each type handed out is a new CreateMediaType copy. The caller owns it and frees it with
  // DeleteMediaType, as TryMediaTypes does.
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    return snapshot_.Next(count, types, fetched, [](const CMediaType& type) { return CreateMediaType(&type); });
  }
  HRESULT Skip(ULONG count) override { return snapshot_.Skip(count); }
  HRESULT Reset() override { return snapshot_.Reset(); }
  HRESULT Clone(IEnumMediaTypes** clone) override {
    if (clone == nullptr) return E_POINTER;
    *clone = new CEnumMediaTypes(snapshot_.items, snapshot_.position);
    (*clone)->AddRef();
    return S_OK;
  }

 private:
  virtual ~CEnumMediaTypes() = default;
  SnapshotCursor<CMediaType> snapshot_;
  std::atomic<ULONG> refs_{0};
};

}  // namespace

// Reads g_objects, which is zero only when every CUnknown constructed in the module has been
// destroyed.
LONG ModuleObjectCount() { return g_objects.load(); }

}  // namespace dshow

// --- CUnknown ----------------------------------------------------------------

CUnknown::CUnknown(LPCWSTR name, IUnknown* outer) : name_(name != nullptr ? name : L"") {
  // inner_ is what NonDelegatingQueryInterface hands out for IID_IUnknown. Its self member is set
  // to this object.
  inner_.self = this;
  // With no outer object, owner_ is this object's own inner_, so owner calls come back here. When
  // aggregated, they go to the outer object instead.
  owner_ = outer != nullptr ? outer : &inner_;
  ++dshow::g_objects;
}

CUnknown::~CUnknown() { --dshow::g_objects; }

// Answers only IID_IUnknown, and with inner_ rather than a derived interface. Derived classes
// check their own interfaces first and fall back to this method.
HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown) return GetInterface(&inner_, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

// Returns 0 for the last release even though m_cRef holds 1 while the destructor runs.
ULONG CUnknown::NonDelegatingRelease() {
  const LONG left = --m_cRef;
  if (left == 0) {
    m_cRef = 1;  // guard against re-entry from the destructor
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}

// Stores object in *ppv and adds a reference. Every successful QueryInterface here follows this
// rule. Callers pass the pointer already cast to the interface they want returned.
HRESULT GetInterface(IUnknown* object, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = object;
  object->AddRef();
  return S_OK;
}

// --- CMediaSample --------------------------------------------------------------

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

// Frees the media type that SetMediaType attached, if there is one.
CMediaSample::~CMediaSample() { DeleteMediaType(type_); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) return GetInterface(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(++refs_); }

// When the last reference goes, the sample is not deleted but handed back to its allocator through
// ReleaseBuffer. Only FreeMemoryLocked deletes samples.
ULONG CMediaSample::Release() {
  const LONG left = --refs_;
  if (left == 0) allocator_->ReleaseBuffer(this);
  return static_cast<ULONG>(left);
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

// Fails with VFW_E_SAMPLE_TIME_NOT_SET unless SetTime gave a start. With a start but no stop, it
// reports stop as start + 1 and returns VFW_S_NO_STOP_TIME; for example, start 1000 gives stop
// 1001.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start == nullptr || stop == nullptr) return E_POINTER;
  if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  if (!stopValid_) {
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = stop_;
  return S_OK;
}

// A null start clears both times. A start with a null stop keeps the start but marks the stop as
// unset.
HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start == nullptr) {
    timeValid_ = stopValid_ = false;
    return S_OK;
  }
  timeValid_ = true;
  start_ = *start;
  stopValid_ = stop != nullptr;
  if (stop != nullptr) stop_ = *stop;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  sync_ = sync != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}

// Accepts lengths from 0 up to the buffer size given at construction. For example, with a
// 4096-byte buffer, 4096 passes, while 4097 or -1 return VFW_E_BUFFER_OVERFLOW.
HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

// Returns a copy that the caller owns. When no type is set, it returns S_FALSE and null;
// ResetProperties clears the type each time the sample is handed out.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  if (type_ == nullptr) {
    *type = nullptr;
    return S_FALSE;
  }
  *type = CreateMediaType(type_);
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The old type is always freed first, so a failed copy leaves the sample with no type and returns
// E_OUTOFMEMORY.
HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  DeleteMediaType(type_);
  type_ = nullptr;
  if (type == nullptr) return S_OK;
  type_ = CreateMediaType(type);
  return type_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

// A null start clears the media times. A non-null start also needs a non-null end; otherwise the
// call returns E_POINTER and keeps the old values.
HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr) {
    mediaTimeValid_ = false;
    return S_OK;
  }
  if (end == nullptr) return E_POINTER;
  mediaTimeValid_ = true;
  mediaStart_ = *start;
  mediaEnd_ = *end;
  return S_OK;
}

// GetBuffer calls this each time it hands a sample out, so no length, time, flag or type carries
// over from the sample's previous use.
void CMediaSample::ResetProperties() {
  actual_ = 0;
  timeValid_ = stopValid_ = mediaTimeValid_ = false;
  sync_ = preroll_ = discontinuity_ = false;
  DeleteMediaType(type_);
  type_ = nullptr;
}

// --- CMemAllocator ---------------------------------------------------------------

CMemAllocator::CMemAllocator(LPCWSTR name, IUnknown* outer, HRESULT* phr) : CUnknown(name, outer) {
  // Nothing here can fail. Memory is allocated later, by Commit.
  if (phr != nullptr) *phr = S_OK;
}

// Deletes every sample and block. GetBuffer adds an allocator reference for each sample it hands
// out, and ReleaseBuffer drops it, so the last release, and with it this destructor, comes only
// after every sample is back.
CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> guard(lock_);
  FreeMemoryLocked();
}

// Creates a standalone allocator with no outer object and returns it as IMemAllocator. The
// returned reference comes from the QueryInterface call.
HRESULT CMemAllocator::Create(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  auto* a = new (std::nothrow) CMemAllocator(L"Memory allocator", nullptr, nullptr);
  if (a == nullptr) return E_OUTOFMEMORY;
  return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Allowed only while decommitted and with every sample back in free_. It frees the old buffers, so
// the next Commit allocates with the new properties. Alignment must be 0, 1 or a power of two: 16
// passes (16 & 15 == 0), 24 fails (24 & 23 == 16). A non-positive alignment becomes 1 and a
// negative prefix becomes 0. actual receives the stored values.
HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (free_.size() != all_.size()) return VFW_E_BUFFERS_OUTSTANDING;
  if (request->cBuffers <= 0 || request->cbBuffer <= 0) return E_INVALIDARG;
  if (request->cbAlign > 1 && (request->cbAlign & (request->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  FreeMemoryLocked();
  props_ = *request;
  if (props_.cbAlign <= 0) props_.cbAlign = 1;
  if (props_.cbPrefix < 0) props_.cbPrefix = 0;
  propsSet_ = true;
  *actual = props_;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (props == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *props = props_;
  return S_OK;
}

// Allocates only when no samples exist, so a Commit after Decommit reuses the old buffers. A
// second Commit while already committed does nothing.
HRESULT CMemAllocator::Commit() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!propsSet_) return VFW_E_SIZENOTSET;
  if (committed_) return S_OK;
  if (all_.empty()) {
    for (LONG i = 0; i < props_.cBuffers; ++i) {
      // Each block has room for the prefix plus cbAlign spare bytes, so the aligned start still
      // leaves cbBuffer usable bytes.
      const size_t bytes = static_cast<size_t>(props_.cbBuffer) + props_.cbPrefix + props_.cbAlign;
      auto* memory = new (std::nothrow) BYTE[bytes];
      // On failure, frees the blocks and samples made so far and leaves the allocator uncommitted
      // with no samples.
      if (memory == nullptr) {
        FreeMemoryLocked();
        return E_OUTOFMEMORY;
      }
      memory_.push_back(memory);
      auto address = reinterpret_cast<std::uintptr_t>(memory) + props_.cbPrefix;
      // Rounds the address past the prefix up to the next multiple of cbAlign. For example,
      // address 0x1003 with alignment 16 gives (0x1003 + 15) / 16 * 16 = 0x1010. At most cbAlign -
      // 1 bytes are skipped, which the spare bytes cover.
      address = (address + props_.cbAlign - 1) / props_.cbAlign * props_.cbAlign;
      auto* sample = new CMediaSample(this, reinterpret_cast<BYTE*>(address), props_.cbBuffer);
      all_.push_back(sample);
      free_.push_back(sample);
    }
  }
  committed_ = true;
  return S_OK;
}

// Frees no memory. It wakes every waiting GetBuffer, and each one then sees committed_ false and
// returns VFW_E_NOT_COMMITTED.
HRESULT CMemAllocator::Decommit() {
  std::lock_guard<std::mutex> guard(lock_);
  committed_ = false;
  returned_.notify_all();
  return S_OK;
}

// Waits on returned_ until a sample is free or the allocator is decommitted. With AM_GBF_NOWAIT it
// returns VFW_E_TIMEOUT instead of waiting. The time arguments are ignored.
HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
  (void)start;
  (void)end;
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (!committed_) return VFW_E_NOT_COMMITTED;
    if (!free_.empty()) break;
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    returned_.wait(guard);
  }
  CMediaSample* s = free_.back();
  free_.pop_back();
  s->ResetProperties();
  // The count is reset to 1, which is the caller's reference. When the caller's Release brings it
  // to 0, the sample goes back through ReleaseBuffer.
  s->refs_ = 1;
  NonDelegatingAddRef();  // the allocator lives while a sample is out
  *sample = s;
  return S_OK;
}

// Puts the sample back on free_ and wakes one waiter, then drops the reference GetBuffer took.
// That release comes after the lock scope ends, because it may delete the allocator, and the
// destructor takes lock_.
HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  {
    std::lock_guard<std::mutex> guard(lock_);
    free_.push_back(static_cast<CMediaSample*>(sample));
    returned_.notify_one();
  }
  NonDelegatingRelease();
  return S_OK;
}

LONG CMemAllocator::FreeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<LONG>(free_.size());
}

// The caller holds lock_. Deletes every sample, whoever holds it, and every raw block. Afterwards
// all_ is empty, so the next Commit allocates afresh.
void CMemAllocator::FreeMemoryLocked() {
  for (CMediaSample* s : all_) delete s;
  for (BYTE* m : memory_) delete[] m;
  all_.clear();
  free_.clear();
  memory_.clear();
}

// --- CBaseFilter -------------------------------------------------------------------

CBaseFilter::CBaseFilter(LPCWSTR name, IUnknown* outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

// phr is ignored, since this construction cannot fail.
CBaseFilter::CBaseFilter(LPCWSTR name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, lock, clsid) {
  (void)phr;
}

// Drops the clock reference that SetSyncSource took.
CBaseFilter::~CBaseFilter() {
  if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* classId) {
  if (classId == nullptr) return E_POINTER;
  *classId = m_clsid;
  return S_OK;
}

// Deactivates the connected pins only when leaving Paused or Running. The first failure is
// returned, but the remaining pins are still deactivated, and the state always ends as Stopped.
HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

// From Stopped, it activates the connected pins; an output pin commits its allocator. It returns
// at the first failure and keeps the old state. From Running, it just records Paused without
// telling the pins.
HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

// Records tStart, which StreamTime subtracts from the clock time. When stopped, it goes through
// Pause first so the pins are active before each connected pin gets Run(tStart).
HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// State changes here take effect at once, so the timeout is unused and the call always returns
// S_OK.
HRESULT CBaseFilter::GetState(DWORD milliSecsTimeout, FILTER_STATE* state) {
  (void)milliSecsTimeout;
  if (state == nullptr) return E_POINTER;
  *state = m_State;
  return S_OK;
}

// Adds a reference to the new clock before releasing the old one, so setting the same clock again
// cannot drop it to zero during the swap. A null clock clears the source.
HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::mutex> lock(m_clockLock);
  if (clock != nullptr) clock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

// The caller gets its own reference, or null with S_OK when no clock is set.
HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_clockLock);
  *clock = m_pClock;
  if (m_pClock != nullptr) m_pClock->AddRef();
  return S_OK;
}

// The enumerator takes a snapshot of the current pins. Null pins from GetPin are skipped.
HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  std::vector<IPin*> list;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin != nullptr) list.push_back(pin);
  }
  *pins = new dshow::CEnumPins(std::move(list));
  (*pins)->AddRef();
  return S_OK;
}

// Matches the pin name exactly and case-sensitively. The pin is returned with a reference through
// GetInterface.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    if (p != nullptr && std::wcscmp(p->PinName(), id) == 0) return GetInterface(static_cast<IPin*>(p), reinterpret_cast<void**>(pin));
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

// The name is truncated to MAX_FILTER_NAME - 1 characters. The graph is returned with a reference
// that the caller must release.
HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  dshow::CopyName(info->achName, MAX_FILTER_NAME, m_pName);
  info->pGraph = m_pGraph;
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

// m_pGraph is stored without a reference, and m_pSink ends up as a pointer that holds no
// reference. Joining with a null graph leaves both the graph and the sink null.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  m_pGraph = graph;
  m_pSink = nullptr;
  if (graph != nullptr) {
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink)))) {
      m_pSink->Release();  // the graph outlives its filters' membership
    } else {
      m_pSink = nullptr;
    }
  }
  m_pName = name != nullptr ? name : L"";
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* info) {
  (void)info;
  return E_NOTIMPL;
}

// Copies the clock and takes a reference under m_clockLock, then calls GetTime outside the lock,
// so a SetSyncSource on another thread cannot release the clock mid-call. The result is the clock
// time minus the Run start; for example, clock 5,000,000 with tStart 2,000,000 gives 3,000,000.
HRESULT CBaseFilter::StreamTime(CRefTime& streamTime) {
  IReferenceClock* clock = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_clockLock);
    clock = m_pClock;
    if (clock == nullptr) return VFW_E_NO_CLOCK;
    clock->AddRef();
  }
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock->GetTime(&now);
  clock->Release();
  if (FAILED(hr)) return hr;
  streamTime = now - m_tStart;
  return S_OK;
}

// Returns E_NOTIMPL when the graph had no IMediaEventSink.
HRESULT CBaseFilter::NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (sink == nullptr) return E_NOTIMPL;
  return sink->Notify(eventCode, param1, param2);
}

// --- CBasePin -----------------------------------------------------------------------

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_pFilter(filter), m_pLock(lock), m_pName(pinName != nullptr ? pinName : L""),
      m_dir(direction) {
  // Turns an incoming S_FALSE into S_OK and leaves every other value unchanged.
  if (phr != nullptr && *phr == S_FALSE) *phr = S_OK;
}

CBasePin::~CBasePin() {
  if (m_Connected != nullptr) m_Connected->Release();
}

// Pins have no reference count of their own. AddRef and Release go to the filter's owner, so
// holding a pin keeps the whole filter alive.
ULONG CBasePin::AddRef() { return m_pFilter->GetOwner()->AddRef(); }
ULONG CBasePin::Release() { return m_pFilter->GetOwner()->Release(); }

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  // IKsPropertySet is exposed only when m_hasCategory is set, because the pin category is the only
  // property it answers.
  if (riid == IID_IKsPropertySet && m_hasCategory) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// type must not be null. A derived pin can override this to react to the new type.
HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  m_mt = *type;
  return S_OK;
}

// By default there are no preferred types, so EnumMediaTypes gives an empty list.
HRESULT CBasePin::GetMediaType(int position, CMediaType* type) {
  (void)position;
  (void)type;
  return VFW_S_NO_MORE_ITEMS;
}

// Refuses a peer with the same direction, such as output to output. If the peer cannot report its
// direction, the result is E_FAIL.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION direction;
  if (FAILED(pin->QueryDirection(&direction))) return E_FAIL;
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin* receivePin) {
  (void)receivePin;
  return S_OK;
}

// One candidate type. Each attempt checks the peer again and undoes
// everything on failure (BreakConnect), so the next candidate starts clean.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(type);
  // Only S_OK accepts the type. S_FALSE, or any other success code, becomes
  // VFW_E_TYPE_NOT_ACCEPTED.
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The peer and the type are set before ReceiveConnection so this pin already looks connected
  // while the peer checks it. If the peer accepts but CompleteConnect fails, the peer is
  // disconnected as well, and then everything here is undone.
  m_Connected = receivePin;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) hr = receivePin->ReceiveConnection(this, type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) return S_OK;
    receivePin->Disconnect();
  }
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt = CMediaType();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// Tries each enumerated type that fits the pattern (any type when the pattern is null) and returns
// at the first connection. Every type that Next returns is freed. It returns
// VFW_E_NO_ACCEPTABLE_TYPES when nothing fits; otherwise it returns the last attempt's error.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* pattern, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  AM_MEDIA_TYPE* type = nullptr;
  while (types->Next(1, &type, nullptr) == S_OK) {
    const bool fits = pattern == nullptr || dshow::MatchesPartial(*type, *pattern);
    if (fits) {
      CMediaType candidate(*type);
      const HRESULT hr = AttemptConnection(receivePin, &candidate);
      if (SUCCEEDED(hr)) {
        DeleteMediaType(type);
        return S_OK;
      }
      last = hr;
    }
    DeleteMediaType(type);
  }
  return last;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* pattern) {
  // A fully specified pattern is tried as it is, with no enumeration. Only a partial or absent
  // pattern goes through the two lists.
  if (pattern != nullptr && !pattern->IsPartiallySpecified()) return AttemptConnection(receivePin, pattern);
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiving pin's preferences first, then ours.
  IEnumMediaTypes* theirs = nullptr;
  if (SUCCEEDED(receivePin->EnumMediaTypes(&theirs)) && theirs != nullptr) {
    const HRESULT hr = TryMediaTypes(receivePin, pattern, theirs);
    theirs->Release();
    if (SUCCEEDED(hr)) return hr;
    // A later list that merely finds nothing acceptable does not overwrite a real error from an
    // earlier attempt.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
  }
  IEnumMediaTypes* ours = nullptr;
  if (SUCCEEDED(EnumMediaTypes(&ours)) && ours != nullptr) {
    const HRESULT hr = TryMediaTypes(receivePin, pattern, ours);
    ours->Release();
    if (SUCCEEDED(hr)) return hr;
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
  }
  return last;
}

// Allowed only when unconnected and while the filter is stopped. A null type lets any enumerated
// type through.
HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (receivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CMediaType pattern;
  if (type != nullptr) pattern = *type;
  return AgreeMediaType(receivePin, type != nullptr ? &pattern : nullptr);
}

// The receiving side's version of AttemptConnection. It does the same checks but never calls back
// into the connector. On failure the pin is left unconnected with an empty type.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType candidate(*type);
  hr = CheckMediaType(&candidate);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&candidate);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt = CMediaType();
    BreakConnect();
  }
  return hr;
}

// Returns S_FALSE when not connected. If BreakConnect fails, the connection stays in place.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (m_Connected == nullptr) return S_FALSE;
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  m_mt = CMediaType();
  return S_OK;
}

// Sets *pin to null when the pin is not connected.
HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

// Zeroes the structure when not connected, so the caller has nothing to free. Otherwise it fills
// in a copy of the connection type, which the caller owns.
HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    std::memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

// The filter is returned with a reference that the caller releases. The name is truncated to
// MAX_PIN_NAME - 1 characters.
HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = m_pFilter;
  m_pFilter->AddRef();
  info->dir = m_dir;
  dshow::CopyName(info->achName, MAX_PIN_NAME, m_pName);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = dshow::CopyString(m_pName);
  return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Any failure from CheckMediaType becomes S_FALSE, so callers get a yes or no answer. S_OK means
// accepted, and other success codes pass through unchanged.
HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  CMediaType candidate(*type);
  const HRESULT hr = CheckMediaType(&candidate);
  return FAILED(hr) ? S_FALSE : hr;
}

// Collects GetMediaType(0), (1) and so on until a call returns anything other than S_OK, so the
// accepted positions must run consecutively from 0. The default implementation gives an empty
// enumerator.
HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  std::vector<CMediaType> list;
  for (int i = 0;; ++i) {
    CMediaType type;
    if (GetMediaType(i, &type) != S_OK) break;
    list.push_back(type);
  }
  *types = new dshow::CEnumMediaTypes(std::move(list));
  (*types)->AddRef();
  return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  (void)start;
  (void)stop;
  (void)rate;
  return S_OK;
}

HRESULT CBasePin::Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength) {
  (void)set;
  (void)id;
  (void)instance;
  (void)instanceLength;
  (void)data;
  (void)dataLength;
  return E_PROP_ID_UNSUPPORTED;
}

// Answers only the pin category in AMPROPSETID_Pin. It copies the GUID when the buffer holds at
// least sizeof(GUID), which is 16 bytes; smaller buffers get E_UNEXPECTED. Set never succeeds.
HRESULT CBasePin::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
                      DWORD* returned) {
  (void)instance;
  (void)instanceLength;
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY || !m_hasCategory) return E_PROP_ID_UNSUPPORTED;
  if (data == nullptr || returned == nullptr) return E_POINTER;
  if (dataLength < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &m_category, sizeof(GUID));
  *returned = sizeof(GUID);
  return S_OK;
}

// Reports get-only support. support may be null.
HRESULT CBasePin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY || !m_hasCategory) return E_PROP_ID_UNSUPPORTED;
  if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// --- CBaseOutputPin ----------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

// Releases any allocator and input-pin references still held. BreakConnect normally clears them
// first.
CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  if (m_pInputPin != nullptr) m_pInputPin->Release();
}

// Besides the direction check, requires the peer to expose IMemInputPin. It keeps that reference
// in m_pInputPin, dropping any stale one first; Deliver and DecideAllocator use it.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin)))) {
    m_pInputPin = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Decommits the allocator before dropping it, so any GetBuffer waiting on it returns.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// The connection completes only once an allocator is agreed.
HRESULT CBaseOutputPin::CompleteConnect(IPin* receivePin) {
  (void)receivePin;
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) { return CMemAllocator::Create(allocator); }

// First tries the input pin's own allocator, sized by DecideBufferSize from the input's
// requirements. If any step fails, it falls back to a new CMemAllocator from InitAllocator. The
// requirements call's result is ignored, so when it is unsupported (as in CBaseInputPin), the
// request stays all zero except for an alignment of 1. On final failure *allocator is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) {
  ALLOCATOR_PROPERTIES wanted{};
  input->GetAllocatorRequirements(&wanted);
  if (wanted.cbAlign == 0) wanted.cbAlign = 1;
  *allocator = nullptr;
  HRESULT hr = input->GetAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator != nullptr) {
    ALLOCATOR_PROPERTIES request = wanted;
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  if (*allocator != nullptr) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  hr = InitAllocator(allocator);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request = wanted;
  hr = DecideBufferSize(*allocator, &request);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(*allocator, FALSE);
  if (FAILED(hr)) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

// Commits the allocator when the filter leaves Stopped. Returns VFW_E_NO_ALLOCATOR when the pin
// has no allocator, as when unconnected.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// Waits for a free sample, as the allocator's GetBuffer does, unless flags include AM_GBF_NOWAIT.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

// End of stream and flushes go to the connected peer's IPin, not to its IMemInputPin.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

// --- CBaseInputPin -----------------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates a CMemAllocator on the first request and keeps it. The output pin then sees the same
// allocator each time, until NotifyAllocator replaces it or BreakConnect drops it.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pAllocator == nullptr) {
    const HRESULT hr = CMemAllocator::Create(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *allocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

// Adds a reference before releasing the old allocator, so notifying the same allocator again keeps
// it alive.
HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  allocator->AddRef();
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly != FALSE;
  return S_OK;
}

// Returning E_NOTIMPL leaves the output pin's zeroed requirements as they are.
HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  (void)props;
  return E_NOTIMPL;
}

// Performs only the state checks. Returns VFW_E_WRONG_STATE while the filter is stopped and
// S_FALSE while flushing; otherwise it accepts the sample without looking at it.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  if (m_pFilter->IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::BeginFlush() {
  m_bFlushing = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  m_bFlushing = false;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// Flushing is cleared on both Active and Inactive, so the pin accepts samples again after each
// state change.
HRESULT CBaseInputPin::Active() {
  m_bFlushing = false;
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bFlushing = false;
  return S_OK;
}
