// PCM capture from one source of the sound server, with time stamps.
//
// Packets arrive on the connection's main-loop thread. Each carries its
// position (frames captured before it on this stream) and the monotonic time
// at which its first frame was captured; a gap the server reports (an
// overrun) is delivered as silence flagged as a discontinuity, so positions
// always match the stream's real duration. Stop may not be called from the
// packet or loss callback; once it returns no callback runs any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/pulse_connection.h"

namespace audio {

struct PcmFormat {
  std::uint32_t rate = 44100;
  std::uint16_t channels = 2;  // 1 or 2
  std::uint16_t bits = 16;     // signed little-endian samples

  std::uint32_t BytesPerFrame() const { return channels * (bits / 8u); }
};

struct PcmPacket {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;            // a whole number of frames
  std::uint64_t position = 0;       // frames before this packet
  std::int64_t captureTime = 0;     // MonotonicTime100ns of the first frame (an
                                    // estimate from the stream's latency; never
                                    // earlier than the previous packet's)
  bool discontinuity = false;       // first packet, or after a gap
};

class PcmCapture {
 public:
  using PacketFn = std::function<void(const PcmPacket&)>;
  using LostFn = std::function<void()>;

  PcmCapture() = default;
  ~PcmCapture();
  PcmCapture(const PcmCapture&) = delete;
  PcmCapture& operator=(const PcmCapture&) = delete;

  // Starts recording from the source named `source`. `packetMs` is the
  // wished packet length. `onLost` runs once when the source goes away or the
  // server breaks the stream. AUDCLNT_E_DEVICE_INVALIDATED when the source
  // does not exist, E_INVALIDARG for a format the layer does not take.
  HRESULT Start(std::shared_ptr<PulseConnection> connection, const std::string& source,
                const PcmFormat& format, PacketFn onPacket, LostFn onLost, std::uint32_t packetMs = 20);
  void Stop();
  bool running() const { return m_stream != nullptr; }

 private:
  static void OnRead(pa_stream* s, std::size_t nbytes, void* self);
  static void OnState(pa_stream* s, void* self);

  std::shared_ptr<PulseConnection> m_connection;
  pa_stream* m_stream = nullptr;
  PcmFormat m_format;
  PacketFn m_onPacket;
  LostFn m_onLost;
  // Touched only on the main loop's thread while the stream runs.
  std::uint64_t m_position = 0;
  bool m_nextDiscontinuity = true;
  bool m_lostReported = false;
  bool m_ready = false;
  std::int64_t m_lastCaptureTime = 0;
  std::string m_silence;
};

}  // namespace audio
