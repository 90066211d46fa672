// Zorcam: the tool bar program. See zorcam_app.h for what a start does.
#include <cstdio>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/zorcam_app.h"

namespace {
// Printed after kUsage for the help option: the environment variables the program reads and the
// bus call that stops a recording.
const char kEnvironment[] =
    "\n"
    "Environment:\n"
    "  ZORCAM_CAMERAS=all|real|virtual  which cameras to use (default all; the\n"
    "                                   built-in virtual camera is always last)\n"
    "  ZORCAM_DEBUG=1                   debug lines on standard error\n"
    "  ZORCAM_CAMERA_SERVICE=1          reach the cameras through the per-user\n"
    "                                   camera service zorcam-camerad (started\n"
    "                                   when needed); 0 or unset (default): the\n"
    "                                   cameras are run in this process\n"
    "\n"
    "Another program stops a running recording with\n"
    "  dbus-send --session --print-reply --dest=com.corvane.Zorcam \\\n"
    "      /com/corvane/Zorcam com.corvane.Zorcam.ToolBar.StopRecording\n";
}  // namespace

int main(int argc, char** argv) {
  // argv[0] is left out, so the parser sees only the arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (shell::ParseCommandLine(args).help) {
    // Needs no display: answered before the window system starts.
    std::fputs(shell::kUsage, stdout);
    std::fputs(kEnvironment, stdout);
    return 0;
  }
  // The application object is built only when help was not asked for; RunApplication still gets
  // the untouched argc and argv.
  CZorcamApp app;
  return ui::RunApplication(app, argc, argv);
}
