// The camera side for the window tests, behind a header free of media types
// (the media and user-interface headers cannot meet in one file): the
// kernel model's virtual camera or a still camera of the test's own, the
// time-stamp filter registered in the test's machine hive, photo and video
// folders in the test's home, and the player manager with its camera chosen.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace capturewnd_test {

class CameraEnv {
 public:
  // Resets the kernel model, the settings and the process values; makes the
  // folders. Returns false (with `error`) when the filter cannot be registered.
  bool SetUp(std::string* error);
  void TearDown();
  // Brings the camera side up with the virtual camera, or with none.
  bool BringUp(bool virtualCamera = true);
  // Plugs a still camera that reports 640 x 480 first, then 320 x 240.
  bool PlugLargeFirstCamera();
  // Creates the player manager and chooses the first camera.
  bool ChooseFirstCamera();
  // The sizes the chosen camera reports, in its order.
  std::vector<std::pair<int, int>> ReportedSizes();

  std::wstring photoFolder, videoFolder;
};

}  // namespace capturewnd_test
