// WAVE playback through the sound server's simple API.
//
// One sound plays at a time: a new one (or PlaySoundW(nullptr)) stops the one
// still playing. Before a stream is opened the server is probed with
// autospawn off and a short deadline, so a missing server costs nothing.
#include "ui/sound.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/resources.h"
#include "win32/text.h"

namespace {

struct Wave {
  // The sample spec comes from the fmt chunk, and pcm holds whole frames from the data chunk.
  pa_sample_spec sampleSpec{};
  std::vector<std::byte> pcm;
};

// Reads a little-endian value. For example, the bytes 0x44 0xAC 0x00 0x00 give 44100.
std::uint32_t Le32(const std::byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::byte* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8);
}

// Parses a RIFF WAVE of PCM samples; false for anything else.
bool ParseWave(std::span<const std::byte> b, Wave& out) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  size_t pos = 12;
  bool haveFmt = false;
  while (pos + 8 <= b.size()) {
    const std::byte* chunk = b.data() + pos;
    std::uint32_t size = Le32(chunk + 4);
    size_t body = pos + 8;
    // Clamping the size also keeps every read below inside the buffer.
    if (size > b.size() - body) size = static_cast<std::uint32_t>(b.size() - body);  // a cut file plays what is there
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fields read are the format tag at 0, channels at 2, rate at 4 and bits at 14. Only tag
      // 1 PCM is accepted, with one or two channels and 8 or 16 bits.
      if (size < 16) return false;
      std::uint16_t tag = Le16(b.data() + body);
      std::uint16_t channels = Le16(b.data() + body + 2);
      std::uint32_t rate = Le32(b.data() + body + 4);
      std::uint16_t bits = Le16(b.data() + body + 14);
      if (tag != 1 || channels < 1 || channels > 2 || rate == 0 || (bits != 8 && bits != 16)) return false;
      out.sampleSpec.format = bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
      out.sampleSpec.channels = static_cast<uint8_t>(channels);
      out.sampleSpec.rate = rate;
      haveFmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A data chunk is accepted only after a fmt chunk.
      if (!haveFmt) return false;
      out.pcm.assign(b.begin() + static_cast<std::ptrdiff_t>(body), b.begin() + static_cast<std::ptrdiff_t>(body + size));
      size_t frame = pa_frame_size(&out.sampleSpec);
      // The data is trimmed to whole frames. For example, 16-bit stereo has 4-byte frames, so 1003
      // bytes become 1000.
      out.pcm.resize(out.pcm.size() - out.pcm.size() % frame);
      return true;
    }
    // Chunks with an odd size are followed by one pad byte.
    pos = body + size + (size & 1);
  }
  // A file with no data chunk is rejected.
  return false;
}

// True when a sound server answers within a short time (never spawns one).
bool ServerReachable() {
  // The probe uses a private main loop. Each round polls for up to 100 ms, up to a two-second
  // deadline. It stops early on a failed context state, and every path frees the context and the
  // loop.
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Zorcam");
  bool ready = false;
  if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(st)) break;
      if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    pa_context_disconnect(ctx);
  }
  if (ctx) pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return ready;
}

// Counts the sounds that played to the end. Stopped or failed sounds are not counted.
std::atomic<unsigned> g_completed{0};

// Plays to the end unless `stop` becomes true; true when played to the end.
bool Play(const Wave& w, const std::atomic<bool>& stop) {
  int err = 0;
  // The stream goes to the default server and device. If opening fails, the sound counts as not
  // played.
  pa_simple* s = pa_simple_new(nullptr, "Zorcam", PA_STREAM_PLAYBACK, nullptr, "sound", &w.sampleSpec, nullptr, nullptr, &err);
  if (!s) return false;
  // For example, 44100 Hz 16-bit stereo gives 176400 bytes per second, so each chunk is 8820
  // bytes. If the rate is so low that this comes to 0, the whole buffer is written at once.
  const size_t chunk = pa_bytes_per_second(&w.sampleSpec) / 20;  // 50 ms: stopping stays quick
  size_t pos = 0;
  bool ok = true;
  while (pos < w.pcm.size() && !stop.load()) {
    size_t n = std::min(chunk ? chunk : w.pcm.size(), w.pcm.size() - pos);
    if (pa_simple_write(s, w.pcm.data() + pos, n, &err) < 0) {
      ok = false;
      break;
    }
    pos += n;
  }
  if (stop.load()) {
    // A stopped sound has its queued audio discarded. Otherwise drain waits until playback ends
    // before success is reported.
    pa_simple_flush(s, &err);
    ok = false;
  } else if (ok && pa_simple_drain(s, &err) < 0) {
    ok = false;
  }
  pa_simple_free(s);
  if (ok) ++g_completed;
  return ok;
}

// The sound playing asynchronously, if any.
struct Player {
  std::mutex mutex;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;

  // The caller must hold mutex. The thread is joined, so the previous sound has fully ended before
  // a new one starts.
  void StopLocked() {
    if (stop) stop->store(true);
    if (thread.joinable()) thread.join();
    stop.reset();
  }
  ~Player() {
    std::lock_guard lock(mutex);
    StopLocked();
  }
};
Player& ThePlayer() {
  // The static player is destroyed at exit, which stops any sound still playing.
  static Player p;
  return p;
}

bool LoadBytes(LPCWSTR sound, DWORD flags, std::vector<std::byte>& owned, std::span<const std::byte>& bytes) {
  // Resource requests are handled first and need an integer resource id.
  if ((flags & SND_RESOURCE) == SND_RESOURCE) {
    if (!IS_INTRESOURCE(sound)) return false;
    bytes = ui::FindResourceBytes(RT_WAVE, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(sound)));
    return !bytes.empty();
  }
  if (flags & SND_MEMORY) {
    auto* p = reinterpret_cast<const std::byte*>(sound);
    if (std::memcmp(p, "RIFF", 4) != 0) return false;
    // For memory input, the length is the RIFF size field plus the 8-byte header.
    bytes = std::span<const std::byte>(p, Le32(p + 4) + 8);
    return true;
  }
  std::ifstream in(win32::ToUtf8(sound), std::ios::binary);
  if (!in) return false;
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  owned.resize(raw.size());
  std::memcpy(owned.data(), raw.data(), raw.size());
  // For file input, bytes views owned, so owned must outlive bytes.
  bytes = owned;
  return true;
}

}  // namespace

BOOL PlaySoundW(LPCWSTR sound, HMODULE, DWORD flags) {
  Player& player = ThePlayer();
  std::lock_guard lock(player.mutex);
  // The sound already playing is stopped first, even if the new one then fails. A null sound only
  // stops.
  player.StopLocked();
  if (!sound) return TRUE;
  std::vector<std::byte> owned;
  std::span<const std::byte> bytes;
  if (!LoadBytes(sound, flags, owned, bytes)) return FALSE;
  auto wave = std::make_shared<Wave>();
  if (!ParseWave(bytes, *wave)) return FALSE;
  if (!ServerReachable()) return FALSE;
  if (flags & SND_ASYNC) {
    player.stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = player.stop;
    // The thread keeps wave and the stop flag alive through its shared pointers after this call
    // returns.
    player.thread = std::thread([wave, stop] { Play(*wave, *stop); });
    return TRUE;
  }
  // Synchronous playback holds the player mutex until it ends, so another PlaySoundW call waits
  // until it finishes.
  std::atomic<bool> never{false};
  return Play(*wave, never) ? TRUE : FALSE;
}

namespace ui {
unsigned CompletedSoundCount() { return g_completed.load(); }
}  // namespace ui
