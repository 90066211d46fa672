// The tool bar's way to the player manager and the effect manager. The media
// layer's headers and the user-interface layer's headers are kept apart (as
// in the capture window's camera_link), so the tool bar window calls the
// capture pipeline through these functions, whose header uses neither.
// User-interface thread only, like the player manager itself.
#pragma once

#include <string>

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

namespace toolbar_camera {

// How the notice window is reached: the window layer's PostMessageW and
// IsWindow, passed in so that this file needs no window header.
using PostFunction = BOOL (*)(HWND, UINT, WPARAM, LPARAM);
using IsWindowFunction = BOOL (*)(HWND);

// GetPlayerManager (creating it on first use). On success the tool bar
// object `owner` becomes the manager's owner window. The manager's result.
HRESULT ObtainManager(void* owner);
// True when a manager exists (never creates one).
bool HasManager();
// Registers `window` as NoticeWindow, the receiver of the effect manager's
// rules (WM_USER+7); null unregisters. The window must stay registered only
// while it exists.
void RegisterNoticeWindow(HWND window, PostFunction post, IsWindowFunction isWindow);
// The first camera's and microphone's names, then ChooseCamera with the
// camera's. The first failure.
HRESULT ChooseFirstCamera();
// The graph object's notification window (WM_USER+1); nothing without one.
void SetGraphNotifyWindow(HWND window);
// BuildScenePresets of the camera's property ranges.
HRESULT BuildScenePresets();
// The player manager's SetDeepToneMode; E_POINTER without a manager.
HRESULT SetDeepToneMode(int mode);
// The stored contrast mode, frame, screen cover, flips and zoom, applied to
// the effect manager through the same setters the pages use. Nothing
// without a manager.
void ApplyStoredEffects();
// The effect manager's EndStreamHook; nothing without a manager.
void EndStreamHook();
// DestroyPlayerManager.
void DestroyManager();

// The program's start and end around the tool bar.
// The camera side (media classes, driver, cameras as ZORCAM_CAMERAS
// chooses); false, with a reason in *error, when it cannot start.
bool BringUpCamera(std::string* error);
void TakeDownCamera();
// COM for this thread and the microphone volume monitor (which may fail:
// the program then runs without following the microphone's volume).
void StartVolumeWatch();
void EndVolumeWatch();

// The sibling programs' launchers (buttons 1057, 1058, 1059) and the help
// file (F1). Their header and the settings sheet's both name the help file,
// so the window code calls them from here.
void LaunchCardwise();
void LaunchFacetrak();
void LaunchMotionpad();
void OpenHelp();

}  // namespace toolbar_camera
