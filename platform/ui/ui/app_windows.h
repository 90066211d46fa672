// The program's main windows, as a message box needs them: the tool bar, the
// camera settings sheet, the effect sheet, the capture window and the capture
// window's settings sheet. Each registers itself when its object exists and
// unregisters when it goes; the message box disables the registered windows
// that have a window while it is shown and enables them again afterwards.
// User-interface thread only.
#pragma once

#include "ui/window.h"

namespace ui {

enum class AppWindow { ToolBar, CameraSheet, EffectSheet, CaptureWindow, CaptureSheet, Count };

void RegisterAppWindow(AppWindow slot, CWnd* window);
void UnregisterAppWindow(AppWindow slot, CWnd* window);  // only if still registered
CWnd* GetAppWindow(AppWindow slot);                      // null when none
// Enables or disables every registered window that has a window.
void EnableAppWindows(bool enable);

}  // namespace ui
