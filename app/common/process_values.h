// The process-wide values that several subsystems share: the recording and
// preview switches, the chosen frame size, the capture window's debounce tick,
// the modal-dialog flag, the processor check, the microphone volume (and
// whether it is followed), the notice window and the suspend state.
//
// Threads: each value is an atomic, because some are written away from the
// user-interface thread (MicVolumeFraction by the sound server's notification
// thread, NoticeWindow read by the effect manager's rules on the frame path).
// CurrentFrameSize is one atomic holding both numbers, so that a reader never
// sees the width of one size with the height of another.
#pragma once

#include <atomic>

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

// Width and height of a video frame in pixels.
struct FrameSize {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// 1 while a recording runs (capture window); read by the graph and the power handling.
inline std::atomic<int> IsRecording{0};
// Frame size chosen in the capture window; 0 x 0 until one is chosen.
inline std::atomic<FrameSize> CurrentFrameSize{FrameSize{}};
// 1 once the tool bar has started; the graph builds a preview only then.
inline std::atomic<int> PreviewEnabled{0};
// Height of the capture window's preview band in pixels.
inline std::atomic<int> PreviewHeight{480};
// GetTickCount of the capture window's last record or frame-size action.
inline std::atomic<DWORD> ActionDebounce{0};
// 1 while the settings sheet or the screen-cover file dialog runs modally.
inline std::atomic<int> ModalDialogOpen{0};
// More than 2 processors or more than 1990 MHz (measured at start-up).
inline std::atomic<bool> CapableProcessor{false};
// Volume of the default microphone, 0.0 (lowest step) to 1.0 (highest).
inline std::atomic<double> MicVolumeFraction{0.0};
// True while the program's volume monitor keeps MicVolumeFraction up to date;
// the recording graph applies the microphone level only then.
inline std::atomic<bool> MicVolumeTracked{false};
// The tool bar window; the effect manager's rules post their notices to it.
inline std::atomic<HWND> NoticeWindow{nullptr};

// Values of SuspendState.
enum : int {
  kSuspendRunning = 0,
  kSuspendSessionLocked = 1,
  kSuspendConsoleDisconnected = 2,
  kSuspendSystemSuspended = 3,
};
// Why the camera is released: running, session locked, console disconnected
// or system suspended.
inline std::atomic<int> SuspendState{kSuspendRunning};

// Puts every value back to its start-up value (tests that share a process).
void ResetProcessValues();
