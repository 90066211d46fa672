// Device files in the camera service. Requests keep the in-process
// semantics: the completion runs once, after the output has been written to
// the caller's buffer. Buffers in the process's shared memory go by mapping
// and offset, small ones inline; any other large buffer goes through a
// shared bounce buffer (one copy more, so frame buffers are allocated with
// AllocateDeviceBuffer).
//
// The connection: one per process, made on the first open. Without a
// service listening the client asks the session bus to activate it and,
// failing that, runs the zorcam-camerad beside its own program; then it
// waits for the socket. A service that went away is noticed by the
// connection: every request outstanding fails with STATUS_DEVICE_REMOVED,
// and the next open connects (and starts the service) again.
#include "win32/devio/remote.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "devlink/client.h"
#include "devlink/runtime.h"
#include "kscamera/ks.h"
#include "win32/debug.h"

extern char** environ;

namespace win32::devio {
namespace {

constexpr size_t kFrameExtentAt = offsetof(KSSTREAM_HEADER, FrameExtent);
constexpr size_t kDataUsedAt = offsetof(KSSTREAM_HEADER, DataUsed);
constexpr size_t kDataAt = offsetof(KSSTREAM_HEADER, Data);
static_assert(sizeof(KSSTREAM_HEADER) == devlink::kStreamHeaderBytes);
constexpr auto kStartWait = std::chrono::seconds(10);

std::mutex g_lock;
std::shared_ptr<devlink::Client> g_client;  // guarded by g_lock
std::string g_lastError;                    // guarded by g_lock
bool g_toldCameras = false;                 // guarded by g_lock

void Debug(const std::string& text) {
  std::wstring line(text.begin(), text.end());
  line += L"\r\n";
  OutputDebugStringW(line.c_str());
}

// Runs `argv` detached from this process's group; true when it started. A
// thread reaps it, so no zombie stays behind. With `detach` it gets none of
// this process's files: a service that outlives its first client must not
// hold that client's output pipe open (its standard error stays with
// ZORCAM_DEBUG=1, for the log).
bool Spawn(const std::vector<std::string>& args, pid_t* pid = nullptr, bool detach = false) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (detach) {
    const char* debug = std::getenv("ZORCAM_DEBUG");
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (debug == nullptr || std::strcmp(debug, "1") != 0) {
      posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
  }
  pid_t child = -1;
  int rc = posix_spawnp(&child, argv[0], &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  if (pid != nullptr) {
    *pid = child;
  } else {
    std::thread([child] {
      int status;
      waitpid(child, &status, 0);
    }).detach();
  }
  return true;
}

// Asks the session bus to start the service; true when the bus says it runs.
bool ActivateOnBus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return false;
  pid_t pid = -1;
  if (!Spawn({"dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
              "org.freedesktop.DBus.StartServiceByName", "string:com.corvane.Zorcam.CameraService", "uint32:0"},
             &pid)) {
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The service program: ZORCAM_CAMERAD, else zorcam-camerad beside this
// program.
std::string ServiceProgram() {
  if (const char* path = std::getenv("ZORCAM_CAMERAD"); path != nullptr && *path != '\0') return path;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path() / "zorcam-camerad").string();
}

std::shared_ptr<devlink::Client> ConnectLocked(std::string* error) {
  if (g_client && g_client->Alive()) return g_client;
  g_client.reset();
  std::string folder;
  if (!devlink::RuntimeFolder(&folder, error)) return nullptr;
  const std::string socket = devlink::SocketPath(folder);
  const char* camerasVar = std::getenv("ZORCAM_CAMERAS");
  const std::string cameras = camerasVar != nullptr ? camerasVar : "";
  const std::wstring wantCameras(cameras.begin(), cameras.end());
  std::shared_ptr<devlink::Client> client = devlink::Client::Connect(socket, wantCameras, error);
  if (!client) {
    Debug("[DEVIO] no camera service listens (" + *error + "): starting it");
    bool started = ActivateOnBus();
    if (started) {
      Debug("[DEVIO] the session bus started the camera service");
    } else {
      const std::string program = ServiceProgram();
      if (program.empty() || access(program.c_str(), X_OK) != 0) {
        *error = "the camera service is not running and its program " +
                 (program.empty() ? std::string("zorcam-camerad") : program) + " cannot be run";
        return nullptr;
      }
      if (!Spawn({program}, nullptr, true)) {
        *error = "cannot run " + program + ": " + std::strerror(errno);
        return nullptr;
      }
      Debug("[DEVIO] started " + program);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (!client && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      client = devlink::Client::Connect(socket, wantCameras, error);
    }
    if (!client) {
      *error = "the camera service did not come up: " + *error;
      return nullptr;
    }
  }
  const std::wstring& theirs = client->ServiceCameras();
  if (!cameras.empty() && wantCameras != theirs && !g_toldCameras) {
    g_toldCameras = true;
    std::string running(theirs.begin(), theirs.end());
    std::fprintf(stderr,
                 "zorcam: the camera service already runs with ZORCAM_CAMERAS=%s, not %s; this program sees its "
                 "cameras (end the service, or let it end, to change the switch)\n",
                 running.c_str(), cameras.c_str());
  }
  g_client = client;
  return client;
}

void PutPointer(void* at, void* value) { std::memcpy(at, &value, sizeof value); }
void* GetPointer(const void* at) {
  void* value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
ULONG GetUlong(const void* at) {
  ULONG value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Bounce buffers are kept for the next request of a similar size: each new
// one costs a memfd and a mapping in the service, a kept one nothing.
class BouncePool {
 public:
  void* Take(size_t size) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second >= size && it->second <= 2 * size + 65536) {
          void* memory = it->first;
          free_.erase(it);
          return memory;
        }
      }
    }
    void* memory = devlink::AllocateShared(size);
    if (memory != nullptr) {
      std::lock_guard<std::mutex> guard(lock_);
      sizes_[memory] = size;
    }
    return memory;
  }
  void Give(void* memory) {
    std::lock_guard<std::mutex> guard(lock_);
    if (free_.size() < kKept) {
      free_.emplace_back(memory, sizes_[memory]);
      return;
    }
    sizes_.erase(memory);
    devlink::FreeShared(memory);
  }

 private:
  static constexpr size_t kKept = 8;
  std::mutex lock_;
  std::vector<std::pair<void*, size_t>> free_;  // guarded by lock_
  std::map<void*, size_t> sizes_;               // guarded by lock_
};

BouncePool& Bounces() {
  static BouncePool* pool = new BouncePool;  // lives as long as the process's buffers
  return *pool;
}

struct SharedBounce {
  void* memory = nullptr;
  SharedBounce() = default;
  explicit SharedBounce(size_t size) : memory(Bounces().Take(size)) {}
  ~SharedBounce() {
    if (memory != nullptr) Bounces().Give(memory);
  }
  SharedBounce(const SharedBounce&) = delete;
  SharedBounce& operator=(const SharedBounce&) = delete;
};

class RemoteFile final : public ntkernel::io::OpenFile {
 public:
  RemoteFile(std::shared_ptr<devlink::Client> client, std::uint32_t handle)
      : client_(std::move(client)), handle_(handle) {}
  ~RemoteFile() override { Close(); }

  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ntkernel::io::Completion done) override {
    if (closed_) return STATUS_INVALID_HANDLE;
    if (in == nullptr) inLength = 0;
    if (out == nullptr) outLength = 0;
    struct Op {
      std::unique_ptr<SharedBounce> in, out, frame;
      void* frameTarget = nullptr;
      ULONG frameExtent = 0;
    };
    auto op = std::make_shared<Op>();
    devlink::Control c;
    c.handle = handle_;
    c.code = code;
    c.inLength = inLength;
    c.outLength = outLength;
    auto fail = [&](NTSTATUS status) {
      done(status, 0);
      return status;
    };
    if (inLength > 0) {
      c.inShared = client_->SharedRangeOf(in, inLength);
      if (!c.inShared && inLength <= devlink::kMaxInline) {
        const auto* bytes = static_cast<const BYTE*>(in);
        c.inData.assign(bytes, bytes + inLength);
      } else if (!c.inShared) {
        op->in = std::make_unique<SharedBounce>(inLength);
        if (op->in->memory == nullptr) return fail(STATUS_INSUFFICIENT_RESOURCES);
        std::memcpy(op->in->memory, in, inLength);
        c.inShared = client_->SharedRangeOf(op->in->memory, inLength);
        if (!c.inShared) return fail(STATUS_DEVICE_REMOVED);
      }
    }
    const bool neither = devlink::IsMethodNeither(code);
    const bool read = code == devlink::kKsReadStream && outLength >= devlink::kStreamHeaderBytes;
    if (outLength > 0) {
      if (!read) c.outShared = client_->SharedRangeOf(out, outLength);
      if (!c.outShared && outLength <= devlink::kMaxInline) {
        if (neither) {
          const auto* bytes = static_cast<const BYTE*>(out);
          c.outInit.assign(bytes, bytes + outLength);
        }
      } else if (!c.outShared) {
        op->out = std::make_unique<SharedBounce>(outLength);
        if (op->out->memory == nullptr) return fail(STATUS_INSUFFICIENT_RESOURCES);
        if (neither) std::memcpy(op->out->memory, out, outLength);
        c.outShared = client_->SharedRangeOf(op->out->memory, outLength);
        if (!c.outShared) return fail(STATUS_DEVICE_REMOVED);
      }
    }
    void* frameData = nullptr;
    if (read) {
      // The stream header names the frame buffer by address: the service
      // needs it as a place in shared memory.
      frameData = GetPointer(static_cast<BYTE*>(out) + kDataAt);
      const ULONG extent = GetUlong(static_cast<BYTE*>(out) + kFrameExtentAt);
      if (frameData != nullptr && extent > 0) {
        c.frame = client_->SharedRangeOf(frameData, extent);
        if (!c.frame) {
          op->frame = std::make_unique<SharedBounce>(extent);
          if (op->frame->memory == nullptr) return fail(STATUS_INSUFFICIENT_RESOURCES);
          op->frameTarget = frameData;
          op->frameExtent = extent;
          c.frame = client_->SharedRangeOf(op->frame->memory, extent);
          if (!c.frame) return fail(STATUS_DEVICE_REMOVED);
        }
      }
    }
    ++*pending_;
    client_->Request(std::move(c), [pending = pending_, op, out, outLength, read, frameData,
                                    done = std::move(done)](devlink::Message& answer) {
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      ULONG_PTR information = 0;
      if (auto* completed = std::get_if<devlink::Completed>(&answer.body)) {
        status = completed->status;
        information = static_cast<ULONG_PTR>(completed->information);
        const size_t n = std::min<size_t>(completed->outData.size(), outLength);
        if (n > 0) {
          std::memcpy(out, completed->outData.data(), n);
          if (read && n >= kDataAt + sizeof(void*)) PutPointer(static_cast<BYTE*>(out) + kDataAt, frameData);
        }
        if (op->out && !NT_ERROR(status)) {
          std::memcpy(out, op->out->memory, std::min<size_t>(information, outLength));
        }
        if (op->frame && NT_SUCCESS(status) && outLength >= kDataUsedAt + sizeof(ULONG)) {
          const ULONG used = std::min(GetUlong(static_cast<BYTE*>(out) + kDataUsedAt), op->frameExtent);
          std::memcpy(op->frameTarget, op->frame->memory, used);
        }
      } else if (auto* error = std::get_if<devlink::Error>(&answer.body)) {
        status = error->status;
      }
      op->in.reset();
      op->out.reset();
      op->frame.reset();
      --*pending;
      done(status, information);
    });
    return STATUS_PENDING;
  }

  void CancelAll() override {
    if (closed_) return;
    client_->Call(devlink::Cancel{handle_});
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    client_->Call(devlink::Close{handle_});
  }

  size_t PendingCount() const override { return pending_->load(); }

 private:
  std::shared_ptr<devlink::Client> client_;
  const std::uint32_t handle_;
  std::atomic<bool> closed_{false};
  // Shared with the completions, which may run after the file has gone.
  std::shared_ptr<std::atomic<size_t>> pending_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace

namespace {

// The connection to use; nullptr (and the reason logged) when there is none.
std::shared_ptr<devlink::Client> Connection() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::string error;
  std::shared_ptr<devlink::Client> client = ConnectLocked(&error);
  g_lastError = error;
  if (!client) Debug("[DEVIO] " + error);
  return client;
}

// Sends a request on the connection; a connection found dead on the way (the
// service ended since the last request) is replaced once.
devlink::Message CallService(const devlink::Body& request, std::shared_ptr<devlink::Client>* used) {
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<devlink::Client> client = Connection();
    if (!client) return devlink::Message{0, devlink::Error{STATUS_NO_SUCH_DEVICE, L"no camera service"}};
    devlink::Message answer = client->Call(request);
    if (client->Alive() || attempt == 1) {
      *used = client;
      return answer;
    }
  }
}

}  // namespace

NTSTATUS OpenRemoteDevice(const std::wstring& path, ULONG access, bool overlapped,
                          std::shared_ptr<ntkernel::io::OpenFile>* file) {
  std::shared_ptr<devlink::Client> client;
  devlink::Message answer = CallService(devlink::Open{access, overlapped, path}, &client);
  if (auto* status = std::get_if<devlink::Status>(&answer.body)) {
    if (!NT_SUCCESS(status->status)) return status->status;
    *file = std::make_shared<RemoteFile>(client, status->handle);
    return STATUS_SUCCESS;
  }
  if (auto* error = std::get_if<devlink::Error>(&answer.body)) return error->status;
  return STATUS_UNSUCCESSFUL;
}

std::vector<DeviceInterface> ListRemoteDevices(const std::wstring& deviceClass) {
  std::shared_ptr<devlink::Client> client;
  devlink::Message answer = CallService(devlink::ListDevices{deviceClass}, &client);
  std::vector<DeviceInterface> list;
  if (auto* devices = std::get_if<devlink::DeviceList>(&answer.body)) {
    for (const devlink::DeviceEntry& d : devices->devices) {
      list.push_back(DeviceInterface{d.instanceId, d.friendlyName, d.path, d.started});
    }
  }
  return list;
}

std::string LastServiceError() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_lastError;
}

}  // namespace win32::devio
