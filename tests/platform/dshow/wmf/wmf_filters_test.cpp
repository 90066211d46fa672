// The writer and audio capture filters on the media layer's base classes:
// profiles as the recording graph edits them, a recording from a synthetic
// camera and the private sound server into an ASF file, the audio filter's
// formats, mixer and device loss.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "com/object.h"
#include "dshow/base.h"
#include "dshow/wmf/asf_file_writer.h"
#include "dshow/wmf/asf_writer_filter.h"
#include "dshow/wmf/audio_capture_filter.h"
#include "dshow/wmf/wmf.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/test_camera_filter.h"
#include "support/test_home.h"

namespace {

using namespace std::chrono_literals;
using zorcam::testing::PulseServer;

// Stands in for the filter graph: filters join it to post their events.
class EventGraph final : public com::Implements<IFilterGraph, IMediaEventSink> {
 public:
  // The graph methods the filters do not use return E_NOTIMPL. Only Notify does anything.
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  // Each event is recorded under the lock, and all waiters are woken.
  HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_events.push_back({code, p1, p2});
    m_cv.notify_all();
    return S_OK;
  }
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };
  // Finds the first matching event recorded at any time, including before the call. Returns false
  // if none has come within `limit`, so a missing event fails the test instead of hanging it.
  bool WaitFor(LONG code, Event* out, std::chrono::seconds limit = 10s) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, limit, [&] {
      for (auto& e : m_events) {
        if (e.code == code) {
          *out = e;
          return true;
        }
      }
      return false;
    });
  }
  // Counts matching events, so the tests can check that an event was posted exactly once.
  int Count(LONG code) {
    std::lock_guard<std::mutex> g(m_lock);
    int n = 0;
    for (auto& e : m_events) n += e.code == code;
    return n;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Event> m_events;
};

// A sink that takes any PCM and records what arrived.
class PcmSink final : public CBaseFilter {
 public:
  class Pin final : public CBaseInputPin {
   public:
    Pin(PcmSink* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(L"sink", f, lock, phr, L"In"), m_sink(f) {}
    // Any audio major type is accepted, whatever its subtype or format block.
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The base Receive checks the filter's state first. Only S_OK lets the sample be counted.
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      REFERENCE_TIME a = 0, b = 0;
      bool timed = SUCCEEDED(s->GetTime(&a, &b));
      std::lock_guard<std::mutex> g(m_sink->m_lock2);
      // Each sample after the first must start exactly where the previous one stopped; for
      // example, a stop of 1,000,000 requires the next start to be 1,000,000. An untimed sample
      // also counts as a fault.
      if (!timed || (m_sink->m_samples > 0 && a != m_sink->m_lastStop)) ++m_sink->m_timeFaults;
      m_sink->m_lastStop = b;
      // The data is read as 16-bit little-endian values. `i + 1 <` skips a trailing odd byte
      // instead of reading past the data.
      for (LONG i = 0; i + 1 < s->GetActualDataLength(); i += 2) {
        // Casting to int16_t restores the sign, so that abs gives the amplitude.
        int v = static_cast<int16_t>(p[i] | (p[i + 1] << 8));
        m_sink->m_peak = std::max(m_sink->m_peak, std::abs(v));
      }
      ++m_sink->m_samples;
      m_sink->m_cv.notify_all();
      return S_OK;
    }
    PcmSink* m_sink;
  };
  PcmSink() : CBaseFilter(L"pcm sink", nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<Pin>(this, &m_lock, &hr);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
  // Waits until `n` more samples arrived; returns the peak over them.
  int PeakOfNext(int n) {
    std::unique_lock<std::mutex> g(m_lock2);
    m_peak = 0;
    int target = m_samples + n;
    m_cv.wait_for(g, 10s, [&] { return m_samples >= target; });
    return m_samples >= target ? m_peak : -1;
  }
  int timeFaults() {
    std::lock_guard<std::mutex> g(m_lock2);
    return m_timeFaults;
  }
  Pin* pin() { return m_pin.get(); }

  // m_lock is the base classes' filter and pin lock. m_lock2 guards the counters and the condition
  // variable shared with Receive.
  CCritSec m_lock;
  std::unique_ptr<Pin> m_pin;
  std::mutex m_lock2;
  std::condition_variable m_cv;
  int m_samples = 0, m_peak = 0, m_timeFaults = 0;
  REFERENCE_TIME m_lastStop = 0;
};

// FindPin returns an AddRef'd pin, so the caller must release a non-null result.
IPin* PinNamed(IBaseFilter* f, const wchar_t* name) {
  IPin* pin = nullptr;
  return SUCCEEDED(f->FindPin(name, &pin)) ? pin : nullptr;
}

// Releases one reference at scope end. Setting `p` to null beforehand hands the reference back to
// the caller, as done with `rc` after the recording.
template <class T>
struct Releaser {
  T* p;
  ~Releaser() {
    if (p) p->Release();
  }
};

// A connection made as the graph makes it, broken again as the graph breaks
// it when it removes a filter: each connected pin holds a reference to its
// peer's filter, so two filters left connected keep each other alive.
class Link {
 public:
  // The link holds its own references to both pins, so callers may release theirs as soon as it is
  // built.
  Link(IPin* out, IPin* in) : m_out(out), m_in(in) {
    m_out->AddRef();
    m_in->AddRef();
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() { Break(); }
  // With no media type, the two pins negotiate one between themselves.
  HRESULT Connect() { return m_out->Connect(m_in, nullptr); }
  // Both pins are disconnected because each holds its own side of the connection. Clearing m_out
  // makes a second Break, and the destructor after an explicit Break, do nothing.
  void Break() {
    if (!m_out) return;
    m_out->Disconnect();
    m_in->Disconnect();
    m_out->Release();
    m_in->Release();
    m_out = m_in = nullptr;
  }

 private:
  IPin* m_out;
  IPin* m_in;
};

// The references held on a filter besides the caller's own.
ULONG OtherReferences(IBaseFilter* f) {
  f->AddRef();
  return f->Release() - 1;
}

class WmfFilters : public ::testing::Test {
 protected:
  // Each test runs between a matching CoInitializeEx and CoUninitialize.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

// What the recording graph does to a loaded profile: the frame size goes
// into the video stream's media type, the audio stream may go.
TEST_F(WmfFilters, ProfilesLoadByIdAndTakeTheGraphsEdits) {
  IWMProfileManager* manager = nullptr;
  ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
  Releaser<IWMProfileManager> rm{manager};
  // The out pointer is preset to a non-null value, so the test shows that a failed load clears it.
  IWMProfile* missing = reinterpret_cast<IWMProfile*>(1);
  EXPECT_EQ(manager->LoadProfileByID(GUID{1, 2, 3, {4}}, &missing), NS_E_PROFILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);

  for (const GUID& id : {wmf::WMProfile_V80_BESTVBRVideo, wmf::WMProfile_V80_HIGHVBRVideo,
                         wmf::WMProfile_V80_FAIRVBRVideo}) {
    IWMProfile* profile = nullptr;
    ASSERT_EQ(manager->LoadProfileByID(id, &profile), S_OK);
    Releaser<IWMProfile> rp{profile};
    DWORD count = 0;
    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    IWMStreamConfig* video = nullptr;
    IWMStreamConfig* audio = nullptr;
    // Streams are sorted by type: anything not video is taken as the audio stream.
    for (DWORD i = 0; i < count; ++i) {
      IWMStreamConfig* s = nullptr;
      ASSERT_EQ(profile->GetStream(i, &s), S_OK);
      GUID type{};
      s->GetStreamType(&type);
      (type == WMMEDIATYPE_Video ? video : audio) = s;
    }
    ASSERT_TRUE(video && audio);
    Releaser<IWMStreamConfig> rv{video}, ra{audio};

    IWMMediaProps* props = nullptr;
    ASSERT_EQ(video->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
    Releaser<IWMMediaProps> rprops{props};
    DWORD size = 0;
    // A null buffer asks only for the size needed.
    ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    std::vector<BYTE> small(sizeof(WM_MEDIA_TYPE));
    DWORD smallSize = static_cast<DWORD>(small.size());
    // A buffer the size of WM_MEDIA_TYPE alone is too small, because the required size also covers
    // the format block that pbFormat points to.
    EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(small.data()), &smallSize), ASF_E_BUFFERTOOSMALL);
    std::vector<BYTE> buffer(size);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
    EXPECT_EQ(mt->subtype, WMMEDIASUBTYPE_WMV2);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    // Source and target rectangles and the bitmap header all get the new 640×480 size, as the
    // graph writes them.
    vih->rcSource.right = vih->rcTarget.right = vih->bmiHeader.biWidth = 640;
    vih->rcSource.bottom = vih->rcTarget.bottom = vih->bmiHeader.biHeight = 480;
    // The image size and the sample size are recomputed from the new dimensions so that they agree
    // with the header.
    vih->bmiHeader.biSizeImage = mt->lSampleSize = DIBSIZE(vih->bmiHeader);
    ASSERT_EQ(props->SetMediaType(mt), S_OK);
    // ReconfigStream copies the edited stream config back into the profile. Without it,
    // ReadProfile would not see 640×480.
    ASSERT_EQ(profile->ReconfigStream(video), S_OK);
    ASSERT_EQ(profile->RemoveStream(audio), S_OK);
    // Removing the same stream twice is refused.
    EXPECT_EQ(profile->RemoveStream(audio), NS_E_INVALID_STREAM);

    wmf::AsfProfile read;
    ASSERT_EQ(wmf::ReadProfile(profile, &read), S_OK);
    EXPECT_TRUE(read.hasVideo);
    EXPECT_FALSE(read.hasAudio);
    EXPECT_EQ(read.video.width, 640);
    EXPECT_EQ(read.video.height, 480);

    // The writer then offers only a video pin.
    IBaseFilter* writer = nullptr;
    ASSERT_EQ(wmf::CreateAsfWriterFilter(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&writer)), S_OK);
    Releaser<IBaseFilter> rw{writer};
    IConfigAsfWriter* config = nullptr;
    ASSERT_EQ(writer->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(&config)), S_OK);
    Releaser<IConfigAsfWriter> rc{config};
    // The writer's default profile has sound, so an audio pin exists before reconfiguration.
    IPin* audioPin = PinNamed(writer, L"Audio Input 01");
    ASSERT_NE(audioPin, nullptr) << "the default profile has sound";
    audioPin->Release();
    // Configuring from the edited profile removes the audio pin and keeps the video pin.
    ASSERT_EQ(config->ConfigureFilterUsingProfile(profile), S_OK);
    EXPECT_EQ(PinNamed(writer, L"Audio Input 01"), nullptr);
    IPin* videoPin = PinNamed(writer, L"Video Input 01");
    ASSERT_NE(videoPin, nullptr);
    videoPin->Release();
  }
}

// Records `seconds` from the test camera (and, when `sound`, the private
// server's microphone) through the writer, as the recording graph does.
struct RecordCase {
  const char* name;
  bool sound;
  double seconds;
};
class WmfRecording : public WmfFilters, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(WmfRecording, WritesAnAsfFileWithTheConnectedStreams) {
  const RecordCase& c = GetParam();
  PulseServer server;
  // The server is started with a microphone only when the case wants sound. AudioCaptureDevices
  // then finds one device or none.
  ASSERT_TRUE(server.Start(PulseServer::Options{c.sound})) << server.error();
  auto devices = wmf::AudioCaptureDevices();
  ASSERT_EQ(devices.size(), c.sound ? 1u : 0u);

  EventGraph* graph = new EventGraph();
  Releaser<EventGraph> rg{graph};
  auto* camera = new zorcam::testing::TestCamera(640, 480);
  // This takes the reference that `rcam` gives back at scope end.
  camera->NonDelegatingAddRef();
  Releaser<IBaseFilter> rcam{camera};
  IBaseFilter* mic = nullptr;
  if (c.sound) {
    ASSERT_EQ(devices[0].create(&mic), S_OK);
  }
  Releaser<IBaseFilter> rmic{mic};
  IBaseFilter* writer = nullptr;
  ASSERT_EQ(wmf::CreateAsfWriterFilter(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&writer)), S_OK);
  Releaser<IBaseFilter> rw{writer};
  // The cast makes every element an IBaseFilter*. `mic` is null when there is no sound, so each
  // loop skips null.
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(camera), mic, writer}) {
    if (f) {
      f->JoinFilterGraph(graph, L"f");
    }
  }

  IConfigAsfWriter* config = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(&config)), S_OK);
  Releaser<IConfigAsfWriter> rc{config};
  if (!c.sound) {
    // Recording without a microphone: the profile's audio stream goes.
    IWMProfile* profile = nullptr;
    ASSERT_EQ(config->GetCurrentProfile(&profile), S_OK);
    Releaser<IWMProfile> rp{profile};
    IWMStreamConfig* s = nullptr;
    // Index 1 is taken as the default profile's audio stream. The writer is reconfigured so that
    // it offers no audio pin.
    ASSERT_EQ(profile->GetStream(1, &s), S_OK);
    ASSERT_EQ(profile->RemoveStream(s), S_OK);
    s->Release();
    ASSERT_EQ(config->ConfigureFilterUsingProfile(profile), S_OK);
  }
  auto path = (zorcam::testing::MakeTempDir("rec") / "Video_00001.wmv").wstring();
  IFileSinkFilter* sink = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
  ASSERT_EQ(sink->SetFileName(path.c_str(), nullptr), S_OK);
  sink->Release();

  IPin* videoIn = PinNamed(writer, L"Video Input 01");
  ASSERT_NE(videoIn, nullptr);
  // The link takes its own reference, so the test releases `videoIn` straight away.
  Link videoLink(camera->pin(), videoIn);
  videoIn->Release();
  ASSERT_EQ(videoLink.Connect(), S_OK);
  std::unique_ptr<Link> audioLink;
  if (mic) {
    IPin* out = PinNamed(mic, L"Capture");
    IPin* audioIn = PinNamed(writer, L"Audio Input 01");
    ASSERT_TRUE(out && audioIn);
    audioLink = std::make_unique<Link>(out, audioIn);
    out->Release();
    audioIn->Release();
    EXPECT_EQ(audioLink->Connect(), S_OK);
  }

  // The time is taken before Run, so `wall` covers everything the writer could have recorded.
  const auto running = std::chrono::steady_clock::now();  // the writer runs from here
  // Filters run from the writer upstream, so the writer is ready before any sample reaches it.
  ASSERT_EQ(writer->Run(0), S_OK);
  if (mic) {
    ASSERT_EQ(mic->Run(0), S_OK);
  }
  ASSERT_EQ(camera->Run(0), S_OK);
  const int frames = static_cast<int>(c.seconds * 30);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    // Sleeping until absolute times keeps the 33,333 µs frame clock from drifting. The stamps
    // below use the same interval in 100 ns units.
    std::this_thread::sleep_until(start + std::chrono::microseconds(33333LL * i));  // the camera's frame clock
    ASSERT_EQ(camera->Push(i * 333333LL), S_OK);
  }
  camera->Stop();
  if (mic) mic->Stop();
  ASSERT_EQ(writer->Stop(), S_OK);
  // `wall` runs until the writer has stopped, which bounds the length of the sound.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - running).count();
  EXPECT_EQ(graph->Count(EC_ERRORABORT), 0);

  std::string file(path.begin(), path.end());
  auto m = zorcam::testing::ProbeMedia(file);
  ASSERT_TRUE(m.ok) << m.output;
  EXPECT_EQ(m.format, "asf");
  const auto* v = m.Find("video");
  ASSERT_NE(v, nullptr) << m.output;
  EXPECT_EQ(v->codec, "wmv2");
  EXPECT_EQ(v->width, 640);
  EXPECT_EQ(v->height, 480);
  // A tenth of the frames may be lost or extra: for 5 seconds, 150 ± 15.
  EXPECT_NEAR(v->frames, frames, frames / 10);
  const auto* a = m.Find("audio");
  if (c.sound) {
    ASSERT_NE(a, nullptr) << m.output;
    EXPECT_EQ(a->codec, "wmav2");
    // Sound covers the time the recording ran (longer than the video's
    // length only when the machine could not keep the camera's pace). The
    // test server's sine source hands its sound over in blocks of up to two
    // seconds, so the capture times estimated from its latency may be off by
    // up to one block; more than that is a time-stamp fault.
    EXPECT_GT(m.duration, c.seconds - 0.5);
    // This allows up to the two-second block the comment above describes.
    EXPECT_LT(m.duration, wall + 2.0);
  } else {
    EXPECT_EQ(a, nullptr) << m.output;
  }
  // Leaving the graph drops the filters' links to it before references are counted.
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(camera), mic, writer}) {
    if (f) {
      f->JoinFilterGraph(nullptr, nullptr);
    }
  }
  // With the connections broken the writer, its pins and their allocators
  // belong to the test alone: nothing of the recording stays behind.
  videoLink.Break();
  if (audioLink) audioLink->Break();
  // Releasing the config and clearing its Releaser keeps the test's own interface from counting as
  // another reference.
  config->Release();
  rc.p = nullptr;
  EXPECT_EQ(OtherReferences(writer), 0u);
  EXPECT_EQ(OtherReferences(camera), 0u);
  if (mic) {
    EXPECT_EQ(OtherReferences(mic), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, WmfRecording,
                         ::testing::Values(RecordCase{"FiveSecondsWithSound", true, 5.0},
                                           RecordCase{"VideoOnlyWithoutMicrophone", false, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WmfFilters, WriterRefusesToRunWithoutAWritableFile) {
  struct Case {
    const wchar_t* name;  // null: no file name set
    HRESULT expected;
  };
  auto dir = zorcam::testing::MakeTempDir("bad").wstring();
  std::wstring missing = dir + L"/missing/Video_00001.wmv";
  // With no name set, Run gives NS_E_NOT_CONFIGURED. The other two paths fail as in the writer
  // core: a missing directory, and a directory given as the file.
  for (const Case& c : {Case{nullptr, NS_E_NOT_CONFIGURED}, Case{missing.c_str(), wmf::E_PATH_NOT_FOUND},
                        Case{dir.c_str(), wmf::E_ACCESS_DENIED}}) {
    auto* camera = new zorcam::testing::TestCamera(320, 240);
    camera->NonDelegatingAddRef();
    Releaser<IBaseFilter> rcam{camera};
    IBaseFilter* writer = nullptr;
    ASSERT_EQ(wmf::CreateAsfWriterFilter(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&writer)), S_OK);
    Releaser<IBaseFilter> rw{writer};
    if (c.name) {
      IFileSinkFilter* sink = nullptr;
      ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
      // The result is ignored, because a bad path is only reported when Run opens the file.
      sink->SetFileName(c.name, nullptr);
      sink->Release();
    }
    IPin* videoIn = PinNamed(writer, L"Video Input 01");
    ASSERT_NE(videoIn, nullptr);
    Link link(camera->pin(), videoIn);
    videoIn->Release();
    ASSERT_EQ(link.Connect(), S_OK);
    // A refused Run leaves the writer stopped, and Stop still succeeds.
    EXPECT_EQ(writer->Run(0), c.expected);
    FILTER_STATE state = State_Running;
    writer->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(writer->Stop(), S_OK);
    // A refused run leaves no reference behind once the connection goes.
    link.Break();
    EXPECT_EQ(OtherReferences(writer), 0u);
  }
}

// The disk fills during a recording: the writer refuses further frames with
// the full-disk code, tells the graph once (EC_ERRORABORT), stops cleanly,
// and the file holds what fitted.
TEST_F(WmfFilters, FullDiskEndsTheRecordingWithOneErrorEvent) {
  // 256 KiB fills well before 3000 frames of 640×480 video. Mounting needs root, so without it the
  // test is skipped.
  auto dir = zorcam::testing::MakeTempDir("tiny");
  if (mount("zorcam-tiny", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
  }
  struct Unmount {
    std::filesystem::path dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  EventGraph* graph = new EventGraph();
  Releaser<EventGraph> rg{graph};
  auto* camera = new zorcam::testing::TestCamera(640, 480);
  camera->NonDelegatingAddRef();
  Releaser<IBaseFilter> rcam{camera};
  IBaseFilter* writer = nullptr;
  ASSERT_EQ(wmf::CreateAsfWriterFilter(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&writer)), S_OK);
  Releaser<IBaseFilter> rw{writer};
  // Only the writer joins the graph, so every event counted comes from it.
  writer->JoinFilterGraph(graph, L"writer");
  auto path = (dir / "Video_00001.wmv").string();
  IFileSinkFilter* sink = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
  sink->SetFileName(std::wstring(path.begin(), path.end()).c_str(), nullptr);
  sink->Release();
  IPin* videoIn = PinNamed(writer, L"Video Input 01");
  ASSERT_NE(videoIn, nullptr);
  Link link(camera->pin(), videoIn);
  videoIn->Release();
  ASSERT_EQ(link.Connect(), S_OK);
  ASSERT_EQ(writer->Run(0), S_OK);
  ASSERT_EQ(camera->Run(0), S_OK);
  HRESULT hr = S_OK;
  int i = 0;
  // The loop ends at the first failure or at 3000 frames. `i` is then one past the failing frame,
  // so the next push below carries a later time.
  for (; i < 3000 && SUCCEEDED(hr); ++i) hr = camera->Push(i * 333333LL);
  EXPECT_EQ(hr, wmf::E_DISK_FULL);
  EXPECT_EQ(camera->Push(i * 333333LL), wmf::E_DISK_FULL) << "later frames are refused too";
  camera->Stop();
  // Stop succeeds even after the write error.
  EXPECT_EQ(writer->Stop(), S_OK);
  EventGraph::Event e{};
  // EC_ERRORABORT carries the HRESULT in its first parameter. It is posted once, even though
  // several pushes failed.
  ASSERT_TRUE(graph->WaitFor(EC_ERRORABORT, &e));
  EXPECT_EQ(static_cast<HRESULT>(e.p1), wmf::E_DISK_FULL);
  EXPECT_EQ(graph->Count(EC_ERRORABORT), 1);
  auto m = zorcam::testing::ProbeMedia(path);
  ASSERT_TRUE(m.ok) << m.output;
  ASSERT_NE(m.Find("video"), nullptr) << m.output;
  EXPECT_GT(m.Find("video")->frames, 0);
  writer->JoinFilterGraph(nullptr, nullptr);
}

TEST_F(WmfFilters, AudioFilterFormatsMixerAndDeviceLoss) {
  PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  auto devices = wmf::AudioCaptureDevices();
  ASSERT_EQ(devices.size(), 1u);
  bool pathFound = false;
  // The device's properties must include DevicePath naming the test server's source. std::get
  // would throw if the value were not a wide string.
  for (const auto& p : devices[0].properties) {
    if (p.name == L"DevicePath") pathFound = std::get<std::wstring>(p.value) == L"zorcam_mic";
  }
  EXPECT_TRUE(pathFound);
  IBaseFilter* mic = nullptr;
  ASSERT_EQ(devices[0].create(&mic), S_OK);
  Releaser<IBaseFilter> rmic{mic};
  EventGraph* graph = new EventGraph();
  Releaser<EventGraph> rg{graph};
  mic->JoinFilterGraph(graph, L"mic");

  // Formats: the capabilities, a chosen format used at connection, a refused one.
  IPin* out = PinNamed(mic, L"Capture");
  ASSERT_NE(out, nullptr);
  Releaser<IPin> rout{out};
  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), S_OK);
  Releaser<IAMStreamConfig> rconf{config};
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // The capability size must match AUDIO_STREAM_CONFIG_CAPS for callers to size their buffers.
  EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
  ASSERT_GT(count, 1);
  AM_MEDIA_TYPE* mt = nullptr;
  AUDIO_STREAM_CONFIG_CAPS caps{};
  // The last capability is chosen, and its rate is later checked against the connected format.
  ASSERT_EQ(config->GetStreamCaps(count - 1, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  const DWORD chosenRate = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec;
  ASSERT_EQ(config->SetFormat(mt), S_OK);
  // The same type at 8 bits per sample is refused.
  reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->wBitsPerSample = 8;
  EXPECT_EQ(config->SetFormat(mt), VFW_E_TYPE_NOT_ACCEPTED);
  DeleteMediaType(mt);
  // An index equal to the count is one past the end and gives S_FALSE.
  EXPECT_EQ(config->GetStreamCaps(count, &mt, reinterpret_cast<BYTE*>(&caps)), S_FALSE);

  auto* sinkFilter = new PcmSink();
  sinkFilter->NonDelegatingAddRef();
  Releaser<IBaseFilter> rsink{sinkFilter};
  Link link(out, sinkFilter->pin());
  ASSERT_EQ(link.Connect(), S_OK);
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  // The format chosen with SetFormat before connecting is the one used by the connection.
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(now->pbFormat)->nSamplesPerSec, chosenRate);
  DeleteMediaType(now);

  // The mixer on the input line.
  IPin* line = nullptr;
  IEnumPins* pins = nullptr;
  ASSERT_EQ(mic->EnumPins(&pins), S_OK);
  IAMAudioInputMixer* mixer = nullptr;
  // Each pin is released at the end of its step. `mixer` holds its own reference through
  // QueryInterface, and only the first input pin is asked.
  for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK; p->Release()) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == PINDIR_INPUT && !mixer) {
      line = p;
      p->QueryInterface(IID_IAMAudioInputMixer, reinterpret_cast<void**>(&mixer));
    }
  }
  pins->Release();
  ASSERT_NE(mixer, nullptr);
  Releaser<IAMAudioInputMixer> rmix{mixer};
  // A level above 1 is rejected, and the level stays unchanged.
  EXPECT_EQ(mixer->put_MixLevel(1.5), E_INVALIDARG);
  ASSERT_EQ(mixer->put_MixLevel(0.5), S_OK);
  std::string volume;
  // The level of 0.5 must appear on the server's source as 50%.
  server.Pactl(std::string("get-source-volume ") + PulseServer::kSourceName, &volume);
  EXPECT_NE(volume.find("50%"), std::string::npos) << volume;
  double level = 0;
  mixer->get_MixLevel(&level);
  EXPECT_EQ(level, 0.5);

  // The sink runs before the microphone, so no delivered sample is refused.
  ASSERT_EQ(sinkFilter->Run(0), S_OK);
  ASSERT_EQ(mic->Run(0), S_OK);
  // A peak above 1000 over five samples shows the sine source's sound arrived.
  EXPECT_GT(sinkFilter->PeakOfNext(5), 1000) << "the sine source's sound";
  ASSERT_EQ(mixer->put_Enable(FALSE), S_OK);
  // The peak of this one sample is discarded.
  sinkFilter->PeakOfNext(1);  // a sample that was being delivered at the switch
  EXPECT_EQ(sinkFilter->PeakOfNext(5), 0) << "a disabled line delivers silence";
  mixer->put_Enable(TRUE);
  // Disabling and enabling the line must not open a gap in the sample times.
  EXPECT_EQ(sinkFilter->timeFaults(), 0) << "sample times run on without gaps";

  // The microphone goes: EC_DEVICE_LOST with the filter and 0, once; stop works.
  ASSERT_EQ(server.Pactl("unload-module module-sine-source"), 0);
  EventGraph::Event e{};
  ASSERT_TRUE(graph->WaitFor(EC_DEVICE_LOST, &e));
  // The event carries the filter itself as p1 and 0 as p2.
  EXPECT_EQ(e.p1, reinterpret_cast<LONG_PTR>(mic));
  EXPECT_EQ(e.p2, 0);
  EXPECT_EQ(mic->Stop(), S_OK);
  EXPECT_EQ(sinkFilter->Stop(), S_OK);
  // Device loss is reported exactly once, even after Stop.
  EXPECT_EQ(graph->Count(EC_DEVICE_LOST), 1);
  mic->JoinFilterGraph(nullptr, nullptr);
  (void)line;
}

}  // namespace
