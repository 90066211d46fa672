// The cameras of the process: real V4L2 capture devices as camera stacks of
// the kernel model, the virtual camera, and the camera switch
// ZORCAM_CAMERAS=all|real|virtual that chooses between them.
//
// PlugCameras plugs one camera stack per usable video-capture node of the
// device folder (real cameras first, in node order), then the virtual camera
// (switch all or virtual), and watches the folder: a node that appears is a
// new stack, a node that disappears (or a device that answers ENODEV while it
// streams) is a surprise removal of its stack. UnplugCameras undoes it all.
//
// Threads: the functions may be called from any thread; the watcher has a
// thread of its own, which plugs and unplugs stacks.
#pragma once

#include <string>
#include <vector>

#include "kscamera/camera.h"

namespace kscamera {

enum class CameraSwitch { kAll, kReal, kVirtual };

// The value of ZORCAM_CAMERAS: "all" (also when unset or empty), "real" or
// "virtual". Any other value: false, with *error naming the allowed values.
bool CameraSwitchFromEnvironment(CameraSwitch* which, std::string* error);
bool ParseCameraSwitch(const std::string& text, CameraSwitch* which);

// Where the video* nodes are: ZORCAM_V4L2_FOLDER when set, else "/dev".
std::string DefaultDeviceFolder();

struct CameraSetup {
  std::string deviceFolder = DefaultDeviceFolder();
  bool watch = true;                  // follow hot plug
  CameraOptions virtualOptions;       // how the virtual camera is plugged
};

// Plugs the stacks for the switch (see above). The result is the first
// failure of plugging the virtual camera; a real camera that cannot be used
// is skipped with a debug line naming its node. Calling it again while
// cameras are plugged does nothing.
NTSTATUS PlugCameras(CameraSwitch which, const CameraSetup& setup = {});
// Stops watching and unplugs every stack PlugCameras plugged (surprise
// removal for a stack still open).
void UnplugCameras();

struct CameraEntry {
  std::wstring instanceId;    // "\\.\<instanceId>" opens it
  std::wstring friendlyName;  // the card name of a real camera
  std::string devicePath;     // "/dev/video0"; empty for the virtual camera
  bool busy = false;          // another program holds the device
  std::vector<VideoFormat> formats;  // every format and size, default interval
};
// The plugged cameras in list order (real ones first, the virtual camera
// last), each real one probed again for its busy state.
std::vector<CameraEntry> ListCameras();

// Why the last stream of a camera could not start ("" when it did): the
// device is busy, or the USB bus lacks bandwidth for the size.
std::wstring CameraProblem(const std::wstring& instanceId);

}  // namespace kscamera
