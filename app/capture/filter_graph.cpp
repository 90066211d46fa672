// The camera graph (see filter_graph.h).
#include "capture/filter_graph.h"

#include <algorithm>
#include <vector>

#include "capture/graph_rules.h"
#include "capture/player_mgr.h"
#include "common/process_values.h"
#include "gdiplus/gdiplus.h"
#include "config/result_codes.h"
#include "dshow/wmf/wmf.h"
#include "win32/debug.h"

namespace {

// The time-stamp filter's class; two instances sit in front of the writer.
constexpr CLSID CLSID_Stampix = {0x8BFB6EE1, 0x3B7E, 0x4181, {0x8F, 0x0E, 0x71, 0x53, 0x58, 0xCA, 0xC1, 0x9B}};

template <class T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

template <class T>
HRESULT Create(REFCLSID clsid, REFIID iid, T** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(out));
}

// The first output pin of a filter (a reference the caller releases), or null.
IPin* FirstOutputPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

GraphWindowSizeSource g_windowSizeSource = nullptr;

}  // namespace

void SetGraphWindowSizeSource(GraphWindowSizeSource source) { g_windowSizeSource = source; }

NBFilterGraph::NBFilterGraph() {
  using namespace Gdiplus;
  GdiplusStartupInput input;
  input.GdiplusVersion = 1;
  if (GdiplusStartup(&gdiplusToken_, &input, nullptr) != Ok) gdiplusToken_ = 0;
  OutputDebugStringW(L"[Nimbo][Player][OK] Class NBFilterGraph Create!!\r\n");
}

NBFilterGraph::~NBFilterGraph() {
  TearDownGraph();
  ReleaseGraph();
  if (gdiplusToken_ != 0) Gdiplus::GdiplusShutdown(gdiplusToken_);
  OutputDebugStringW(L"[Nimbo][Player][OK] Class NBFilterGraph Delete!!\r\n");
}

HRESULT NBFilterGraph::SetGraphDevices(NBPlayerDevice* camera, NBPlayerDevice* microphone) {
  // A built graph keeps running on its interfaces: releasing them here would
  // leave a running graph that nothing can stop. The records apply at the
  // next build, which releases the graph first anyway.
  if (GraphState == kGraphIdle || GraphState == kGraphReleased) ReleaseGraph();
  cameraRecord = camera;
  microphoneRecord = microphone;
  return S_OK;
}

HRESULT NBFilterGraph::BuildAndRunGraph() {
  if (GraphState != kGraphIdle && GraphState != kGraphReleased) return S_OK;  // already built
  HRESULT hr = TearDownGraph();
  if (FAILED(hr)) return hr;
  ReleaseGraph();
  hr = BuildGraph();
  if (FAILED(hr)) return hr;
  hr = DetectCaptureFormats();
  if (FAILED(hr)) return hr;
  if (IsRecording) {
    hr = BuildRecordGraph(MEDIASUBTYPE_Asf);
    if (FAILED(hr)) return hr;
    RequestEvents();
    recordingBuilt = 1;
    return RunRecording();
  }
  if (PreviewEnabled) {
    hr = BuildPreviewGraph();
    if (FAILED(hr)) return hr;
    hr = mediaControl->Run();
    if (FAILED(hr)) {
      // A graph that does not run is not a built preview: the next start
      // builds again instead of taking it for a running one.
      mediaControl->Stop();
      GraphState = kGraphIdle;
      return hr;
    }
    OutputDebugStringW(L"[Nimbo][Player][OK] :Run filter graph!\r\n");
    GraphState = kGraphPreview;
  }
  return S_OK;
}

HRESULT NBFilterGraph::BuildGraph() {
  if (captureBuilder != nullptr || graphBuilder != nullptr || filterGraph != nullptr) {
    ReleaseGraph();
    return E_FAIL;
  }
  HRESULT hr = Create(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, &captureBuilder);
  if (SUCCEEDED(hr)) hr = Create(CLSID_FilterGraph, IID_IGraphBuilder, &graphBuilder);
  struct Auxiliary {
    const CLSID& clsid;
    IBaseFilter** filter;
    const wchar_t* name;
  };
  const Auxiliary auxiliary[] = {
      {CLSID_SampleGrabber, &sampleGrabber, L"C Sample Grabber"},
      {CLSID_AVIDec, &aviDecompressor, L"C AVI Decompressor"},
      {CLSID_MjpegDec, &mjpegDecompressor, L"C MJPEG Decompressor"},
      {CLSID_SmartTee, &smartTee, L"C Smart Tee"},
      {CLSID_Stampix, &videoTimeStamp, L"C VideoStampix"},
      {CLSID_Stampix, &audioTimeStamp, L"C AudioStampix"},
  };
  for (const Auxiliary& a : auxiliary) {
    if (SUCCEEDED(hr)) hr = Create(a.clsid, IID_IBaseFilter, a.filter);
  }
  if (SUCCEEDED(hr)) hr = graphBuilder->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&filterGraph));
  if (SUCCEEDED(hr)) hr = graphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mediaControl));
  if (SUCCEEDED(hr)) hr = graphBuilder->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&mediaEvent));
  if (SUCCEEDED(hr)) hr = captureBuilder->SetFiltergraph(graphBuilder);
  for (const Auxiliary& a : auxiliary) {
    if (SUCCEEDED(hr)) hr = filterGraph->AddFilter(*a.filter, a.name);
  }
  if (SUCCEEDED(hr)) {
    ISampleGrabber* grabber = nullptr;
    hr = sampleGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber));
    if (SUCCEEDED(hr)) {
      grabber->SetOneShot(FALSE);
      grabber->SetBufferSamples(TRUE);
      grabber->Release();
    }
  }
  if (SUCCEEDED(hr) && cameraRecord != nullptr) {
    if (cameraRecord->moniker == nullptr) {
      hr = E_POINTER;
    } else {
      hr = cameraRecord->moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                               reinterpret_cast<void**>(&cameraFilter));
    }
    if (SUCCEEDED(hr)) hr = cameraRecord->name.empty() ? E_FAIL : filterGraph->AddFilter(cameraFilter, cameraRecord->name.c_str());
    if (SUCCEEDED(hr)) {
      hr = captureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cameraFilter, IID_IAMStreamConfig,
                                         reinterpret_cast<void**>(&cameraStreamConfig));
    }
  }
  if (FAILED(hr)) {
    ReleaseGraph();
    return hr;
  }
  if (microphoneRecord != nullptr) {
    if (microphoneRecord->moniker == nullptr) return E_POINTER;
    hr = microphoneRecord->moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                 reinterpret_cast<void**>(&microphoneFilter));
    if (FAILED(hr)) return hr;
    if (microphoneRecord->name.empty()) return E_FAIL;
    hr = filterGraph->AddFilter(microphoneFilter, microphoneRecord->name.c_str());
    if (FAILED(hr)) return hr;
    if (FAILED(captureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, microphoneFilter,
                                             IID_IAMStreamConfig, reinterpret_cast<void**>(&microphoneStreamConfig)))) {
      OutputDebugStringW(L"[Nimbo][Player][Failed] :Find Interface IAMStreamConfig failed!\r\n");
    }
  }
  return S_OK;
}

HRESULT NBFilterGraph::DetectCaptureFormats() {
  IPin* pin = FirstOutputPin(cameraFilter);
  if (pin == nullptr) return cameraFilter == nullptr ? E_POINTER : E_FAIL;
  IEnumMediaTypes* types = nullptr;
  HRESULT hr = pin->EnumMediaTypes(&types);
  pin->Release();
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE* type = nullptr;
  while (types->Next(1, &type, nullptr) == S_OK) {
    if (const BITMAPINFOHEADER* bmi = dshow::BitmapHeader(*type)) {
      const GUID subtype = FourccSubtype(bmi->biCompression);
      if (subtype == MEDIASUBTYPE_YUY2) HasYuy2 = 1;
      if (subtype == MEDIASUBTYPE_MJPG) HasMjpg = 1;
    }
    DeleteMediaType(type);
  }
  types->Release();
  return S_OK;
}

HRESULT NBFilterGraph::SetCaptureFormat() {
  if (cameraStreamConfig == nullptr) return E_POINTER;
  int count = 0;
  int size = 0;
  HRESULT hr = cameraStreamConfig->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return hr;
  // A camera that reports no capabilities keeps the format it has.
  if (count <= 0) return S_OK;
  std::vector<BYTE> caps(std::max<size_t>(static_cast<size_t>(std::max(size, 0)), sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  AM_MEDIA_TYPE* chosen = nullptr;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    hr = cameraStreamConfig->GetStreamCaps(i, &type, caps.data());
    if (FAILED(hr)) {
      DeleteMediaType(chosen);
      return hr;
    }
    DWORD code = 0;
    if (BITMAPINFOHEADER* bmi = dshow::BitmapHeader(*type)) {
      if (width != 0 && height != 0) {
        bmi->biWidth = width;
        bmi->biHeight = height;
        bmi->biSizeImage = DIBSIZE(*bmi);
      } else {
        width = bmi->biWidth;
        height = bmi->biHeight;
      }
      code = bmi->biCompression;
      const REFERENCE_TIME interval = CaptureFrameInterval(NightMode);
      if (type->formattype == FORMAT_VideoInfo) {
        reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = interval;
      } else {
        reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat)->AvgTimePerFrame = interval;
      }
    }
    DeleteMediaType(chosen);
    chosen = type;
    if (code != 0 && TakesCapability(code, HasYuy2, HasMjpg, &UseMjpeg)) break;
  }
  cameraStreamConfig->SetFormat(chosen);  // the camera answers at connection time
  DeleteMediaType(chosen);
  return S_OK;
}

HRESULT NBFilterGraph::RenderPreviewTail(const wchar_t* failureLine) {
  const HRESULT hr = captureBuilder->RenderStream(nullptr, nullptr, sampleGrabber, nullptr, nullptr);
  if (hr == VFW_S_NOPREVIEWPIN) {
    OutputDebugStringW(
        L"[Nimbo][Player][OK] :The Capture Filter do not have preview pin, the graph will use Smart Tee Filter to "
        L"preview!\r\n");
  } else if (hr != S_OK) {
    OutputDebugStringW(failureLine);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT NBFilterGraph::BuildPreviewGraph() {
  if (cameraFilter == nullptr || videoWindow == nullptr || cameraStreamConfig == nullptr) return E_POINTER;
  HRESULT hr = SetCaptureFormat();
  if (FAILED(hr)) return hr;
  IBaseFilter* decoder = UseMjpeg ? mjpegDecompressor : aviDecompressor;
  captureBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cameraFilter, nullptr, decoder);
  captureBuilder->RenderStream(nullptr, nullptr, decoder, nullptr, sampleGrabber);
  hr = RenderPreviewTail(L"[Nimbo][Player][Failed] :Preview Filter Graph Render Stream Failed!\r\n");
  if (FAILED(hr)) return hr;
  hr = graphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&videoWindowInterface));
  if (FAILED(hr)) return hr;
  hr = PlaceVideoWindow();
  if (FAILED(hr)) return hr;
  RequestEvents();
  GraphState = kGraphPreview;
  previewBuilt = 1;
  return S_OK;
}

HRESULT NBFilterGraph::BuildRecordGraph(const GUID& outputSubtype) {
  if (cameraFilter == nullptr) return E_POINTER;
  HRESULT hr = SetCaptureFormat();
  if (FAILED(hr)) return hr;
  hr = captureBuilder->SetOutputFileName(&outputSubtype, recordingPath.c_str(), &writer, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConfigureRecordProfile();
  if (FAILED(hr)) return hr;

  ICaptureGraphBuilder2* b = captureBuilder;
  if (UseMjpeg) {
    b->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cameraFilter, nullptr, mjpegDecompressor);
    b->RenderStream(nullptr, nullptr, mjpegDecompressor, nullptr, smartTee);
    b->RenderStream(nullptr, nullptr, smartTee, nullptr, videoTimeStamp);
    hr = b->RenderStream(nullptr, nullptr, videoTimeStamp, nullptr, writer);
  } else {
    b->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cameraFilter, nullptr, videoTimeStamp);
    b->RenderStream(nullptr, nullptr, videoTimeStamp, nullptr, smartTee);
    hr = b->RenderStream(nullptr, nullptr, smartTee, nullptr, writer);
  }
  if (hr != S_OK) OutputDebugStringW(L"[Nimbo][Player][Failed] :The Record Filter Graph RenderStream Failed!\r\n");
  GraphState = kGraphRecording;

  if (PreviewEnabled) {
    if (videoWindow == nullptr) return E_POINTER;
    // Links that already exist fail and are ignored; the Smart Tee's free
    // output carries the preview.
    if (UseMjpeg) {
      b->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cameraFilter, nullptr, mjpegDecompressor);
      b->RenderStream(nullptr, nullptr, mjpegDecompressor, nullptr, smartTee);
      b->RenderStream(nullptr, nullptr, smartTee, nullptr, sampleGrabber);
    } else {
      b->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cameraFilter, nullptr, videoTimeStamp);
      b->RenderStream(nullptr, nullptr, videoTimeStamp, nullptr, smartTee);
      b->RenderStream(nullptr, nullptr, smartTee, nullptr, aviDecompressor);
      b->RenderStream(nullptr, nullptr, aviDecompressor, nullptr, sampleGrabber);
    }
    hr = RenderPreviewTail(L"[Nimbo][Player][Failed] :Record Preview Filter Graph Render Stream Failed!\r\n");
    if (FAILED(hr)) return hr;
    hr = graphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&videoWindowInterface));
    if (FAILED(hr)) return hr;
    hr = PlaceVideoWindow();
    if (FAILED(hr)) return hr;
    GraphState = kGraphRecordingPreview;
  }

  if (microphoneFilter != nullptr) {
    hr = b->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, microphoneFilter, nullptr, audioTimeStamp);
    if (FAILED(hr)) return hr;
    hr = b->RenderStream(nullptr, nullptr, audioTimeStamp, nullptr, writer);
    if (FAILED(hr)) return hr;
    GraphState = kGraphRecordingSound;
  }
  return S_OK;
}

HRESULT NBFilterGraph::ConfigureRecordProfile() {
  if (writer == nullptr) return E_POINTER;
  IConfigAsfWriter* config = nullptr;
  IWMProfileManager* manager = nullptr;
  IWMProfile* profile = nullptr;
  IWMStreamConfig* audio = nullptr;
  IWMStreamConfig* video = nullptr;
  HRESULT hr = writer->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(&config));
  if (SUCCEEDED(hr)) hr = WMCreateProfileManager(&manager);
  if (SUCCEEDED(hr)) hr = manager->LoadProfileByID(RecordProfileFor(videoQuality), &profile);
  DWORD count = 0;
  if (SUCCEEDED(hr)) hr = profile->GetStreamCount(&count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    IWMStreamConfig* stream = nullptr;
    hr = profile->GetStream(i, &stream);
    if (FAILED(hr)) break;
    GUID type{};
    hr = stream->GetStreamType(&type);
    if (SUCCEEDED(hr) && type == WMMEDIATYPE_Audio && audio == nullptr) {
      audio = stream;
    } else if (SUCCEEDED(hr) && type == WMMEDIATYPE_Video && video == nullptr) {
      video = stream;
    } else {
      OutputDebugStringW(L"[Nimbo][Player]: Unknown Type or have more than one video or audio stream!\r\n");
      stream->Release();
    }
  }
  if (SUCCEEDED(hr) && video != nullptr) {
    // The video stream takes the camera's frame size.
    IWMMediaProps* props = nullptr;
    hr = video->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    DWORD size = 0;
    if (SUCCEEDED(hr)) hr = props->GetMediaType(nullptr, &size);
    std::vector<BYTE> storage(std::max<size_t>(size, sizeof(WM_MEDIA_TYPE)));
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(storage.data());
    if (SUCCEEDED(hr)) hr = props->GetMediaType(type, &size);
    if (SUCCEEDED(hr) && (type->formattype != FORMAT_VideoInfo || type->pbFormat == nullptr ||
                          type->cbFormat < sizeof(VIDEOINFOHEADER))) {
      hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
      auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
      const LONG rows = height < 0 ? -height : height;
      info->rcSource.right = width;
      info->rcSource.bottom = rows;
      info->rcTarget.right = width;
      info->rcTarget.bottom = rows;
      info->bmiHeader.biWidth = width;
      info->bmiHeader.biHeight = height;
      info->bmiHeader.biSizeImage = BitmapImageSize(info->bmiHeader.biBitCount, width, height);
      type->lSampleSize = info->bmiHeader.biSizeImage;
      hr = props->SetMediaType(type);
    }
    if (SUCCEEDED(hr)) hr = profile->ReconfigStream(video);
    if (props != nullptr) props->Release();
  }
  // Without a microphone the file has video only.
  if (SUCCEEDED(hr) && microphoneStreamConfig == nullptr && audio != nullptr) hr = profile->RemoveStream(audio);
  if (SUCCEEDED(hr)) hr = config->ConfigureFilterUsingProfile(profile);
  SafeRelease(audio);
  SafeRelease(video);
  SafeRelease(profile);
  SafeRelease(manager);
  SafeRelease(config);
  return hr;
}

HRESULT NBFilterGraph::RunRecording() {
  REFERENCE_TIME start = MAX_TIME;
  REFERENCE_TIME stop = MAX_TIME;
  captureBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cameraFilter, &start, &stop, 1, 2);
  if (microphoneFilter != nullptr && ::MicVolumeTracked.load()) {
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(microphoneFilter->EnumPins(&pins))) {
      IPin* pin = nullptr;
      bool done = false;
      while (!done && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        IAMAudioInputMixer* mixer = nullptr;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT &&
            SUCCEEDED(pin->QueryInterface(IID_IAMAudioInputMixer, reinterpret_cast<void**>(&mixer)))) {
          done = SUCCEEDED(mixer->put_Enable(TRUE)) && SUCCEEDED(mixer->put_MixLevel(::MicVolumeFraction.load()));
          mixer->Release();
        }
        pin->Release();
      }
      pins->Release();
    }
  }
  return mediaControl->Run();
}

HRESULT NBFilterGraph::RequestEvents() {
  if (mediaEvent == nullptr) return E_POINTER;
  return mediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(notifyWindow), kGraphEventMessage, 0);
}

HRESULT NBFilterGraph::PlaceVideoWindow() {
  if (videoWindowInterface == nullptr) return E_POINTER;
  videoWindowInterface->put_Owner(reinterpret_cast<OAHWND>(videoWindow));
  videoWindowInterface->put_WindowStyle(WS_CHILD);
  LONG w = 0;
  LONG h = 0;
  if (g_windowSizeSource == nullptr || !g_windowSizeSource(videoWindow, &w, &h)) {
    w = width;
    h = height < 0 ? -height : height;
  }
  videoWindowInterface->SetWindowPosition(0, 0, w, h);
  return videoWindowInterface->put_Visible(OATRUE);
}

void NBFilterGraph::RemoveDownstream(IBaseFilter* filter) {
  if (filter == nullptr || filterGraph == nullptr) return;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    IPin* other = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&other)) && other != nullptr) {
      PIN_INFO info{};
      if (SUCCEEDED(other->QueryPinInfo(&info)) && info.dir == PINDIR_INPUT && info.pFilter != nullptr) {
        RemoveDownstream(info.pFilter);
        filterGraph->Disconnect(other);
        filterGraph->Disconnect(pin);
        filterGraph->RemoveFilter(info.pFilter);
      }
      if (info.pFilter != nullptr) info.pFilter->Release();
      other->Release();
    }
    pin->Release();
  }
  pins->Release();
}

HRESULT NBFilterGraph::TearDownGraph() {
  if (videoWindowInterface != nullptr) {
    videoWindowInterface->put_Owner(0);
    videoWindowInterface->put_Visible(OAFALSE);
    SafeRelease(videoWindowInterface);
  }
  RemoveDownstream(cameraFilter);
  RemoveDownstream(microphoneFilter);
  previewBuilt = 0;
  recordingBuilt = 0;
  return S_OK;
}

void NBFilterGraph::ReleaseGraph() {
  SafeRelease(filterGraph);
  SafeRelease(graphBuilder);
  SafeRelease(captureBuilder);
  SafeRelease(cameraFilter);
  SafeRelease(microphoneFilter);
  SafeRelease(sampleGrabber);
  SafeRelease(aviDecompressor);
  SafeRelease(mjpegDecompressor);
  SafeRelease(smartTee);
  SafeRelease(videoTimeStamp);
  SafeRelease(audioTimeStamp);
  SafeRelease(writer);
  SafeRelease(mediaControl);
  SafeRelease(cameraStreamConfig);
  SafeRelease(microphoneStreamConfig);
  SafeRelease(mediaEvent);
  SafeRelease(videoWindowInterface);
}
