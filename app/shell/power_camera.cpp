// The camera side of the power handling: releasing the camera for a suspend,
// a lock or a console switch, bringing it back, re-applying the view effects,
// and draining the graph's media events. Everything runs on the
// user-interface thread, like the player manager it drives.
#include <cstdio>

#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "common/process_values.h"
#include "config/result_codes.h"
#include "config/result_message.h"
#include "config/settings.h"
#include "shell/power_internal.h"
#include "shell/stored_effects.h"
#include "ui/session_events.h"
#include "win32/debug.h"

namespace shell {
namespace detail {

// Turning the watch off also reports the camera as closed, so the last reported open state does
// not outlive the watching.
void WatchCameraUse(bool on) {
  if (on) {
    SetCameraUseObserver([](bool inUse) { ui::SetCameraOpen(inUse); });
  } else {
    SetCameraUseObserver(nullptr);
    ui::SetCameraOpen(false);
  }
}

bool HasPlayerManager() { return ExistingPlayerManager() != nullptr; }

}  // namespace detail

// Ends the stream hook first. A graph that is recording is stopped, the capture window is told,
// and its audio devices are removed. A previewing graph is only stopped. Either way the state
// becomes kGraphReleased, which ResumeS3S4Proc reads as "restart" and OnGraphEvent reads as
// "already stopped". Device records are deleted whenever a manager exists.
void EnterS3S4Proc(ToolBarPowerLink& toolBar) {
  CCorCamPlayerMgr* manager = nullptr;
  if (FAILED(GetPlayerManager(&manager)) || manager == nullptr) return;
  if (manager->effectMgr != nullptr) manager->effectMgr->EndStreamHook();
  if (NBFilterGraph* graph = manager->graph) {
    // Recording is checked before preview; a non-idle graph that is neither recording nor
    // previewing keeps its state.
    if (graph->GraphState != kGraphIdle && IsRecording.load()) {
      OutputDebugStringW(L"[Timer] PBT_APMSUSPEND getRecordStatus");
      if (manager->StopGraph() == S_OK) OutputDebugStringW(L"[Timer] PBT_APMSUSPEND getRecordStatus stopPlayer");
      toolBar.CaptureRecordingEnded();
      graph->GraphState = kGraphReleased;
      if (manager->RemoveAudioDevices() == S_OK) {
        GetAppSettings().SetCurrentAudioDevice(L"");
        OutputDebugStringW(L"[PLAYER] Clear audio device.");
      }
    } else if (graph->GraphState == kGraphPreview) {
      OutputDebugStringW(L"[Timer] PBT_APMSUSPEND Status_Preview");
      if (manager->StopGraph() == S_OK) OutputDebugStringW(L"[Timer] PBT_APMSUSPEND Status_Preview stopPlayer");
      graph->GraphState = kGraphReleased;
    }
  }
  manager->DeleteDeviceRecords();
  OutputDebugStringW(L"[Timer] PBT_APMSUSPEND EnterS3S4Proc out");
}

// The graph state is read before re-enumeration, so a graph released on suspend is remembered as
// non-idle.
void ResumeS3S4Proc(ToolBarPowerLink& toolBar) {
  CCorCamPlayerMgr* manager = nullptr;
  if (FAILED(GetPlayerManager(&manager)) || manager == nullptr) return;
  const int rememberedState = manager->graph != nullptr ? manager->graph->GraphState : kGraphIdle;
  manager->DeleteDeviceRecords();
  manager->EnumerateCameras();
  bool cameraBack = true;
  int attempts = 0;
  // Each failed check re-enumerates and pauses retryPauseMs. The thirtieth failure stops the loop,
  // so with the default 1000 ms the wait is about 30 s before the dump-device message.
  while (FAILED(manager->CheckCamera())) {
    OutputDebugStringW(L"[Camera]1280*720 restart once.");
    manager->DeleteDeviceRecords();
    manager->EnumerateCameras();
    detail::Pause(detail::Timings().retryPauseMs);
    if (++attempts >= 30) {
      ShowResultMessage(toolBar.ToolBarWindow(), NB_PLAYER_E_DUMPDEVICE);
      cameraBack = false;
      break;
    }
  }
  // A frame-size failure shows its own message, and any other failure shows the preview message.
  // At 1280 x 720 a successful restart is followed, after hdRestartPauseMs (2000 ms by default),
  // by a second restart whose result is not checked.
  if (cameraBack && rememberedState != kGraphIdle) {
    const HRESULT restarted = manager->RestartGraph();
    if (FAILED(restarted)) {
      ShowResultMessage(toolBar.ToolBarWindow(),
                        restarted == NB_PLAYER_E_FRAME_SIZE ? NB_PLAYER_E_FRAME_SIZE : NB_PLAYER_E_PREVIEW);
    } else if (CurrentFrameSize.load() == FrameSize{1280, 720}) {
      detail::Pause(detail::Timings().hdRestartPauseMs);
      manager->RestartGraph();
      OutputDebugStringW(L"[Camera]1280*720 restart once.");
    }
  }
  OutputDebugStringW(L"[Timer] ResumeS3S4Proc");
  OutputDebugStringW(L"[Timer] onPlayerStatusUpdated updateHook HOOK_UPDATE");
  // The hook is ended and started again even when the camera did not come back.
  if (manager->effectMgr != nullptr) {
    manager->effectMgr->EndStreamHook();
    manager->effectMgr->StartStreamHook();
  }
}

void ReapplyViewEffects() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (manager == nullptr) return;
  const AppSettings& settings = GetAppSettings();
  const FilterAdvancedSettings& advanced = settings.FilterAdvanced;
  const EffectSettings& effect = settings.Effect;
  manager->SetHorizontalFlip(advanced.IsFlipHorizontal);
  manager->SetVerticalFlip(advanced.IsFlipVertical);
  manager->SetZoom(advanced.ZoomPercentage, advanced.ZoomOriginX, advanced.ZoomOriginY);
  manager->SetDeepToneMode(effect.DeepTone);
  if (manager->effectMgr != nullptr) {
    // Only the low 16 bits of each stored value are added to the group base; for example, a Frame
    // of 0x00010003 selects kFrameGroup + 3.
    manager->effectMgr->SelectEffect(kFrameGroup + (effect.Frame & 0xFFFF));
    manager->effectMgr->SelectEffect(kScreenCoverGroup + (effect.ScreenCover & 0xFFFF));
  }
}

// Without a manager, or when the manager reports the dump-device code, the message is shown and
// NIMBO_E_FAIL is returned as the LRESULT.
LRESULT OnGraphEvent(ToolBarPowerLink& toolBar, WPARAM, LPARAM) {
  CCorCamPlayerMgr* manager = nullptr;
  const HRESULT got = GetPlayerManager(&manager);
  if (got == NB_PLAYER_E_DUMPDEVICE || manager == nullptr) {
    ShowResultMessage(toolBar.ToolBarWindow(), NB_PLAYER_E_DUMPDEVICE);
    return static_cast<LRESULT>(NIMBO_E_FAIL);
  }
  IMediaEventEx* events = nullptr;
  if (manager->graph == nullptr || manager->graph->mediaEvent == nullptr ||
      FAILED(manager->graph->mediaEvent->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events))) ||
      events == nullptr) {
    OutputDebugStringW(L"[Nimbo][Player][Failed] :Get Media Event Failed!\r\n");
    return 0;
  }
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  // A zero timeout reads only events already queued; the loop ends when GetEvent fails on an empty
  // queue.
  while (SUCCEEDED(events->GetEvent(&code, &param1, &param2, 0))) {
    events->FreeEventParams(code, param1, param2);
    wchar_t line[64];
    std::swprintf(line, 64, L"[Nimbo][Player] :Event Code: %02X\r\n", static_cast<unsigned>(code));
    OutputDebugStringW(line);
    // The graph object may be stopped (and its event interface released by
    // the graph) by the handling below; the reference held here keeps ours.
    const int state = manager->graph != nullptr ? manager->graph->GraphState : kGraphIdle;
    if (code == EC_ERRORABORT) {
      if (state != kGraphReleased) manager->StopGraph();
      OutputDebugStringW(L"[Nimbo][Player][Failed] :An operation was aborted because of an error!\r\n");
    } else if (code == EC_DEVICE_LOST && param2 == 0) {
      // A graph already released by EnterS3S4Proc is not stopped a second time.
      if (state != kGraphReleased) manager->StopGraph();
      OutputDebugStringW(L"[Nimbo][Player][Failed] :Play device was removed!\r\n");
    }
  }
  events->Release();
  return 0;
}

}  // namespace shell
