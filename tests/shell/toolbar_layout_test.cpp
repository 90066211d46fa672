// The tool bar's geometry: heights and slots by installed sibling programs,
// the stored position brought onto the screen, label layout by language.
#include <gtest/gtest.h>

#include "shell/toolbar_layout.h"

namespace {

// y of each button, 0 when hidden, in the order 1000 1001 1002 1057 1058 1059.
std::array<int, 6> Ys(const shell::ToolBarLayout& layout) {
  std::array<int, 6> ys{};
  // Hidden buttons read as 0, so a case table can say which buttons show and where in one array.
  for (size_t i = 0; i < ys.size(); ++i) ys[i] = layout.buttons[i].shown ? layout.buttons[i].y : 0;
  return ys;
}

// Three buttons always show at 110, 169 and 228, 59 apart; each installed sibling adds 59 to the
// height of 323 and takes the next free slot in the order 1057, 1058, 1059, so a missing one
// leaves no gap. With facetrak and motionpad: 287 and 346, height 441.
TEST(ToolBarLayout, HeightAndSlotsFollowTheInstalledSiblings) {
  struct Case {
    bool cardwise, facetrak, motionpad;
    int height;
    std::array<int, 6> ys;
  } cases[] = {
      {false, false, false, 323, {110, 169, 228, 0, 0, 0}},
      {true, false, false, 382, {110, 169, 228, 287, 0, 0}},
      {false, false, true, 382, {110, 169, 228, 0, 0, 287}},
      {false, true, true, 441, {110, 169, 228, 0, 287, 346}},
      {true, false, true, 441, {110, 169, 228, 287, 0, 346}},
      {true, true, true, 500, {110, 169, 228, 287, 346, 405}},
  };
  for (const Case& c : cases) {
    shell::ToolBarLayout layout = shell::LayOutToolBar(c.cardwise, c.facetrak, c.motionpad);
    EXPECT_EQ(layout.height, c.height) << c.cardwise << c.facetrak << c.motionpad;
    EXPECT_EQ(Ys(layout), c.ys) << c.cardwise << c.facetrak << c.motionpad;
    // The lowest shown button ends inside the window.
    int bottom = 0;
    for (const auto& b : layout.buttons) {
      if (b.shown) bottom = std::max(bottom, b.y + shell::kToolBarButtonHeight);
    }
    // E.g. all three siblings: the last button at 405 must end within the height of 500.
    EXPECT_LE(bottom, layout.height);
  }
  // Index 2 is the third button in the fixed order, 1002.
  const shell::ToolBarButton effect = shell::LayOutToolBar(false, false, false).buttons[2];
  EXPECT_EQ(effect.id, 1002);
  EXPECT_EQ(effect.imageId, 225);
  EXPECT_STREQ(effect.label, "TOOLBAR_EFFECT");
}

// x is clamped between 0 and the screen width less 255 (1920 gives 1665); y below 0 becomes 0,
// while y is not lowered (300 stays).
TEST(ToolBarLayout, StoredPositionIsBroughtOntoTheScreen) {
  struct Case {
    int x, y, screenWidth, wantX, wantY;
  } cases[] = {
      {5000, -20, 1920, 1665, 0},
      {100, 300, 1920, 100, 300},
      {-40, 0, 1920, 0, 0},
      {1665, 5, 1920, 1665, 5},
      {1666, 5, 1920, 1665, 5},
      {300, 10, 200, 0, 10},  // screen narrower than the tool bar: left edge
  };
  for (const Case& c : cases) {
    shell::ToolBarPosition p = shell::ClampToolBarPosition(c.x, c.y, c.screenWidth);
    EXPECT_EQ(p.x, c.wantX) << c.x << "," << c.y << " on " << c.screenWidth;
    EXPECT_EQ(p.y, c.wantY) << c.x << "," << c.y << " on " << c.screenWidth;
  }
}

TEST(ToolBarLayout, LabelsWrapForLongLanguages) {
  struct Case {
    unsigned language;
    int button;
    bool wrapped;
  } cases[] = {
      {0x0407, 1057, true},  {0x0407, 1059, false}, {0x0c0a, 1057, true}, {0x0411, 1057, true},
      {0x0416, 1057, true},  {0x0408, 1057, true},  {0x040c, 1059, true}, {0x0419, 1059, true},
      {0x0419, 1058, false}, {0x0409, 1057, false}, {0x0409, 1000, false}, {0x040c, 1000, false},
  };
  for (const Case& c : cases) {
    shell::LabelLayout layout = shell::ToolBarLabelLayout(c.language, c.button);
    EXPECT_EQ(layout.wrapped, c.wrapped) << std::hex << c.language << " " << std::dec << c.button;
    // Wrapping is decided per language and button: 0x0407 wraps 1057 but not 1059. A wrapped label
    // starts at x 56, any other at 57.
    EXPECT_EQ(layout.x, c.wrapped ? 56 : 57);
  }
}

}  // namespace
