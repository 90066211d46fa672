/*
 * A DirectShow sink that copies each sample arriving on its pins into a byte-bounded queue and
 * lets one worker thread feed the queue, in arrival order, to AsfFileWriter. Configure turns an
 * IWMProfile into an AsfProfile and rebuilds the pins from it; leaving Stopped opens the file from
 * the connected media types and starts the worker; Stop rejects new samples, lets the worker drain
 * the queue, then closes the file. The first write error is kept in m_writeError and returned to
 * the pins from then on, and m_errorPosted makes sure EC_ERRORABORT goes out once per file,
 * whether the worker or Close finds the error.
 */
#include "dshow/wmf/asf_writer_filter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "com/com.h"
#include "dshow/wmf/asf_file_writer.h"
#include "dshow/wmf/wmf.h"
#include "win32/debug.h"
#include "win32/text.h"

namespace wmf {

namespace {

class CAsfWriterFilter;

enum class PinKind { kVideo, kAudio };

// Input pin of one stream kind; it checks formats and hands each accepted sample to the owning
// filter's Write.
class CAsfInputPin final : public CBaseInputPin {
 public:
  CAsfInputPin(CAsfWriterFilter* filter, CCritSec* lock, HRESULT* phr, PinKind kind);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;
  PinKind kind() const { return m_kind; }

 private:
  CAsfWriterFilter* m_writer;
  PinKind m_kind;
};

class CAsfWriterFilter final : public CBaseFilter, public IConfigAsfWriter, public IFileSinkFilter {
 public:
  // The filter starts configured with the high-quality profile, so it has pins before anyone
  // configures it; if that profile cannot be built, it has no pins and no profile.
  explicit CAsfWriterFilter(IUnknown* outer)
      : CBaseFilter(L"WM ASF Writer", outer, &m_lock, CLSID_WMAsfWriter) {
    IWMProfile* p = nullptr;
    if (SUCCEEDED(CreateProfile(MakeProfile(AsfQuality::kHigh), &p))) {
      Configure(p);
      p->Release();
    }
  }
  ~CAsfWriterFilter() override {
    StopWorker();
    m_file.Close();
    if (m_pProfile) m_pProfile->Release();
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IConfigAsfWriter) return GetInterface(static_cast<IConfigAsfWriter*>(this), ppv);
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return static_cast<int>(m_pins.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[n].get() : nullptr;
  }

  // IConfigAsfWriter
  HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override {
    // The pins are rebuilt from the profile, so a new profile is refused while running or while
    // any pin is connected.
    if (!profile) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    for (auto& pin : m_pins) {
      if (pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    }
    return Configure(profile);
  }
  HRESULT ConfigureFilterUsingProfileGuid(REFGUID id) override {
    // The GUID is resolved through the profile manager, and the resulting profile goes through the
    // same stopped and unconnected checks as a direct profile.
    IWMProfileManager* manager = nullptr;
    HRESULT hr = WMCreateProfileManager(&manager);
    if (FAILED(hr)) return hr;
    IWMProfile* profile = nullptr;
    hr = manager->LoadProfileByID(id, &profile);
    manager->Release();
    if (FAILED(hr)) return hr;
    hr = ConfigureFilterUsingProfile(profile);
    profile->Release();
    return hr;
  }
  HRESULT GetCurrentProfile(IWMProfile** profile) override {
    // The caller gets its own reference; NS_E_NOT_CONFIGURED means that no profile was ever
    // accepted.
    if (!profile) return E_POINTER;
    CAutoLock lock(&m_lock);
    *profile = m_pProfile;
    if (m_pProfile) m_pProfile->AddRef();
    return m_pProfile ? S_OK : NS_E_NOT_CONFIGURED;
  }

  // IFileSinkFilter
  HRESULT SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE*) override {
    if (!fileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The name is read when the file is opened, so it cannot change while a file is being written.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    m_fileName = fileName;
    return S_OK;
  }
  HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override {
    if (!fileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    *fileName = nullptr;
    if (m_fileName.empty()) return E_FAIL;
    // The copy is made with CoTaskMemAlloc, as the COM rule for this call requires, so the caller
    // frees it with CoTaskMemFree.
    auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((m_fileName.size() + 1) * sizeof(wchar_t)));
    if (!p) return E_OUTOFMEMORY;
    std::wcscpy(p, m_fileName.c_str());
    *fileName = p;
    if (type) {
      std::memset(type, 0, sizeof(*type));
      type->majortype = MEDIATYPE_Stream;
      type->subtype = MEDIASUBTYPE_Asf;
    }
    return S_OK;
  }

  // IMediaFilter: the file lives from leaving Stopped to Stop.
  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    // The file is opened only on the way out of Stopped. If opening fails, the base Pause is never
    // called, so the filter stays stopped.
    if (IsStopped()) {
      HRESULT hr = OpenFile();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_lock);
    // Going straight from Stopped to Run goes through this filter's Pause, so the file is opened
    // first. m_lock is taken again inside it.
    if (IsStopped()) {
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Run(tStart);
  }
  HRESULT Stop() override {
    HRESULT hr = CBaseFilter::Stop();  // the pins take no more samples
    StopWorker();                      // what was queued is written first
    HRESULT closed = m_file.Close();
    // A Close failure is only posted as an event. The return value reflects the base Stop alone.
    if (FAILED(closed) && !m_errorPosted.exchange(true)) NotifyEvent(EC_ERRORABORT, closed, 0);
    return FAILED(hr) ? hr : S_OK;
  }

  // Called by the pins on the streaming threads.
  HRESULT Write(PinKind kind, IMediaSample* sample) {
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    // The pin's time is used when the sample has one. Otherwise the filter's current stream time
    // is used, and with no clock the sample is accepted but not written.
    if (FAILED(sample->GetTime(&start, &stop))) {
      CRefTime now;
      if (FAILED(StreamTime(now))) return S_OK;  // no time at all: nothing to place it by
      start = now;
    }
    // After a write error, every sample is refused with that code, so upstream stops delivering.
    HRESULT failed = m_writeError.load();
    if (FAILED(failed)) return failed;
    Job job;
    job.kind = kind;
    job.start = start;
    if (kind == PinKind::kVideo) {
      std::size_t need = m_videoInput.FrameBytes();
      // Only the first FrameBytes() bytes are kept; any padding past one frame is left out of the
      // copy.
      if (length < 0 || static_cast<std::size_t>(length) < need) return S_OK;  // a short frame is skipped
      job.data.assign(data, data + need);
    } else {
      // The audio is trimmed to whole sample frames. For example, with stereo 16-bit audio a frame
      // is 4 bytes, so 4098 bytes become 4096, and a negative length becomes nothing.
      std::size_t frame = 2u * m_audioInput.channels;
      job.data.assign(data, data + static_cast<std::size_t>(std::max<LONG>(length, 0)) / frame * frame);
    }
    // The encoder runs on the writer's own thread: a streaming thread only
    // waits when more than the queue's limit is still unwritten.
    std::unique_lock<std::mutex> g(m_queueLock);
    // An empty queue always takes the job, even one larger than the limit, so an oversized sample
    // cannot wait forever. m_quit wakes writers when the filter stops.
    m_space.wait(g, [&] { return m_queuedBytes + job.data.size() <= kQueueLimit || m_queue.empty() || m_quit; });
    if (m_quit) return VFW_E_WRONG_STATE;
    m_queuedBytes += job.data.size();
    m_queue.push_back(std::move(job));
    g.unlock();
    m_wake.notify_one();
    return S_OK;
  }

  const AsfProfile& profile() const { return m_profile; }

 private:
  // A profile that ReadProfile rejects leaves the old profile and pins in place. Clearing m_pins
  // destroys the old pins, and the new ones are added video first, then audio.
  HRESULT Configure(IWMProfile* profile) {
    AsfProfile p;
    HRESULT hr = ReadProfile(profile, &p);
    if (FAILED(hr)) return hr;
    if (m_pProfile) m_pProfile->Release();
    m_pProfile = profile;
    m_pProfile->AddRef();
    m_profile = p;
    m_pins.clear();
    HRESULT pinHr = S_OK;
    if (p.hasVideo) m_pins.push_back(std::make_unique<CAsfInputPin>(this, &m_lock, &pinHr, PinKind::kVideo));
    if (p.hasAudio) m_pins.push_back(std::make_unique<CAsfInputPin>(this, &m_lock, &pinHr, PinKind::kAudio));
    return S_OK;
  }

  // The AsfFileWriter inputs come from the connected pins only, so an unconnected stream of the
  // profile is left out of the file.
  HRESULT OpenFile() {
    if (m_fileName.empty()) return NS_E_NOT_CONFIGURED;
    const VideoInput* video = nullptr;
    const AudioInput* audio = nullptr;
    AsfProfile profile = m_profile;
    for (auto& pin : m_pins) {
      if (!pin->IsConnected()) continue;
      const CMediaType& mt = pin->CurrentMediaType();
      if (pin->kind() == PinKind::kVideo) {
        const BITMAPINFOHEADER* bi = dshow::BitmapHeader(mt);
        if (!bi) return VFW_E_TYPE_NOT_ACCEPTED;
        m_videoInput.width = bi->biWidth;
        // The height is stored as a positive value because CheckMediaType lets YUY2 through with a
        // negative (top-down) height.
        m_videoInput.height = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
        // Any subtype other than RGB24 or RGB32 is treated as YUY2, since those three are all
        // CheckMediaType accepts.
        m_videoInput.format = mt.subtype == MEDIASUBTYPE_RGB24   ? VideoInputFormat::kRgb24
                              : mt.subtype == MEDIASUBTYPE_RGB32 ? VideoInputFormat::kRgb32
                                                                 : VideoInputFormat::kYuy2;
        // The input's frame interval replaces the rate only in this local copy; m_profile stays as
        // configured.
        if (REFERENCE_TIME t = dshow::FrameInterval(mt); t > 0) profile.video.avgTimePerFrame = t;
        video = &m_videoInput;
      } else {
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        m_audioInput.sampleRate = static_cast<int>(wf->nSamplesPerSec);
        m_audioInput.channels = wf->nChannels;
        audio = &m_audioInput;
      }
    }
    if (!video && !audio) return VFW_E_NOT_CONNECTED;
    m_errorPosted = false;
    HRESULT hr = m_file.Open(win32::ToUtf8(m_fileName), profile, video, audio);
    // The worker runs only while a file is open; a failed Open leaves m_quit true, so samples are
    // refused.
    if (SUCCEEDED(hr)) StartWorker();
    return hr;
  }

  // One sample waiting for the encoder.
  struct Job {
    PinKind kind = PinKind::kVideo;
    std::vector<std::uint8_t> data;
    REFERENCE_TIME start = 0;
  };
  // About a second of 640 x 480 YUY2 video.
  static constexpr std::size_t kQueueLimit = 20u << 20;

  // The queue state and the error are reset before the thread starts, so a new file never sees the
  // last file's jobs or error.
  void StartWorker() {
    {
      std::lock_guard<std::mutex> g(m_queueLock);
      m_queue.clear();
      m_queuedBytes = 0;
      m_quit = false;
    }
    m_writeError = S_OK;
    m_worker = std::thread([this] { WorkerLoop(); });
  }

  // Lets the worker write what is queued, then ends it.
  void StopWorker() {
    {
      // With m_draining set, the worker keeps taking jobs until the queue is empty and only then
      // returns, so everything queued before Stop reaches the file.
      std::lock_guard<std::mutex> g(m_queueLock);
      m_draining = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
    std::lock_guard<std::mutex> g(m_queueLock);
    m_draining = false;
    // m_quit is set only after the join, so a writer waiting for space during the drain is
    // released by the worker's pops. It then refuses any later sample.
    m_quit = true;
    m_space.notify_all();
  }

  void WorkerLoop() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> g(m_queueLock);
        // m_queueLock is held only to take one job; the encoding happens outside it.
        m_wake.wait(g, [&] { return !m_queue.empty() || m_draining; });
        if (m_queue.empty()) return;  // draining and nothing left
        job = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= job.data.size();
      }
      // Space is announced before the write, so a streaming thread can queue its next sample while
      // this one is being encoded.
      m_space.notify_all();
      // After an error, jobs are still taken but not written, so the queue empties and any waiting
      // writers are released.
      if (FAILED(m_writeError.load())) continue;  // after an error the rest is dropped
      HRESULT hr = job.kind == PinKind::kVideo ? m_file.WriteVideo(job.data.data(), job.data.size(), job.start)
                                               : m_file.WriteAudio(job.data.data(), job.data.size(), job.start);
      // E_WRONG_STATE from a writer that is not open is not treated as a file error.
      if (FAILED(hr) && hr != E_WRONG_STATE) {
        m_writeError = hr;
        if (!m_errorPosted.exchange(true)) {
          OutputDebugStringW(L"[Nimbo][Player][Failed] :ASF writer stopped writing\r\n");
          NotifyEvent(EC_ERRORABORT, hr, 0);
        }
      }
    }
  }

  CCritSec m_lock;
  std::vector<std::unique_ptr<CAsfInputPin>> m_pins;
  IWMProfile* m_pProfile = nullptr;
  AsfProfile m_profile;
  std::wstring m_fileName;
  AsfFileWriter m_file;
  VideoInput m_videoInput;  // set while stopped, read by the streaming threads
  AudioInput m_audioInput;
  // Reset for each file in OpenFile and set by whoever first posts EC_ERRORABORT.
  std::atomic<bool> m_errorPosted{false};
  std::atomic<HRESULT> m_writeError{S_OK};  // first write error of this file
  std::thread m_worker;
  std::mutex m_queueLock;  // guards the fields below
  std::condition_variable m_wake;   // a job arrived, or draining begins
  std::condition_variable m_space;  // the queue shrank, or the writer stopped
  std::deque<Job> m_queue;
  std::size_t m_queuedBytes = 0;
  bool m_draining = false;
  // Starts true, and Stop makes it true again, so Write refuses samples whenever no worker is
  // running.
  bool m_quit = true;  // no file open: samples are refused
};

CAsfInputPin::CAsfInputPin(CAsfWriterFilter* filter, CCritSec* lock, HRESULT* phr, PinKind kind)
    : CBaseInputPin(L"ASF writer input", filter, lock, phr,
                    kind == PinKind::kVideo ? L"Video Input 01" : L"Audio Input 01"),
      m_writer(filter),
      m_kind(kind) {}

HRESULT CAsfInputPin::CheckMediaType(const CMediaType* mt) {
  if (m_kind == PinKind::kVideo) {
    if (!(mt->majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* bi = dshow::BitmapHeader(*mt);
    // The width and height must both be even and nonzero, and the width positive; a negative
    // height (top-down) is allowed here only for YUY2.
    if (!bi || bi->biWidth <= 0 || bi->biHeight == 0 || (bi->biWidth & 1) || (bi->biHeight & 1)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (mt->subtype == MEDIASUBTYPE_YUY2) return S_OK;
    // Bitmaps stored bottom-up (the renderer's and decoder's RGB layout).
    if ((mt->subtype == MEDIASUBTYPE_RGB24 || mt->subtype == MEDIASUBTYPE_RGB32) && bi->biHeight > 0) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The audio must be 16-bit PCM in a WAVEFORMATEX block at least that large, with one or two
  // channels at 8000 to 48000 Hz.
  if (!(mt->majortype == MEDIATYPE_Audio) || !(mt->subtype == MEDIASUBTYPE_PCM) ||
      !(mt->formattype == FORMAT_WaveFormatEx) || mt->cbFormat < sizeof(WAVEFORMATEX)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  if (wf->wFormatTag != WAVE_FORMAT_PCM || wf->wBitsPerSample != 16 || wf->nChannels < 1 || wf->nChannels > 2 ||
      wf->nSamplesPerSec < 8000 || wf->nSamplesPerSec > 48000) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CAsfInputPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  // A partial type: the major type only; the upstream pin proposes formats.
  *type = CMediaType(m_kind == PinKind::kVideo ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
  return S_OK;
}

HRESULT CAsfInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Anything other than S_OK from the base checks is passed back, and nothing is queued.
  if (hr != S_OK) return hr;
  return m_writer->Write(m_kind, sample);
}

}  // namespace

HRESULT CreateAsfWriterFilter(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object may only be asked for IUnknown.
  if (outer && !(riid == IID_IUnknown)) return E_NOINTERFACE;
  auto* f = new CAsfWriterFilter(outer);
  // The temporary reference keeps the object alive through the QueryInterface; if that fails, the
  // Release destroys it, and on success the reference from QueryInterface is the only one left.
  f->NonDelegatingAddRef();
  HRESULT hr = f->NonDelegatingQueryInterface(riid, ppv);
  f->NonDelegatingRelease();
  return hr;
}

}  // namespace wmf
