// What the capture window and the settings pages need from the tool bar
// window. The tool bar implements this interface; tests and the development
// harness use a stand-in. Every call runs on the user-interface thread.
//
// Timer 2 of the tool bar (the screen-cover reminder) is started and killed
// on the tool bar's window handle (SetTimer(Window(), 2, ...)), so it needs no
// entry of its own here.
#pragma once

#include "ui/window.h"

class ICaptureToolBar {
 public:
  virtual ~ICaptureToolBar() = default;

  // The tool bar window (null while it has none).
  virtual CWnd* Window() = 0;
  // The recording indicator: while set, the tool bar ignores its Close command.
  virtual void SetRecordingIndicator(bool recording) = 0;
  // Enables or disables the camera-settings button (control 1001).
  virtual void EnableCameraSettingsButton(bool enable) = 0;
  // The camera settings sheet and the effect sheet (null, or an object
  // without a window, while they are not shown).
  virtual CWnd* CameraSettingsSheet() = 0;
  virtual CWnd* EffectSheet() = 0;
  // The capture window (null, or an object without a window, while it is
  // not open).
  virtual CWnd* CaptureWnd() = 0;
  // Hides the camera settings sheet if it has a window.
  virtual void HideCameraSettingsSheet() = 0;
};
