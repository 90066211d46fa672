/*
 * Pushes the stored effect settings to the caller's targets, one call each, in a fixed order.
 */
#include "shell/stored_effects.h"

namespace shell {

void ApplyStoredEffects(const EffectSettings& effect, const FilterAdvancedSettings& advanced,
                        const EffectTargets& targets) {
  targets.setEffect(kContrastModeEffect, effect.DeepTone, 0.0f, 0.0f);
  // Only the low 16 bits of the stored index are kept: frame 3 gives 0x20003 and -1 gives 0x2FFFF.
  targets.selectEffect(kFrameGroup | (effect.Frame & 0xFFFF));
  targets.selectEffect(kScreenCoverGroup | (effect.ScreenCover & 0xFFFF));
  targets.setHorizontalFlip(advanced.IsFlipHorizontal);
  targets.setVerticalFlip(advanced.IsFlipVertical);
  targets.setZoom(advanced.ZoomPercentage, advanced.ZoomOriginX, advanced.ZoomOriginY);
}

}  // namespace shell
