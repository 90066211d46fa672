// The stored effects applied at start: values, ids and order of the calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/stored_effects.h"

namespace {

// Records each target call as text in order; the targets are filled by position as effect, choice,
// horizontal flip, vertical flip and zoom. std::to_string prints floats with six decimals, hence
// "0.000000".
std::vector<std::string> Apply(const EffectSettings& effect, const FilterAdvancedSettings& advanced) {
  std::vector<std::string> calls;
  shell::EffectTargets targets{
      [&](int type, int value, float x, float y) {
        calls.push_back("SetEffect " + std::to_string(type) + " " + std::to_string(value) + " " +
                        std::to_string(x) + " " + std::to_string(y));
      },
      [&](int id) {
        char text[32];
        // The id is printed in upper-case hex, so the expected strings below read 0x2FFFF and not
        // 0x2ffff.
        std::snprintf(text, sizeof(text), "SelectEffect 0x%X", id);
        calls.push_back(text);
      },
      [&](int flag) { calls.push_back("HFlip " + std::to_string(flag)); },
      [&](int flag) { calls.push_back("VFlip " + std::to_string(flag)); },
      [&](int percentage, float x, float y) {
        calls.push_back("Zoom " + std::to_string(percentage) + " " + std::to_string(x) + " " + std::to_string(y));
      },
  };
  shell::ApplyStoredEffects(effect, advanced, targets);
  return calls;
}

TEST(StoredEffects, NoneStoredSelectsNoFrameAndNoCover) {
  EffectSettings effect;  // DeepTone 1 (off), Frame -1, ScreenCover -1
  FilterAdvancedSettings advanced;
  // The tone goes to SetEffect with type 4; a frame or cover of -1 becomes the choice id with FFFF
  // in its low 16 bits, under 0x2 for the frame and 0x4 for the cover. Flips are off and zoom is
  // 100.
  EXPECT_EQ(Apply(effect, advanced), (std::vector<std::string>{
                                         "SetEffect 4 1 0.000000 0.000000",
                                         "SelectEffect 0x2FFFF",
                                         "SelectEffect 0x4FFFF",
                                         "HFlip 0",
                                         "VFlip 0",
                                         "Zoom 100 0.000000 0.000000",
                                     }));
}

TEST(StoredEffects, StoredChoicesReachTheirTargets) {
  EffectSettings effect;
  effect.DeepTone = 2;
  effect.Frame = 3;
  effect.ScreenCover = 0;
  FilterAdvancedSettings advanced;
  advanced.IsFlipHorizontal = 1;
  advanced.IsFlipVertical = 1;
  advanced.ZoomPercentage = 250;
  advanced.ZoomOriginX = 0.25f;
  advanced.ZoomOriginY = 0.5f;
  // Frame 3 gives 0x20003 and cover 0 gives 0x40000; flips and zoom come from the advanced
  // settings unchanged.
  EXPECT_EQ(Apply(effect, advanced), (std::vector<std::string>{
                                         "SetEffect 4 2 0.000000 0.000000",
                                         "SelectEffect 0x20003",
                                         "SelectEffect 0x40000",
                                         "HFlip 1",
                                         "VFlip 1",
                                         "Zoom 250 0.250000 0.500000",
                                     }));
}

}  // namespace
