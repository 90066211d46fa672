// The cameras of the process: real V4L2 cameras found in the device folder,
// plugged and unplugged as they come and go, and the virtual camera.
//
// g_lock guards the records; plugging and unplugging (which run the PnP
// manager's sequences and may call back into the stacks) happen without it,
// serialised by g_plugLock. The watcher thread waits on inotify (the device
// folder) and on an eventfd (stop; a source whose device went away).
#include "kscamera/v4l2_cameras.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kscamera/v4l2_source.h"
#include "win32/debug.h"
#include "win32/text.h"

namespace kscamera {
namespace {

struct RealCamera {
  std::string path;
  std::wstring instanceId;
  std::wstring name;
  std::vector<VideoFormat> formats;
  std::shared_ptr<V4l2SourceState> state;
};

struct BusyNode {  // a node another program holds so that it cannot even be opened
  std::string path;
  std::wstring name;
};

std::mutex g_plugLock;  // one plugging or unplugging at a time
std::mutex g_lock;      // guards everything below
bool g_active = false;
CameraSetup g_setup;
std::vector<RealCamera> g_real;             // plug order
std::vector<BusyNode> g_busy;
std::set<std::string> g_skipped;            // nodes that are no camera (until they change)
std::map<std::string, unsigned> g_generation;  // plug-ins per node path
std::wstring g_virtualId;
std::vector<VideoFormat> g_virtualFormats;
std::map<std::wstring, std::shared_ptr<V4l2SourceState>> g_states;  // by instance id, kept after unplug
std::thread g_watcher;
std::atomic<int> g_wakeFd{-1};  // read by sources' gone callbacks without g_lock
bool g_stopping = false;

void Debug(const std::wstring& line) { OutputDebugStringW((L"[Zorcam][V4L2] " + line + L"\r\n").c_str()); }

bool IsVideoNode(const std::string& name) {
  if (name.size() <= 5 || name.compare(0, 5, "video") != 0) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The video* nodes of the folder, in number order.
std::vector<std::string> VideoNodes(const std::string& folder) {
  std::vector<std::pair<long, std::string>> nodes;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (IsVideoNode(name)) nodes.emplace_back(std::strtol(name.c_str() + 5, nullptr, 10), folder + "/" + name);
    }
    closedir(dir);
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> paths;
  for (auto& n : nodes) paths.push_back(std::move(n.second));
  return paths;
}

// Instance id: the node path (characters an object name takes) and the
// generation, so that a camera plugged in again is a new stack.
std::wstring InstanceIdFor(const std::string& path, unsigned generation) {
  std::wstring id = L"V4L2";
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    id += plain ? static_cast<wchar_t>(c) : L'_';
  }
  return id + L"_" + std::to_wstring(generation);
}

std::wstring NameFromSysfs(const std::string& path) {
  const std::string node = path.substr(path.rfind('/') + 1);
  std::string name;
  if (FILE* f = std::fopen(("/sys/class/video4linux/" + node + "/name").c_str(), "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f) != nullptr) name = line;
    std::fclose(f);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name.empty() ? win32::FromUtf8(node) : win32::FromUtf8(name);
}

void WakeWatcher() {
  const uint64_t one = 1;
  const int fd = g_wakeFd.load();
  if (fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// Plugs the camera at `path` unless it is plugged or known to be no camera.
// g_plugLock held.
void PlugNode(const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_skipped.count(path) != 0) return;
    for (const RealCamera& c : g_real) {
      if (c.path == path) return;
    }
  }
  std::unique_ptr<V4l2Source> source;
  std::wstring why;
  const V4l2OpenResult result = V4l2Source::Open(path, &source, &why);
  std::unique_lock<std::mutex> guard(g_lock);
  g_busy.erase(std::remove_if(g_busy.begin(), g_busy.end(), [&](const BusyNode& b) { return b.path == path; }),
               g_busy.end());
  if (result == V4l2OpenResult::kBusy) {
    const std::wstring name = NameFromSysfs(path);
    Debug(name + L" (" + win32::FromUtf8(path) + L") is busy: another program is using it");
    g_busy.push_back(BusyNode{path, name});
    return;
  }
  if (result != V4l2OpenResult::kCamera) {
    Debug(L"skipped " + why);
    g_skipped.insert(path);
    return;
  }
  const unsigned generation = ++g_generation[path];
  RealCamera camera{path, InstanceIdFor(path, generation), source->FriendlyName(), source->Formats(), source->State()};
  {
    std::lock_guard<std::mutex> stateGuard(camera.state->lock);
    camera.state->onGone = WakeWatcher;
  }
  CameraOptions options;
  options.instanceId = camera.instanceId;
  guard.unlock();  // the PnP sequence runs without the records locked
  std::wstring id;
  const NTSTATUS status = PlugCamera(std::move(source), options, &id);
  guard.lock();
  if (!NT_SUCCESS(status)) {
    Debug(L"could not plug " + camera.name + L" (" + win32::FromUtf8(path) + L"): status " + std::to_wstring(status));
    return;
  }
  Debug(L"plugged " + camera.name + L" (" + win32::FromUtf8(path) + L") as " + id);
  g_states[camera.instanceId] = camera.state;
  // Real cameras stay in node order.
  auto at = std::find_if(g_real.begin(), g_real.end(), [&](const RealCamera& c) {
    return std::strtol(c.path.c_str() + c.path.rfind("video") + 5, nullptr, 10) >
           std::strtol(path.c_str() + path.rfind("video") + 5, nullptr, 10);
  });
  g_real.insert(at, std::move(camera));
}

// Unplugs a stack: orderly when nothing has it open, else a surprise removal.
void Unplug(const std::wstring& instanceId, bool surprise) {
  if (surprise || !NT_SUCCESS(UnplugCamera(instanceId, false))) UnplugCamera(instanceId, true);
}

// Brings the records in line with the folder: stacks of nodes that are gone
// (or whose device went away) are removed, new nodes are plugged. g_plugLock
// held.
void Rescan() {
  std::vector<std::wstring> removed;
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    folder = g_setup.deviceFolder;
    for (auto it = g_real.begin(); it != g_real.end();) {
      struct stat st;
      const bool nodeGone = ::stat(it->path.c_str(), &st) != 0;
      if (nodeGone || it->state->gone) {
        Debug(it->name + L" (" + win32::FromUtf8(it->path) + L") was unplugged");
        removed.push_back(it->instanceId);
        it = g_real.erase(it);
      } else {
        ++it;
      }
    }
    // A node that went away may come back as something else.
    for (auto it = g_skipped.begin(); it != g_skipped.end();) {
      struct stat st;
      it = ::stat(it->c_str(), &st) != 0 ? g_skipped.erase(it) : std::next(it);
    }
  }
  for (const std::wstring& id : removed) Unplug(id, true);
  for (const std::string& path : VideoNodes(folder)) PlugNode(path);
}

void WatchLoop(int inotifyFd) {
  for (;;) {
    bool retryBusy;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      if (g_stopping) break;
      retryBusy = !g_busy.empty();
    }
    pollfd fds[2] = {{g_wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
    // Without inotify the folder is polled; busy nodes are tried again.
    const int timeout = inotifyFd < 0 ? 1000 : retryBusy ? 2000 : -1;
    poll(fds, inotifyFd < 0 ? 1 : 2, timeout);
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(g_wakeFd, &count, sizeof count);
    }
    if (inotifyFd >= 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char events[4096];
      ssize_t length;
      while ((length = read(inotifyFd, events, sizeof events)) > 0) {
        for (char* p = events; p < events + length;) {
          const auto* e = reinterpret_cast<const inotify_event*>(p);
          if (e->len > 0 && IsVideoNode(e->name)) {
            // A node whose permissions or existence changed gets probed anew.
            std::lock_guard<std::mutex> guard(g_lock);
            g_skipped.erase(g_setup.deviceFolder + "/" + e->name);
          }
          p += sizeof(inotify_event) + e->len;
        }
      }
    }
    {
      std::lock_guard<std::mutex> guard(g_lock);
      if (g_stopping) break;
    }
    std::lock_guard<std::mutex> plug(g_plugLock);
    Rescan();
  }
}

}  // namespace

std::string DefaultDeviceFolder() {
  const char* folder = std::getenv("ZORCAM_V4L2_FOLDER");
  return folder != nullptr && folder[0] != '\0' ? folder : "/dev";
}

bool ParseCameraSwitch(const std::string& text, CameraSwitch* which) {
  if (text.empty() || text == "all") {
    *which = CameraSwitch::kAll;
  } else if (text == "real") {
    *which = CameraSwitch::kReal;
  } else if (text == "virtual") {
    *which = CameraSwitch::kVirtual;
  } else {
    return false;
  }
  return true;
}

bool CameraSwitchFromEnvironment(CameraSwitch* which, std::string* error) {
  const char* value = std::getenv("ZORCAM_CAMERAS");
  if (ParseCameraSwitch(value != nullptr ? value : "", which)) return true;
  if (error != nullptr) {
    *error = std::string("ZORCAM_CAMERAS=") + value + ": use all (real cameras, then the virtual one), real or virtual";
  }
  return false;
}

NTSTATUS PlugCameras(CameraSwitch which, const CameraSetup& setup) {
  std::lock_guard<std::mutex> plug(g_plugLock);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_active) return STATUS_SUCCESS;
    g_active = true;
    g_setup = setup;
    g_stopping = false;
  }
  if (which != CameraSwitch::kVirtual) {
    g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int inotifyFd = -1;
    if (setup.watch) {
      inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (inotifyFd >= 0 && inotify_add_watch(inotifyFd, setup.deviceFolder.c_str(),
                                              IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        Debug(L"cannot watch " + win32::FromUtf8(setup.deviceFolder) + L"; polling it instead");
        close(inotifyFd);
        inotifyFd = -1;
      }
    }
    // The watch is in place before the first scan, so no arrival is missed.
    for (const std::string& path : VideoNodes(setup.deviceFolder)) PlugNode(path);
    // The watcher also removes the stacks of devices that went away.
    g_watcher = std::thread([inotifyFd] {
      WatchLoop(inotifyFd);
      if (inotifyFd >= 0) close(inotifyFd);
    });
  }
  if (which == CameraSwitch::kReal) return STATUS_SUCCESS;
  std::unique_ptr<FrameSource> virtualCamera = CreateVirtualCamera();
  std::vector<VideoFormat> formats = virtualCamera->Formats();
  std::wstring id;
  const NTSTATUS status = PlugCamera(std::move(virtualCamera), setup.virtualOptions, &id);
  std::lock_guard<std::mutex> guard(g_lock);
  if (NT_SUCCESS(status)) {
    g_virtualId = id;
    g_virtualFormats = std::move(formats);
  }
  return status;
}

void UnplugCameras() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_active) return;
    g_stopping = true;
  }
  WakeWatcher();
  if (g_watcher.joinable()) g_watcher.join();
  std::lock_guard<std::mutex> plug(g_plugLock);
  std::vector<std::wstring> ids;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const RealCamera& c : g_real) ids.push_back(c.instanceId);
    if (!g_virtualId.empty()) ids.push_back(g_virtualId);
    g_real.clear();
    g_busy.clear();
    g_skipped.clear();
    g_virtualId.clear();
    g_active = false;
  }
  for (const std::wstring& id : ids) Unplug(id, false);
  const int fd = g_wakeFd.exchange(-1);
  if (fd >= 0) close(fd);
}

std::vector<CameraEntry> ListCameras() {
  std::vector<CameraEntry> list;
  std::vector<std::shared_ptr<V4l2SourceState>> states;
  std::wstring virtualId;
  std::vector<VideoFormat> virtualFormats;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const RealCamera& c : g_real) {
      if (c.state->gone) continue;
      list.push_back(CameraEntry{c.instanceId, c.name, c.path, false, c.formats});
      states.push_back(c.state);
    }
    for (const BusyNode& b : g_busy) {
      list.push_back(CameraEntry{L"", b.name, b.path, true, {}});
      states.push_back(nullptr);
    }
    virtualId = g_virtualId;
    virtualFormats = g_virtualFormats;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    // Our own stream holds the device: that is not busy.
    if (states[i] != nullptr && !states[i]->streaming) list[i].busy = V4l2DeviceBusy(list[i].devicePath, list[i].friendlyName);
  }
  if (!virtualId.empty()) {
    for (const ntkernel::DeviceRecord& d : ntkernel::ListDevices()) {
      if (d.instanceId == virtualId) list.push_back(CameraEntry{d.instanceId, d.friendlyName, "", false, virtualFormats});
    }
  }
  return list;
}

std::wstring CameraProblem(const std::wstring& instanceId) {
  std::shared_ptr<V4l2SourceState> state;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_states.find(instanceId);
    if (it == g_states.end()) return L"";
    state = it->second;
  }
  std::lock_guard<std::mutex> guard(state->lock);
  return state->problem;
}

}  // namespace kscamera
