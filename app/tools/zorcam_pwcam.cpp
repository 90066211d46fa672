// zorcam-pwcam: Zorcam's cameras for every application of the desktop. Brings
// up the kernel model with its cameras (NBEffect on every stack, the frame
// hook client and the effect manager with the stored effects) and publishes
// each camera as a PipeWire camera; writes one camera to a V4L2 loopback
// device where one exists. Runs until interrupted.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "effects/effect_mgr.h"
#include "hook/corcam_streamctrl.h"
#include "kscamera/v4l2_cameras.h"
#include "nbdriver/install.h"
#include "pwcamera/camera_outlets.h"
#include "pwcamera/loopback_output.h"
#include "win32/text.h"

namespace {

// Exit statuses: 0 is returned only after an interrupt ends the loop, 1 when a bring-up step or
// PipeWire fails, and 2 from Usage for a bad command line or a bad camera switch.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: zorcam-pwcam [options]\n"
    "\n"
    "Publishes every Zorcam camera (the real cameras and the built-in virtual\n"
    "camera) as a PipeWire camera named \"Zorcam: <camera name>\", so that\n"
    "browsers, meeting programs, GStreamer and other PipeWire applications can\n"
    "use it. Frames pass the NBEffect driver and the effects (mirror, flip,\n"
    "DeepTone) as in the program; the stored settings choose the effects and\n"
    "the options below override them. A camera is read only while an\n"
    "application streams from it and released about a second after the last\n"
    "one stops. Runs until interrupted (Ctrl+C or SIGTERM).\n"
    "\n"
    "Where a V4L2 output device exists (for example made with\n"
    "'modprobe v4l2loopback card_label=\"Zorcam Camera\" exclusive_caps=1'), the\n"
    "frames of one camera are written to it as well (YUYV 640x480); that camera\n"
    "then stays on while zorcam-pwcam runs.\n"
    "\n"
    "Options:\n"
    "  --mirror, --no-mirror   mirror left-right, or not\n"
    "  --flip-vertical         turn upside down\n"
    "  --deeptone MODE         off, on or demo (left half only)\n"
    "  --no-effects            leave the frame hook off: frames as the camera\n"
    "                          makes them\n"
    "  --loopback DEVICE       write to this V4L2 output device (default: the\n"
    "                          first one found among /dev/video*)\n"
    "  --no-loopback           write no loopback device\n"
    "  --loopback-camera NAME  the camera written to the loopback device\n"
    "                          (default: the first camera)\n"
    "  --remote NAME           the PipeWire daemon to publish to (default: the\n"
    "                          session's)\n"
    "  -h, --help              show this help\n"
    "\n"
    "Standard output gets one line per event, tab-separated:\n"
    "  published NODE-NAME DESCRIPTION   a camera is there for applications\n"
    "  withdrawn NODE-NAME               a camera went away\n"
    "  loopback DEVICE CAMERA            a loopback device is written (CAMERA\n"
    "                                    empty: no longer, its camera went away)\n"
    "  ready                             every camera present is published\n"
    "Node names stay the same for the same camera across restarts and replugs.\n"
    "Every node carries the property zorcam.camera (camera sources of ours\n"
    "skip such nodes).\n"
    "\n"
    "ZORCAM_CAMERAS chooses the cameras: all (default), real or virtual.\n"
    "ZORCAM_DEBUG=1 prints the debug lines.\n"
    "\n"
    "Examples:\n"
    "  zorcam-pwcam --mirror &\n"
    "  gst-launch-1.0 pipewiresrc target-object=zorcam_camera.virtual.zorcam_virtual_camera \\\n"
    "      num-buffers=90 ! videoconvert ! jpegenc ! avimux ! filesink location=clip.avi\n"
    "\n"
    "Exit status: 0 interrupted after a clean run, 1 the cameras or PipeWire\n"
    "could not be used (or the PipeWire daemon went away), 2 bad command line.\n";

// Command-line choices. The sentinels -1 in mirror and flipVertical and 0 in deeptone mean "take
// the stored setting"; StartEffects resolves them against AppSettings.
struct Options {
  int mirror = -1;  // -1: stored setting
  // Only --flip-vertical sets this, and always to 1, so the result is either the stored setting or
  // on.
  int flipVertical = -1;
  int deeptone = 0;  // 0: stored setting, else 1 off, 2 on, 3 demo
  // False skips both InstallCorCamStreamCtrl and StartEffects, so the manager pointer in main
  // stays null.
  bool effects = true;
  // --loopback sets this back to true, so whichever of --loopback and --no-loopback comes last
  // wins.
  bool loopback = true;
  // Empty means search the default device folder and take the first output device found.
  std::string loopbackDevice;
  // Empty means the first camera that is not busy; otherwise it must equal the camera's
  // friendlyName exactly.
  std::wstring loopbackCamera;
  std::string remote;
};

// Written only by the signal handler and read by the main loop between rounds and between its 100
// ms sleeps, so it has to be atomic.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// Returns kExitUsage so callers can write "return Usage(...)" and pass the status straight out of
// Parse or main.
int Usage(const std::string& message) {
  std::fprintf(stderr, "zorcam-pwcam: %s\nTry 'zorcam-pwcam --help'.\n", message.c_str());
  return kExitUsage;
}

// -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  // Arguments are applied in order, so later ones override earlier ones: "--mirror --no-mirror"
  // leaves mirror at 0.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the consumed value, so the value is not parsed again as an argument. It
    // yields null when the option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      // Help returns at once, so any later arguments, even invalid ones, are never checked.
      return kExitOk;
    } else if (arg == "--mirror") {
      o->mirror = 1;
    } else if (arg == "--no-mirror") {
      o->mirror = 0;
    } else if (arg == "--flip-vertical") {
      o->flipVertical = 1;
    } else if (arg == "--deeptone") {
      const char* v = value();
      if (v == nullptr) return Usage("--deeptone needs a value: off, on or demo");
      const std::string mode = v;
      if (mode == "off") {
        // These codes count the same way as the stored DeepTone setting, so StartEffects can treat
        // both alike and subtract 1.
        o->deeptone = 1;
      } else if (mode == "on") {
        o->deeptone = 2;
      } else if (mode == "demo") {
        o->deeptone = 3;
      } else {
        return Usage("--deeptone takes off, on or demo, not '" + mode + "'");
      }
    } else if (arg == "--no-effects") {
      o->effects = false;
    } else if (arg == "--loopback") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return Usage("--loopback needs a device, e.g. /dev/video10");
      o->loopbackDevice = v;
      o->loopback = true;
    } else if (arg == "--no-loopback") {
      o->loopback = false;
    } else if (arg == "--loopback-camera") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return Usage("--loopback-camera needs a camera name");
      // Camera friendly names are wide strings, so the UTF-8 argument is converted before it is
      // compared.
      o->loopbackCamera = win32::FromUtf8(v);
    } else if (arg == "--remote") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return Usage("--remote needs a daemon name");
      o->remote = v;
    } else {
      // Any other word is an error, including bare words that are not options.
      return Usage("unknown argument '" + arg + "'");
    }
  }
  return -1;
}

// Flushes after every line so that a program reading stdout through a pipe sees each event when it
// happens, not when the buffer fills.
void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Brings the effect manager up with the stored effects and the options.
bool StartEffects(const Options& o, INBEffectMgr** out) {
  // Settings are loaded into the global AppSettings before the fields below are read.
  AppSettings& settings = GetAppSettings();
  LoadSettingsAtStartup(settings);
  INBEffectMgr* manager = nullptr;
  if (CreateEffectMgr(&manager) != S_OK) return false;
  if (manager->Start() != S_OK) {
    // If Start fails the manager is deleted here and *out is left untouched, so the caller owns a
    // manager only when true is returned.
    delete manager;
    return false;
  }
  const FilterAdvancedSettings& advanced = settings.FilterAdvanced;
  // An option of 0 or more wins over the stored flag: --no-mirror gives 0 even when
  // IsFlipHorizontal is set.
  const int mirror = o.mirror >= 0 ? o.mirror : advanced.IsFlipHorizontal;
  const int flip = o.flipVertical >= 0 ? o.flipVertical : advanced.IsFlipVertical;
  const int deeptone = o.deeptone != 0 ? o.deeptone : settings.Effect.DeepTone;
  // Effect 1 takes the mirror flag and effect 0 the vertical flip, each passed as exactly 0 or 1.
  manager->SetEffect(1, mirror != 0 ? 1 : 0, 0, 0);
  manager->SetEffect(0, flip != 0 ? 1 : 0, 0, 0);
  // Zoom is set only above 100 percent. At 100 or below, effect 2 is never set.
  if (advanced.ZoomPercentage > 100) {
    manager->SetEffect(2, advanced.ZoomPercentage, advanced.ZoomOriginX, advanced.ZoomOriginY);
  }
  // The stored DeepTone value counts 1 off, 2 on, 3 demo; the manager 0..2.
  if (deeptone >= 1 && deeptone <= 3) manager->SetEffect(4, deeptone - 1, 0, 0);
  *out = manager;
  return true;
}

}  // namespace

// Bring-up order is parse, camera switch, signals, NBEffect, hook, cameras, effects, then
// PipeWire. Teardown runs in reverse: outlets, then cameras, then effects.
int main(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  kscamera::CameraSwitch cameraSwitch;
  std::string switchError;
  // The camera switch comes from the environment; an invalid value is reported like a bad option
  // and exits with 2.
  if (!kscamera::CameraSwitchFromEnvironment(&cameraSwitch, &switchError)) return Usage(switchError);

  // The handler only sets g_stop. Shutdown happens when the loop next checks the flag.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, a reader closing stdout makes writes fail instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // A failure here exits before any camera is plugged, so there is nothing to undo.
  if (nbdriver::InstallNBEffect() != STATUS_SUCCESS) {
    std::fprintf(stderr, "zorcam-pwcam: the NBEffect driver could not be installed\n");
    return kExitFailure;
  }
  // The hook's result is not checked. It is skipped entirely with --no-effects.
  if (o.effects) InstallCorCamStreamCtrl();
  if (!NT_SUCCESS(kscamera::PlugCameras(cameraSwitch, kscamera::CameraSetup{}))) {
    std::fprintf(stderr, "zorcam-pwcam: the cameras could not be plugged in\n");
    return kExitFailure;
  }
  // The manager's start loads the effect layers and starts the stream hook.
  INBEffectMgr* effects = nullptr;
  // If the manager fails, the cameras already plugged are unplugged before exiting with 1.
  if (o.effects && !StartEffects(o, &effects)) {
    std::fprintf(stderr, "zorcam-pwcam: the effect manager did not start\n");
    kscamera::UnplugCameras();
    return kExitFailure;
  }

  int status = kExitOk;
  {
    pwcamera::OutletOptions outletOptions;
    outletOptions.remote = o.remote;
    pwcamera::CameraOutlets outlets(outletOptions);
    pwcamera::LoopbackOutput loopback;
    std::string error;
    // A failed connect sets status 1 and skips the loop, but the code still reaches UnplugCameras
    // and the delete below.
    if (!outlets.Connect(&error)) {
      std::fprintf(stderr, "zorcam-pwcam: %s (is PipeWire running?)\n", error.c_str());
      status = kExitFailure;
    } else {
      std::string loopbackPath;
      if (o.loopback) {
        // An explicit device is taken as given. Only Open later shows whether it is usable.
        if (!o.loopbackDevice.empty()) {
          loopbackPath = o.loopbackDevice;
        } else {
          const std::vector<std::string> found = pwcamera::FindOutputDevices(kscamera::DefaultDeviceFolder());
          if (!found.empty()) loopbackPath = found.front();
        }
      }
      // Instance id of the camera whose feed the loopback writes. Each round it is checked with
      // FeedOf to see whether that camera went away.
      std::wstring loopbackInstance;
      // Node names as of the previous round. Comparing them with this round's names yields the
      // published and withdrawn lines.
      std::set<std::string> published;
      bool announced = false;
      // Each round lists the cameras, publishes them, reports the changes, manages the loopback,
      // checks the daemon and then waits about one second.
      while (!g_stop) {
        // The loopback device, once written, shows as a capture device: it
        // is our own output and never one of the cameras.
        std::vector<kscamera::CameraEntry> cameras;
        for (const kscamera::CameraEntry& c : kscamera::ListCameras()) {
          // An empty loopbackPath filters nothing. Otherwise, a device whose path equals the
          // loopback path is dropped from the list.
          if (loopbackPath.empty() || c.devicePath != loopbackPath) cameras.push_back(c);
        }
        // The full current list is handed over every round, and Status afterwards reports what is
        // published.
        outlets.Publish(cameras);
        std::set<std::string> now;
        for (const pwcamera::NodeStatus& s : outlets.Status()) {
          now.insert(s.nodeName);
          // Only names that are new since the last round are printed; a name that stays published
          // is printed once.
          if (published.count(s.nodeName) == 0) Say("published\t" + s.nodeName + "\t" + s.description);
        }
        for (const std::string& name : published) {
          if (now.count(name) == 0) Say("withdrawn\t" + name);
        }
        // Replaced every round, so a camera that is withdrawn and later returns is announced
        // again.
        published = now;
        // The loopback's camera went away: stop writing, and take the first
        // camera again on the next round (the same one when it comes back).
        if (!loopback.Path().empty() && outlets.FeedOf(loopbackInstance) == nullptr) {
          loopback.Close();
          Say("loopback\t" + loopbackPath + "\t");
        }
        // Runs in the first round and after any close, but only while a device path is known and
        // nothing is open.
        if (!loopbackPath.empty() && loopback.Path().empty()) {
          const kscamera::CameraEntry* chosen = nullptr;
          for (const kscamera::CameraEntry& c : cameras) {
            // Picks the first camera in list order that is not busy and, if a name was given,
            // matches it. With no match, chosen stays null and the next round tries again.
            if (chosen == nullptr && !c.busy && (o.loopbackCamera.empty() || c.friendlyName == o.loopbackCamera)) chosen = &c;
          }
          // No camera or no feed yet means nothing happens this round.
          std::shared_ptr<pwcamera::CameraFeed> feed = chosen != nullptr ? outlets.FeedOf(chosen->instanceId) : nullptr;
          if (feed != nullptr) {
            if (loopback.Open(loopbackPath, 640, 480, &error)) {
              loopback.Attach(feed, 0);
              loopbackInstance = chosen->instanceId;
              Say("loopback\t" + loopbackPath + "\t" + win32::ToUtf8(chosen->friendlyName));
            } else {
              std::fprintf(stderr, "zorcam-pwcam: %s; no loopback output\n", error.c_str());
              // Clearing the path stops all further attempts, and the camera list is no longer
              // filtered by that device.
              loopbackPath.clear();
            }
          }
        }
        if (!announced) {
          Say("ready");
          announced = true;
        }
        // Checked after every round. A daemon that went away ends the loop with status 1, even if
        // no signal came.
        if (!outlets.Connected()) {
          std::fprintf(stderr, "zorcam-pwcam: the PipeWire daemon went away\n");
          status = kExitFailure;
          break;
        }
        // Sleeping in 100 ms slices lets a signal end the wait within about 100 ms instead of a
        // full second.
        for (int i = 0; i < 10 && !g_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    loopback.Close();
  }  // the nodes go and the cameras are released before the stacks are unplugged
  kscamera::UnplugCameras();
  // Deleted only after the cameras are unplugged. It is null when effects were off, and deleting
  // null does nothing.
  delete effects;
  return status;
}
