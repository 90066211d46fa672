// Screens, the pointer and desktop composition, over QScreen and X11.
//
// Coordinates are those of the virtual desktop; the primary screen is the
// one Qt reports as primary. A monitor handle stays valid while its screen
// is connected.
#pragma once

#include "ui/types.h"

int GetSystemMetrics(int index);
// SPI_GETWORKAREA: the primary screen's available area into (RECT*)pvParam.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
// TRUE in *enabled when a compositing manager owns the X11 selection
// _NET_WM_CM_S<screen> of the display the program runs on; FALSE when not,
// or when the program does not run on X11. Always S_OK unless enabled is null.
HRESULT DwmIsCompositionEnabled(BOOL* enabled);

struct xcb_connection_t;

namespace ui {
// True when a compositing manager owns _NET_WM_CM_S<screen> on the display
// of the connection.
bool CompositionManagerRunning(xcb_connection_t* connection, int screen);
// Sends WM_DISPLAYCHANGE (wParam bits per pixel, lParam MAKELPARAM(width,
// height) of the primary screen) to every top-level window. The layer calls it
// when a screen's size changes or the primary screen changes.
void BroadcastDisplayChange();
}  // namespace ui
