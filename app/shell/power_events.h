// Power, session and device events of the tool bar: the camera is released
// when the machine sleeps, the session is locked or the console is taken
// over, and brought back afterwards; the graph's media events are drained.
//
// The tool bar forwards its messages here:
//   WM_POWERBROADCAST      -> OnPowerBroadcast(link, wParam, lParam), returns 0
//   WM_WTSSESSION_CHANGE   -> OnSessionChange(link, wParam, lParam), returns 0
//   WM_TIMER id S3S4_TIMER -> OnS3S4Timer(link)
//   WM_USER+1              -> OnGraphEvent(link, wParam, lParam)
// and calls StartPowerEvents(link) at the end of its initialisation (in place
// of WTSRegisterSessionNotification) and StopPowerEvents(link) in WM_DESTROY
// (in place of WTSUnRegisterSessionNotification).
//
// User-interface thread only. This header uses neither the window layer's
// nor the media graph's types.
#pragma once

#include <functional>

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

namespace shell {

// What the power handling needs from the tool bar.
class ToolBarPowerLink {
 public:
  virtual ~ToolBarPowerLink() = default;
  // The tool bar window: timers 3 and 275 run on it, and it is the window
  // result messages are shown for.
  virtual HWND ToolBarWindow() = 0;
  // The capture window's handle, or null while the capture window has none.
  virtual HWND CaptureWindow() = 0;
  // Tells the capture window that its recording has ended (the graph was
  // stopped under it): it clears IsRecording and its recording state.
  virtual void CaptureRecordingEnded() = 0;
};

// Tool bar timer 3: one-shot use, started after a power resume.
inline constexpr UINT_PTR S3S4_TIMER = 3;
inline constexpr UINT kS3S4TimerMs = 5000;
// The docking timer of the tool bar, restarted after a power resume.
inline constexpr UINT_PTR kDockTimer = 275;
inline constexpr UINT kDockTimerMs = 500;
// The graph's notification message.
inline constexpr UINT kGraphEventMessage = 0x0400 + 1;  // WM_USER + 1

// Registers the tool bar for session notifications (which starts the logind
// events) and lets the camera's open state drive the sleep inhibitor.
void StartPowerEvents(ToolBarPowerLink& toolBar);
void StopPowerEvents(ToolBarPowerLink& toolBar);

void EnterS3S4Proc(ToolBarPowerLink& toolBar);
void ResumeS3S4Proc(ToolBarPowerLink& toolBar);
// The flips, zoom, DeepTone, frame and screen cover from the settings, onto
// the existing player manager (nothing without one).
void ReapplyViewEffects();

LRESULT OnPowerBroadcast(ToolBarPowerLink& toolBar, WPARAM event, LPARAM data);
LRESULT OnSessionChange(ToolBarPowerLink& toolBar, WPARAM event, LPARAM session);
void OnS3S4Timer(ToolBarPowerLink& toolBar);
LRESULT OnGraphEvent(ToolBarPowerLink& toolBar, WPARAM wParam, LPARAM lParam);

// The waits of the resume, replaceable by tests: the timer's period, the
// pause between camera checks, the pause before the second 1280 x 720
// restart, and the sleep itself.
struct PowerTimings {
  UINT resumeTimerMs = kS3S4TimerMs;
  DWORD retryPauseMs = 1000;
  DWORD hdRestartPauseMs = 2000;
  std::function<void(DWORD)> sleep;  // null: Sleep
};
void SetPowerTimings(PowerTimings timings);

}  // namespace shell
