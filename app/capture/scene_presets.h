// The camera's picture properties as the program knows them, and the scene
// presets computed from them.
//
// ProcAmpTable holds what the camera reported for each of its ten proc-amp
// properties (indexed by the property number: 0 brightness, 1 contrast,
// 2 hue, 3 saturation, 4 sharpness, 5 gamma, 6 colour enable, 7 white
// balance, 8 back-light compensation, 9 gain). ScenePresetTable holds, for
// scenes 0..10, the six picture values in the column order Brightness,
// Contrast, Hue, Saturation, Sharpness, Gamma; it starts with built-in values
// and BuildScenePresets recomputes it from the camera's ranges.
//
// Threads: user-interface thread only (nothing here is locked).
#pragma once

#include "win32/types.h"

constexpr int kProcAmpProperties = 10;
constexpr int kSceneCount = 11;
constexpr int kSceneColumns = 6;

struct ProcAmpTableEntry {
  int Supported;  // 1 once both the range and the value were read; never cleared
  int Maximum;
  int Minimum;
  int Default;
  int Value;      // last value read, or set through SetProcAmpValue
};

extern ProcAmpTableEntry ProcAmpTable[kProcAmpProperties];
extern int ScenePresetTable[kSceneCount][kSceneColumns];

// Percent offsets of scenes 1..10 (row s - 1), same column order.
extern const int ScenePercentTable[kSceneCount - 1][kSceneColumns];
// The built-in rows (what ScenePresetTable starts with).
extern const int kBuiltInScenePresets[kSceneCount][kSceneColumns];

// The proc-amp property number of each scene column.
constexpr int kSceneColumnProperty[kSceneColumns] = {0, 1, 2, 3, 4, 5};

// One scene value: Default + percent * (Maximum - Minimum) / 100, the
// division truncating toward zero, clamped into Minimum..Maximum.
int SceneValue(int defaultValue, int minimum, int maximum, int percent);

// Recomputes the scene table from ProcAmpTable. Checks brightness, contrast,
// gamma, hue, saturation and sharpness in that order: the first unsupported
// one ends it with NIMBO_E_FAIL (row 0 then holds the defaults of those
// checked before it; rows 1..10 are untouched). With all six supported, row
// 0 is the defaults and rows 1..10 are SceneValue of each percent. 0.
HRESULT BuildScenePresets();

// Restores the built-in scene table and clears ProcAmpTable (start-up state;
// tests use it between cases).
void ResetCameraPropertyTables();
