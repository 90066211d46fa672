/*
 * Forwards the window layer's calls to the single player manager. Calls that need the manager go
 * through WithManager, which creates it on first use and returns its failure unchanged. Calls that
 * only read or set fields of the graph object go through Graph, which never creates the manager
 * and does nothing when there is no manager or it has no graph.
 */
#include "capturewnd/camera_link.h"

#include "capture/filter_graph.h"
#include "capture/player_mgr.h"

namespace camera_link {

namespace {
NBFilterGraph* Graph() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  return manager ? manager->graph : nullptr;
}
template <typename Call>
HRESULT WithManager(Call call) {
  CCorCamPlayerMgr* manager = nullptr;
  // A success that yields a null manager becomes E_POINTER, so call never receives a null
  // reference.
  const HRESULT hr = GetPlayerManager(&manager);
  if (FAILED(hr)) return hr;
  if (!manager) return E_POINTER;
  return call(*manager);
}
}  // namespace

HRESULT Manager() {
  CCorCamPlayerMgr* manager = nullptr;
  // The manager pointer is dropped; only the result of getting or creating the manager is
  // returned.
  return GetPlayerManager(&manager);
}
bool HasGraph() { return Graph() != nullptr; }

HRESULT EnumFrameSizes(std::vector<std::pair<int, int>>& sizes) {
  return WithManager([&](CCorCamPlayerMgr& m) { return m.EnumFrameSizes(sizes); });
}
HRESULT StartGraph() {
  return WithManager([](CCorCamPlayerMgr& m) { return m.StartGraph(); });
}
HRESULT RestartGraph() {
  return WithManager([](CCorCamPlayerMgr& m) { return m.RestartGraph(); });
}
HRESULT StopGraph() {
  return WithManager([](CCorCamPlayerMgr& m) { return m.StopGraph(); });
}
HRESULT SetGraphFrameSize() {
  return WithManager([](CCorCamPlayerMgr& m) { return m.SetGraphFrameSize(); });
}
HRESULT AddAudioDevices() {
  return WithManager([](CCorCamPlayerMgr& m) { return m.AddAudioDevices(); });
}
HRESULT RemoveAudioDevices() {
  return WithManager([](CCorCamPlayerMgr& m) { return m.RemoveAudioDevices(); });
}
HRESULT GetFirstDeviceNames(std::wstring& camera, std::wstring& microphone) {
  return WithManager([&](CCorCamPlayerMgr& m) { return m.GetFirstDeviceNames(camera, microphone); });
}
HRESULT TakePhoto(std::wstring& path) {
  return WithManager([&](CCorCamPlayerMgr& m) { return m.TakePhoto(path); });
}
void ApplyViewAndCameraSettings() {
  // Both results are ignored.
  ApplyViewSettings();
  ApplyCameraSettings();
}

void SetGraphSize(int width, int height) {
  if (NBFilterGraph* g = Graph()) {
    g->width = width;
    g->height = height;
  }
}
void SetVideoWindow(HWND window) {
  if (NBFilterGraph* g = Graph()) g->videoWindow = window;
}
HWND VideoWindow() {
  NBFilterGraph* g = Graph();
  return g ? g->videoWindow : nullptr;
}
void SetVideoQuality(int quality) {
  if (NBFilterGraph* g = Graph()) g->videoQuality = quality;
}
bool GraphRunning() {
  NBFilterGraph* g = Graph();
  // Every other graph state counts as running.
  return g && g->GraphState != kGraphIdle && g->GraphState != kGraphReleased;
}

void InstallPreviewSizeSource(bool (*source)(HWND window, LONG* width, LONG* height)) {
  SetGraphWindowSizeSource(source);
}

}  // namespace camera_link
