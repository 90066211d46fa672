/*
 * Holds the camera's proc-amp readings and the scene presets derived from them. ProcAmpTable is
 * filled elsewhere. BuildScenePresets reads it and rewrites ScenePresetTable, where each scene
 * value is the property's default moved by a percentage of its range. ResetCameraPropertyTables
 * puts both tables back to their start-up state.
 */
#include "capture/scene_presets.h"

#include <cstring>

#include "config/result_codes.h"

// Zero-initialised, so every property starts unsupported until it is read.
ProcAmpTableEntry ProcAmpTable[kProcAmpProperties] = {};

const int kBuiltInScenePresets[kSceneCount][kSceneColumns] = {
    {0, 45, 0, 64, 2, 99},       {-60, 0, 10, 74, 2, 1},     {-100, 0, 14, 99, 2, 1},
    {-128, 0, 19, 89, 2, 1},     {0, 26, 0, 64, 3, 1},       {0, 0, 14, 102, 0, 1},
    {5, 2, -3, 64, 2, 1},        {40, 20, 18, 64, 1, 420},   {-128, 2, -20, 70, 2, 1},
    {-128, 80, -20, 45, 1, 1},   {-128, 100, -20, 40, 1, 1},
};

int ScenePresetTable[kSceneCount][kSceneColumns] = {
    {0, 45, 0, 64, 2, 99},       {-60, 0, 10, 74, 2, 1},     {-100, 0, 14, 99, 2, 1},
    {-128, 0, 19, 89, 2, 1},     {0, 26, 0, 64, 3, 1},       {0, 0, 14, 102, 0, 1},
    {5, 2, -3, 64, 2, 1},        {40, 20, 18, 64, 1, 420},   {-128, 2, -20, 70, 2, 1},
    {-128, 80, -20, 45, 1, 1},   {-128, 100, -20, 40, 1, 1},
};

const int ScenePercentTable[kSceneCount - 1][kSceneColumns] = {
    {-10, -5, 12, 9, 0, -1},  {-15, -5, 17, 27, 0, -1},  {-20, -5, 25, 19, 0, -1},  {0, 3, 0, 0, 14, -1},
    {0, 0, 12, 29, 0, -1},    {4, 1, -2, 0, 28, -1},     {25, 3, 24, 0, -14, 10},   {-25, 1, -25, 5, 0, -1},
    {-27, 5, -25, -14, -14, -1}, {-30, 8, -25, -16, -14, -3},
};

int SceneValue(int defaultValue, int minimum, int maximum, int percent) {
  // C++ integer division truncates toward zero, as the arithmetic wants.
  const long long span = static_cast<long long>(maximum) - minimum;
  // Example: default 0, range -64..64, percent -10 gives span 128 and -1280 / 100 = -12, not -13.
  // Default 50, range 0..100, percent 60 gives 110, which is clamped to 100. The 64-bit arithmetic
  // keeps percent * span from overflowing int.
  long long value = defaultValue + (static_cast<long long>(percent) * span) / 100;
  if (value > maximum) value = maximum;
  if (value < minimum) value = minimum;
  return static_cast<int>(value);
}

HRESULT BuildScenePresets() {
  // Checked in this order; each supported one has its default copied into
  // row 0 before the next is checked.
  static constexpr int kCheckOrder[kSceneColumns] = {0, 1, 5, 2, 3, 4};
  for (int property : kCheckOrder) {
    const ProcAmpTableEntry& entry = ProcAmpTable[property];
    if (entry.Supported == 0) return NIMBO_E_FAIL;
    ScenePresetTable[0][property] = entry.Default;  // column p is property p
  }
  for (int p = 0; p < kSceneColumns; ++p) {
    const ProcAmpTableEntry& entry = ProcAmpTable[kSceneColumnProperty[p]];
    // Scene s uses percent row s - 1, because row 0 holds the defaults themselves.
    for (int s = 1; s < kSceneCount; ++s) {
      ScenePresetTable[s][p] = SceneValue(entry.Default, entry.Minimum, entry.Maximum, ScenePercentTable[s - 1][p]);
    }
  }
  return S_OK;
}

void ResetCameraPropertyTables() {
  std::memset(ProcAmpTable, 0, sizeof ProcAmpTable);
  std::memcpy(ScenePresetTable, kBuiltInScenePresets, sizeof ScenePresetTable);
}
