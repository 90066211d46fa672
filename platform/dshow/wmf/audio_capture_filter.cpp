/*
 * A capture filter for one named sound-server source. It is built on a pulse connection and
 * audio::PcmCapture, which calls OnPacket on the sound server's thread. Each packet is copied into
 * a queue of at most three seconds, dropping the oldest packets first, and DeliveryLoop on the
 * filter's own thread turns the packets into time-stamped samples on the output pin. Times are
 * tied to stream time once, at the first delivered packet, and then follow the capture positions,
 * so the samples carry no clock jitter. The output pin offers PCM formats through IAMStreamConfig.
 * The second pin never connects; it is an IAMAudioInputMixer line that can silence the output or
 * set the source's volume. Streaming starts when a stopped filter with a connected output is
 * paused, captured sound is queued only while running, and Stop ends the capture and joins the
 * delivery thread.
 */
#include "dshow/wmf/audio_capture_filter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "audio/core_audio.h"
#include "audio/pcm_capture.h"
#include "audio/pulse_connection.h"
#include "dshow/wmf/wmf.h"
#include "win32/text.h"

namespace wmf {

namespace {

struct PcmChoice {
  DWORD rate;
  WORD channels;
};
// What IAMStreamConfig offers, in order (the first is the default).
constexpr PcmChoice kChoices[] = {{44100, 2}, {48000, 2}, {22050, 2}, {44100, 1}, {16000, 1}};

// The block align and byte rate are derived from the 16-bit samples; for example, 22050 Hz mono
// gives 2 bytes per frame and 44,100 bytes per second. The sample size is one frame.
CMediaType PcmType(DWORD rate, WORD channels) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (wf) {
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = channels;
    wf->nSamplesPerSec = rate;
    wf->wBitsPerSample = 16;
    wf->nBlockAlign = static_cast<WORD>(channels * 2);
    wf->nAvgBytesPerSec = rate * wf->nBlockAlign;
  }
  mt.SetSampleSize(channels * 2u);
  return mt;
}

const WAVEFORMATEX* Wave(const AM_MEDIA_TYPE& mt) {
  // Null unless the type has a WAVEFORMATEX format block that is present and at least that large,
  // so callers can read it without further checks.
  if (!(mt.formattype == FORMAT_WaveFormatEx) || mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// These bounds match what the ASF writer's audio pin accepts: 16-bit PCM, one or two channels,
// 8000 to 48000 Hz.
bool IsPcmWeTake(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wf = Wave(mt);
  return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && wf &&
         wf->wFormatTag == WAVE_FORMAT_PCM && wf->wBitsPerSample == 16 && wf->nChannels >= 1 &&
         wf->nChannels <= 2 && wf->nSamplesPerSec >= 8000 && wf->nSamplesPerSec <= 48000;
}

class CAudioCaptureFilter;

class CAudioOutputPin final : public CBaseOutputPin, public IAMStreamConfig {
 public:
  CAudioOutputPin(CAudioCaptureFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* type) override {
    return IsPcmWeTake(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    // The one offered type is the format chosen through SetFormat, or the first entry of kChoices
    // until then.
    CAutoLock lock(m_pLock);
    *type = m_format;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const WAVEFORMATEX* wf = Wave(m_mt);
    if (!wf) return E_UNEXPECTED;
    // At least 16 buffers, each holding at least a tenth of a second rounded down to whole frames.
    // For example, 44100 Hz stereo needs at least 17,640 bytes per buffer; a larger request is
    // kept but trimmed to a multiple of the frame size.
    request->cBuffers = std::max<LONG>(request->cBuffers, 16);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(wf->nAvgBytesPerSec / 10));
    request->cbBuffer -= request->cbBuffer % wf->nBlockAlign;
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // Deliver fills buffers in whole frames, so an allocator that cannot hold even one frame is
    // refused.
    return actual.cbBuffer >= wf->nBlockAlign ? S_OK : E_FAIL;
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (!IsPcmWeTake(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    CAutoLock lock(m_pLock);
    // The chosen format only changes what GetMediaType offers, so it takes effect at the next
    // connection.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    m_format = *type;
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    *type = CreateMediaType(IsConnected() ? &m_mt : &m_format);
    return *type ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(std::size(kChoices));
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (!type || !caps) return E_POINTER;
    // An index past the table gives S_FALSE and leaves both outputs untouched.
    if (index < 0 || index >= static_cast<int>(std::size(kChoices))) return S_FALSE;
    CMediaType mt = PcmType(kChoices[index].rate, kChoices[index].channels);
    *type = CreateMediaType(&mt);
    if (!*type) return E_OUTOFMEMORY;
    // The caps state the ranges the pin accepts, not only the table entries: one or two channels,
    // 16 bits, and any rate from 8000 to 48000 Hz.
    AUDIO_STREAM_CONFIG_CAPS c{};
    c.guid = MEDIATYPE_Audio;
    c.MinimumChannels = 1;
    c.MaximumChannels = 2;
    c.ChannelsGranularity = 1;
    c.MinimumBitsPerSample = 16;
    c.MaximumBitsPerSample = 16;
    c.BitsPerSampleGranularity = 8;
    c.MinimumSampleFrequency = 8000;
    c.MaximumSampleFrequency = 48000;
    c.SampleFrequencyGranularity = 1;
    std::memcpy(caps, &c, sizeof(c));
    return S_OK;
  }

 private:
  CMediaType m_format = PcmType(kChoices[0].rate, kChoices[0].channels);
};

class CMixerInputPin final : public CBaseInputPin, public IAMAudioInputMixer {
 public:
  CMixerInputPin(CAudioCaptureFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return CBasePin::AddRef(); }
  ULONG Release() override { return CBasePin::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMAudioInputMixer) return GetInterface(static_cast<IAMAudioInputMixer*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  // The line is no connection point.
  HRESULT CheckMediaType(const CMediaType*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT GetMediaType(int position, CMediaType*) override {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  }

  HRESULT put_Enable(BOOL enable) override;
  HRESULT get_Enable(BOOL* enable) override;
  HRESULT put_MixLevel(double level) override;
  HRESULT get_MixLevel(double* level) override;

 private:
  CAudioCaptureFilter* m_capture;
};

class CAudioCaptureFilter final : public CBaseFilter {
 public:
  CAudioCaptureFilter(std::string sourceName, const std::wstring& friendlyName)
      : CBaseFilter(friendlyName.c_str(), nullptr, &m_lock, CLSID_ZorcamAudioCapture),
        m_sourceName(std::move(sourceName)) {
    // The output pin is pin 0 and is marked as a capture pin; the line pin is named after the
    // device.
    HRESULT hr = S_OK;
    m_output = std::make_unique<CAudioOutputPin>(this, &m_lock, &hr);
    m_output->SetCategory(PIN_CATEGORY_CAPTURE);
    m_line = std::make_unique<CMixerInputPin>(this, &m_lock, &hr, friendlyName.c_str());
  }
  ~CAudioCaptureFilter() override { StopStreaming(); }

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return m_output.get();
    if (n == 1) return m_line.get();
    return nullptr;
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    bool wasStopped = IsStopped();
    HRESULT hr = CBaseFilter::Pause();
    // Streaming starts only on the way out of Stopped with the output connected. Capture stays off
    // until Run sets m_running, so sound arriving while paused is discarded.
    if (FAILED(hr) || !wasStopped || !m_output->IsConnected()) return hr;
    m_running = false;
    hr = StartStreaming();
    // If capture cannot start, the filter is put back to Stopped, and the caller gets the capture
    // error.
    if (FAILED(hr)) CBaseFilter::Stop();
    return hr;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Run(tStart);
    if (SUCCEEDED(hr)) m_running = true;
    return hr;
  }
  HRESULT Stop() override {
    // The flag is cleared first so that OnPacket stops queueing before the delivery thread is shut
    // down.
    m_running = false;
    HRESULT hr = CBaseFilter::Stop();  // a delivery waiting for a buffer returns now
    StopStreaming();
    return hr;
  }

  // Mixer state.
  std::atomic<bool> m_enabled{true};
  std::atomic<double> m_mixLevel{1.0};
  // A separate connection is opened, and the source is found by name. Level 0.5 gives wanted 50;
  // if VolumeStep of the current volume already equals that, nothing is set. Otherwise the volume
  // becomes level times PA_VOLUME_NORM, rounded.
  HRESULT ApplyMixLevel(double level) {
    std::shared_ptr<audio::PulseConnection> conn;
    HRESULT hr = audio::PulseConnection::Open(&conn);
    if (FAILED(hr)) return hr;
    std::vector<audio::SourceInfo> sources;
    hr = conn->ListCaptureSources(&sources);
    if (FAILED(hr)) return hr;
    for (const auto& s : sources) {
      if (s.name != m_sourceName) continue;
      UINT wanted = static_cast<UINT>(level * 100.0 + 0.5);
      if (audio::VolumeStep(s.volume) == wanted) return S_OK;
      return conn->SetSourceVolume(s.index, static_cast<pa_volume_t>(level * PA_VOLUME_NORM + 0.5));
    }
    // The named source is no longer listed.
    return AUDCLNT_E_DEVICE_INVALIDATED;
  }

 private:
  struct Packet {
    std::vector<std::uint8_t> data;
    // Frame position from the capture; Deliver computes times from its offset to the first
    // delivered packet.
    std::uint64_t position = 0;
    // Monotonic capture time in 100-ns units, compared with audio::MonotonicTime100ns in
    // DeliveryLoop.
    std::int64_t captureTime = 0;
    bool discontinuity = false;
  };

  HRESULT StartStreaming() {
    // The capture uses the connected output format, so samples need no conversion.
    const WAVEFORMATEX* wf = Wave(m_output->CurrentMediaType());
    if (!wf) return E_UNEXPECTED;
    m_pcm = audio::PcmFormat{wf->nSamplesPerSec, wf->nChannels, 16};
    std::shared_ptr<audio::PulseConnection> conn;
    HRESULT hr = audio::PulseConnection::Open(&conn);
    if (FAILED(hr)) return hr;
    {
      // The queue and flags are reset before the capture starts, because OnPacket may be called as
      // soon as Start runs.
      std::lock_guard<std::mutex> g(m_queueLock);
      m_queue.clear();
      m_queuedBytes = 0;
      m_quit = false;
      m_firstDelivered = false;
      m_lostPosted = false;
      m_dropped = false;
    }
    hr = m_capture.Start(
        conn, m_sourceName, m_pcm, [this](const audio::PcmPacket& p) { OnPacket(p); }, [this] { OnLost(); });
    if (FAILED(hr)) return hr;
    m_worker = std::thread([this] { DeliveryLoop(); });
    return S_OK;
  }

  void StopStreaming() {
    // The capture stops first so that no OnPacket runs after the thread is told to quit. Packets
    // still queued are discarded, not delivered.
    m_capture.Stop();
    {
      std::lock_guard<std::mutex> g(m_queueLock);
      m_quit = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
  }

  // Sound server's thread.
  void OnPacket(const audio::PcmPacket& p) {
    if (!m_running) return;
    Packet packet;
    packet.data.assign(p.data, p.data + p.bytes);
    packet.position = p.position;
    packet.captureTime = p.captureTime;
    packet.discontinuity = p.discontinuity;
    {
      std::lock_guard<std::mutex> g(m_queueLock);
      // Three seconds of audio; at 44100 Hz stereo that is 3 × 44100 × 4 = 529,200 bytes. The
      // oldest packets go first, and one packet larger than the limit is still kept.
      const std::size_t limit = 3u * m_pcm.rate * m_pcm.BytesPerFrame();
      while (!m_queue.empty() && m_queuedBytes + packet.data.size() > limit) {
        m_queuedBytes -= m_queue.front().data.size();
        m_queue.pop_front();
        // The next delivered sample is then marked as a discontinuity.
        m_dropped = true;
      }
      m_queuedBytes += packet.data.size();
      m_queue.push_back(std::move(packet));
    }
    m_wake.notify_one();
  }

  void OnLost() {
    // EC_DEVICE_LOST is posted once per run; after that, DeliveryLoop discards every packet.
    if (m_lostPosted.exchange(true)) return;
    NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
    m_wake.notify_all();
  }

  // The filter's delivery thread.
  void DeliveryLoop() {
    std::int64_t t0 = 0;
    std::uint64_t pos0 = 0;
    for (;;) {
      Packet packet;
      bool dropped;
      {
        std::unique_lock<std::mutex> g(m_queueLock);
        m_wake.wait(g, [&] { return m_quit || !m_queue.empty(); });
        // A quit request ends the loop even if packets remain queued.
        if (m_quit) return;
        packet = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= packet.data.size();
        dropped = std::exchange(m_dropped, false);
      }
      if (m_lostPosted) continue;
      if (!m_firstDelivered) {
        // The first packet's capture time in stream time. Sound captured
        // before the run started (a source may deliver in blocks) is cut off.
        CRefTime now;
        // age is how long ago the first sound was captured, so first is that sound's place on the
        // stream clock. Without a clock, first is 0.
        std::int64_t age = audio::MonotonicTime100ns() - packet.captureTime;
        std::int64_t first = SUCCEEDED(StreamTime(now)) ? static_cast<REFERENCE_TIME>(now) - age : 0;
        if (first < 0) {
          const std::uint32_t frameBytes = m_pcm.BytesPerFrame();
          // The number of frames to cut is rounded up. For example, first = -200,000 (20 ms) at
          // 44100 Hz gives 882 frames, 3528 bytes in stereo, and first moves back to 0.
          std::uint64_t early = static_cast<std::uint64_t>((-first * m_pcm.rate + 9'999'999) / 10'000'000);
          std::size_t cut = std::min<std::size_t>(packet.data.size(), early * frameBytes);
          // A packet captured entirely before the start is skipped, and the next packet is
          // anchored instead.
          if (cut == packet.data.size()) continue;  // all of it before the start
          packet.data.erase(packet.data.begin(), packet.data.begin() + static_cast<std::ptrdiff_t>(cut));
          packet.position += cut / frameBytes;
          first += static_cast<std::int64_t>(cut / frameBytes) * 10'000'000 / m_pcm.rate;
        }
        t0 = std::max<std::int64_t>(0, first);
        pos0 = packet.position;
        m_firstDelivered = true;
        // The first sample of a run is always marked as a discontinuity.
        packet.discontinuity = true;
      }
      // A refused delivery empties the queue, but the loop keeps running, so later packets are
      // offered again.
      if (FAILED(Deliver(packet, t0, pos0, dropped || packet.discontinuity))) {
        // Downstream refused (stopping, or the writer failed): drop the rest.
        std::lock_guard<std::mutex> g(m_queueLock);
        m_queue.clear();
        m_queuedBytes = 0;
      }
    }
  }

  // The packet is split over as many buffers as it needs, each a whole number of frames;
  // DecideBufferSize makes sure each buffer holds at least one.
  HRESULT Deliver(const Packet& packet, std::int64_t t0, std::uint64_t pos0, bool discontinuity) {
    const std::uint32_t frameBytes = m_pcm.BytesPerFrame();
    std::size_t offset = 0;
    while (offset < packet.data.size()) {
      IMediaSample* sample = nullptr;
      HRESULT hr = m_output->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* buffer = nullptr;
      sample->GetPointer(&buffer);
      std::size_t room = static_cast<std::size_t>(sample->GetSize()) / frameBytes * frameBytes;
      std::size_t n = std::min(room, packet.data.size() - offset);
      // A disabled line is silent from the next sample on, queued sound included.
      if (m_enabled) {
        std::memcpy(buffer, packet.data.data() + offset, n);
      } else {
        std::memset(buffer, 0, n);
      }
      sample->SetActualDataLength(static_cast<LONG>(n));
      // The frame index counts from the first delivered packet, so a jump in capture position
      // becomes a jump in time.
      std::uint64_t frame = packet.position - pos0 + offset / frameBytes;
      // For example, with t0 = 0 at 44100 Hz, frame 4410 starts at 1,000,000 (0.1 s); the stop
      // time uses the same formula after the frames in this buffer.
      REFERENCE_TIME start = t0 + static_cast<REFERENCE_TIME>(frame * 10'000'000ull / m_pcm.rate);
      REFERENCE_TIME stop =
          t0 + static_cast<REFERENCE_TIME>((frame + n / frameBytes) * 10'000'000ull / m_pcm.rate);
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      // Only the first buffer of a flagged packet carries the discontinuity.
      sample->SetDiscontinuity(discontinuity && offset == 0);
      hr = m_output->Deliver(sample);
      sample->Release();
      if (FAILED(hr)) return hr;
      offset += n;
    }
    return S_OK;
  }

  CCritSec m_lock;
  std::string m_sourceName;
  std::unique_ptr<CAudioOutputPin> m_output;
  std::unique_ptr<CMixerInputPin> m_line;
  audio::PcmCapture m_capture;
  audio::PcmFormat m_pcm;
  std::thread m_worker;
  // Set by Run and cleared by Pause and Stop; OnPacket queues sound only while it is set.
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_lostPosted{false};
  std::mutex m_queueLock;  // guards the fields below
  std::condition_variable m_wake;
  std::deque<Packet> m_queue;
  std::size_t m_queuedBytes = 0;
  bool m_quit = false;
  bool m_dropped = false;
  bool m_firstDelivered = false;  // delivery thread only (reset while stopped)
};

CAudioOutputPin::CAudioOutputPin(CAudioCaptureFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Audio capture output", filter, lock, phr, L"Capture") {}

CMixerInputPin::CMixerInputPin(CAudioCaptureFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(L"Audio input line", filter, lock, phr, name), m_capture(filter) {}

HRESULT CMixerInputPin::put_Enable(BOOL enable) {
  // Deliver reads the flag per buffer, so the change applies to the next sample.
  m_capture->m_enabled = enable != FALSE;
  return S_OK;
}
HRESULT CMixerInputPin::get_Enable(BOOL* enable) {
  if (!enable) return E_POINTER;
  *enable = m_capture->m_enabled ? TRUE : FALSE;
  return S_OK;
}
HRESULT CMixerInputPin::put_MixLevel(double level) {
  // Anything outside 0 to 1, including NaN, is refused. The stored level changes only if the
  // source volume was applied.
  if (!(level >= 0.0 && level <= 1.0)) return E_INVALIDARG;
  HRESULT hr = m_capture->ApplyMixLevel(level);
  if (SUCCEEDED(hr)) m_capture->m_mixLevel = level;
  return hr;
}
HRESULT CMixerInputPin::get_MixLevel(double* level) {
  if (!level) return E_POINTER;
  *level = m_capture->m_mixLevel;
  return S_OK;
}

}  // namespace

HRESULT CreateAudioCaptureFilter(const std::string& sourceName, const std::wstring& friendlyName,
                                 IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  // The same reference handling as the writer's factory: on success, the only reference left is
  // the one returned through QueryInterface.
  auto* f = new CAudioCaptureFilter(sourceName, friendlyName);
  f->NonDelegatingAddRef();
  HRESULT hr = f->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
  f->NonDelegatingRelease();
  return hr;
}

// One entry per capture source; the entry's name shows the source's description, and DevicePath
// holds the name the filter captures from. Any failure to reach the server gives an empty list.
std::vector<dshow::DeviceEntry> AudioCaptureDevices() {
  std::vector<dshow::DeviceEntry> entries;
  std::shared_ptr<audio::PulseConnection> conn;
  if (FAILED(audio::PulseConnection::Open(&conn))) return entries;
  std::vector<audio::SourceInfo> sources;
  if (FAILED(conn->ListCaptureSources(&sources))) return entries;
  for (const auto& s : sources) {
    dshow::DeviceEntry e;
    e.friendlyName = win32::FromUtf8(s.description);
    e.properties.push_back(com::Property{L"DevicePath", win32::FromUtf8(s.name)});
    // The lambda holds copies of both names, so the entry can create filters after the source list
    // is gone.
    e.create = [name = s.name, friendly = e.friendlyName](IBaseFilter** filter) {
      return CreateAudioCaptureFilter(name, friendly, filter);
    };
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace wmf
