// Camera properties: proc-amp values, focus, anti-flicker and night mode on
// the camera named by CurrentVideoDevice, and the operations that push the
// stored settings into the camera and the effect manager.
#include <cstring>

#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "capture/scene_presets.h"
#include "kscamera/ks.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "win32/debug.h"
#include "win32/time.h"

namespace {

// The KSPROPERTY_CAMERACONTROL_S buffers of the night-mode requests are 40
// bytes: the structure padded to the 8-byte alignment of its header.
constexpr ULONG kNightModeBufferBytes = 40;
static_assert(sizeof(KSPROPERTY_CAMERACONTROL_S) <= kNightModeBufferBytes);

void FillCameraControl(BYTE* buffer, ULONG flags, LONG value, ULONG controlFlags, ULONG capabilities) {
  KSPROPERTY_CAMERACONTROL_S s{};
  s.Property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
  s.Property.Id = KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY;
  s.Property.Flags = flags;
  s.Value = value;
  s.Flags = controlFlags;
  s.Capabilities = capabilities;
  std::memset(buffer, 0, kNightModeBufferBytes);
  std::memcpy(buffer, &s, sizeof s);
}

}  // namespace

HRESULT CCorCamPlayerMgr::CurrentCamera(NBPlayerDevice** record) {
  *record = nullptr;
  const std::wstring name = GetAppSettings().GetCurrentVideoDevice();
  if (name.empty()) return S_FALSE;
  return FindDevice(name, record);
}

HRESULT CCorCamPlayerMgr::GetProcAmpRange(int property, LONG* minimum, LONG* maximum, LONG* defaultValue) {
  NBPlayerDevice* record = nullptr;
  HRESULT hr = CurrentCamera(&record);
  if (hr == S_FALSE) return PLAYER_E_FAIL;
  if (FAILED(hr)) return hr;
  if (record->procAmp == nullptr) return E_POINTER;
  LONG step = 0;
  LONG caps = 0;
  return record->procAmp->GetRange(property, minimum, maximum, &step, defaultValue, &caps);
}

HRESULT CCorCamPlayerMgr::GetProcAmp(int property, LONG* value) {
  NBPlayerDevice* record = nullptr;
  HRESULT hr = CurrentCamera(&record);
  if (hr == S_FALSE) return PLAYER_E_FAIL;
  if (FAILED(hr)) return hr;
  if (record->procAmp == nullptr) return E_POINTER;
  LONG flags = 0;
  return record->procAmp->Get(property, value, &flags);
}

HRESULT CCorCamPlayerMgr::SetProcAmpProperty(int property, LONG value) {
  NBPlayerDevice* record = nullptr;
  HRESULT hr = CurrentCamera(&record);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  if (record->procAmp == nullptr) return E_POINTER;
  return record->procAmp->Set(property, value, VideoProcAmp_Flags_Manual);
}

HRESULT CCorCamPlayerMgr::UpdateProcAmpTable() {
  OutputDebugStringW(L"[123] update video amp info\n");
  Sleep(200);
  for (int p = 0; p < kProcAmpProperties; ++p) {
    ProcAmpTableEntry& entry = ProcAmpTable[p];
    LONG minimum = 0;
    LONG maximum = 0;
    LONG defaultValue = 0;
    if (FAILED(GetProcAmpRange(p, &minimum, &maximum, &defaultValue))) {
      OutputDebugStringW(L"[123] Get Amp Range Fail\n");
      continue;
    }
    entry.Minimum = minimum;
    entry.Maximum = maximum;
    entry.Default = defaultValue;
    Sleep(10);
    OutputDebugStringW(L"[123] Get amp Range OK\n");
    LONG value = 0;
    if (SUCCEEDED(GetProcAmp(p, &value))) {
      entry.Value = value;
      entry.Supported = 1;
      OutputDebugStringW(L"[123] get amp OK\n");
    } else {
      OutputDebugStringW(L"[123] get amp Fail\n");
    }
  }
  return S_OK;
}

namespace {

// Binds the camera's topology and creates the interface `iid` on its first node of
// `nodeType`. E_FAIL when the camera has no such node.
HRESULT CreateTopologyNode(NBPlayerDevice* record, const GUID& nodeType, REFIID iid, void** node) {
  *node = nullptr;
  if (record->moniker == nullptr) return E_POINTER;
  IKsTopologyInfo* topology = nullptr;
  HRESULT hr = record->moniker->BindToObject(nullptr, nullptr, IID_IKsTopologyInfo, reinterpret_cast<void**>(&topology));
  if (FAILED(hr)) return hr;
  DWORD nodes = 0;
  hr = topology->get_NumNodes(&nodes);
  HRESULT result = E_FAIL;  // no node of that type
  for (DWORD i = 0; SUCCEEDED(hr) && i < nodes; ++i) {
    GUID type{};
    if (SUCCEEDED(topology->get_NodeType(i, &type)) && type == nodeType) {
      result = topology->CreateNodeInstance(i, iid, node);
      break;
    }
  }
  topology->Release();
  return FAILED(hr) ? hr : result;
}

}  // namespace

HRESULT CCorCamPlayerMgr::CameraTerminal(NBPlayerDevice* record, ICameraControl** control) {
  return CreateTopologyNode(record, KSNODETYPE_VIDEO_CAMERA_TERMINAL, IID_ICameraControl, reinterpret_cast<void**>(control));
}

HRESULT CCorCamPlayerMgr::ProcessingUnit(NBPlayerDevice* record, IVideoProcAmp** procAmp) {
  return CreateTopologyNode(record, KSNODETYPE_VIDEO_PROCESSING, IID_IVideoProcAmp, reinterpret_cast<void**>(procAmp));
}

HRESULT CCorCamPlayerMgr::GetFocusMode(int* mode) {
  NBPlayerDevice* record = nullptr;
  HRESULT hr = CurrentCamera(&record);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  ICameraControl* control = nullptr;
  hr = CameraTerminal(record, &control);
  if (FAILED(hr)) return hr;
  LONG value = 0;
  LONG flags = 0;
  hr = control->get_Focus(&value, &flags);
  control->Release();
  if (FAILED(hr)) return hr;
  *mode = flags == CameraControl_Flags_Auto ? 2 : value == 1 ? 1 : 0;
  return S_OK;
}

HRESULT CCorCamPlayerMgr::SetFocusMode(int mode) {
  NBPlayerDevice* record = nullptr;
  HRESULT hr = CurrentCamera(&record);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  if (mode < 0 || mode > 2) return 1;  // no such mode: nothing is touched
  ICameraControl* control = nullptr;
  hr = CameraTerminal(record, &control);
  if (FAILED(hr)) return hr;
  switch (mode) {
    case 0: hr = control->put_Focus(0, CameraControl_Flags_Manual); break;
    case 1: hr = control->put_Focus(1, CameraControl_Flags_Manual); break;
    default: hr = control->put_Focus(1, CameraControl_Flags_Auto); break;
  }
  control->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCorCamPlayerMgr::ReadPowerLineFrequency() {
  NBPlayerDevice* record = nullptr;
  HRESULT hr = CurrentCamera(&record);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  IVideoProcAmp* procAmpNode = nullptr;
  hr = ProcessingUnit(record, &procAmpNode);
  if (FAILED(hr)) return hr;
  AppSettings& settings = GetAppSettings();
  LONG value = 0;
  LONG flags = 0;
  hr = procAmpNode->get_PowerlineFrequency(&value, &flags);
  if (SUCCEEDED(hr)) {
    settings.FilterAdvanced.PowerLineFrequence = value;
    settings.FilterAdvanced.PowerLineFrequenceChanged = 1;
    LONG minimum = 0;
    LONG maximum = 0;
    LONG step = 0;
    LONG defaultValue = 0;
    LONG caps = 0;
    hr = procAmpNode->getRange_PowerlineFrequency(&minimum, &maximum, &step, &defaultValue, &caps);
    if (SUCCEEDED(hr)) settings.FilterAdvancedDefaults.PowerLineFrequence = defaultValue;
  }
  procAmpNode->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCorCamPlayerMgr::SetPowerLineFrequency(LONG value) {
  NBPlayerDevice* record = nullptr;
  HRESULT hr = CurrentCamera(&record);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  IVideoProcAmp* procAmpNode = nullptr;
  hr = ProcessingUnit(record, &procAmpNode);
  if (FAILED(hr)) return hr;
  hr = procAmpNode->put_PowerlineFrequency(value, 2);
  procAmpNode->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CCorCamPlayerMgr::SetNightMode(int on) {
  // The camera's own night mode: auto-exposure priority, which lets it
  // lengthen the exposure and lower the frame rate.
  NBPlayerDevice* record = nullptr;
  const HRESULT found = CurrentCamera(&record);
  if (found == S_OK && record != nullptr) {
    HRESULT hr;
    if (record->IsVideo == 0) {
      hr = E_FAIL;
    } else if (record->ksControl == nullptr) {
      hr = E_POINTER;
    } else if (on != 0 && on != 1) {
      hr = E_INVALIDARG;
    } else {
      BYTE property[kNightModeBufferBytes];
      BYTE data[kNightModeBufferBytes];
      ULONG returned = 0;
      FillCameraControl(property, KSPROPERTY_TYPE_GET, 1, 1, 1);
      std::memset(data, 0, sizeof data);
      hr = record->ksControl->KsProperty(reinterpret_cast<PKSPROPERTY>(property), kNightModeBufferBytes, data,
                                         kNightModeBufferBytes, &returned);
      if (SUCCEEDED(hr)) {
        FillCameraControl(property, KSPROPERTY_TYPE_SET, 1, 1, 1);
        FillCameraControl(data, KSPROPERTY_TYPE_SET, on, 0, 0);
        hr = record->ksControl->KsProperty(reinterpret_cast<PKSPROPERTY>(property), kNightModeBufferBytes, data,
                                           kNightModeBufferBytes, &returned);
      }
    }
    if (SUCCEEDED(hr)) return S_OK;
  }
  // Fallback: 8 frames per second through the capture format, applied at
  // once when the preview runs.
  if (graph == nullptr) return E_POINTER;
  if (on == graph->NightMode) return S_OK;
  graph->NightMode = on;
  if (graph->GraphState != kGraphPreview) return S_OK;
  StopGraph();
  const HRESULT rebuilt = graph->BuildAndRunGraph();
  Sleep(1000);
  return rebuilt;
}

// ---------------------------------------------------------------------------
// Operations that get the manager themselves

bool IsUnsupportedPropertyResult(HRESULT hr) {
  // The camera answers a property it does not have with "not found"
  // (E_PROP_ID_UNSUPPORTED) or, once it failed to answer one it listed,
  // with "not supported"; E_PROP_SET_UNSUPPORTED when it has none at all.
  return hr == E_PROP_ID_UNSUPPORTED || hr == E_PROP_SET_UNSUPPORTED || hr == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

HRESULT SetProcAmpValues(int brightness, int contrast, int hue, int saturation, int sharpness, int gamma) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (manager == nullptr) return NIMBO_E_FAIL;
  const int values[6] = {brightness, contrast, hue, saturation, sharpness, gamma};
  // Many cameras lack one of the six (hue most often): that one is skipped
  // and the rest are still set. The first failure of a property the camera
  // has is the result.
  HRESULT result = S_OK;
  for (int p = 0; p < 6; ++p) {
    const HRESULT hr = manager->SetProcAmpProperty(kSceneColumnProperty[p], values[p]);
    if (FAILED(hr) && !IsUnsupportedPropertyResult(hr) && result == S_OK) result = hr;
  }
  return result;
}

HRESULT SetProcAmpValue(int property, int value) {
  if (property < 0 || property >= kProcAmpProperties || ProcAmpTable[property].Supported == 0) return NIMBO_E_FAIL;
  CCorCamPlayerMgr* manager = nullptr;
  if (GetPlayerManager(&manager) != S_OK || manager == nullptr) return NIMBO_E_FAIL;
  const HRESULT hr = manager->SetProcAmpProperty(property, value);
  if (SUCCEEDED(hr)) ProcAmpTable[property].Value = value;
  return hr;
}

HRESULT ApplyCameraSettings() {
  CCorCamPlayerMgr* manager = nullptr;
  if (GetPlayerManager(&manager) != S_OK && ExistingPlayerManager() == nullptr) return 1;
  manager = ExistingPlayerManager();
  AppSettings& settings = GetAppSettings();
  if (manager->graph != nullptr) manager->graph->videoQuality = settings.CaptureWndBasic.VideoQuality;
  const FilterBasicSettings& basic = settings.FilterBasic;
  if (basic.DefaultScene == 11) {
    SetProcAmpValues(basic.Brightness, basic.Contrast, basic.Hue, basic.Saturation, basic.Sharpness, basic.Gamma);
  } else if (basic.DefaultScene >= 0 && basic.DefaultScene < kSceneCount) {
    const int* row = ScenePresetTable[basic.DefaultScene];
    SetProcAmpValues(row[0], row[1], row[2], row[3], row[4], row[5]);
  }
  const FilterAdvancedSettings& advanced = settings.FilterAdvanced;
  manager->SetPowerLineFrequency(advanced.PowerLineFrequence);
  SetProcAmpValue(VideoProcAmp_BacklightCompensation, advanced.BackLightComp);
  manager->SetNightMode(advanced.NightMode);
  manager->SetFocusMode(advanced.FocusMode);
  return 0;
}

HRESULT ApplyViewSettings() {
  CCorCamPlayerMgr* manager = nullptr;
  if (GetPlayerManager(&manager) != S_OK && ExistingPlayerManager() == nullptr) return 1;
  manager = ExistingPlayerManager();
  const FilterAdvancedSettings& advanced = GetAppSettings().FilterAdvanced;
  manager->SetZoom(advanced.ZoomPercentage, advanced.ZoomOriginX, advanced.ZoomOriginY);
  manager->SetHorizontalFlip(advanced.IsFlipHorizontal);
  manager->SetVerticalFlip(advanced.IsFlipVertical);
  return 0;
}
