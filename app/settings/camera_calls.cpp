#include "settings/camera_calls.h"

#include "capture/player_mgr.h"
#include "capture/scene_presets.h"
#include "config/result_codes.h"
#include "controls/effect_access.h"

namespace camera_calls {

HRESULT Manager() {
  CCorCamPlayerMgr* manager = nullptr;
  const HRESULT hr = GetPlayerManager(&manager);
  if (FAILED(hr)) return hr;
  return manager ? S_OK : E_POINTER;
}

bool HasManager() { return ExistingPlayerManager() != nullptr; }

// One property at a time through SetProcAmpValue, so that ProcAmpTable
// records each value the camera accepted and the sliders show what the
// camera now uses. As SetProcAmpValues does, a property the camera does not
// have is skipped and the rest are set; the first failure of one it has is
// the result.
HRESULT SetProcAmpValues(const int v[6]) {
  HRESULT result = S_OK;
  for (int p = 0; p < 6; ++p) {
    if (ProcAmpTable[kSceneColumnProperty[p]].Supported == 0) continue;
    const HRESULT hr = ::SetProcAmpValue(kSceneColumnProperty[p], v[p]);
    if (FAILED(hr) && result == S_OK) result = hr;
  }
  return result;
}

HRESULT SetProcAmpValue(int property, int value) { return ::SetProcAmpValue(property, value); }

HRESULT SetEffect(int type, int value, float x, float y) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (!manager || !manager->effectMgr) return E_POINTER;
  return manager->effectMgr->SetEffect(type, value, x, y);
}

HRESULT SelectEffect(int id) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (!manager || !manager->effectMgr) return E_POINTER;
  return manager->effectMgr->SelectEffect(id);
}

HRESULT AddScreenCover(const wchar_t* imagePath) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (!manager || !manager->effectMgr) return E_POINTER;
  return manager->effectMgr->AddScreenCover(imagePath);
}

void InstallEffectManagerSource() {
  SetEffectManagerSource([](HRESULT* result) -> INBEffectMgr* {
    CCorCamPlayerMgr* manager = ExistingPlayerManager();
    if (result) *result = manager ? S_OK : NIMBO_E_FAIL;
    return manager ? manager->effectMgr : nullptr;
  });
}

HRESULT GetFocusMode(int* mode) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  return manager ? manager->GetFocusMode(mode) : E_POINTER;
}

HRESULT SetFocusMode(int mode) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  return manager ? manager->SetFocusMode(mode) : E_POINTER;
}

HRESULT SetNightMode(int on) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  return manager ? manager->SetNightMode(on) : E_POINTER;
}

HRESULT SetPowerLineFrequency(LONG value) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  return manager ? manager->SetPowerLineFrequency(value) : E_POINTER;
}

}  // namespace camera_calls
