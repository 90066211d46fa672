/*
 * Owns one connection to the PulseAudio server: a threaded main loop, a context and a separate
 * event thread with its own queue. Open builds the object, and Connect starts both threads, waits
 * for the context to be ready and subscribes to source and server events. The query methods take
 * the main-loop lock, issue a request and block in WaitFor until the request's callback signals.
 * Subscription events reach OnSubscription on the main loop's thread, which calls a snapshot of
 * the registered listeners. The destructor stops both threads, handling the case where it runs on
 * one of them.
 */
#include "audio/pulse_connection.h"

#include <time.h>

#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

namespace audio {

namespace {

// A main-loop-locked scope.
class MainloopLock {
 public:
  // This is a scoped lock, so every early return in the queries below still unlocks.
  explicit MainloopLock(pa_threaded_mainloop* m) : m_m(m) { pa_threaded_mainloop_lock(m_m); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(m_m); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* m_m;
};

SourceInfo ToSourceInfo(const pa_source_info* i) {
  SourceInfo s;
  s.index = i->index;
  s.name = i->name ? i->name : "";
  // When the description is missing, the name is used instead. A source counts as a monitor when
  // it belongs to a sink, and its volume is the loudest channel.
  s.description = i->description ? i->description : s.name;
  s.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  s.volume = pa_cvolume_max(&i->volume);
  s.mute = i->mute != 0;
  s.rate = i->sample_spec.rate;
  s.channels = i->sample_spec.channels;
  return s;
}

// State of one synchronous query: filled on the main loop's thread, read by
// the waiting caller after WaitFor.
struct SourceQuery {
  pa_threaded_mainloop* mainloop;
  std::vector<SourceInfo> sources;
};

void OnSourceInfo(pa_context*, const pa_source_info* i, int eol, void* userdata) {
  auto* q = static_cast<SourceQuery*>(userdata);
  // A list request calls back once per source and then once with eol set. A negative eol, meaning
  // an error, also signals, so the waiter never waits forever.
  if (eol == 0 && i) q->sources.push_back(ToSourceInfo(i));
  if (eol != 0) pa_threaded_mainloop_signal(q->mainloop, 0);
}

}  // namespace

// The event thread's queue. The thread holds its own reference, so the last
// owner of the connection may be a function running on that very thread.
struct PulseConnection::EventQueue {
  std::mutex lock;  // guards queue, quit
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool quit = false;
  std::thread thread;

  // Run takes its own shared_ptr, so the queue outlives the connection even when a queued function
  // destroys the last owner.
  static void Run(std::shared_ptr<EventQueue> q) {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> g(q->lock);
        q->wake.wait(g, [&] { return q->quit || !q->queue.empty(); });
        // quit is checked before the queue, so work still queued when quitting is dropped and
        // never runs.
        if (q->quit) return;
        fn = std::move(q->queue.front());
        q->queue.pop_front();
      }
      fn();
    }
  }
};

std::int64_t MonotonicTime100ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds become 10^7 units and nanoseconds are divided by 100: 2 s and 350 ns give 20000003.
  return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

HRESULT PulseConnection::Open(std::shared_ptr<PulseConnection>* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<PulseConnection> c(new PulseConnection());
  HRESULT hr = c->Connect();
  // On failure the partly built object is destroyed here; the destructor checks each handle for
  // null.
  if (FAILED(hr)) return hr;
  *out = std::move(c);
  return S_OK;
}

HRESULT PulseConnection::Connect() {
  m_events = std::make_shared<EventQueue>();
  m_events->thread = std::thread(EventQueue::Run, m_events);
  m_mainloop = pa_threaded_mainloop_new();
  if (!m_mainloop) return E_OUTOFMEMORY;
  pa_threaded_mainloop_set_name(m_mainloop, "zorcam-pulse");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zorcam");
  m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Zorcam", props);
  pa_proplist_free(props);
  if (!m_context) return E_OUTOFMEMORY;

  // The lambdas capture nothing, so they convert to the plain C callbacks the library takes; the
  // object is passed as userdata.
  pa_context_set_state_callback(
      m_context,
      [](pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->m_mainloop, 0);
      },
      this);
  pa_context_set_subscribe_callback(
      m_context,
      [](pa_context*, pa_subscription_event_type_t t, uint32_t index, void* self) {
        static_cast<PulseConnection*>(self)->OnSubscription(t, index);
      },
      this);

  // With NOAUTOSPAWN no server is started when none runs, so the connection fails and the caller
  // gets AUDCLNT_E_SERVICE_NOT_RUNNING.
  if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return AUDCLNT_E_SERVICE_NOT_RUNNING;
  }
  if (pa_threaded_mainloop_start(m_mainloop) < 0) return E_FAIL;

  MainloopLock lock(m_mainloop);
  // The state callback signals on each change; a state that is no longer good, such as failed or
  // terminated, ends the wait.
  for (;;) {
    pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    pa_threaded_mainloop_wait(m_mainloop);
  }
  pa_operation* op = pa_context_subscribe(
      m_context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
      nullptr, nullptr);
  // The subscribe request is not awaited; its result is never checked.
  if (op) pa_operation_unref(op);
  return S_OK;
}

void PulseConnection::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(m_events->lock);
    // After the destructor has set quit, a posted function is discarded without running.
    if (m_events->quit) return;
    m_events->queue.push_back(std::move(fn));
  }
  m_events->wake.notify_one();
}

PulseConnection::~PulseConnection() {
  if (m_events) {
    // Queued functions are destroyed after the lock is released, because their destructors may
    // call back into this connection.
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock
    {
      std::lock_guard<std::mutex> g(m_events->lock);
      m_events->quit = true;
      dropped.swap(m_events->queue);
    }
    m_events->wake.notify_all();
    // A thread cannot join itself, so when the last owner runs on the event thread, that thread is
    // detached and ends after the current function returns.
    if (m_events->thread.get_id() == std::this_thread::get_id()) {
      m_events->thread.detach();  // this thread ends when the function returns
    } else if (m_events->thread.joinable()) {
      m_events->thread.join();
    }
  }
  // The last owner may be a listener running on the main loop's thread, which
  // cannot stop (join) itself: then a helper thread does the stopping.
  pa_threaded_mainloop* mainloop = m_mainloop;
  pa_context* context = m_context;
  // The lambda copies the raw handles, because on the helper thread it may run after this object
  // is gone.
  auto close = [mainloop, context] {
    if (mainloop) pa_threaded_mainloop_stop(mainloop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (mainloop) pa_threaded_mainloop_free(mainloop);
  };
  if (mainloop && pa_threaded_mainloop_in_thread(mainloop)) {
    if (context) {
      // Clearing the callbacks first stops the loop from calling into this object while the helper
      // thread is still tearing down.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
    }
    std::thread(close).detach();
  } else {
    close();
  }
}

// The caller must hold the main-loop lock. False means the request could not be made, the context
// broke while it was waiting, or the operation ended without completing.
bool PulseConnection::WaitFor(pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
      pa_operation_cancel(op);
      pa_operation_unref(op);
      return false;
    }
    pa_threaded_mainloop_wait(m_mainloop);
  }
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

HRESULT PulseConnection::ListCaptureSources(std::vector<SourceInfo>* out) {
  if (!out) return E_POINTER;
  out->clear();
  SourceQuery q{m_mainloop, {}};
  MainloopLock lock(m_mainloop);
  if (!WaitFor(pa_context_get_source_info_list(m_context, OnSourceInfo, &q))) {
    return AUDCLNT_E_SERVICE_NOT_RUNNING;
  }
  for (auto& s : q.sources) {
    // Sink monitors are left out, so only real capture sources are listed.
    if (!s.monitor) out->push_back(std::move(s));
  }
  return S_OK;
}

HRESULT PulseConnection::DefaultCaptureSource(SourceInfo* out) {
  if (!out) return E_POINTER;
  struct ServerQuery {
    pa_threaded_mainloop* mainloop;
    std::string defaultSource;
  } server{m_mainloop, {}};
  SourceQuery q{m_mainloop, {}};
  MainloopLock lock(m_mainloop);
  bool ok = WaitFor(pa_context_get_server_info(
      m_context,
      [](pa_context*, const pa_server_info* i, void* userdata) {
        auto* s = static_cast<ServerQuery*>(userdata);
        if (i && i->default_source_name) s->defaultSource = i->default_source_name;
        pa_threaded_mainloop_signal(s->mainloop, 0);
      },
      &server));
  if (!ok) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  // An empty default name means the server has no default source.
  if (server.defaultSource.empty()) return E_NOTFOUND;
  ok = WaitFor(pa_context_get_source_info_by_name(m_context, server.defaultSource.c_str(),
                                                  OnSourceInfo, &q));
  if (!ok) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  // A sink's monitor is what the server falls back to when it has no
  // microphone; it is no capture endpoint.
  if (q.sources.empty() || q.sources.front().monitor) return E_NOTFOUND;
  *out = q.sources.front();
  return S_OK;
}

HRESULT PulseConnection::GetSource(std::uint32_t index, SourceInfo* out) {
  if (!out) return E_POINTER;
  SourceQuery q{m_mainloop, {}};
  MainloopLock lock(m_mainloop);
  pa_operation* op = pa_context_get_source_info_by_index(m_context, index, OnSourceInfo, &q);
  if (!WaitFor(op)) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  // An empty result means no source has that index any more.
  if (q.sources.empty()) return AUDCLNT_E_DEVICE_INVALIDATED;
  *out = q.sources.front();
  return S_OK;
}

HRESULT PulseConnection::SetSourceVolume(std::uint32_t index, pa_volume_t volume) {
  SourceInfo info;
  // GetSource runs before this method takes the lock, because it takes and releases the lock
  // itself. The channel count it returns sets every channel of the source to the same volume.
  HRESULT hr = GetSource(index, &info);
  if (FAILED(hr)) return hr;
  pa_cvolume cv;
  pa_cvolume_set(&cv, info.channels, volume);
  struct Result {
    pa_threaded_mainloop* mainloop;
    int success = 0;
  } result{m_mainloop};
  MainloopLock lock(m_mainloop);
  bool ok = WaitFor(pa_context_set_source_volume_by_index(
      m_context, index, &cv,
      [](pa_context*, int success, void* userdata) {
        auto* r = static_cast<Result*>(userdata);
        r->success = success;
        pa_threaded_mainloop_signal(r->mainloop, 0);
      },
      &result));
  if (!ok) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  // The server reports whether it applied the volume; a refusal is treated as the source being
  // gone.
  return result.success ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
}

int PulseConnection::AddSourceListener(SourceListener listener) {
  std::lock_guard<std::mutex> guard(m_listenerLock);
  int id = m_nextId++;
  // Ids only increase, so a removed id is never reused. Listeners are stored as shared_ptr so a
  // call in progress keeps its listener alive.
  m_listeners.emplace(id, std::make_shared<SourceListener>(std::move(listener)));
  return id;
}

void PulseConnection::RemoveSourceListener(int id) {
  std::shared_ptr<SourceListener> gone;
  {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    auto it = m_listeners.find(id);
    if (it == m_listeners.end()) return;
    gone = std::move(it->second);
    m_listeners.erase(it);
  }
  // `gone` is destroyed here, outside the lock (it may own the last reference
  // to something whose destructor removes further listeners).
}

void PulseConnection::OnSubscription(pa_subscription_event_type_t type, std::uint32_t index) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  SourceEvent event = SourceEvent::kChanged;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    event = SourceEvent::kServerChanged;
    // Server events carry no source, so they are reported with PA_INVALID_INDEX. Events of any
    // other facility are ignored.
    index = PA_INVALID_INDEX;
  } else if (facility != PA_SUBSCRIPTION_EVENT_SOURCE) {
    return;
  } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
    event = SourceEvent::kAdded;
  } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    event = SourceEvent::kRemoved;
  }
  std::vector<std::shared_ptr<SourceListener>> listeners;
  {
    std::lock_guard<std::mutex> guard(m_listenerLock);
    // The snapshot lets listeners add or remove listeners without deadlocking; a listener removed
    // meanwhile may still get this one event.
    for (auto& [id, l] : m_listeners) listeners.push_back(l);
  }
  for (auto& l : listeners) (*l)(event, index);
}

}  // namespace audio
