// The common start of the tests of the effect pages: the window environment,
// no notification board left by an earlier test, the picture collections of
// the build, a private home, and the effect group loaded from it and reset.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "config/settings.h"
#include "page_camera.h"
#include "settings/notification_board.h"

namespace pages_test {

inline ::testing::AssertionResult PrepareEffectPages(capturewnd_test::CameraEnv& env) {
  capturewnd_test::EnsureWindowEnvironment();
  NotificationBoard::Destroy();
  UseBuiltPictureCollections(true);
  std::string error;
  if (!env.SetUp(&error)) return ::testing::AssertionFailure() << error;
  // The program loads the group at start-up, which creates its key whole.
  if (GetAppSettings().LoadEffectSettings() != S_OK)
    return ::testing::AssertionFailure() << "the effect group does not load";
  GetAppSettings().Effect = EffectSettings{};
  return ::testing::AssertionSuccess();
}

}  // namespace pages_test
