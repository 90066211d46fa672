// The player manager and its device records (see player_mgr.h).
#include "capture/player_mgr.h"

#include <algorithm>
#include <new>

#include "capture/data_folders.h"
#include "capture/filter_graph.h"
#include "common/process_values.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "kscamera/ks.h"
#include "win32/debug.h"

namespace {

// The single manager, made lazily by GetPlayerManager and cleared by DestroyPlayerManager before
// it is deleted, so ExistingPlayerManager returns null from then on.
CCorCamPlayerMgr* g_manager = nullptr;
// The observer and the last state reported to it; NoteCameraUse calls the observer only when that
// state changes.
CameraUseObserver g_cameraUseObserver = nullptr;
bool g_cameraInUse = false;

// Tells the observer when the graph starts or stops using the camera.
void NoteCameraUse(const NBFilterGraph* graph) {
  // A null graph, as passed during destruction, counts as not in use, as do the idle and released
  // states.
  const bool inUse = graph != nullptr && graph->GraphState != kGraphIdle && graph->GraphState != kGraphReleased;
  if (inUse == g_cameraInUse) return;
  g_cameraInUse = inUse;
  if (g_cameraUseObserver != nullptr) g_cameraUseObserver(inUse);
}

// Nulls the pointer after releasing it, so a second call on the same member does nothing.
template <class T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Device records

NBPlayerDevice::NBPlayerDevice() { OutputDebugStringW(L"[Nimbo][Player][OK] Class NBPlayerDevice Create!!\r\n"); }

// Releases whatever Init managed to set; members Init never reached are still null, so a
// half-initialised record can be deleted too.
NBPlayerDevice::~NBPlayerDevice() {
  SafeRelease(filter);
  SafeRelease(procAmp);
  SafeRelease(ksControl);
  SafeRelease(moniker);
  OutputDebugStringW(L"[Nimbo][Player][OK] Class NBPlayerDevice Delete!!\r\n");
}

// Keeps its own reference to the moniker and reads the friendly name. An audio record binds its
// filter here. A video record must expose IAMVideoProcAmp and a camera terminal node with
// ICameraControl; IKsControl is optional. On failure the caller deletes the record.
HRESULT NBPlayerDevice::Init(IMoniker* deviceMoniker, int isVideo) {
  if (deviceMoniker == nullptr) return E_POINTER;
  moniker = deviceMoniker;
  moniker->AddRef();
  IsVideo = isVideo;

  IPropertyBag* bag = nullptr;
  HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  if (FAILED(hr)) return hr;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  hr = bag->Read(L"FriendlyName", &value, nullptr);
  bag->Release();
  if (FAILED(hr)) return hr;
  // SysStringLen gives 0 for a null BSTR, so a missing name leaves the record with an empty name.
  name.assign(value.bstrVal != nullptr ? value.bstrVal : L"", SysStringLen(value.bstrVal));
  VariantClear(&value);

  // Video records leave filter null here; only audio records bind it during Init.
  if (!isVideo) return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));

  hr = moniker->BindToObject(nullptr, nullptr, IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp));
  if (FAILED(hr)) return hr;
  IKsTopologyInfo* topology = nullptr;
  hr = moniker->BindToObject(nullptr, nullptr, IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology));
  if (FAILED(hr)) return hr;
  ICameraControl* cameraControl = nullptr;
  DWORD nodes = 0;
  hr = topology->get_NumNodes(&nodes);
  // Stops at the first failing call or at the first camera terminal node; after the break, hr is
  // the result of CreateNodeInstance.
  for (DWORD i = 0; SUCCEEDED(hr) && i < nodes; ++i) {
    GUID type{};
    hr = topology->get_NodeType(i, &type);
    if (SUCCEEDED(hr) && type == KSNODETYPE_VIDEO_CAMERA_TERMINAL) {
      hr = topology->CreateNodeInstance(i, IID_ICameraControl, reinterpret_cast<void**>(&cameraControl));
      if (SUCCEEDED(hr)) OutputDebugStringW(L"CameraControl and VideoProcAmp OK");
      break;
    }
  }
  topology->Release();
  if (FAILED(hr)) return hr;
  // With no nodes, or no camera terminal among them, hr is still a success but cameraControl is
  // null, so the record fails here.
  if (cameraControl == nullptr || procAmp == nullptr) return PLAYER_E_FAIL;
  // ICameraControl is only checked for presence; the record does not keep it.
  cameraControl->Release();
  hr = moniker->BindToObject(nullptr, nullptr, IID_IKsControl, reinterpret_cast<void**>(&ksControl));
  // A camera without IKsControl is still accepted with ksControl null; any other failure rejects
  // the record.
  if (hr == E_NOINTERFACE) {
    ksControl = nullptr;
    return S_OK;
  }
  return hr;
}

// ---------------------------------------------------------------------------
// Creation and destruction

CCorCamPlayerMgr::CCorCamPlayerMgr() {
  OutputDebugStringW(L"[Nimbo][Player][OK] :Class CCorCamPlayerMgr Create!\r\n");
}

CCorCamPlayerMgr::~CCorCamPlayerMgr() {
  // Teardown order: the effect manager first, then the device records, whose removal also clears
  // the graph's pointers to them, then the graph, and COM last, and only if this manager's
  // CoInitializeEx succeeded.
  delete effectMgr;  // the effect manager's destructor ends its hook
  effectMgr = nullptr;
  // The graph goes before COM is uninitialised: its objects are released
  // while COM still runs.
  DeleteDeviceRecords();
  delete graph;
  graph = nullptr;
  if (comInitialized_) CoUninitialize();
  OutputDebugStringW(L"[Nimbo][Player][OK] :Class CCorCamPlayerMgr Delete!\r\n");
}

// Builds the manager on first call: COM, then at least one usable camera, then the graph, then a
// started effect manager. Any failure destroys the partial manager and leaves g_manager null, so
// the next call starts over.
HRESULT GetPlayerManager(CCorCamPlayerMgr** out) {
  if (out == nullptr) return E_POINTER;
  if (g_manager == nullptr) {
    g_manager = new (std::nothrow) CCorCamPlayerMgr;
    if (g_manager == nullptr) return E_POINTER;
    CCorCamPlayerMgr* m = g_manager;
    // SUCCEEDED also covers S_FALSE (COM already initialised on this thread), which still needs a
    // matching CoUninitialize.
    m->comInitialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) ? 1 : 0;
    HRESULT hr = m->EnumerateCameras();
    if (hr == S_OK && m->graph == nullptr) m->graph = new (std::nothrow) NBFilterGraph;
    if (hr != S_OK) {
      // Any enumeration failure, including having no usable camera, is reported as this one code.
      hr = NB_PLAYER_E_DUMPDEVICE;
    } else if (m->graph == nullptr) {
      hr = E_OUTOFMEMORY;
    } else {
      // The effect manager is created only if absent and is then started; a failure at either step
      // tears everything down.
      if (m->effectMgr == nullptr) hr = CreateEffectMgr(&m->effectMgr);
      if (hr == S_OK) hr = m->effectMgr->Start();
    }
    if (hr != S_OK) {
      DestroyPlayerManager();
      return hr;
    }
  }
  *out = g_manager;
  return S_OK;
}

void SetCameraUseObserver(CameraUseObserver observer) {
  g_cameraUseObserver = observer;
  // Calls the new observer at once with the current state, so it starts in step without waiting
  // for a change.
  if (observer != nullptr) observer(g_cameraInUse);
}

HRESULT DestroyPlayerManager() {
  if (g_manager == nullptr) return S_OK;
  // The effect manager is stopped only when the graph stopped with S_OK; the deletion follows in
  // either case.
  if (g_manager->StopGraph() == S_OK && g_manager->effectMgr != nullptr) g_manager->effectMgr->Stop();
  CCorCamPlayerMgr* m = g_manager;
  g_manager = nullptr;
  delete m;
  NoteCameraUse(nullptr);
  return S_OK;
}

CCorCamPlayerMgr* ExistingPlayerManager() { return g_manager; }

// ---------------------------------------------------------------------------
// Devices

HRESULT CCorCamPlayerMgr::AddDevices(REFCLSID category, int isVideo) {
  // Walks one device category and adds a record for each moniker. With no enumerator or an empty
  // category, video fails and audio succeeds. A camera whose Init fails is skipped; a failing
  // microphone ends the walk with its error.
  ICreateDevEnum* devEnum = nullptr;
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devEnum));
  if (hr == S_OK) {
    hr = devEnum->CreateClassEnumerator(category, &monikers, 0);
    devEnum->Release();
  }
  if (hr != S_OK || monikers == nullptr) {
    SafeRelease(monikers);
    if (isVideo) {
      OutputDebugStringW(L"[Nimbo][Player] : No Video Capture Devices!!!");
      return PLAYER_E_FAIL;
    }
    OutputDebugStringW(L"[Nimbo][Player] : No Auido Capture Devices!!!");
    return S_OK;
  }
  monikers->Reset();
  IMoniker* moniker = nullptr;
  HRESULT result = S_OK;
  // Each moniker from Next carries a reference, released once Init has taken its own.
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    auto* record = new (std::nothrow) NBPlayerDevice;
    if (record == nullptr) {
      moniker->Release();
      result = E_OUTOFMEMORY;
      break;
    }
    hr = record->Init(moniker, isVideo);
    moniker->Release();
    if (FAILED(hr)) {
      delete record;  // a camera that cannot be controlled is skipped
      if (!isVideo) {
        result = hr;  // a microphone that cannot be bound ends the walk
        break;
      }
      continue;
    }
    devices.push_back(record);
  }
  monikers->Release();
  // An early stop returns its error, but records added before it stay in devices.
  if (result != S_OK) return result;
  // Counts every record in devices, so records from an earlier walk also satisfy this check.
  if (isVideo) return devices.empty() ? PLAYER_E_FAIL : S_OK;
  return S_OK;
}

HRESULT CCorCamPlayerMgr::EnumerateCameras() { return AddDevices(CLSID_VideoInputDeviceCategory, 1); }

HRESULT CCorCamPlayerMgr::AddAudioDevices() { return AddDevices(CLSID_AudioInputDeviceCategory, 0); }

void CCorCamPlayerMgr::DeleteDeviceRecords() {
  // The graph never keeps a record that no longer exists: a deleted record
  // bound later would be a use of freed memory.
  if (graph != nullptr) graph->ForgetDevices();
  for (NBPlayerDevice* record : devices) delete record;
  devices.clear();
}

// Deletes only the audio records and clears the graph's microphone pointer if it was one of them.
// Returns PLAYER_E_FAIL when there was none.
HRESULT CCorCamPlayerMgr::RemoveAudioDevices() {
  bool removed = false;
  for (auto it = devices.begin(); it != devices.end();) {
    if ((*it)->IsVideo == 0) {
      if (graph != nullptr && graph->microphoneRecord == *it) graph->microphoneRecord = nullptr;
      delete *it;
      it = devices.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed ? S_OK : PLAYER_E_FAIL;
}

// Takes the first video record's name, which is required. A microphone is optional: with none,
// S_OK is returned and microphone is left untouched; a nameless one fails.
HRESULT CCorCamPlayerMgr::GetFirstDeviceNames(std::wstring& camera, std::wstring& microphone) {
  if (devices.empty()) return E_FAIL;
  auto cam = std::find_if(devices.begin(), devices.end(), [](NBPlayerDevice* d) { return d->IsVideo == 1; });
  if (cam == devices.end() || (*cam)->name.empty()) return E_FAIL;
  camera = (*cam)->name;
  OutputDebugStringW(L"[Nimbo][Player] GetVideoDevice ok");
  auto mic = std::find_if(devices.begin(), devices.end(), [](NBPlayerDevice* d) { return d->IsVideo == 0; });
  if (mic == devices.end()) return S_OK;
  if ((*mic)->name.empty()) return E_FAIL;
  microphone = (*mic)->name;
  return S_OK;
}

// Linear search that returns the first exact match. Any nameless record reached before the match
// ends the search with E_FAIL.
HRESULT CCorCamPlayerMgr::FindDevice(const std::wstring& name, NBPlayerDevice** record) {
  if (devices.empty()) return E_FAIL;
  for (NBPlayerDevice* d : devices) {
    if (d->name.empty()) return E_FAIL;
    if (d->name == name) {
      *record = d;
      return S_OK;
    }
  }
  return E_FAIL;
}

// Matches by name only, not by IsVideo. Because of the else-if, a record whose name equals both
// strings becomes the camera. When neither name is found, the graph's previous choice is kept and
// S_OK is returned. Example: camera "A" with an empty microphone calls SetGraphDevices(A, null).
HRESULT CCorCamPlayerMgr::SelectDevices(const std::wstring& camera, const std::wstring& microphone) {
  if (devices.empty()) return PLAYER_E_FAIL;
  NBPlayerDevice* cam = nullptr;
  NBPlayerDevice* mic = nullptr;
  for (NBPlayerDevice* d : devices) {
    if (cam != nullptr && mic != nullptr) break;
    if (d->name.empty()) return E_FAIL;
    if (!camera.empty() && d->name == camera) {
      if (cam == nullptr) cam = d;
    } else if (!microphone.empty() && d->name == microphone) {
      if (mic == nullptr) mic = d;
    }
  }
  if (cam == nullptr && mic == nullptr) return S_OK;
  if (graph == nullptr) return E_POINTER;
  return graph->SetGraphDevices(cam, mic);
}

// Binds a separate filter from the current camera's moniker, then lists the distinct (biWidth,
// biHeight) pairs of its first output pin's media types, with heights as stored. Sizes is appended
// to, not cleared. Types with another format, or with no header, add (0, 0) once.
HRESULT CCorCamPlayerMgr::EnumFrameSizes(std::vector<std::pair<int, int>>& sizes) {
  const std::wstring name = GetAppSettings().GetCurrentVideoDevice();
  if (name.empty()) return PLAYER_E_FAIL;
  NBPlayerDevice* record = nullptr;
  HRESULT hr = FindDevice(name, &record);
  if (FAILED(hr)) return hr;
  if (record->moniker == nullptr) return E_POINTER;
  if (record->IsVideo == 0) return E_FAIL;
  IBaseFilter* filter = nullptr;
  hr = record->moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) return hr;
  IEnumPins* pins = nullptr;
  hr = filter->EnumPins(&pins);
  IPin* output = nullptr;
  if (SUCCEEDED(hr)) {
    IPin* pin = nullptr;
    while (output == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION direction;
      if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
        output = pin;
      } else {
        pin->Release();
      }
    }
    pins->Release();
    // A filter without an output pin gives E_FAIL, and the media-type step is skipped.
    hr = output != nullptr ? S_OK : E_FAIL;
  }
  if (output != nullptr) {
    IEnumMediaTypes* types = nullptr;
    hr = output->EnumMediaTypes(&types);
    if (SUCCEEDED(hr)) {
      AM_MEDIA_TYPE* type = nullptr;
      while (types->Next(1, &type, nullptr) == S_OK) {
        std::pair<int, int> size{0, 0};
        if (type->formattype == FORMAT_VideoInfo || type->formattype == FORMAT_VideoInfo2) {
          if (const BITMAPINFOHEADER* bmi = dshow::BitmapHeader(*type)) size = {bmi->biWidth, bmi->biHeight};
        }
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
        DeleteMediaType(type);
      }
      types->Release();
      // Succeeds even when the pin listed no types.
      hr = S_OK;
    }
    output->Release();
  }
  filter->Release();
  return hr;
}

HRESULT CCorCamPlayerMgr::ChooseCamera(const std::wstring& camera) {
  // Stores the choice in the settings first, then refreshes the proc-amp table and reads the
  // power-line frequency, stopping at the first result that is not S_OK.
  GetAppSettings().SetCurrentVideoDevice(camera);
  HRESULT hr = UpdateProcAmpTable();
  if (hr == S_OK) hr = ReadPowerLineFrequency();
  return hr;
}

HRESULT CCorCamPlayerMgr::CheckCamera() {
  std::wstring camera;
  std::wstring microphone;
  HRESULT hr = GetFirstDeviceNames(camera, microphone);
  if (SUCCEEDED(hr)) {
    NBPlayerDevice* record = nullptr;
    hr = FindDevice(camera, &record);
    if (SUCCEEDED(hr)) {
      LONG value = 0;
      LONG flags = 0;
      // Proves the first camera answers a brightness read through its proc-amp interface.
      hr = record->procAmp != nullptr ? record->procAmp->Get(VideoProcAmp_Brightness, &value, &flags) : E_POINTER;
    }
  }
  OutputDebugStringW(SUCCEEDED(hr) ? L"[Nimbo][Player] GetVideoDevice checkProcAmp ok"
                                   : L"[Nimbo][Player] GetVideoDevice checkProcAmp failed");
  return hr;
}

HRESULT CCorCamPlayerMgr::SetHorizontalFlip(int flag) {
  // Effect 1 flips horizontally and effect 0 vertically; any nonzero flag is passed as 1.
  return effectMgr != nullptr ? effectMgr->SetEffect(1, flag ? 1 : 0, 0.0f, 0.0f) : E_POINTER;
}

HRESULT CCorCamPlayerMgr::SetVerticalFlip(int flag) {
  return effectMgr != nullptr ? effectMgr->SetEffect(0, flag ? 1 : 0, 0.0f, 0.0f) : E_POINTER;
}

HRESULT CCorCamPlayerMgr::SetDeepToneMode(int mode) {
  // Effect 4 takes the mode unchanged; effect 2 takes the zoom percentage together with x and y.
  return effectMgr != nullptr ? effectMgr->SetEffect(4, mode, 0.0f, 0.0f) : E_POINTER;
}

HRESULT CCorCamPlayerMgr::SetZoom(int percentage, float x, float y) {
  return effectMgr != nullptr ? effectMgr->SetEffect(2, percentage, x, y) : E_POINTER;
}

// ---------------------------------------------------------------------------
// Graph entry points

HRESULT CCorCamPlayerMgr::StartGraphCommon(bool restart) {
  // Order: select devices from the settings, copy the preview and recording flags, choose the
  // recording path, then build. A restart applies camera settings both before and after the build
  // but ignores the second result; a first start returns it.
  AppSettings& settings = GetAppSettings();
  HRESULT hr = SelectDevices(settings.GetCurrentVideoDevice(), settings.GetCurrentAudioDevice());
  if (FAILED(hr)) return hr;
  if (graph == nullptr) return E_POINTER;
  graph->PreviewEnabled = ::PreviewEnabled.load();
  graph->IsRecording = ::IsRecording.load();
  // An explicit recording target wins; otherwise MakeNextFileName(1) prepares a name and the path
  // is read back from the settings.
  if (graph->IsRecording && !recordingTarget.empty()) {
    graph->recordingPath = recordingTarget;
  } else if (graph->IsRecording) {
    hr = MakeNextFileName(1);
    if (FAILED(hr)) return hr;
    std::wstring path;
    if (FAILED(settings.GetCurrentRecordingPath(path)) || path.empty()) return NIMBO_E_FAIL;
    graph->recordingPath = path;
  }
  if (restart) ApplyCameraSettings();
  hr = graph->BuildAndRunGraph();
  // Runs on failure too, so the observer sees whatever state the failed build left.
  NoteCameraUse(graph);
  if (FAILED(hr)) {
    // A camera whose driver will not give the agreed size or format stops
    // the start with "not supported"; telling the user the camera may be in
    // use would send them looking for another program.
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) return NB_PLAYER_E_FRAME_SIZE;
    // Every other build failure is reported by mode, recording or preview.
    return graph->IsRecording ? NB_PLAYER_E_RECORD : NB_PLAYER_E_PREVIEW;
  }
  const HRESULT applied = ApplyCameraSettings();
  return restart ? S_OK : applied;
}

HRESULT CCorCamPlayerMgr::StartGraph() { return StartGraphCommon(false); }

HRESULT CCorCamPlayerMgr::RestartGraph() {
  // Anything other than exactly S_OK from the stop aborts the restart.
  if (StopGraph() != S_OK) return NB_PLAYER_E_STOP;
  return StartGraphCommon(true);
}

HRESULT CCorCamPlayerMgr::StopGraph() {
  if (graph == nullptr) return E_POINTER;
  NBFilterGraph& g = *graph;
  // Preview and released states need both interfaces, and both the stop and the hide must succeed,
  // before the state goes idle. Recording states hide the window only from kGraphRecordingPreview
  // up: 22 does not, 36 and 37 do.
  if (g.GraphState == kGraphIdle) return S_OK;
  if (g.GraphState == kGraphPreview || g.GraphState == kGraphReleased) {
    if (g.mediaControl != nullptr && g.videoWindowInterface != nullptr) {
      const HRESULT stopped = g.mediaControl->Stop();
      const HRESULT hidden = g.videoWindowInterface->put_Visible(OAFALSE);
      if (SUCCEEDED(stopped) && SUCCEEDED(hidden)) g.GraphState = kGraphIdle;
    }
  } else {
    bool ok = g.mediaControl != nullptr && SUCCEEDED(g.mediaControl->Stop());
    if (g.GraphState >= kGraphRecordingPreview) {
      ok = ok && g.videoWindowInterface != nullptr && SUCCEEDED(g.videoWindowInterface->put_Visible(OAFALSE));
    }
    if (ok) g.GraphState = kGraphIdle;
  }
  // Teardown runs even when the state did not reach idle; its failure is what gets returned.
  const HRESULT hr = g.TearDownGraph();
  NoteCameraUse(graph);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCorCamPlayerMgr::SetGraphFrameSize() {
  if (graph == nullptr) return E_POINTER;
  const FrameSize size = ::CurrentFrameSize.load();
  // A zero size is still stored, since 0 means taking the camera's own size, but the caller is
  // told E_INVALIDARG.
  graph->width = size.cx;
  graph->height = size.cy;
  if (size.cx == 0 || size.cy == 0) return E_INVALIDARG;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Still capture

HRESULT CCorCamPlayerMgr::TakePhoto(std::wstring& path) {
  AppSettings& settings = GetAppSettings();
  if (graph == nullptr) return E_POINTER;
  // MakeNextFileName(0) prepares the photo name in the settings. The path is handed back to the
  // caller before the grab, so it is set even if the grab fails.
  HRESULT hr = MakeNextFileName(0);
  if (FAILED(hr)) return hr;
  if (settings.GetCurrentPhotoPath().empty()) return NIMBO_E_FAIL;
  path = settings.GetCurrentPhotoPath();
  return GrabStillTo(path);
}

HRESULT CCorCamPlayerMgr::TakePhotoAs(const std::wstring& path) {
  if (graph == nullptr) return E_POINTER;
  if (path.empty()) return E_INVALIDARG;
  return GrabStillTo(path);
}

HRESULT CCorCamPlayerMgr::GrabStillTo(const std::wstring& path) {
  // Callers have already checked graph for null. The listed codes pass through unchanged; any
  // other result becomes NB_PLAYER_E_CAPTURE.
  graph->photoFormat = GetAppSettings().CaptureWndBasic.PhotoFormat;
  graph->photoPath = path;
  const HRESULT hr = graph->GrabStill();
  switch (hr) {
    case S_OK:
    case E_POINTER:
    case VFW_E_NOT_CONNECTED:
    case VFW_E_WRONG_STATE:
    case E_OUTOFMEMORY:
    case E_INVALIDARG:
      return hr;
    default:
      return NB_PLAYER_E_CAPTURE;
  }
}
