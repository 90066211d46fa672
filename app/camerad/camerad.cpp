// zorcam-camerad: the per-user camera service. It owns the kernel model, the
// camera stacks (V4L2 cameras and the virtual camera, with hot plug) and the
// NBEffect filter driver on top of every camera, and serves the programs of
// its user over a Unix socket in $XDG_RUNTIME_DIR. No window, no widgets.
#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devlink/runtime.h"
#include "devlink/service.h"
#include "kscamera/v4l2_cameras.h"
#include "nbdriver/install.h"
#include "ntkernel/pnp.h"
#include "ntkernel/verifier.h"

namespace {

devlink::Service* g_service = nullptr;

void OnTerminate(int) {
  if (g_service != nullptr) g_service->Stop();
}

void Usage(std::FILE* out) {
  std::fputs(
      "Usage: zorcam-camerad [--idle-exit SECONDS] [--socket PATH]\n"
      "\n"
      "The per-user camera service of Zorcam. It owns the cameras (V4L2 cameras\n"
      "and the virtual camera, with hot plug) and the NBEffect filter on every\n"
      "camera, so that Zorcam's live effects reach every program of the user that\n"
      "reads a camera through it (Zorcam, zorcam-capture, zorcam-hookdemo).\n"
      "\n"
      "It is started on demand: by D-Bus activation on the session bus\n"
      "(com.corvane.Zorcam.CameraService) or the systemd user unit zorcam-camerad.service,\n"
      "and otherwise by the first client, which runs the zorcam-camerad lying beside\n"
      "its own program. One instance runs per user (a lock in\n"
      "$XDG_RUNTIME_DIR/zorcam); a second start ends at once with status 0.\n"
      "It ends a few seconds after its last client has gone, and cleanly on SIGTERM\n"
      "or SIGINT (every client sees its cameras removed).\n"
      "\n"
      "Options:\n"
      "  --idle-exit SECONDS  end this long after the last client left (default 5;\n"
      "                       0: keep running)\n"
      "  --socket PATH        listen here instead of $XDG_RUNTIME_DIR/zorcam/camerad.socket\n"
      "  --help               show this help\n"
      "\n"
      "Environment:\n"
      "  ZORCAM_CAMERAS       which cameras: all (default), real or virtual. A service a\n"
      "                       client starts inherits the client's value; one the bus\n"
      "                       activates reads the bus's activation environment.\n"
      "  ZORCAM_V4L2_FOLDER   where the video* nodes are (default /dev)\n"
      "  ZORCAM_DEBUG=1       log connections, requests refused and the cameras to\n"
      "                       standard error\n"
      "  XDG_RUNTIME_DIR      the folder of the socket and the lock (without it:\n"
      "                       /tmp/zorcam-UID)\n",
      out);
}

bool g_debug = false;
std::atomic<size_t> g_reports{0};

void Log(const std::string& line) {
  if (g_debug) std::fprintf(stderr, "zorcam-camerad: %s\n", line.c_str());
}

constexpr const char* kBusName = "com.corvane.Zorcam.CameraService";

// Holds the service's name on the session bus: a bus that activated the
// service waits for it, and a client's activation request then finds the
// service running. No session bus: nothing to hold.
DBusConnection* TakeBusName() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (bus == nullptr) {
    Log(std::string("no session bus: ") + (error.message != nullptr ? error.message : "?"));
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  int reply = dbus_bus_request_name(bus, kBusName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
  if (dbus_error_is_set(&error)) {
    Log(std::string("cannot own ") + kBusName + ": " + error.message);
    dbus_error_free(&error);
  } else if (reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    Log(std::string("owns ") + kBusName + " on the session bus");
  }
  return bus;
}

void ReleaseBusName(DBusConnection* bus) {
  if (bus == nullptr) return;
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

}  // namespace

int main(int argc, char** argv) {
  long idleSeconds = 5;
  std::string socketPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--idle-exit" && i + 1 < argc) {
      char* end = nullptr;
      idleSeconds = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || idleSeconds < 0 || idleSeconds > 86400) {
        std::fprintf(stderr, "zorcam-camerad: --idle-exit takes a number of seconds (0 to 86400), not '%s'\n",
                     argv[i]);
        return 2;
      }
      continue;
    }
    if (arg == "--socket" && i + 1 < argc) {
      socketPath = argv[++i];
      continue;
    }
    std::fprintf(stderr, "zorcam-camerad: unknown argument '%s' (see --help)\n", arg.c_str());
    return 2;
  }
  const char* debug = std::getenv("ZORCAM_DEBUG");
  g_debug = debug != nullptr && std::strcmp(debug, "1") == 0;

  std::string folder;
  std::string error;
  if (!devlink::RuntimeFolder(&folder, &error)) {
    std::fprintf(stderr, "zorcam-camerad: %s\n", error.c_str());
    return 1;
  }
  devlink::InstanceLock lock;
  if (!lock.TryAcquire(devlink::LockPath(folder), &error)) {
    if (!error.empty()) {
      std::fprintf(stderr, "zorcam-camerad: %s\n", error.c_str());
      return 1;
    }
    Log("another instance runs for this user: ending");
    return 0;
  }

  // A verifier report is a fault of the service: always told, and the exit
  // status says so.
  ntkernel::SetVerifierHandler([](const ntkernel::VerifierReport& report) {
    ++g_reports;
    std::fprintf(stderr, "zorcam-camerad: verifier: %s\n", report.ToString().c_str());
  });

  kscamera::CameraSwitch which = kscamera::CameraSwitch::kAll;
  if (!kscamera::CameraSwitchFromEnvironment(&which, &error)) {
    std::fprintf(stderr, "zorcam-camerad: %s\n", error.c_str());
    return 2;
  }
  const char* cameras = std::getenv("ZORCAM_CAMERAS");
  std::string camerasText = cameras != nullptr && *cameras != '\0' ? cameras : "all";

  if (nbdriver::InstallNBEffect() != STATUS_SUCCESS) {
    std::fprintf(stderr, "zorcam-camerad: NBEffect could not be installed on the camera class\n");
    return 1;
  }
  if (!NT_SUCCESS(kscamera::PlugCameras(which))) {
    std::fprintf(stderr, "zorcam-camerad: the cameras could not be plugged in\n");
    nbdriver::UninstallNBEffect();
    return 1;
  }
  for (const kscamera::CameraEntry& camera : kscamera::ListCameras()) {
    Log("camera " + std::string(camera.friendlyName.begin(), camera.friendlyName.end()));
  }

  devlink::ServiceOptions options;
  options.socketPath = socketPath.empty() ? devlink::SocketPath(folder) : socketPath;
  options.idleExit = std::chrono::seconds(idleSeconds);
  options.cameras = std::wstring(camerasText.begin(), camerasText.end());
  options.log = Log;
  int status = 0;
  {
    devlink::Service service(options);
    if (!service.Listen(&error)) {
      std::fprintf(stderr, "zorcam-camerad: %s\n", error.c_str());
      status = 1;
    } else {
      g_service = &service;
      DBusConnection* bus = TakeBusName();
      struct sigaction action {};
      action.sa_handler = OnTerminate;
      sigemptyset(&action.sa_mask);
      sigaction(SIGTERM, &action, nullptr);
      sigaction(SIGINT, &action, nullptr);
      signal(SIGPIPE, SIG_IGN);
      service.Run();
      Log("ending: removing the cameras");
      ReleaseBusName(bus);
    }
    // The cameras go first, while the clients are still connected: their
    // requests fail and they hear of the removal, as when a camera is pulled.
    kscamera::UnplugCameras();
    service.DisconnectAll();
    g_service = nullptr;
  }
  nbdriver::UninstallNBEffect();
  const size_t reports = g_reports.load();
  if (reports != 0) {
    std::fprintf(stderr, "zorcam-camerad: the verifier reported %zu fault(s)\n", reports);
    status = 1;
  }
  Log("ended");
  return status;
}
