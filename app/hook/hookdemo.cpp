// zorcam-hookdemo: the road of one camera frame, live. Plugs the cameras
// (the real V4L2 ones and the built-in virtual camera, as ZORCAM_CAMERAS
// chooses) into the kernel model with NBEffect on their stacks, starts the
// effect manager (which starts the frame hook client), reads frames from one
// camera as a camera application does and writes what that application
// receives.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "effects/effect_layers.h"
#include "effects/effect_mgr.h"
#include "hook/corcam_streamctrl.h"
#include "kscamera/camera.h"
#include "kscamera/camera_app.h"
#include "kscamera/v4l2_cameras.h"
#include "nbdriver/install.h"
#include "win32/debug.h"
#include "win32/devio.h"
#include "win32/text.h"

namespace {

// Exit codes for success, a failed frame path and a bad command line; the usage text lists the
// same three.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: zorcam-hookdemo [options] OUTPUT\n"
    "       zorcam-hookdemo --list\n"
    "\n"
    "Runs a camera (a real one, or Zorcam's built-in virtual camera) through the\n"
    "whole frame path: the NBEffect camera filter driver holds each frame, the\n"
    "frame hook client lends it to the effect manager, and the processed frame\n"
    "goes back into the camera application's buffer. Writes the frames that\n"
    "camera application receives.\n"
    "\n"
    "OUTPUT is a file, or - for standard output.\n"
    "\n"
    "Options:\n"
    "  --list                list the cameras (name, device, sizes, busy) and exit\n"
    "  --camera NAME         the camera with this name (default: the first camera\n"
    "                        that is not busy; real cameras come first)\n"
    "  --size WxH            a size the camera offers (default 640x480; the virtual\n"
    "                        camera offers 320x240, 640x480 and 1280x720); frames\n"
    "                        above 640x480 pass unchanged, as in the program\n"
    "  --format yuy2|mjpeg   yuy2 (default): raw frames of W*H*2 bytes (ffmpeg's\n"
    "                        rawvideo yuyv422); mjpeg: concatenated JPEG images\n"
    "  --fps N               frame rate asked of the camera, 1..120 (default 30;\n"
    "                        the camera takes the nearest rate it offers)\n"
    "  --frames N            frames to write (default 90)\n"
    "  --mirror              mirror left-right\n"
    "  --flip-vertical       turn upside down\n"
    "  --zoom P[,X,Y]        digital zoom, P = 100..400 percent, X, Y = 0..1\n"
    "  --deeptone MODE       off (default), on, demo (left half only)\n"
    "  --frame N             decorative frame number N\n"
    "  --cover N             screen cover number N (hides the other effects)\n"
    "  --effects-dir DIR     frame and cover collections from DIR instead of the\n"
    "                        program folder\n"
    "  --no-hook             leave the hook off (and the effects unused): frames as\n"
    "                        the camera makes them\n"
    "  -h, --help            show this help\n"
    "\n"
    "A summary goes to standard error. ZORCAM_DEBUG=1 prints the debug lines.\n"
    "ZORCAM_CAMERAS chooses the cameras: all (default: real cameras, then the\n"
    "virtual one), real or virtual. ZORCAM_CAMERA_SERVICE=1 reaches the cameras\n"
    "and the driver through the per-user camera service zorcam-camerad (started\n"
    "when needed); 0 or unset (default): they are run in this process.\n"
    "\n"
    "Examples:\n"
    "  zorcam-hookdemo --list\n"
    "  zorcam-hookdemo --mirror --deeptone on --frames 60 out.yuv\n"
    "  ffmpeg -f rawvideo -pix_fmt yuyv422 -s 640x480 -r 30 -i out.yuv out.mp4\n"
    "  ZORCAM_CAMERAS=real zorcam-hookdemo --format mjpeg --mirror --frames 60 out.mjpeg\n"
    "\n"
    "Exit status: 0 success, 1 the frame path failed (no camera, the camera is\n"
    "busy, cannot stream or was unplugged: the frames before are kept), 2 bad\n"
    "command line.\n";

// Defaults stay in force for every option not given on the command line.
struct Options {
  LONG width = 640;
  LONG height = 480;
  bool mjpeg = false;
  int fps = 30;
  long frames = 90;
  bool mirror = false;
  bool flipVertical = false;
  // Zero means no zoom; Parse only stores 100..400, so main applies the zoom only when it was
  // asked for. X and Y are only set when all three parts are given, and otherwise stay 0.
  int zoom = 0;
  float zoomX = 0;
  float zoomY = 0;
  // 0 off, 1 on, 2 demo, as parsed from --deeptone; main passes any non-zero value on to the
  // manager unchanged.
  int deeptone = 0;
  // Minus one means no frame; a chosen number is an index into the manager's frame list, checked
  // once that list is known.
  int frame = -1;
  int cover = -1;
  std::string effectsDir;
  bool hook = true;
  bool list = false;
  // Kept as UTF-16 because it is compared with the cameras' friendly names; empty means the first
  // free camera.
  std::wstring camera;
  std::string output;
};

// Prints the problem to standard error and returns the usage exit status, so callers can return
// its result directly.
int Usage(const char* message) {
  std::fprintf(stderr, "zorcam-hookdemo: %s\nTry 'zorcam-hookdemo --help'.\n", message);
  return kExitUsage;
}

// Accepts only a whole decimal number in [low, high]. errno is cleared first because strtol only
// sets it on overflow. end == text catches "" and "abc", and *end != '\0' catches trailing text
// such as "30fps". On failure *out is left untouched.
bool ParseInt(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// Returns -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  // Options and OUTPUT may come in any order; a later option overrides an earlier one.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the option's value so the loop does not read that value again as an argument;
    // returns null when the option is the last argument.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zorcam-hookdemo: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    long n = 0;
    // Help wins at once: any arguments after it are not parsed, and main exits with status 0.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--size") {
      const char* v = value("--size");
      if (!v) return kExitUsage;
      long w = 0, h = 0;
      char tail = 0;
      // The trailing %c makes "640x480" convert 2 items but "640x480p" convert 3, so any text
      // after the height is rejected. An odd width such as 641 is refused because each pair of
      // YUY2 pixels shares its colour samples.
      if (std::sscanf(v, "%ldx%ld%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192 || w % 2 != 0) {
        return Usage("--size must be WxH, e.g. 640x480 (even width, 16..8192)");
      }
      o->width = w, o->height = h;
    } else if (arg == "--format") {
      const char* v = value("--format");
      if (!v) return kExitUsage;
      if (std::strcmp(v, "yuy2") == 0) {
        o->mjpeg = false;
      } else if (std::strcmp(v, "mjpeg") == 0) {
        o->mjpeg = true;
      } else {
        return Usage("--format must be yuy2 or mjpeg");
      }
    } else if (arg == "--fps") {
      const char* v = value("--fps");
      if (!v || !ParseInt(v, 1, 120, &n)) return Usage("--fps must be 1..120");
      o->fps = static_cast<int>(n);
    } else if (arg == "--frames") {
      const char* v = value("--frames");
      if (!v || !ParseInt(v, 1, 100000, &n)) return Usage("--frames must be 1..100000");
      o->frames = n;
    } else if (arg == "--mirror") {
      o->mirror = true;
    } else if (arg == "--flip-vertical") {
      o->flipVertical = true;
    } else if (arg == "--zoom") {
      const char* v = value("--zoom");
      if (!v) return kExitUsage;
      float x = 0, y = 0;
      int p = 0;
      // "150" converts 1 item and "150,0.5,0.25" converts 3. "150,0.5" converts 2 and is rejected,
      // so X and Y come together or not at all.
      const int got = std::sscanf(v, "%d,%f,%f", &p, &x, &y);
      if ((got != 1 && got != 3) || p < 100 || p > 400 || x < 0 || x > 1 || y < 0 || y > 1) {
        return Usage("--zoom must be P[,X,Y] with P = 100..400 and X, Y = 0..1");
      }
      o->zoom = p, o->zoomX = x, o->zoomY = y;
    } else if (arg == "--deeptone") {
      const char* v = value("--deeptone");
      if (!v) return kExitUsage;
      if (std::strcmp(v, "off") == 0) {
        o->deeptone = 0;
      } else if (std::strcmp(v, "on") == 0) {
        o->deeptone = 1;
      } else if (std::strcmp(v, "demo") == 0) {
        o->deeptone = 2;
      } else {
        return Usage("--deeptone must be off, on or demo");
      }
    } else if (arg == "--frame" || arg == "--cover") {
      // The option's own name is passed so that the missing-value message names whichever of the
      // two was given.
      const char* v = value(arg.c_str());
      if (!v || !ParseInt(v, 0, 0xFFFE, &n)) return Usage("--frame and --cover take a number");
      (arg == "--frame" ? o->frame : o->cover) = static_cast<int>(n);
    } else if (arg == "--effects-dir") {
      const char* v = value("--effects-dir");
      if (!v) return kExitUsage;
      o->effectsDir = v;
    } else if (arg == "--no-hook") {
      o->hook = false;
    } else if (arg == "--list") {
      o->list = true;
    } else if (arg == "--camera") {
      const char* v = value("--camera");
      if (!v) return kExitUsage;
      o->camera = win32::FromUtf8(v);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage(("unknown option " + arg).c_str());
    } else if (o->output.empty()) {
      o->output = arg;
    } else {
      return Usage("only one OUTPUT is taken");
    }
  }
  // Listing needs no OUTPUT; anything else does. Minus one tells main to go on.
  if (o->output.empty() && !o->list) return Usage("OUTPUT is missing");
  return -1;
}

// Frames the camera application has received and not written yet.
struct Inbox {
  // The camera's reader callback fills this and main's loop drains it, so both sides take the
  // lock.
  std::mutex lock;
  std::condition_variable ready;
  // Each entry is its own copy of one frame's used bytes, made inside the callback.
  std::vector<std::vector<BYTE>> frames;  // guarded by lock
  // Reads that failed for any reason other than the camera going away, including successful reads
  // with no data.
  long failed = 0;                        // guarded by lock
  bool unplugged = false;                 // guarded by lock: the camera went away
};

// Whether a failed read says the camera is gone (unplugged, or its stack is
// being removed).
bool CameraGone(NTSTATUS status) {
  return status == STATUS_DEVICE_REMOVED || status == STATUS_DELETE_PENDING ||
         status == static_cast<NTSTATUS>(0xC000000Eu);  // no such device
}

std::string Narrow(const std::wstring& text) { return win32::ToUtf8(text); }

// Prints the cameras: name, device (or "built-in"), busy, the sizes.
void PrintCameras(const std::vector<kscamera::CameraEntry>& cameras) {
  for (const kscamera::CameraEntry& c : cameras) {
    // Entries with no device path are shown as built-in; through the service the path reads
    // "camera service".
    std::printf("%s\t%s%s\n", Narrow(c.friendlyName).c_str(), c.devicePath.empty() ? "built-in" : c.devicePath.c_str(),
                c.busy ? "\tbusy (another program is using it)" : "");
    for (const kscamera::VideoFormat& f : c.formats) {
      // interval is in 100-nanosecond units, so 1e7 / interval gives frames per second: 333333
      // prints as 30. Any subtype other than MJPG is printed as YUY2.
      std::printf("\t%s %ldx%ld %.0f fps\n", f.subtype == MEDIASUBTYPE_MJPG ? "MJPG" : "YUY2",
                  static_cast<long>(f.width), static_cast<long>(f.height), f.interval > 0 ? 1e7 / f.interval : 0.0);
    }
  }
}

bool ThroughService() { return win32::CurrentKernelRoute() == win32::KernelRoute::kService; }

// The cameras in list order. Through the camera service they are the
// service's (names and instances; the sizes come with the negotiation).
std::vector<kscamera::CameraEntry> Cameras() {
  // The service route builds entries from the device interfaces. Their format lists stay empty, so
  // --list shows no sizes for them.
  if (!ThroughService()) return kscamera::ListCameras();
  std::vector<kscamera::CameraEntry> cameras;
  for (const win32::DeviceInterface& device : win32::ListDeviceInterfaces(L"Camera")) {
    kscamera::CameraEntry entry;
    entry.instanceId = device.instanceId;
    entry.friendlyName = device.friendlyName;
    entry.devicePath = "camera service";
    cameras.push_back(entry);
  }
  return cameras;
}

// NBEffect and the camera stacks in this process; the camera service has
// its own, so through it there is nothing to plug here.
bool InstallDriverHere() { return ThroughService() || nbdriver::InstallNBEffect() == STATUS_SUCCESS; }
// Both helpers short-circuit on the service route, so nothing is installed or plugged in this
// process then.
bool PlugCamerasHere(kscamera::CameraSwitch which) {
  return ThroughService() || NT_SUCCESS(kscamera::PlugCameras(which, kscamera::CameraSetup{}));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  // Zero or two means help was shown or the command line was bad; minus one means go on.
  if (parsed >= 0) return parsed;
  kscamera::CameraSwitch cameraSwitch;
  std::string switchError;
  // The camera switch is checked before anything is installed, so a bad ZORCAM_CAMERAS value exits
  // with the usage status and no side effects.
  if (!kscamera::CameraSwitchFromEnvironment(&cameraSwitch, &switchError)) {
    std::fprintf(stderr, "zorcam-hookdemo: %s\n", switchError.c_str());
    return kExitUsage;
  }
  if (o.list) {
    // This capture lasts only for the listing block.
    win32::DebugCapture quiet;
    if (!InstallDriverHere() || !PlugCamerasHere(cameraSwitch)) {
      std::fprintf(stderr, "zorcam-hookdemo: the cameras could not be plugged in\n");
      return kExitFailure;
    }
    const std::vector<kscamera::CameraEntry> cameras = Cameras();
    PrintCameras(cameras);
    // Unplugged before returning even when the list is empty, so plugging is always undone.
    kscamera::UnplugCameras();
    if (cameras.empty()) std::fprintf(stderr, "zorcam-hookdemo: no camera\n");
    return cameras.empty() ? kExitFailure : kExitOk;
  }

  // Opened before the driver and cameras come up, so a path that cannot be written fails without
  // plugging anything.
  FILE* out = o.output == "-" ? stdout : std::fopen(o.output.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "zorcam-hookdemo: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  // Raw or JPEG frame bytes would flood a terminal, so this counts as a usage mistake (status 2)
  // rather than a path failure.
  if (isatty(fileno(out))) {
    std::fprintf(stderr, "zorcam-hookdemo: refusing to write video to a terminal\n");
    return kExitUsage;
  }

  // Start-up: the driver is installed on the camera class, the hook client
  // is what the effect manager's stream hook runs, the camera arrives.
  win32::DebugCapture debug;
  // The debug capture declared just above must exist before the manager starts: the summary counts
  // the manager's per-frame lines in it.
  if (!InstallDriverHere()) {
    std::fprintf(stderr, "zorcam-hookdemo: the NBEffect driver could not be installed\n");
    return kExitFailure;
  }
  // Installed before the cameras are plugged in, so the hook client is already in place when the
  // camera stacks appear.
  InstallCorCamStreamCtrl();
  if (!PlugCamerasHere(cameraSwitch)) {
    std::fprintf(stderr, "zorcam-hookdemo: the cameras could not be plugged in\n");
    return kExitFailure;
  }
  // The camera asked for, or the first one that is free.
  const kscamera::CameraEntry* chosenCamera = nullptr;
  const std::vector<kscamera::CameraEntry> cameras = Cameras();
  for (const kscamera::CameraEntry& c : cameras) {
    // Without --camera the first free camera wins; with --camera the name decides and the busy
    // state is checked afterwards. For [A busy, B free], no name picks B, while --camera A picks A
    // and reports it as in use.
    if (o.camera.empty() ? !c.busy : c.friendlyName == o.camera) {
      chosenCamera = &c;
      break;
    }
  }
  // The pointer points into the const vector cameras, which lives until main returns, so it stays
  // valid.
  if (chosenCamera == nullptr || chosenCamera->busy) {
    if (chosenCamera != nullptr) {
      std::fprintf(stderr, "zorcam-hookdemo: %s (%s) is in use by another program; close it and try again\n",
                   Narrow(chosenCamera->friendlyName).c_str(), chosenCamera->devicePath.c_str());
    } else if (!o.camera.empty()) {
      std::fprintf(stderr, "zorcam-hookdemo: there is no camera named \"%s\"; --list shows them\n",
                   Narrow(o.camera).c_str());
    } else {
      std::fprintf(stderr, "zorcam-hookdemo: no camera is free\n");
    }
    kscamera::UnplugCameras();
    return kExitFailure;
  }
  // The instance id is what the camera application opens, and what cameraListed later looks for in
  // the camera list.
  const std::wstring instance = chosenCamera->instanceId;
  std::fprintf(stderr, "zorcam-hookdemo: camera %s\n", Narrow(chosenCamera->friendlyName).c_str());
  // Must come before the manager is created and started, which is when the frame and cover
  // collections are loaded.
  if (!o.effectsDir.empty()) SetProgramFolderOverride(win32::FromUtf8(o.effectsDir));

  INBEffectMgr* manager = nullptr;
  // Created even with --no-hook; it is only started, and given effects, when the hook is on.
  if (CreateEffectMgr(&manager) != S_OK) {
    std::fprintf(stderr, "zorcam-hookdemo: cannot create the effect manager\n");
    return kExitFailure;
  }
  // The manager's start loads the effect layers and starts the stream hook;
  // the effects are then chosen as the settings pages choose them.
  if (o.hook) {
    if (manager->Start() != S_OK) {
      std::fprintf(stderr, "zorcam-hookdemo: the effect manager did not start\n");
      delete manager;
      return kExitFailure;
    }
    // The first argument of SetEffect picks the effect; each option is mapped to its own number
    // here, and deeptone passes its 1 or 2 as the value.
    if (o.mirror) manager->SetEffect(1, 1, 0, 0);
    if (o.flipVertical) manager->SetEffect(0, 1, 0, 0);
    if (o.zoom) manager->SetEffect(2, o.zoom, o.zoomX, o.zoomY);
    if (o.deeptone) manager->SetEffect(4, o.deeptone, 0, 0);
    // One pass each for frame and cover. A choice is an index into the list the manager reports
    // for that collection, turned into an effect id with the matching layer.
    for (const auto& [choice, kind, layer, name] :
         {std::tuple{o.frame, L"Thumbnail\\Frame", EFFECT_LAYER_FRAME, "frame"},
          std::tuple{o.cover, L"Thumbnail\\ScreenCover", EFFECT_LAYER_SCREENCOVER, "cover"}}) {
      if (choice < 0) continue;
      std::vector<EffectListEntry> list;
      manager->GetEffectList(kind, list);
      // An index past the list is a bad command line: --frame 5 with three frames prints "there is
      // no frame 5 (3 available)" and exits with status 2.
      if (static_cast<size_t>(choice) >= list.size()) {
        std::fprintf(stderr, "zorcam-hookdemo: there is no %s %d (%zu available)\n", name, choice, list.size());
        delete manager;
        return kExitUsage;
      }
      manager->SelectEffect(MakeEffectId(layer, choice));
    }
  }

  Inbox inbox;
  kscamera::CameraApp camera;
  // The frame interval is rounded to the nearest 100 ns: 30 fps gives (10000000 + 15) / 30 =
  // 333333 and 7 fps gives 1428571.
  const kscamera::VideoFormat wanted{o.mjpeg ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_YUY2, o.width, o.height,
                                     (10000000 + o.fps / 2) / o.fps};
  KS_DATAFORMAT_VIDEOINFOHEADER chosen;
  // Each failure path from here on undoes what came before it, in reverse order: camera, then
  // manager, then cameras unplugged.
  if (!camera.OpenInstance(instance)) {
    std::fprintf(stderr, "zorcam-hookdemo: the camera could not be opened (error %u)\n",
                 static_cast<unsigned>(GetLastError()));
    delete manager;
    kscamera::UnplugCameras();
    return kExitFailure;
  }
  // chosen receives the format the camera actually took; failure means it offers no format of that
  // kind and size.
  if (!camera.Negotiate(wanted, &chosen)) {
    std::fprintf(stderr, "zorcam-hookdemo: the camera offers no %s %ldx%ld; --list shows what it offers\n",
                 o.mjpeg ? "MJPEG" : "YUY2", static_cast<long>(o.width), static_cast<long>(o.height));
    camera.Close();
    delete manager;
    kscamera::UnplugCameras();
    return kExitFailure;
  }
  // The callback runs on the camera's reader, not on main's thread, which is why it touches only
  // the inbox and only under its lock.
  if (!camera.Start(
          [&](const kscamera::Frame& frame) {
            std::lock_guard<std::mutex> guard(inbox.lock);
            // A read that succeeds but carries no data is counted as failed rather than stored as
            // an empty frame.
            if (NT_SUCCESS(frame.status) && frame.data != nullptr) {
              inbox.frames.emplace_back(frame.data, frame.data + frame.used);
            } else if (CameraGone(frame.status)) {
              inbox.unplugged = true;
            } else {
              ++inbox.failed;
            }
            // Wakes main for every outcome, including failures, so an unplug is noticed without
            // waiting for the timeout.
            inbox.ready.notify_all();
          },
          3)) {
    // Read right away, before CameraProblem's calls can replace the thread's last error.
    const unsigned error = static_cast<unsigned>(GetLastError());
    const std::wstring problem = kscamera::CameraProblem(instance);
    if (!problem.empty()) {
      std::fprintf(stderr, "zorcam-hookdemo: %s\n", Narrow(problem).c_str());
    } else {
      std::fprintf(stderr, "zorcam-hookdemo: the camera application could not read the camera (error %u)\n", error);
    }
    camera.Stop();
    camera.Close();
    delete manager;
    kscamera::UnplugCameras();
    return kExitFailure;
  }

  // Timing starts only once streaming has started, so the frames-per-second figure covers the
  // frames alone.
  const auto started = std::chrono::steady_clock::now();
  long written = 0;
  long empty = 0;
  bool writeError = false;
  bool unplugged = false;
  // The \r progress line only makes sense on a terminal, so it is left out when standard error is
  // redirected.
  const bool progress = isatty(STDERR_FILENO);
  // Whether the camera's stack is still there: a camera pulled out while its
  // reads were being cancelled (the hook starting up) reports no removal
  // through a read, but leaves the camera list at once.
  auto cameraListed = [&] {
    // Cameras() lists again on every call, so this sees a stack that has just gone.
    for (const kscamera::CameraEntry& c : Cameras()) {
      if (c.instanceId == instance) return true;
    }
    return false;
  };
  // Ends once enough frames are written, or on a write error, an unplug, or five seconds with no
  // frames.
  while (written < o.frames && !writeError && !unplugged) {
    std::vector<std::vector<BYTE>> batch;
    // An unplugged camera ends the wait at once (after the frames that came
    // before it are written), not after the "no frames" time.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait runs in 100 ms slices, so the camera list is checked about ten times a second.
    // After five empty seconds the outer loop ends and main reports that frames stopped.
    bool timedOut = false;
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(inbox.lock);
        if (inbox.ready.wait_for(guard, std::chrono::milliseconds(100),
                                 [&] { return !inbox.frames.empty() || inbox.unplugged; })) {
          // The whole inbox is taken at once, so the reader can add frames while this batch is
          // written. unplugged is read together with that batch, so frames that came before the
          // unplug are still written.
          batch.swap(inbox.frames);
          unplugged = inbox.unplugged;
          break;
        }
      }
      // Asked without the inbox lock: the camera's reader takes it.
      if (!cameraListed()) {
        unplugged = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= giveUp) {
        timedOut = true;
        break;
      }
    }
    if (timedOut) break;
    // Frames beyond the requested count are dropped, so a batch of 10 with 3 still wanted writes
    // 3.
    for (const std::vector<BYTE>& frame : batch) {
      if (written >= o.frames) break;
      if (frame.empty()) {  // a frame emptied while the hook sizes its buffers
        ++empty;
        continue;
      }
      // A short write still counts the frame and ends the loop; the failure is reported after the
      // summary.
      if (std::fwrite(frame.data(), 1, frame.size(), out) != frame.size()) writeError = true;
      ++written;
    }
    // Rewritten in place after each batch, not after each frame.
    if (progress) std::fprintf(stderr, "\rzorcam-hookdemo: %ld/%ld frames", written, o.frames);
  }
  // Measured before shutdown, so stopping the camera and unplugging do not lower the rate.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (progress) std::fputc('\n', stderr);
  // Stopped before closing, and the hook is ended before the cameras are unplugged, so no frame is
  // in flight on a stack being removed.
  camera.Stop();
  camera.Close();
  delete manager;  // ends the stream hook
  kscamera::UnplugCameras();
  // Standard output is left open. A failing fclose on a file counts as a write error, because
  // buffered bytes may have been lost.
  if (out != stdout && std::fclose(out) != 0) writeError = true;

  // Counts the manager's per-frame debug lines captured since start-up; with --no-hook the manager
  // never starts, so this is normally zero.
  const size_t processed = debug.Count(L"[NBEffectMgr] [Thread] Add Effect OK.\r\n");
  std::fprintf(stderr,
               "zorcam-hookdemo: %ld frames of %ldx%ld %s written in %.2f s (%.1f frames/s); %zu frames passed the "
               "effect manager; %ld empty frames skipped; %ld failed reads\n",
               written, static_cast<long>(o.width), static_cast<long>(o.height), o.mjpeg ? "MJPEG" : "YUY2", seconds,
               seconds > 0 ? written / seconds : 0.0, processed, empty, inbox.failed);
  // Checked in this order: a write failure outranks an unplug, and an unplug outranks frames
  // stopping. Reaching the full count is success even if the camera went away afterwards.
  if (writeError) {
    std::fprintf(stderr, "zorcam-hookdemo: writing %s failed\n", o.output.c_str());
    return kExitFailure;
  }
  if (written < o.frames && unplugged) {
    std::fprintf(stderr, "zorcam-hookdemo: the camera was unplugged after %ld frames; the frames before it are written\n",
                 written);
    return kExitFailure;
  }
  if (written < o.frames) {
    std::fprintf(stderr, "zorcam-hookdemo: the camera stopped delivering frames\n");
    return kExitFailure;
  }
  return kExitOk;
}
