/*
 * Presents PulseAudio capture sources as COM audio endpoints: an enumerator created through the
 * registered class, devices for single sources, and endpoint-volume objects that read and set a
 * source's volume and mute. Each object holds a shared PulseConnection and registers a source
 * listener that runs on the PulseAudio thread. Listeners hold only weak pointers to shared state,
 * start asynchronous server queries, update cached values under that state's mutex, and post the
 * callback calls to the connection's event thread. Registered COM callbacks live in CallbackLists,
 * which call them from a referenced snapshot outside any lock.
 */
#include "audio/core_audio.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/pulse_connection.h"
#include "com/object.h"
#include "win32/text.h"

namespace audio {

// Rounds the PulseAudio volume to a percentage and caps it at 100: with PA_VOLUME_NORM of 65536,
// 32768 gives 50, and 98304 (above normal) gives 150 before the cap makes it 100. The 64-bit
// product keeps large volumes from overflowing.
UINT VolumeStep(std::uint32_t paVolume) {
  std::uint64_t step = (static_cast<std::uint64_t>(paVolume) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
  return static_cast<UINT>(std::min<std::uint64_t>(step, 100));
}

namespace {

// The fixed prefix is followed by each byte of the name widened to one wide character, with no
// UTF-8 decoding.
std::wstring EndpointId(const std::string& sourceName) {
  std::wstring id = L"{0.0.1.00000000}.";
  for (unsigned char c : sourceName) id += static_cast<wchar_t>(c);  // source names are ASCII
  return id;
}

// The copy is allocated with CoTaskMemAlloc so the caller frees it with CoTaskMemFree; on failure
// *out is left unchanged.
HRESULT CopyToTaskMem(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = L'\0';
  *out = p;
  return S_OK;
}

// A list of registered COM callbacks, each holding one reference. Calls go to
// a snapshot taken under the lock, each entry referenced for the call.
template <class I>
class CallbackList {
 public:
  ~CallbackList() {
    for (I* c : m_items) c->Release();
  }
  // Duplicates are allowed: the same pointer added twice is held twice and must be removed twice.
  HRESULT Add(I* item) {
    if (!item) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    item->AddRef();
    m_items.push_back(item);
    return S_OK;
  }
  HRESULT Remove(I* item) {
    if (!item) return E_POINTER;
    I* found = nullptr;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = std::find(m_items.begin(), m_items.end(), item);
      // A pointer never added, or already removed, gives E_INVALIDARG.
      if (it == m_items.end()) return E_INVALIDARG;
      found = *it;
      m_items.erase(it);
    }
    found->Release();  // outside the lock: may be the last reference
    return S_OK;
  }
  template <class Fn>
  void ForEach(Fn fn) {
    // The lock is released before any callback runs, so a callback may register or unregister
    // itself without deadlock, and the extra reference keeps an entry alive even if it is removed
    // during the call.
    std::vector<I*> snapshot;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (I* c : m_items) {
        c->AddRef();
        snapshot.push_back(c);
      }
    }
    for (I* c : snapshot) {
      fn(c);
      c->Release();
    }
  }

 private:
  std::mutex m_lock;
  std::vector<I*> m_items;
};

// ---------------------------------------------------------------------------
// Endpoint volume of one source.

// A server query in flight: what its answer updates, and the connection whose
// event thread runs the resulting notifications.
template <class State>
struct PendingQuery {
  std::weak_ptr<State> state;
  PulseConnection* conn;
};

// What the PulseAudio thread and the callers share; outlives the COM object
// while a server query for it is in flight.
struct VolumeState {
  std::mutex lock;  // guards the fields below
  // Raw PulseAudio volume of the loudest channel, as last reported by the server.
  std::uint32_t volume = 0;
  bool mute = false;
  UINT channels = 1;
  // Set once the source is removed; every getter then returns AUDCLNT_E_DEVICE_INVALIDATED.
  bool gone = false;
  CallbackList<IAudioEndpointVolumeCallback> callbacks;
};

// The notification data is copied under the lock and sent after it is released; it always reports
// one channel carrying the master level, whatever the source's channel count.
void Notify(VolumeState& state, const GUID& context) {
  AUDIO_VOLUME_NOTIFICATION_DATA data{};
  {
    std::lock_guard<std::mutex> g(state.lock);
    data.guidEventContext = context;
    data.bMuted = state.mute ? TRUE : FALSE;
    data.fMasterVolume = static_cast<float>(VolumeStep(state.volume)) / 100.0f;
    data.nChannels = 1;
    data.afChannelVolumes[0] = data.fMasterVolume;
  }
  state.callbacks.ForEach([&](IAudioEndpointVolumeCallback* c) { c->OnNotify(&data); });
}

class CEndpointVolume final : public com::Implements<IAudioEndpointVolume> {
 public:
  CEndpointVolume(std::shared_ptr<PulseConnection> connection, const SourceInfo& source)
      : m_connection(std::move(connection)), m_index(source.index), m_state(std::make_shared<VolumeState>()) {
    m_state->volume = source.volume;
    m_state->mute = source.mute;
    m_state->channels = source.channels;
    std::weak_ptr<VolumeState> weak = m_state;
    PulseConnection* conn = m_connection.get();
    std::uint32_t index = m_index;
    // Runs on the PulseAudio thread, with its lock held: ask for the source's
    // new values; the answer updates the cache and notifies.
    m_listener = m_connection->AddSourceListener([weak, conn, index](SourceEvent e, std::uint32_t i) {
      // Events for other sources are ignored, and the weak pointer makes the listener of a
      // destroyed volume object do nothing.
      if (i != index) return;
      auto state = weak.lock();
      if (!state) return;
      if (e == SourceEvent::kRemoved) {
        std::lock_guard<std::mutex> g(state->lock);
        state->gone = true;
        return;
      }
      // Added and server events are ignored here; only a change starts a query.
      if (e != SourceEvent::kChanged) return;
      auto* pending = new PendingQuery<VolumeState>{weak, conn};
      pa_operation* op = pa_context_get_source_info_by_index(
          conn->context(), index,
          [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* q = static_cast<PendingQuery<VolumeState>*>(userdata);
            // PulseAudio calls this once per answer and once more with eol nonzero, so the pending
            // record is freed only on that last call.
            if (eol != 0) {
              delete q;
              return;
            }
            auto s = q->state.lock();
            if (!s || !info) return;
            bool changed;
            {
              std::lock_guard<std::mutex> g(s->lock);
              // pa_cvolume_max takes the loudest channel, so a source at 40% left and 60% right is
              // cached as 60%.
              std::uint32_t v = pa_cvolume_max(&info->volume);
              // A change of channel count alone updates the cache but sends no notification.
              changed = v != s->volume || (info->mute != 0) != s->mute;
              s->volume = v;
              s->mute = info->mute != 0;
              s->channels = info->sample_spec.channels;
            }
            // The callbacks run on the event thread, never under the main
            // loop's lock.
            if (changed) q->conn->Post([s] { Notify(*s, GUID{}); });
          },
          pending);
      if (op) {
        pa_operation_unref(op);
      } else {
        // The query could not be sent, so no callback will ever free the record.
        delete pending;
      }
    });
  }
  ~CEndpointVolume() override { m_connection->RemoveSourceListener(m_listener); }

  HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* p) override {
    return m_state->callbacks.Add(p);
  }
  HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* p) override {
    return m_state->callbacks.Remove(p);
  }
  HRESULT GetChannelCount(UINT* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> g(m_state->lock);
    if (m_state->gone) return AUDCLNT_E_DEVICE_INVALIDATED;
    *count = m_state->channels;
    return S_OK;
  }
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID*) override {
    // Written as a negated range test so that NaN is refused too.
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    // Example: 0.5 becomes lround(32768.0) = 32768. The cache is not updated here; it changes when
    // the server's change event comes back through the listener.
    auto v = static_cast<pa_volume_t>(std::lround(static_cast<double>(level) * PA_VOLUME_NORM));
    return m_connection->SetSourceVolume(m_index, v);
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    std::lock_guard<std::mutex> g(m_state->lock);
    if (m_state->gone) return AUDCLNT_E_DEVICE_INVALIDATED;
    *level = static_cast<float>(VolumeStep(m_state->volume)) / 100.0f;
    return S_OK;
  }
  HRESULT GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    std::lock_guard<std::mutex> g(m_state->lock);
    if (m_state->gone) return AUDCLNT_E_DEVICE_INVALIDATED;
    *mute = m_state->mute ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT GetVolumeStepInfo(UINT* step, UINT* count) override {
    if (!step || !count) return E_POINTER;
    std::lock_guard<std::mutex> g(m_state->lock);
    if (m_state->gone) return AUDCLNT_E_DEVICE_INVALIDATED;
    *step = VolumeStep(m_state->volume);
    *count = kVolumeStepCount;
    return S_OK;
  }

 private:
  std::shared_ptr<PulseConnection> m_connection;
  std::uint32_t m_index;
  std::shared_ptr<VolumeState> m_state;
  int m_listener = 0;
};

// ---------------------------------------------------------------------------
// Endpoint (a source).

class CMMDevice final : public com::Implements<IMMDevice> {
 public:
  CMMDevice(std::shared_ptr<PulseConnection> connection, SourceInfo source)
      : m_connection(std::move(connection)), m_source(std::move(source)) {}

  HRESULT Activate(REFIID iid, DWORD, void*, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only IAudioEndpointVolume can be activated; the source is fetched again so the new object
    // starts from the server's current values, and GetSource's failure is returned unchanged.
    if (!(iid == IID_IAudioEndpointVolume)) return E_NOINTERFACE;
    SourceInfo now;
    HRESULT hr = m_connection->GetSource(m_source.index, &now);
    if (FAILED(hr)) return hr;
    *out = static_cast<IAudioEndpointVolume*>(new CEndpointVolume(m_connection, now));
    return S_OK;
  }
  HRESULT GetId(LPWSTR* id) override { return CopyToTaskMem(EndpointId(m_source.name), id); }
  HRESULT GetState(DWORD* state) override {
    if (!state) return E_POINTER;
    SourceInfo now;
    HRESULT hr = m_connection->GetSource(m_source.index, &now);
    // A vanished source is not an error here: it is reported as DEVICE_STATE_NOTPRESENT with S_OK.
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
      *state = DEVICE_STATE_NOTPRESENT;
      return S_OK;
    }
    if (FAILED(hr)) return hr;
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }

 private:
  std::shared_ptr<PulseConnection> m_connection;
  SourceInfo m_source;
};

// ---------------------------------------------------------------------------
// Enumerator.

// Shared with the PulseAudio thread: the registered clients and what the
// server's sources were when last seen (to name removed ones).
struct EnumeratorState {
  std::mutex lock;  // guards names, defaultSource
  // Filled at construction from ListCaptureSources and later by added-source answers that are not
  // monitors; the removal of an index not in it is never reported.
  std::map<std::uint32_t, std::string> names;
  // The raw default source name, kept even when it names a monitor, so the same default reported
  // again is not announced twice.
  std::string defaultSource;
  CallbackList<IMMNotificationClient> clients;
};

class CMMDeviceEnumerator final : public com::Implements<IMMDeviceEnumerator> {
 public:
  explicit CMMDeviceEnumerator(std::shared_ptr<PulseConnection> connection)
      : m_connection(std::move(connection)), m_state(std::make_shared<EnumeratorState>()) {
    std::vector<SourceInfo> sources;
    if (SUCCEEDED(m_connection->ListCaptureSources(&sources))) {
      for (const auto& s : sources) m_state->names[s.index] = s.name;
    }
    SourceInfo def;
    if (SUCCEEDED(m_connection->DefaultCaptureSource(&def))) m_state->defaultSource = def.name;
    std::weak_ptr<EnumeratorState> weak = m_state;
    PulseConnection* conn = m_connection.get();
    m_listener = m_connection->AddSourceListener([weak, conn](SourceEvent e, std::uint32_t index) {
      auto state = weak.lock();
      if (!state) return;
      OnEvent(conn, state, e, index);
    });
  }
  ~CMMDeviceEnumerator() override { m_connection->RemoveSourceListener(m_listener); }

  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only capture endpoints exist: any flow other than eCapture gives E_NOTFOUND, and the role is
    // ignored.
    if (flow != eCapture) return E_NOTFOUND;
    SourceInfo def;
    HRESULT hr = m_connection->DefaultCaptureSource(&def);
    if (FAILED(hr)) return hr;
    *out = new CMMDevice(m_connection, def);
    return S_OK;
  }
  HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return m_state->clients.Add(client);
  }
  HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return m_state->clients.Remove(client);
  }

 private:
  // On the PulseAudio thread (its lock held): queries go out asynchronously
  // and their answers call the clients.
  static void OnEvent(PulseConnection* conn, const std::shared_ptr<EnumeratorState>& state, SourceEvent e,
                      std::uint32_t index) {
    if (e == SourceEvent::kRemoved) {
      std::string name;
      {
        std::lock_guard<std::mutex> g(state->lock);
        auto it = state->names.find(index);
        // Indexes not in names are ignored, so nothing is reported for a source that was never
        // listed.
        if (it == state->names.end()) return;
        name = it->second;
        state->names.erase(it);
      }
      conn->Post([state, id = EndpointId(name)] {
        // Each client hears the state change to not-present before the removal.
        state->clients.ForEach([&](IMMNotificationClient* c) {
          c->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT);
          c->OnDeviceRemoved(id.c_str());
        });
      });
      return;
    }
    if (e == SourceEvent::kAdded) {
      auto* pending = new PendingQuery<EnumeratorState>{state, conn};
      pa_operation* op = pa_context_get_source_info_by_index(
          conn->context(), index,
          [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* q = static_cast<PendingQuery<EnumeratorState>*>(userdata);
            if (eol != 0) {
              delete q;
              return;
            }
            auto s = q->state.lock();
            // Monitors of sinks are not microphones and are neither recorded nor announced.
            if (!s || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
            {
              std::lock_guard<std::mutex> g(s->lock);
              s->names[info->index] = info->name;
            }
            q->conn->Post([s, id = EndpointId(info->name)] {
              s->clients.ForEach([&](IMMNotificationClient* c) {
                // Added comes before the change to active, the reverse of the removal order.
                c->OnDeviceAdded(id.c_str());
                c->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_ACTIVE);
              });
            });
          },
          pending);
      if (op) pa_operation_unref(op); else delete pending;
      return;
    }
    if (e == SourceEvent::kServerChanged) {
      auto* pending = new PendingQuery<EnumeratorState>{state, conn};
      pa_operation* op = pa_context_get_server_info(
          conn->context(),
          [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<PendingQuery<EnumeratorState>*>(userdata);
            auto s = q->state.lock();
            PulseConnection* connection = q->conn;
            // Unlike the source query, the server query answers once, so the record is freed at
            // once.
            delete q;
            if (!s || !info) return;
            std::string now = info->default_source_name ? info->default_source_name : "";
            {
              std::lock_guard<std::mutex> g(s->lock);
              // An unchanged default sends nothing.
              if (now == s->defaultSource) return;
              s->defaultSource = now;
              // A monitor as default means no microphone: no endpoint id.
              if (std::none_of(s->names.begin(), s->names.end(),
                               [&](const auto& kv) { return kv.second == now; })) {
                now.clear();
              }
            }
            connection->Post([s, id = now.empty() ? std::wstring() : EndpointId(now)] {
              s->clients.ForEach([&](IMMNotificationClient* c) {
                // Each client gets one call per role, with a null id when the new default is not a
                // known microphone.
                for (ERole role : {eConsole, eMultimedia, eCommunications}) {
                  c->OnDefaultDeviceChanged(eCapture, role, id.empty() ? nullptr : id.c_str());
                }
              });
            });
          },
          pending);
      if (op) pa_operation_unref(op); else delete pending;
    }
  }

  std::shared_ptr<PulseConnection> m_connection;
  std::shared_ptr<EnumeratorState> m_state;
  int m_listener = 0;
};

}  // namespace

void RegisterAudioClasses() {
  // Each creation calls PulseConnection::Open; aggregation is refused with CLASS_E_NOAGGREGATION.
  com::RegisterBuiltinClass(CLSID_MMDeviceEnumerator, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::shared_ptr<PulseConnection> connection;
    HRESULT hr = PulseConnection::Open(&connection);
    if (FAILED(hr)) return hr;
    auto* e = new CMMDeviceEnumerator(std::move(connection));
    hr = e->QueryInterface(riid, ppv);
    // Drops the construction reference, so a failed QueryInterface destroys the object and a
    // successful one leaves the caller holding it.
    e->Release();
    return hr;
  });
}

}  // namespace audio
