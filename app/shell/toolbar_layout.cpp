/*
 * Computes the tool bar's geometry: which buttons show and their vertical slots, the window
 * height, the clamped window position, and whether a button's label wraps for a given language.
 */
#include "shell/toolbar_layout.h"

#include <algorithm>

namespace shell {

ToolBarLayout LayOutToolBar(bool cardwise, bool facetrak, bool motionpad) {
  ToolBarLayout layout;
  layout.buttons = {{
      {1000, 187, "TOOLBAR_CAPTURERECORD", true, 110},
      {1001, 186, "TOOLBAR_CAMERAFILTER", true, 169},
      {1002, 225, "TOOLBAR_EFFECT", true, 0},
      {1057, 185, "TOOLBAR_BUSINESSCARD", cardwise, 0},
      {1058, 184, "TOOLBAR_FACERECOGNITION", facetrak, 0},
      {1059, 188, "TOOLBAR_GESTURECTRL", motionpad, 0},
  }};
  int slot = 228;
  int missing = 0;
  // The first two buttons keep fixed positions; from the effect button on, shown buttons stack
  // from 228 by kToolBarSlotStep. With only facetrak hidden, effect gets 228, cardwise 228 plus
  // one step, motionpad 228 plus two, and the height loses one step.
  for (size_t i = 2; i < layout.buttons.size(); ++i) {
    ToolBarButton& button = layout.buttons[i];
    if (button.shown) {
      button.y = slot;
      slot += kToolBarSlotStep;
    } else {
      ++missing;
    }
  }
  layout.height = kToolBarFullHeight - kToolBarSlotStep * missing;
  return layout;
}

ToolBarPosition ClampToolBarPosition(int x, int y, int screenWidth) {
  int right = std::max(0, screenWidth - kToolBarWidth);
  // x is kept within 0 and the screen width minus the tool bar width, y only at 0 or more; a
  // screen narrower than the tool bar gives x 0.
  return {std::max(0, std::min(x, right)), std::max(0, y)};
}

LabelLayout ToolBarLabelLayout(unsigned languageId, int buttonId) {
  // The low byte of the language id selects the primary language; a wrapped label gets 56 and 4
  // instead of 57 and 0.
  unsigned primary = languageId & 0xFF;
  bool wrapCard = primary == 0x07 || primary == 0x0a || primary == 0x11 || primary == 0x16;
  bool wrapCardAndGesture = primary == 0x08 || primary == 0x0c || primary == 0x19;
  bool wrapped = (buttonId == 1057 && (wrapCard || wrapCardAndGesture)) || (buttonId == 1059 && wrapCardAndGesture);
  if (wrapped) return {true, 56, 4};
  return {false, 57, 0};
}

}  // namespace shell
