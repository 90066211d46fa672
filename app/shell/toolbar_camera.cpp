/*
 * Lets the tool bar reach the capture pipeline: each function looks up the player manager and
 * forwards to it or its effect manager. Most use ExistingPlayerManager and do nothing, or return
 * E_POINTER, without one; ObtainManager and ChooseFirstCamera go through GetPlayerManager. The
 * notice registration lives in a function-local static, so the INoticeWindow handed to
 * SetNoticeWindow outlives the call. A file-level flag pairs CoInitialize with CoUninitialize
 * across the volume-watch calls.
 */
#include "shell/toolbar_camera.h"

#include <memory>

#include "capture/camera_side.h"
#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "capture/scene_presets.h"
#include "com/com.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "config/siblings.h"
#include "effects/notice_window.h"
#include "shell/stored_effects.h"
#include "shell/volume_monitor.h"

namespace toolbar_camera {

namespace {

// The notice registration of the tool bar window: posts through the window
// layer, and only while the handle names a live window.
class ToolBarNotice : public INoticeWindow {
 public:
  ToolBarNotice(HWND window, PostFunction post, IsWindowFunction isWindow)
      : window_(window), post_(post), isWindow_(isWindow) {}
  // Once the window is destroyed, isWindow turns false and the notice counts as having no window.
  bool HasWindowHandle() const override { return window_ != nullptr && isWindow_(window_); }
  void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override { post_(window_, message, wParam, lParam); }

 private:
  HWND window_;
  PostFunction post_;
  IsWindowFunction isWindow_;
};

// Owns the current registration; empty while none is registered.
std::unique_ptr<ToolBarNotice>& Registered() {
  static std::unique_ptr<ToolBarNotice> notice;
  return notice;
}

}  // namespace

HRESULT ObtainManager(void* owner) {
  CCorCamPlayerMgr* manager = nullptr;
  const HRESULT hr = GetPlayerManager(&manager);
  if (FAILED(hr)) return hr;
  // A success code with a null manager is still reported as E_POINTER.
  if (!manager) return E_POINTER;
  manager->ownerWindow = owner;
  return S_OK;
}

bool HasManager() { return ExistingPlayerManager() != nullptr; }

void RegisterNoticeWindow(HWND window, PostFunction post, IsWindowFunction isWindow) {
  std::unique_ptr<ToolBarNotice>& registered = Registered();
  if (window == nullptr || post == nullptr || isWindow == nullptr) {
    // Unregistered before the reset, so the effect manager never holds the freed object.
    SetNoticeWindow(nullptr);  // waits for a post in progress
    NoticeWindow = nullptr;
    registered.reset();
    return;
  }
  auto fresh = std::make_unique<ToolBarNotice>(window, post, isWindow);
  // The new object is installed before the assignment below destroys the old one, so the effect
  // manager switches first.
  SetNoticeWindow(fresh.get());
  NoticeWindow = window;
  registered = std::move(fresh);
}

HRESULT ChooseFirstCamera() {
  CCorCamPlayerMgr* manager = nullptr;
  HRESULT hr = GetPlayerManager(&manager);
  if (FAILED(hr)) return hr;
  if (!manager) return E_POINTER;
  std::wstring camera, microphone;
  hr = manager->GetFirstDeviceNames(camera, microphone);
  if (FAILED(hr)) return hr;
  return manager->ChooseCamera(camera);
}

void SetGraphNotifyWindow(HWND window) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (manager && manager->graph) manager->graph->notifyWindow = window;
}

HRESULT BuildScenePresets() { return ::BuildScenePresets(); }

HRESULT SetDeepToneMode(int mode) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  return manager ? manager->SetDeepToneMode(mode) : E_POINTER;
}

void ApplyStoredEffects() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (!manager || !manager->effectMgr) return;
  INBEffectMgr* effects = manager->effectMgr;
  AppSettings& settings = GetAppSettings();
  shell::EffectTargets targets;
  // The lambdas capture raw pointers and are used only during the call below.
  targets.setEffect = [effects](int type, int value, float x, float y) { effects->SetEffect(type, value, x, y); };
  targets.selectEffect = [effects](int id) { effects->SelectEffect(id); };
  targets.setHorizontalFlip = [manager](int flag) { manager->SetHorizontalFlip(flag); };
  targets.setVerticalFlip = [manager](int flag) { manager->SetVerticalFlip(flag); };
  targets.setZoom = [manager](int percentage, float x, float y) { manager->SetZoom(percentage, x, y); };
  shell::ApplyStoredEffects(settings.Effect, settings.FilterAdvanced, targets);
}

void EndStreamHook() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (manager && manager->effectMgr) manager->effectMgr->EndStreamHook();
}

void DestroyManager() { DestroyPlayerManager(); }

bool BringUpCamera(std::string* error) {
  const HRESULT hr = BringUpCameraSide();
  // Only S_OK counts as started; any other code, success codes included, is a failure.
  if (hr == S_OK) return true;
  if (error) {
    *error = hr == E_INVALIDARG ? "ZORCAM_CAMERAS must be all, real or virtual"
                                : "the camera side could not be started (ZORCAM_DEBUG=1 names the step)";
  }
  return false;
}

void TakeDownCamera() { TakeDownCameraSide(); }

namespace {
bool g_comInitialised = false;
}

void StartVolumeWatch() {
  // CoInitialize also succeeds (S_FALSE) when COM is already initialised, and each success needs
  // its own CoUninitialize, which the flag records.
  g_comInitialised = SUCCEEDED(CoInitialize(nullptr));
  StartVolumeMonitor();  // a failure leaves no monitor; the program runs on
}

void EndVolumeWatch() {
  EndVolumeMonitor();
  if (g_comInitialised) CoUninitialize();
  g_comInitialised = false;
}

void LaunchCardwise() { ::LaunchCardwise(); }
void LaunchFacetrak() { ::LaunchFacetrak(); }
void LaunchMotionpad() { ::LaunchMotionpad(); }
void OpenHelp() { OpenHelpFile(); }

}  // namespace toolbar_camera
