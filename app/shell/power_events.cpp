// The window side of the power handling: the tool bar's WM_POWERBROADCAST,
// WM_WTSSESSION_CHANGE and timer 3, the suspend state, and the registration
// for session events.
#include "shell/power_events.h"

#include "common/process_values.h"
#include "shell/power_internal.h"
#include "ui/session_events.h"
#include "ui/window.h"
#include "win32/debug.h"
#include "win32/time.h"

namespace shell {
namespace detail {

// A function-local static, created on first use; SetPowerTimings replaces the whole struct.
PowerTimings& MutableTimings() {
  static PowerTimings timings;
  return timings;
}
const PowerTimings& Timings() { return MutableTimings(); }
// A null sleep function falls back to Sleep, so tests can make the resume waits instant.
void Pause(DWORD milliseconds) {
  if (Timings().sleep) Timings().sleep(milliseconds);
  else Sleep(milliseconds);
}

}  // namespace detail

void SetPowerTimings(PowerTimings timings) { detail::MutableTimings() = std::move(timings); }

namespace {
void EnableCaptureWindow(ToolBarPowerLink& toolBar, bool enable) {
  HWND capture = toolBar.CaptureWindow();
  // Does nothing when the capture window has no handle or the handle no longer names a window.
  if (capture != nullptr && IsWindow(capture)) EnableWindow(capture, enable ? TRUE : FALSE);
}

// The resume work itself waits for OnS3S4Timer; the docking timer is restarted alongside it.
void StartResumeTimers(ToolBarPowerLink& toolBar) {
  HWND window = toolBar.ToolBarWindow();
  SetTimer(window, S3S4_TIMER, detail::Timings().resumeTimerMs, nullptr);
  SetTimer(window, kDockTimer, kDockTimerMs, nullptr);
}
}  // namespace

void StartPowerEvents(ToolBarPowerLink& toolBar) {
  detail::WatchCameraUse(true);
  WTSRegisterSessionNotification(toolBar.ToolBarWindow(), NOTIFY_FOR_THIS_SESSION);
}

void StopPowerEvents(ToolBarPowerLink& toolBar) {
  WTSUnRegisterSessionNotification(toolBar.ToolBarWindow());
  detail::WatchCameraUse(false);
}

// Suspend acts only from Running, and each resume only from SystemSuspended. When both resume
// notifications arrive, the first one starts the timers and the second one finds Running and is
// skipped. The capture window stays disabled until the timer fires.
LRESULT OnPowerBroadcast(ToolBarPowerLink& toolBar, WPARAM event, LPARAM) {
  switch (event) {
    case PBT_APMSUSPEND:
      if (SuspendState.load() != kSuspendRunning) break;
      SuspendState = kSuspendSystemSuspended;
      OutputDebugStringW(L"[Timer] KillTimer S3S4_TIMER");
      KillTimer(toolBar.ToolBarWindow(), S3S4_TIMER);
      OutputDebugStringW(L"[Timer] PBT_APMSUSPEND");
      EnterS3S4Proc(toolBar);
      break;
    case PBT_APMRESUMECRITICAL:
      if (SuspendState.load() != kSuspendSystemSuspended) break;
      SuspendState = kSuspendRunning;
      OutputDebugStringW(L"[Timer] PBT_APMRESUMECRITICAL");
      EnableCaptureWindow(toolBar, false);
      StartResumeTimers(toolBar);
      break;
    case PBT_APMRESUMESUSPEND:
      if (SuspendState.load() != kSuspendSystemSuspended) break;
      SuspendState = kSuspendRunning;
      OutputDebugStringW(L"[Timer] PBT_APMRESUMESUSPEND");
      EnableCaptureWindow(toolBar, false);
      OutputDebugStringW(L"[Timer] setTimer S3S4_TIMER");
      StartResumeTimers(toolBar);
      break;
    default:
      break;
  }
  return 0;
}

// Killing the timer first keeps it one-shot. The capture window is enabled again even when the
// camera did not come back.
void OnS3S4Timer(ToolBarPowerLink& toolBar) {
  OutputDebugStringW(L"[Timer] KillTimer S3S4_TIMER");
  KillTimer(toolBar.ToolBarWindow(), S3S4_TIMER);
  ResumeS3S4Proc(toolBar);
  EnableCaptureWindow(toolBar, true);
}

LRESULT OnSessionChange(ToolBarPowerLink& toolBar, WPARAM event, LPARAM) {
  switch (event) {
    case WTS_CONSOLE_CONNECT:
      OutputDebugStringW(L"OnSessionChange WTS_CONSOLE_CONNECT");
      if (SuspendState.load() == kSuspendConsoleDisconnected) {
        SuspendState = kSuspendRunning;
        ResumeS3S4Proc(toolBar);
        ReapplyViewEffects();
      }
      break;
    case WTS_CONSOLE_DISCONNECT:
      OutputDebugStringW(L"OnSessionChange WTS_CONSOLE_DISCONNECT");
      if (SuspendState.load() == kSuspendRunning) {
        SuspendState = kSuspendConsoleDisconnected;
        EnterS3S4Proc(toolBar);
      }
      break;
    case WTS_SESSION_LOCK: {
      OutputDebugStringW(L"OnSessionChange WTS_SESSION_LOCK");
      // The lock is stored whatever the state was, but the camera is released only when it was
      // Running; a lock during a console disconnect replaces that state without a second release.
      const int before = SuspendState.exchange(kSuspendSessionLocked);
      if (before == kSuspendRunning) EnterS3S4Proc(toolBar);
      break;
    }
    case WTS_SESSION_UNLOCK:
      OutputDebugStringW(L"OnSessionChange WTS_SESSION_UNLOCK");
      // Unlock resumes whatever the state, and returns to Running only when a player manager
      // exists.
      ResumeS3S4Proc(toolBar);
      if (detail::HasPlayerManager()) {
        ReapplyViewEffects();
        SuspendState = kSuspendRunning;
      }
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace shell
