// The filter graph: membership and connections of filters, the run state
// (IMediaControl, IMediaFilter), the reference clock, the event queue
// (IMediaEventEx, IMediaEventSink) and the video window of its renderer.
//
// State changes go to the filters downstream first (renderers before their
// sources), so that a source never delivers into a filter that is not ready,
// and a stopped renderer refuses samples while its sources wind down.
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

#include "dshow/internal.h"
#include "dshow/seams.h"
#include "dshow/snapshot_cursor.h"
#include "win32/sync.h"

namespace dshow {
namespace {

// The success code AddFilter returns when a name the caller gave was already taken and a suffix
// was added.
constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
// The only notification flag SetNotifyFlags accepts; it stops the event handle from being
// signalled.
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

// --- The system clock ------------------------------------------------------------

class CSystemClock : public CUnknown, public IReferenceClock {
 public:
  explicit CSystemClock(HRESULT* phr) : CUnknown(L"System clock", nullptr) { (void)phr; }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // CLOCK_MONOTONIC in 100-ns units, never going back even if two threads
  // read it at once.
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (time == nullptr) return E_POINTER;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds times 10^7 plus nanoseconds divided by 100. 2 s and 500 ns give 20,000,005.
    REFERENCE_TIME t = static_cast<REFERENCE_TIME>(now.tv_sec) * UNITS + now.tv_nsec / 100;
    REFERENCE_TIME last = last_.load();
    // Raises last_ to t only when t is larger. A failed exchange reloads last, and the loop ends
    // once t is no longer ahead or the store succeeds. Returning the maximum means a thread whose
    // reading is behind another thread's reports the newer value.
    while (t > last && !last_.compare_exchange_weak(last, t)) {
    }
    *time = std::max(t, last_.load());
    return S_OK;
  }

 private:
  std::atomic<REFERENCE_TIME> last_{0};
};

// A snapshot of the graph's filters.
class CEnumFilters : public CUnknown, public IEnumFilters {
 public:
  // The enumerator holds its own reference on each filter, so a filter removed from the graph
  // stays valid for it. The starting position lets Clone resume at the same place.
  CEnumFilters(std::vector<IBaseFilter*> filters, size_t position, HRESULT* phr)
      : CUnknown(L"Filter enumerator", nullptr), snapshot_{std::move(filters), position} {
    (void)phr;
    for (IBaseFilter* f : snapshot_.items) f->AddRef();
  }
  ~CEnumFilters() override {
    for (IBaseFilter* f : snapshot_.items) f->Release();
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IEnumFilters) return GetInterface(static_cast<IEnumFilters*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    // Each filter handed out gets an added reference, which the caller must release.
    return snapshot_.Next(count, filters, fetched, AddRefed<IBaseFilter>);
  }
  HRESULT Skip(ULONG count) override { return snapshot_.Skip(count); }
  HRESULT Reset() override { return snapshot_.Reset(); }
  HRESULT Clone(IEnumFilters** clone) override {
    return CreateObject<CEnumFilters>(nullptr, IID_IEnumFilters, reinterpret_cast<void**>(clone), snapshot_.items,
                                      snapshot_.position);
  }

 private:
  SnapshotCursor<IBaseFilter*> snapshot_;
};

// The filters a filter's connected output pins lead to.
std::vector<IBaseFilter*> DownstreamOf(IBaseFilter* filter) {
  std::vector<IBaseFilter*> result;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return result;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
        SUCCEEDED(pin->ConnectedTo(&peer))) {
      PIN_INFO info{};
      if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter != nullptr) {
        result.push_back(info.pFilter);
        info.pFilter->Release();  // the graph holds it
      }
      peer->Release();
    }
    pin->Release();
  }
  pins->Release();
  return result;
}

class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink,
                     public IMediaFilter,
                     public IVideoWindow {
 public:
  explicit CFilterGraph(HRESULT* phr) : CUnknown(L"Filter graph", nullptr) {
    // The event is manual-reset and starts unsignalled. Notify sets it and GetEvent resets it once
    // the queue is empty.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event_ == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  }
  ~CFilterGraph() override {
    Stop();
    // A copy is taken because RemoveFilter changes filters_. Filters are removed in the reverse
    // order they were added.
    std::vector<Entry> filters;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      filters = filters_;
    }
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) RemoveFilter(it->filter);
    if (clock_ != nullptr) clock_->Release();
    if (event_ != nullptr) CloseHandle(event_);
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder) {
      return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    }
    if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
      return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    }
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IMediaFilter || riid == IID_IPersist) {
      return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    }
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // --- IFilterGraph -------------------------------------------------------------
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (filter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const Entry& e : filters_) {
      // Adding the same filter twice is refused; names are compared only against other filters.
      if (e.filter == filter) return VFW_E_DUPLICATE_NAME;
    }
    // A null or empty name becomes "Filter", and a taken name gets " 0001", " 0002", and so on
    // until one is free. Example: a second "Video Renderer" becomes "Video Renderer 0001".
    std::wstring unique = name != nullptr && *name != L'\0' ? name : L"Filter";
    HRESULT result = S_OK;
    if (FindLocked(unique) != nullptr || name == nullptr || *name == L'\0') {
      const std::wstring base = unique;
      // The unique == base test forces a suffix even when "Filter" itself is free, so unnamed
      // filters are always numbered.
      for (int n = 1; FindLocked(unique) != nullptr || unique == base; ++n) {
        wchar_t suffix[16];
        std::swprintf(suffix, 16, L" %04d", n);
        unique = base + suffix;
      }
      // VFW_S_DUPLICATE_NAME is returned only when a name the caller supplied had to change.
      if (name != nullptr && *name != L'\0') result = VFW_S_DUPLICATE_NAME;
    }
    // The filter joins before it is stored. If it refuses, the graph takes no reference and keeps
    // no entry.
    HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
    if (FAILED(hr)) return hr;
    filter->AddRef();
    filters_.push_back(Entry{filter, unique});
    // A new filter gets the graph's clock, if there is one.
    if (clock_ != nullptr) filter->SetSyncSource(clock_);
    return result;
  }

  HRESULT RemoveFilter(IBaseFilter* filter) override {
    if (filter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = std::find_if(filters_.begin(), filters_.end(), [filter](const Entry& e) { return e.filter == filter; });
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    // In a running or paused graph, the filter is stopped before its connections are torn down.
    if (state_ != State_Stopped) filter->Stop();
    // Every connection of the filter goes with it.
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins))) {
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, nullptr) == S_OK) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer))) {
          // Both ends are disconnected, because IPin::Disconnect clears only its own side.
          peer->Disconnect();
          pin->Disconnect();
          peer->Release();
        }
        pin->Release();
      }
      pins->Release();
    }
    // The clock and graph pointers are cleared before the graph drops its reference, so the filter
    // keeps no pointer into the graph.
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    filters_.erase(it);
    filter->Release();
    return S_OK;
  }

  HRESULT EnumFilters(IEnumFilters** filters) override {
    if (filters == nullptr) return E_POINTER;
    std::vector<IBaseFilter*> list;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      for (const Entry& e : filters_) list.push_back(e.filter);
    }
    // The enumerator sees a snapshot; filters added or removed afterwards do not appear in it.
    return CreateObject<CEnumFilters>(nullptr, IID_IEnumFilters, reinterpret_cast<void**>(filters), list,
                                      size_t{0});
  }

  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (name == nullptr || filter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *filter = FindLocked(name);
    if (*filter == nullptr) return VFW_E_NOT_FOUND;
    (*filter)->AddRef();
    return S_OK;
  }

  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override {
    if (output == nullptr || input == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Connections change only while the graph is stopped.
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!InGraph(output) || !InGraph(input)) return VFW_E_NOT_IN_GRAPH;
    return output->Connect(input, type);
  }

  HRESULT Reconnect(IPin* pin) override {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    IPin* peer = nullptr;
    // The reference to the peer from ConnectedTo is released at the end. Both sides are
    // disconnected and connected again with no type, so the pins negotiate afresh.
    if (FAILED(pin->ConnectedTo(&peer))) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    IPin* output = direction == PINDIR_OUTPUT ? pin : peer;
    IPin* input = direction == PINDIR_OUTPUT ? peer : pin;
    output->Disconnect();
    input->Disconnect();
    const HRESULT hr = output->Connect(input, nullptr);
    peer->Release();
    return hr;
  }

  HRESULT Disconnect(IPin* pin) override {
    if (pin == nullptr) return E_POINTER;
    // Clears only the given pin; its peer keeps its side of the connection.
    return pin->Disconnect();
  }

  HRESULT SetDefaultSyncSource() override {
    IReferenceClock* clock = nullptr;
    HRESULT hr = CreateSystemClock(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    if (FAILED(hr)) return hr;
    hr = SetSyncSource(clock);
    clock->Release();
    return hr;
  }

  // --- IGraphBuilder ----------------------------------------------------------------
  HRESULT Connect(IPin* output, IPin* input) override {
    if (output == nullptr || input == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    // Direct connection comes first. On failure, each graph filter with a free input and a free
    // output is tried as an intermediary, skipping the filters of the two given pins.
    HRESULT hr = output->Connect(input, nullptr);
    if (SUCCEEDED(hr)) return hr;
    // Through one unconnected filter of the graph (a decoder the caller added).
    const std::vector<Entry> filters = filters_;
    for (const Entry& e : filters) {
      IPin* in = FreePin(e.filter, PINDIR_INPUT);
      IPin* out = in != nullptr ? FreePin(e.filter, PINDIR_OUTPUT) : nullptr;
      if (in != nullptr && out != nullptr && !SameFilter(in, output) && !SameFilter(in, input) &&
          SUCCEEDED(output->Connect(in, nullptr))) {
        if (SUCCEEDED(out->Connect(input, nullptr))) {
          in->Release();
          out->Release();
          return S_OK;
        }
        // When the second leg fails, the first is undone, so the intermediary is left free for the
        // next candidate.
        output->Disconnect();
        in->Disconnect();
      }
      if (in != nullptr) in->Release();
      if (out != nullptr) out->Release();
    }
    return VFW_E_CANNOT_CONNECT;
  }

  // A video output gets a new video renderer, directly or through a decoder
  // of the built-in classes.
  HRESULT Render(IPin* output) override {
    if (output == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    IBaseFilter* renderer = nullptr;
    // The renderer is added before any connection is tried. On any failure it is removed, and
    // VFW_E_CANNOT_RENDER replaces the underlying error.
    HRESULT hr = CreateVideoRenderer(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&renderer));
    if (FAILED(hr)) return hr;
    hr = AddFilter(renderer, L"Video Renderer");
    IPin* input = SUCCEEDED(hr) ? FreePin(renderer, PINDIR_INPUT) : nullptr;
    if (input != nullptr) {
      hr = output->Connect(input, nullptr);
      // Decoders are tried in order, AVI and then MJPEG, only while no connection has succeeded.
      // The check at the top of the loop stops before trying a decoder once one has.
      for (const CLSID* decoder : {&CLSID_AVIDec, &CLSID_MjpegDec}) {
        if (SUCCEEDED(hr)) break;
        hr = RenderThrough(*decoder, output, input);
      }
      input->Release();
    }
    if (FAILED(hr)) {
      RemoveFilter(renderer);
      hr = VFW_E_CANNOT_RENDER;
    }
    renderer->Release();
    return hr;
  }

  // --- IMediaControl ---------------------------------------------------------------
  HRESULT Run() override {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
      // Running from stopped pauses first, so filters always go stopped, paused, running.
      const HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    REFERENCE_TIME now = 0;
    if (clock_ != nullptr) clock_->GetTime(&now);
    // Stream time goes on from where a pause held it.
    start_ = now - pausedAt_;
    for (IBaseFilter* f : SinksFirst()) {
      const HRESULT hr = f->Run(start_);
      // Any filter failure stops the whole graph and returns that failure.
      if (FAILED(hr)) {
        StopLocked();
        return hr;
      }
    }
    state_ = State_Running;
    return S_OK;
  }

  HRESULT Pause() override {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (state_ == State_Paused) return S_OK;
    if (!clockChosen_) {
      // The first Pause with no earlier SetSyncSource call picks the system clock. Setting a null
      // clock also counts as a choice, so such a graph stays without a clock.
      SetDefaultSyncSource();
    }
    if (state_ == State_Running && clock_ != nullptr) {
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      // Records the stream time reached, so Run can continue from it.
      pausedAt_ = now - start_;
    } else if (state_ == State_Stopped) {
      pausedAt_ = 0;
    }
    for (IBaseFilter* f : SinksFirst()) {
      const HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        StopLocked();
        return hr;
      }
    }
    state_ = State_Paused;
    return S_OK;
  }

  HRESULT Stop() override {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return StopLocked();
  }

  // The timeout is ignored and the stored state is returned at once.
  HRESULT GetState(LONG msTimeout, OAFilterState* state) override {
    (void)msTimeout;
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }

  // --- IMediaFilter ---------------------------------------------------------------------
  HRESULT GetClassID(CLSID* classId) override {
    if (classId == nullptr) return E_POINTER;
    *classId = CLSID_FilterGraph;
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    (void)tStart;
    // The given start time is ignored; Run computes start_ from the clock.
    return Run();
  }
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override {
    (void)msTimeout;
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // A null clock runs the graph without one (filters see VFW_E_NO_CLOCK).
  HRESULT SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The clock can change only while stopped. The new clock is referenced before the old one is
    // released, so setting the same clock twice keeps it alive.
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (clock != nullptr) clock->AddRef();
    if (clock_ != nullptr) clock_->Release();
    clock_ = clock;
    clockChosen_ = true;
    // Every current filter gets the clock; filters added later receive it in AddFilter.
    for (const Entry& e : filters_) e.filter->SetSyncSource(clock);
    return S_OK;
  }
  HRESULT GetSyncSource(IReferenceClock** clock) override {
    if (clock == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *clock = clock_;
    if (clock_ != nullptr) clock_->AddRef();
    return S_OK;
  }

  // --- Events ------------------------------------------------------------------------------
  HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override {
    OAHWND window = 0;
    LONG msg = 0;
    LONG_PTR instance = 0;
    {
      std::lock_guard<std::mutex> guard(eventLock_);
      events_.push_back(Event{eventCode, param1, param2});
      // The handle is set unless notification is suppressed. The window message is posted after
      // the lock is dropped, with wParam 0 and the instance data as lParam.
      if ((flags_ & AM_MEDIAEVENT_NONOTIFY) == 0) SetEvent(event_);
      window = window_;
      msg = msg_;
      instance = instance_;
      // Wakes every GetEvent waiting on the queue.
      eventArrived_.notify_all();
    }
    if (window != 0) PostNotify(window, static_cast<UINT>(msg), 0, instance);
    return S_OK;
  }

  HRESULT GetEventHandle(OAEVENT* handle) override {
    if (handle == nullptr) return E_POINTER;
    *handle = reinterpret_cast<OAEVENT>(event_);
    return S_OK;
  }

  HRESULT GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override {
    if (eventCode == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> guard(eventLock_);
    auto ready = [this] { return !events_.empty(); };
    // A negative timeout waits forever and 0 polls. On timeout the outputs are zeroed and E_ABORT
    // is returned. Events come out in the order they were queued.
    if (msTimeout < 0) {
      eventArrived_.wait(guard, ready);
    } else if (!eventArrived_.wait_for(guard, std::chrono::milliseconds(msTimeout), ready)) {
      *eventCode = 0;
      *param1 = *param2 = 0;
      return E_ABORT;
    }
    const Event e = events_.front();
    events_.pop_front();
    // The handle is reset only when the last event is taken, so a waiter on it wakes while any
    // event remains.
    if (events_.empty()) ResetEvent(event_);
    *eventCode = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
  }

  HRESULT FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override {
    (void)eventCode;
    (void)param1;
    (void)param2;
    return S_OK;  // no event of this graph carries allocated parameters
  }

  HRESULT SetNotifyWindow(OAHWND window, LONG msg, LONG_PTR instanceData) override {
    std::lock_guard<std::mutex> guard(eventLock_);
    window_ = window;
    msg_ = msg;
    instance_ = instanceData;
    return S_OK;
  }

  HRESULT SetNotifyFlags(LONG flags) override {
    if (flags != 0 && flags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(eventLock_);
    flags_ = flags;
    // Turning NONOTIFY on resets the handle. Turning it off does not set it again, even if events
    // are waiting.
    if (flags & AM_MEDIAEVENT_NONOTIFY) ResetEvent(event_);
    return S_OK;
  }

  HRESULT GetNotifyFlags(LONG* flags) override {
    if (flags == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(eventLock_);
    *flags = flags_;
    return S_OK;
  }

  // --- IVideoWindow: the renderer's, E_NOINTERFACE without one ---------------------------
  HRESULT put_Owner(OAHWND owner) override {
    // Each call goes to the first filter of the graph that exposes IVideoWindow.
    return WithWindow([owner](IVideoWindow* w) { return w->put_Owner(owner); });
  }
  HRESULT get_Owner(OAHWND* owner) override {
    return WithWindow([owner](IVideoWindow* w) { return w->get_Owner(owner); });
  }
  HRESULT put_WindowStyle(LONG style) override {
    return WithWindow([style](IVideoWindow* w) { return w->put_WindowStyle(style); });
  }
  HRESULT get_WindowStyle(LONG* style) override {
    return WithWindow([style](IVideoWindow* w) { return w->get_WindowStyle(style); });
  }
  HRESULT put_Visible(LONG visible) override {
    return WithWindow([visible](IVideoWindow* w) { return w->put_Visible(visible); });
  }
  HRESULT get_Visible(LONG* visible) override {
    return WithWindow([visible](IVideoWindow* w) { return w->get_Visible(visible); });
  }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    return WithWindow([=](IVideoWindow* w) { return w->SetWindowPosition(left, top, width, height); });
  }
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
    return WithWindow([=](IVideoWindow* w) { return w->GetWindowPosition(left, top, width, height); });
  }

 private:
  struct Entry {
    // Each entry owns one reference, taken in AddFilter and dropped in RemoveFilter.
    IBaseFilter* filter;  // referenced
    std::wstring name;
  };
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // Callers must hold lock_.
  IBaseFilter* FindLocked(const std::wstring& name) const {
    for (const Entry& e : filters_) {
      if (e.name == name) return e.filter;
    }
    return nullptr;
  }

  // Callers must hold lock_. The filter reference returned by QueryPinInfo is released before
  // returning.
  bool InGraph(IPin* pin) const {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr) return false;
    bool found = false;
    for (const Entry& e : filters_) found = found || e.filter == info.pFilter;
    info.pFilter->Release();
    return found;
  }

  static bool SameFilter(IPin* a, IPin* b) {
    PIN_INFO ia{};
    PIN_INFO ib{};
    // A failed query leaves its pFilter null, so two failed queries compare as the same filter.
    a->QueryPinInfo(&ia);
    b->QueryPinInfo(&ib);
    const bool same = ia.pFilter == ib.pFilter;
    if (ia.pFilter != nullptr) ia.pFilter->Release();
    if (ib.pFilter != nullptr) ib.pFilter->Release();
    return same;
  }

  // The first unconnected pin of that direction, referenced; or null.
  static IPin* FreePin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION direction;
      IPin* peer = nullptr;
      // A pin counts as free when ConnectedTo fails. The found pin keeps the reference Next gave
      // it, and the loop then ends.
      if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted && FAILED(pin->ConnectedTo(&peer))) {
        found = pin;
        continue;
      }
      // A connected pin's peer reference, and the pin's own reference, are dropped before moving
      // on.
      if (peer != nullptr) peer->Release();
      pin->Release();
    }
    pins->Release();
    return found;
  }

  // The decoder is created through COM and added as "Decoder", numbered if that name is taken.
  // Output connects to the decoder's input, and the decoder's output connects to the renderer's
  // input. On failure the decoder is removed from the graph again.
  HRESULT RenderThrough(REFCLSID decoderClass, IPin* output, IPin* input) {
    IBaseFilter* decoder = nullptr;
    HRESULT hr = CoCreateInstance(decoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&decoder));
    if (FAILED(hr)) return hr;
    hr = AddFilter(decoder, L"Decoder");
    if (SUCCEEDED(hr)) {
      IPin* in = FreePin(decoder, PINDIR_INPUT);
      IPin* out = FreePin(decoder, PINDIR_OUTPUT);
      // E_FAIL when the decoder lacks a free input or a free output.
      hr = in != nullptr && out != nullptr ? output->Connect(in, nullptr) : E_FAIL;
      if (SUCCEEDED(hr)) hr = out->Connect(input, nullptr);
      if (in != nullptr) in->Release();
      if (out != nullptr) out->Release();
      if (FAILED(hr)) RemoveFilter(decoder);
    }
    decoder->Release();
    return hr;
  }

  // Filters ordered so that every filter comes before the filters upstream
  // of it.
  std::vector<IBaseFilter*> SinksFirst() const {
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> done;
    // A depth-first walk that appends each filter after everything downstream of it.
    // Source→decoder→renderer yields renderer, decoder, source. The done set visits each filter
    // once, even when it is reached from several sources.
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
      if (!done.insert(f).second) return;
      for (IBaseFilter* d : DownstreamOf(f)) visit(d);
      order.push_back(f);
    };
    for (const Entry& e : filters_) visit(e.filter);
    return order;
  }

  HRESULT StopLocked() {
    HRESULT result = S_OK;
    if (state_ != State_Stopped) {
      // Every filter is stopped even after a failure, and the first failure is returned. The state
      // becomes stopped regardless and the pause offset is cleared, so the next Run starts at
      // stream time 0.
      for (IBaseFilter* f : SinksFirst()) {
        const HRESULT hr = f->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
    state_ = State_Stopped;
    pausedAt_ = 0;
    return result;
  }

  HRESULT WithWindow(const std::function<HRESULT(IVideoWindow*)>& call) {
    IVideoWindow* window = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      for (const Entry& e : filters_) {
        // The interface is found under the graph lock, but the call is made outside it with its
        // own reference. The renderer's methods may therefore call back into the graph.
        if (SUCCEEDED(e.filter->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) break;
        // Reset after each failed query, so a filter without a window is never used.
        window = nullptr;
      }
    }
    if (window == nullptr) return E_NOINTERFACE;
    const HRESULT hr = call(window);
    window->Release();
    return hr;
  }

  std::recursive_mutex lock_;  // filters, state, clock
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  bool clockChosen_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME pausedAt_ = 0;

  std::mutex eventLock_;  // the event queue and the notification target
  std::condition_variable eventArrived_;
  std::deque<Event> events_;
  HANDLE event_ = nullptr;
  OAHWND window_ = 0;
  LONG msg_ = 0;
  LONG_PTR instance_ = 0;
  LONG flags_ = 0;
};

}  // namespace

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CFilterGraph>(outer, riid, ppv);
}

HRESULT CreateSystemClock(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CSystemClock>(outer, riid, ppv);
}

HRESULT CreateFilterMapperObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Aggregation is refused. The mapper's creation reference is dropped after the query, so the
  // caller holds the only one.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateFilterMapper(&mapper);
  if (FAILED(hr)) return hr;
  hr = mapper->QueryInterface(riid, ppv);
  mapper->Release();
  return hr;
}

}  // namespace dshow
