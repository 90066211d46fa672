// The capture window's and the capture settings page's way to the player
// manager. The media layer's headers and the user-interface layer's headers
// cannot meet in one file (both declare RECT, SIZE and window styles), so the
// window code calls the capture pipeline through these functions, whose
// header uses neither.
// User-interface thread only, like the player manager itself.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

namespace camera_link {

// GetPlayerManager's result (creating the manager on first use).
HRESULT Manager();
// True when a manager exists and has its graph object (never creates one).
bool HasGraph();
// The calls of the same names on the manager; each first gets the manager
// and returns its failure when there is none.
HRESULT EnumFrameSizes(std::vector<std::pair<int, int>>& sizes);
HRESULT StartGraph();
HRESULT RestartGraph();
HRESULT StopGraph();
HRESULT SetGraphFrameSize();
HRESULT AddAudioDevices();
HRESULT RemoveAudioDevices();
HRESULT GetFirstDeviceNames(std::wstring& camera, std::wstring& microphone);
HRESULT TakePhoto(std::wstring& path);
// ApplyViewSettings, then ApplyCameraSettings.
void ApplyViewAndCameraSettings();
// The graph object's requested frame size, video window and recording
// quality; nothing without a graph object.
void SetGraphSize(int width, int height);
void SetVideoWindow(HWND window);
HWND VideoWindow();
void SetVideoQuality(int quality);
// True while the graph object runs a graph (preview or recording).
bool GraphRunning();
// Where the renderer learns the client size of its window.
void InstallPreviewSizeSource(bool (*source)(HWND window, LONG* width, LONG* height));

}  // namespace camera_link
