/*
 * Records from one PulseAudio source and turns what it delivers into timed PCM packets. Start
 * checks the arguments and creates a record stream whose fragment size is the wished packet
 * length. It then waits under the main-loop lock until the stream is ready or fails, and OnState
 * wakes that wait. Once the stream has been ready, OnState reports its loss once. OnRead drains
 * each fragment the server holds, stamps it with a position and a non-decreasing capture time, and
 * hands it on. Stop detaches both callbacks under the lock before it frees the stream.
 */
#include "audio/pcm_capture.h"

#include <algorithm>
#include <utility>

namespace audio {

// Stop returns at once when no stream exists, so destroying an object that never started or
// already stopped does nothing.
PcmCapture::~PcmCapture() { Stop(); }

HRESULT PcmCapture::Start(std::shared_ptr<PulseConnection> connection, const std::string& source,
                          const PcmFormat& format, PacketFn onPacket, LostFn onLost,
                          std::uint32_t packetMs) {
  if (!connection || !onPacket) return E_POINTER;
  // A second Start while a stream exists is refused; Stop must come first.
  if (m_stream) return E_FAIL;
  // Only 16-bit mono or stereo from 8000 to 192000 Hz is accepted, because the sample spec below
  // is always S16LE.
  if (format.bits != 16 || format.channels < 1 || format.channels > 2 || format.rate < 8000 ||
      format.rate > 192000) {
    return E_INVALIDARG;
  }
  m_connection = std::move(connection);
  m_format = format;
  m_onPacket = std::move(onPacket);
  m_onLost = std::move(onLost);
  // Each run starts at position 0, with its first packet flagged as a discontinuity and the loss
  // not yet reported.
  m_position = 0;
  m_nextDiscontinuity = true;
  m_lostReported = false;
  m_ready = false;
  m_lastCaptureTime = 0;

  pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, format.rate, static_cast<std::uint8_t>(format.channels)};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // The wished packet length is converted to bytes: 20 ms at 44100 Hz stereo is 882 frames of 4
  // bytes, which gives 3528.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(packetMs * 1000ull, &sampleSpec));
  pa_threaded_mainloop* ml = m_connection->mainloop();
  pa_threaded_mainloop_lock(ml);
  m_stream = pa_stream_new(m_connection->context(), "Zorcam capture", &sampleSpec, nullptr);
  if (!m_stream) {
    pa_threaded_mainloop_unlock(ml);
    m_connection.reset();
    return E_OUTOFMEMORY;
  }
  // The callbacks are set before connecting, so the first state change already signals the wait
  // loop below.
  pa_stream_set_state_callback(m_stream, OnState, this);
  pa_stream_set_read_callback(m_stream, OnRead, this);
  int rc = pa_stream_connect_record(
      m_stream, source.c_str(), &attr,
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE |
                                     PA_STREAM_INTERPOLATE_TIMING));
  HRESULT hr = S_OK;
  if (rc < 0) {
    hr = AUDCLNT_E_DEVICE_INVALIDATED;
  } else {
    for (;;) {
      pa_stream_state_t st = pa_stream_get_state(m_stream);
      if (st == PA_STREAM_READY) break;
      // A dead context means the server is gone; a live context with a failed stream points at the
      // source.
      if (!PA_STREAM_IS_GOOD(st)) {
        hr = PA_CONTEXT_IS_GOOD(pa_context_get_state(m_connection->context()))
                 ? AUDCLNT_E_DEVICE_INVALIDATED
                 : AUDCLNT_E_SERVICE_NOT_RUNNING;
        break;
      }
      pa_threaded_mainloop_wait(ml);
    }
  }
  // m_ready is set only after READY, so a stream that fails during Start never triggers the loss
  // callback.
  if (SUCCEEDED(hr)) m_ready = true;
  pa_threaded_mainloop_unlock(ml);
  // Stop runs after the unlock because it takes the lock itself; it also drops the callbacks and
  // the connection.
  if (FAILED(hr)) Stop();
  return hr;
}

void PcmCapture::Stop() {
  if (!m_stream) return;
  pa_threaded_mainloop* ml = m_connection->mainloop();
  pa_threaded_mainloop_lock(ml);
  // The callbacks are cleared under the lock, so once Stop returns neither OnRead nor OnState can
  // reach this object.
  pa_stream_set_state_callback(m_stream, nullptr, nullptr);
  pa_stream_set_read_callback(m_stream, nullptr, nullptr);
  pa_stream_disconnect(m_stream);
  pa_stream_unref(m_stream);
  m_stream = nullptr;
  m_ready = false;
  pa_threaded_mainloop_unlock(ml);
  m_onPacket = nullptr;
  m_onLost = nullptr;
  m_connection.reset();
}

void PcmCapture::OnState(pa_stream* s, void* self) {
  auto* c = static_cast<PcmCapture*>(self);
  pa_stream_state_t st = pa_stream_get_state(s);
  // The signal is sent on every state change so that the loop in Start re-checks the state.
  pa_threaded_mainloop_signal(c->m_connection->mainloop(), 0);
  if (c->m_ready && !PA_STREAM_IS_GOOD(st) && !c->m_lostReported) {
    c->m_lostReported = true;
    if (c->m_onLost) c->m_onLost();
  }
}

void PcmCapture::OnRead(pa_stream* s, std::size_t, void* self) {
  auto* c = static_cast<PcmCapture*>(self);
  const std::uint32_t frameBytes = c->m_format.BytesPerFrame();
  // A single read callback may cover several fragments, so this loop peeks until nothing is left.
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    // The time of the packet's first frame: now, less the stream's latency
    // (for a recording: the age of the data at the read position, which
    // includes what the server delivered in one block).
    std::int64_t now = MonotonicTime100ns();
    pa_usec_t latency = 0;
    int negative = 0;
    std::int64_t queued = 0;
    if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative) {
      // Microseconds times 10 give 100 ns units: 25000 µs becomes 250000. A negative or
      // unavailable latency counts as 0.
      queued = static_cast<std::int64_t>(latency) * 10;
    }
    PcmPacket p;
    // The length is rounded down to whole frames: 3530 bytes at 4 bytes per frame give 3528.
    p.bytes = bytes - bytes % frameBytes;
    p.position = c->m_position;
    // The latency is an estimate that jitters; times never go backwards.
    p.captureTime = std::max(now - queued, c->m_lastCaptureTime);
    c->m_lastCaptureTime = p.captureTime;
    p.discontinuity = c->m_nextDiscontinuity;
    if (data) {
      p.data = static_cast<const std::uint8_t*>(data);
      c->m_nextDiscontinuity = false;
    } else {
      // A hole: deliver silence of its length so that time stays whole.
      c->m_silence.assign(p.bytes, '\0');
      p.data = reinterpret_cast<const std::uint8_t*>(c->m_silence.data());
      p.discontinuity = true;
    }
    if (p.bytes > 0 && c->m_onPacket) c->m_onPacket(p);
    // Silence frames also advance the position, so 3528 bytes at 4 bytes per frame add 882.
    c->m_position += p.bytes / frameBytes;
    pa_stream_drop(s);
  }
}

}  // namespace audio
