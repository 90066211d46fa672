// The settings saved at the tool bar's end come back at the next start.
#include <gtest/gtest.h>

#include "shell/settings_at_exit.h"

namespace {

TEST(SettingsAtExit, PositionAndChangedValuesSurviveTheNextStart) {
  AppSettings running;
  ASSERT_FALSE(LoadSettingsAtStartup(running));  // first run: defaults, nothing reset
  running.Effect.DeepTone = 2;
  running.Effect.DeepToneChanged = 1;
  running.Effect.Frame = 4;
  running.FilterAdvanced.IsFlipHorizontal = 1;
  running.FilterAdvanced.IsFlipHorizontalChanged = 1;
  running.ToolBar.AutoHide = 0;
  running.ToolBar.AutoHideChanged = 1;
  ASSERT_EQ(shell::SaveSettingsAtExit(running, 1665, 0), S_OK);

  AppSettings next;
  ASSERT_FALSE(LoadSettingsAtStartup(next));
  EXPECT_EQ(next.ToolBar.PositionX, 1665);
  EXPECT_EQ(next.ToolBar.PositionY, 0);
  EXPECT_EQ(next.ToolBar.AutoHide, 0);
  EXPECT_EQ(next.Effect.DeepTone, 2);
  EXPECT_EQ(next.Effect.Frame, 4);
  EXPECT_EQ(next.FilterAdvanced.IsFlipHorizontal, 1);
}

TEST(SettingsAtExit, NegativePositionIsStoredAsIs) {
  // A window partly off the left or top edge is stored where it was; the
  // next start brings it back onto the screen (toolbar_layout.h).
  AppSettings running;
  LoadSettingsAtStartup(running);
  ASSERT_EQ(shell::SaveSettingsAtExit(running, -40, -20), S_OK);
  AppSettings next;
  ASSERT_FALSE(LoadSettingsAtStartup(next));
  EXPECT_EQ(next.ToolBar.PositionX, -40);
  EXPECT_EQ(next.ToolBar.PositionY, -20);
}

}  // namespace
