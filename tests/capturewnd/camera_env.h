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
  // Plugs a still camera that refuses to start its stream as many times as
  // RefuseStreams last said (none at first), as a camera that another
  // program holds or that fails at start does.
  bool PlugRefusingCamera();
  void RefuseStreams(int count);
  // Pulls out the camera plugged last (a surprise removal; the manager's
  // device list still has it, as when a camera goes away behind its back).
  bool UnplugLastCamera();
  // Creates the player manager and chooses the first camera.
  bool ChooseFirstCamera();
  // The sizes the chosen camera reports, in its order.
  std::vector<std::pair<int, int>> ReportedSizes();

  std::wstring photoFolder, videoFolder;

 private:
  std::wstring lastCamera_;
};

}  // namespace capturewnd_test
