// A connection to the sound server on its own threaded main loop: the one
// place where the audio layer talks to PulseAudio.
//
// Every call below except the listener list and Post takes the main loop's
// lock and waits for the server's answer, so none of them may be made from a
// callback that runs on the main loop's thread (source listeners, capture
// callbacks). Source listeners are called on that thread; they are kept
// alive while a call runs, so removing one from another thread never frees
// it under the caller's feet (the call in flight may still finish after the
// removal).
//
// Code of other layers is never called with the main loop's lock held: such
// calls (volume and device notifications) are handed to the connection's
// event thread with Post, where they run in order and may take any lock and
// call back into the server.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_errors.h"
#include "win32/types.h"

namespace audio {

// One source of the sound server as the layer sees it.
struct SourceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;          // server's name, stable while the source exists
  std::string description;   // what a person reads
  bool monitor = false;      // the monitor of a sink (never a microphone)
  pa_volume_t volume = 0;    // loudest channel
  bool mute = false;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
};

// What happened to a source (from the server's subscription events);
// kServerChanged: the server's settings changed (e.g. its default source),
// with no source index.
enum class SourceEvent { kAdded, kChanged, kRemoved, kServerChanged };

class PulseConnection {
 public:
  using SourceListener = std::function<void(SourceEvent event, std::uint32_t index)>;

  // Connects to the server that PULSE_SERVER names (else the session's
  // default); never starts a server. AUDCLNT_E_SERVICE_NOT_RUNNING when no
  // server answers.
  static HRESULT Open(std::shared_ptr<PulseConnection>* out);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Sources that are not monitors, in the server's order.
  HRESULT ListCaptureSources(std::vector<SourceInfo>* out);
  // The server's default source when it is not a monitor; E_NOTFOUND otherwise.
  HRESULT DefaultCaptureSource(SourceInfo* out);
  HRESULT GetSource(std::uint32_t index, SourceInfo* out);
  // Sets every channel of the source to `volume`.
  HRESULT SetSourceVolume(std::uint32_t index, pa_volume_t volume);

  // Listener for added, changed and removed sources; called on the main
  // loop's thread. Returns an id for RemoveSourceListener.
  int AddSourceListener(SourceListener listener);
  void RemoveSourceListener(int id);

  // Runs `fn` on the connection's event thread, after what was posted before.
  // Functions still queued when the connection goes are dropped.
  void Post(std::function<void()> fn);

  // For the capture core: the main loop and the context. Use them only with
  // the main loop's lock held (or on its thread).
  pa_threaded_mainloop* mainloop() const { return m_mainloop; }
  pa_context* context() const { return m_context; }

  // Waits (main loop's lock held, not on its thread) until `op` is done; then
  // unreferences it. False when the connection broke meanwhile.
  bool WaitFor(pa_operation* op);

 private:
  PulseConnection() = default;
  HRESULT Connect();
  void OnSubscription(pa_subscription_event_type_t type, std::uint32_t index);

  struct EventQueue;
  std::shared_ptr<EventQueue> m_events;  // shared with the event thread
  pa_threaded_mainloop* m_mainloop = nullptr;  // owned
  pa_context* m_context = nullptr;             // owned
  std::mutex m_listenerLock;                   // guards m_listeners, m_nextId
  std::map<int, std::shared_ptr<SourceListener>> m_listeners;
  int m_nextId = 1;
};

// 100-ns units of the monotonic clock (the same time base as the media graph).
std::int64_t MonotonicTime100ns();

}  // namespace audio
