#pragma once
// The stored effect settings applied at the tool bar's start: contrast mode,
// frame, screen cover, flips and zoom, in that order. The targets are the
// effect manager's SetEffect/SelectEffect and the player manager's flip and
// zoom calls; the program wires them, tests record them.

#include <functional>

#include "config/settings.h"

namespace shell {

inline constexpr int kContrastModeEffect = 4;  // SetEffect type: contrast mode
inline constexpr int kFrameGroup = 0x20000;
inline constexpr int kScreenCoverGroup = 0x40000;

struct EffectTargets {
  std::function<void(int type, int value, float x, float y)> setEffect;
  std::function<void(int id)> selectEffect;
  std::function<void(int flag)> setHorizontalFlip;
  std::function<void(int flag)> setVerticalFlip;
  std::function<void(int percentage, float x, float y)> setZoom;
};

// A stored index of -1 ("none") becomes the group's id 0xFFFF, which the
// effect manager treats as no effect of that group.
void ApplyStoredEffects(const EffectSettings& effect, const FilterAdvancedSettings& advanced,
                        const EffectTargets& targets);

}  // namespace shell
