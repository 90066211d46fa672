#pragma once
// The tool bar's geometry: which buttons show where, the window height, the
// stored position brought back onto the screen, and each label's layout for
// the user's language. Pure functions; the window applies them.

#include <array>

namespace shell {

inline constexpr int kToolBarWidth = 255;
inline constexpr int kToolBarFullHeight = 500;
inline constexpr int kToolBarSlotStep = 59;
inline constexpr int kToolBarButtonX = 10;
inline constexpr int kToolBarButtonWidth = 229;
inline constexpr int kToolBarButtonHeight = 47;

struct ToolBarButton {
  int id;             // control id
  int imageId;        // PNG resource
  const char* label;  // language key
  bool shown;
  int y;              // top, when shown
};

struct ToolBarLayout {
  int height = kToolBarFullHeight;
  // In the order 1000, 1001, 1002, 1057, 1058, 1059.
  std::array<ToolBarButton, 6> buttons{};
};

// Capture (y 110) and camera settings (y 169) always; then, from y 228 in
// steps of 59, the effect button and each installed sibling program in the
// order Cardwise, Facetrak, Motionpad. Each missing sibling takes 59 pixels
// off the full height of 500.
ToolBarLayout LayOutToolBar(bool cardwise, bool facetrak, bool motionpad);

struct ToolBarPosition {
  int x;
  int y;
};

// x into 0 .. screenWidth - 255 (0 on a screen narrower than the tool bar),
// y at least 0.
ToolBarPosition ClampToolBarPosition(int x, int y, int screenWidth);

// How a button's label is laid out (the image button's text position).
struct LabelLayout {
  bool wrapped;  // word-wrapped from (56, 4); else one line, centred, from x 57
  int x;
  int y;         // for wrapped labels
};

// German, Spanish, Japanese and Portuguese wrap the label of 1057; Greek,
// French and Russian those of 1057 and 1059; everything else is one line.
// `languageId` is the user's language id (its low 8 bits decide).
LabelLayout ToolBarLabelLayout(unsigned languageId, int buttonId);

}  // namespace shell
