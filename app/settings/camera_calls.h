// The camera and effect calls of the camera settings pages. The media
// layer's headers and the user-interface layer's headers cannot meet in one
// file, so the pages reach the player manager through these functions,
// whose header uses neither. User-interface thread only.
#pragma once

#include "win32/types.h"

namespace camera_calls {

// GetPlayerManager's result (creating the manager on first use).
HRESULT Manager();
// True when a manager exists (never creates one).
bool HasManager();
// The six picture values (stopping at the first the camera refuses) and one
// value; each accepted value is recorded in ProcAmpTable.
HRESULT SetProcAmpValues(const int values[6]);
HRESULT SetProcAmpValue(int property, int value);
// The existing manager's effect manager; E_POINTER without one.
HRESULT SetEffect(int type, int value, float x, float y);
HRESULT SelectEffect(int id);
// Lets the effect lists reach the player manager's effect manager (the
// effect pages call it when they are constructed; installing twice is fine).
void InstallEffectManagerSource();
HRESULT AddScreenCover(const wchar_t* imagePath);
// The existing manager's camera controls; E_POINTER without a manager.
HRESULT GetFocusMode(int* mode);
HRESULT SetFocusMode(int mode);
HRESULT SetNightMode(int on);
HRESULT SetPowerLineFrequency(LONG value);

}  // namespace camera_calls
