// Where the camera service and its clients meet: a folder of the user's own
// in $XDG_RUNTIME_DIR (mode 0700) holding the service's socket and the lock
// that keeps it to one instance per user.
#pragma once

#include <string>

namespace devlink {

// "$XDG_RUNTIME_DIR/zorcam" (without XDG_RUNTIME_DIR: "/tmp/zorcam-<uid>"),
// created with mode 0700 if missing. Refuses a folder that another user owns
// or that others may enter. False with the reason in *error.
bool RuntimeFolder(std::string* folder, std::string* error);
std::string SocketPath(const std::string& folder);
std::string LockPath(const std::string& folder);

// The one-instance lock: an exclusive flock on the lock file, held until the
// object goes (or the process ends, whichever way).
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // False when another process holds it (*error empty) or on failure
  // (*error says why).
  bool TryAcquire(const std::string& path, std::string* error);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace devlink
