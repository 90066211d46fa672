// A recording graph built the way the camera graph builds one: the writer
// from SetOutputFileName(MEDIASUBTYPE_Asf), the microphone from the
// audio-input category, the profile loaded by its system id and edited, both
// streams rendered into the writer; and the microphone unplugged mid-graph.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "com/com.h"
#include "dshow/system.h"
#include "dshow/wmf/wmf.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/test_camera_filter.h"
#include "support/test_home.h"

namespace {

using com::Ptr;
using zorcam::testing::PulseServer;

template <class I>
Ptr<I> Create(REFCLSID clsid) {
  Ptr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::kIid, p.OutVoid()), S_OK);
  return p;
}

// The first microphone of the audio-input category, bound from its moniker.
// The references held on a filter besides the caller's own.
ULONG OtherReferences(IBaseFilter* f) {
  f->AddRef();
  return f->Release() - 1;
}

Ptr<IBaseFilter> FirstMicrophone() {
  Ptr<IBaseFilter> mic;
  auto devenum = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  Ptr<IEnumMoniker> monikers;
  if (!devenum || devenum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.Out(), 0) != S_OK) {
    return mic;
  }
  Ptr<IMoniker> moniker;
  if (monikers->Next(1, moniker.Out(), nullptr) == S_OK) {
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, mic.OutVoid());
  }
  return mic;
}

// Loads the high profile and writes the frame size into its video stream,
// as the camera graph's profile step does.
void ConfigureProfile(IBaseFilter* writer, int w, int h) {
  Ptr<IConfigAsfWriter> config;
  ASSERT_EQ(writer->QueryInterface(IID_IConfigAsfWriter, config.OutVoid()), S_OK);
  Ptr<IWMProfileManager> manager;
  ASSERT_EQ(WMCreateProfileManager(manager.Out()), S_OK);
  Ptr<IWMProfile> profile;
  ASSERT_EQ(manager->LoadProfileByID(wmf::WMProfile_V80_HIGHVBRVideo, profile.Out()), S_OK);
  Ptr<IWMStreamConfig> video;
  ASSERT_EQ(profile->GetStream(0, video.Out()), S_OK);
  Ptr<IWMMediaProps> props;
  ASSERT_EQ(video.As(&props), S_OK);
  DWORD size = 0;
  props->GetMediaType(nullptr, &size);
  std::vector<BYTE> buffer(size);
  auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vih->rcSource.right = vih->rcTarget.right = vih->bmiHeader.biWidth = w;
  vih->rcSource.bottom = vih->rcTarget.bottom = vih->bmiHeader.biHeight = h;
  ASSERT_EQ(props->SetMediaType(mt), S_OK);
  ASSERT_EQ(profile->ReconfigStream(video.Get()), S_OK);
  ASSERT_EQ(config->ConfigureFilterUsingProfile(profile.Get()), S_OK);
}

TEST(WmfRecordingGraph, RecordsThroughTheGraphAndSurvivesTheMicrophoneGoing) {
  constexpr int kFrames = 120;
  ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
  ASSERT_EQ(dshow::RegisterSystemFilters(), S_OK);
  ASSERT_EQ(wmf::RegisterWmfFilters(), S_OK);
  PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  {
    auto graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    auto builder = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_TRUE(graph && builder);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);

    auto* camera = new zorcam::testing::TestCamera(640, 480);
    Ptr<IBaseFilter> cameraRef(camera);
    ASSERT_EQ(graph->AddFilter(camera, L"Camera"), S_OK);
    Ptr<IBaseFilter> mic = FirstMicrophone();
    ASSERT_TRUE(mic) << "no microphone in the audio-input category";
    ASSERT_EQ(graph->AddFilter(mic.Get(), L"Microphone"), S_OK);

    auto path = (zorcam::testing::MakeTempDir("graph") / "Video_00001.wmv").string();
    Ptr<IBaseFilter> writer;
    Ptr<IFileSinkFilter> sink;
    std::wstring wpath(path.begin(), path.end());
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Asf, wpath.c_str(), writer.Out(), sink.Out()), S_OK);
    ConfigureProfile(writer.Get(), 640, 480);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, static_cast<IBaseFilter*>(camera),
                                    nullptr, writer.Get()),
              S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, mic.Get(), nullptr, writer.Get()),
              S_OK);
    Ptr<IAMStreamConfig> micConfig;
    EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, mic.Get(), IID_IAMStreamConfig,
                                     micConfig.OutVoid()),
              S_OK);

    Ptr<IMediaControl> control;
    Ptr<IMediaEventEx> events;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.OutVoid()), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.OutVoid()), S_OK);
    ASSERT_EQ(control->Run(), S_OK);

    // Four seconds of frames at the camera's pace; the microphone goes after
    // three (the test source delivers its sound in two-second blocks).
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(33333LL * i));
      ASSERT_EQ(camera->Push(i * 333333LL), S_OK);
      if (i == 90) {
        ASSERT_EQ(server.Pactl("unload-module module-sine-source"), 0);
      }
    }
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = -1;
    bool lost = false;
    while (!lost && events->GetEvent(&code, &p1, &p2, 10000) == S_OK) {
      lost = code == EC_DEVICE_LOST;
      if (!lost) events->FreeEventParams(code, p1, p2);
    }
    ASSERT_TRUE(lost) << "no EC_DEVICE_LOST";
    EXPECT_EQ(p2, 0);
    events->FreeEventParams(code, p1, p2);
    ASSERT_EQ(control->Stop(), S_OK);

    auto m = zorcam::testing::ProbeMedia(path);
    ASSERT_TRUE(m.ok) << m.output;
    EXPECT_EQ(m.format, "asf");
    const auto* v = m.Find("video");
    ASSERT_NE(v, nullptr) << m.output;
    EXPECT_EQ(v->codec, "wmv2");
    EXPECT_EQ(v->width, 640);
    EXPECT_EQ(v->height, 480);
    EXPECT_NEAR(v->frames, kFrames, kFrames / 10);
    const auto* a = m.Find("audio");
    ASSERT_NE(a, nullptr) << m.output;
    EXPECT_EQ(a->codec, "wmav2");
    EXPECT_GT(a->frames, 0) << m.output;
    // The sound starts with the recording, not when its first block arrived.
    EXPECT_LT(a->startTime, 0.3) << m.output;

    // A recording leaves nothing behind: the graph breaks every connection
    // as it goes, so the writer and the camera then belong to this test alone
    // (a connection left standing would keep both, and their allocators).
    control.Reset();
    events.Reset();
    micConfig.Reset();
    builder.Reset();
    graph.Reset();
    sink.Reset();
    EXPECT_EQ(OtherReferences(writer.Get()), 0u);
    EXPECT_EQ(OtherReferences(camera), 0u);
    EXPECT_EQ(OtherReferences(mic.Get()), 0u);
  }
  CoUninitialize();
}

}  // namespace
