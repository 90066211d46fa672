/*
 * Finds or makes the per-user folder where the service and its clients meet, refusing it when its
 * ownership or mode is wrong. Names the socket and lock files in it, and holds the single-instance
 * lock as a non-blocking exclusive flock on an open descriptor.
 */
#include "devlink/runtime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devlink {

bool RuntimeFolder(std::string* folder, std::string* error) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string path = (xdg != nullptr && *xdg != '\0') ? std::string(xdg) + "/zorcam"
                                                       : "/tmp/zorcam-" + std::to_string(getuid());
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat, not stat: a symbolic link in place of the folder is not followed, so it fails the
  // folder check below.
  if (lstat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  if (st.st_uid != getuid()) {
    *error = path + " belongs to another user";
    return false;
  }
  // Any group or other permission bit refuses the folder. Mode 0750, for example, is reported as
  // "750".
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    *error = path + " is open to other users (mode " + mode + "); it must be 0700";
    return false;
  }
  *folder = path;
  return true;
}

std::string SocketPath(const std::string& folder) { return folder + "/camerad.socket"; }
std::string LockPath(const std::string& folder) { return folder + "/camerad.lock"; }

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceLock::TryAcquire(const std::string& path, std::string* error) {
  error->clear();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    // EWOULDBLOCK means another process holds the lock. It returns false with *error left empty.
    if (err != EWOULDBLOCK) *error = "cannot lock " + path + ": " + std::strerror(err);
    return false;
  }
  // A second successful acquire replaces the earlier descriptor, and closing that descriptor
  // releases its lock.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace devlink
