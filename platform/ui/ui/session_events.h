// Power and session events of the desktop, delivered as window messages.
//
// logind on the system bus (org.freedesktop.login1) is the source:
//   Manager.PrepareForSleep(true)     -> WM_POWERBROADCAST PBT_APMSUSPEND
//   Manager.PrepareForSleep(false)    -> WM_POWERBROADCAST PBT_APMRESUMESUSPEND
//   Manager.PrepareForShutdown(true)  -> the end of the session (below)
//   own Session.Lock / Session.Unlock -> WM_WTSSESSION_CHANGE WTS_SESSION_LOCK / _UNLOCK
//   own Session property Active       -> WM_WTSSESSION_CHANGE WTS_CONSOLE_CONNECT (true)
//                                        / WTS_CONSOLE_DISCONNECT (false)
// Power broadcasts go to every top-level window of the program; session
// changes go to the windows registered with WTSRegisterSessionNotification.
// Both are sent (the handler runs before the next event is delivered).
//
// The end of the session (PrepareForShutdown(true), SIGTERM, SIGHUP) sends
// WM_QUERYENDSESSION to every top-level window; when none refuses, the
// program ends through the session-end action (by default the tool bar's
// modal loop is ended, or its window destroyed), so the tool bar saves the
// settings and a running recording is finished as on a normal close.
//
// While the camera is open (SetCameraOpen) a logind "delay" inhibitor for
// "sleep" is held, so that logind waits for the suspend work: it is released
// right after the windows have handled PBT_APMSUSPEND, and taken again after
// the resume while the camera is (again) open.
//
// The system bus is the one of DBUS_SYSTEM_BUS_ADDRESS when that is set.
// Without a system bus or without logind nothing is delivered; a debug line
// says so and nothing else is shown.
//
// User-interface thread only (the Qt application must exist), except where
// noted. This header uses none of the window layer's types, so that code
// next to the media graph may include it.
#pragma once

#include <functional>

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

// WTSRegisterSessionNotification flags.
inline constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
inline constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;
// The resume after a critical suspend (never sent here: logind has no such
// suspend, but the handlers name it).
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 0x0006;

// Adds `hwnd` to the windows that receive WM_WTSSESSION_CHANGE (only this
// session's changes are known here, so both flags mean this session) and
// starts listening to logind if that has not happened yet. FALSE for a
// handle that is not a live window.
BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags);
// Removes it; FALSE when it was not registered.
BOOL WTSUnRegisterSessionNotification(HWND hwnd);

namespace ui {

// Connects to the system bus and logind and installs the SIGTERM/SIGHUP
// handling. Once per process; later calls do nothing. The connection is made
// in the background: events flow once SessionEventsReady() is true.
void StartSessionEvents();
// Disconnects, releases the inhibitor and restores SIGTERM/SIGHUP (tests).
void StopSessionEvents();
// True once the own session is known and its signals are connected.
bool SessionEventsReady();

// The camera was opened (true) or closed (false). The inhibitor follows it.
void SetCameraOpen(bool open);
// True while a delay inhibitor's file descriptor is held.
bool SleepInhibitorHeld();

// Ends the session the way the program agreed to: sends WM_QUERYENDSESSION
// to every top-level window and, when none answers FALSE, runs the end action.
// Returns whether the program is ending. A second request while one runs is
// ignored.
bool EndSession();
// Replaces the default end action (null restores it).
void SetSessionEndAction(std::function<void()> action);

}  // namespace ui
