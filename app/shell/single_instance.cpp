/*
 * Keeps one instance per user session with a flock on a lock file in a private runtime folder,
 * plus a Unix stream socket beside it through which later starts send one-line requests. Acquire
 * must succeed before Listen; Listen starts a thread running Serve, which accepts one client at a
 * time, checks the peer's uid, reads a line and runs the matching handler. Release wakes that
 * thread through a pipe, joins it, then closes the socket and the lock. SendInstanceRequest is the
 * client side, retrying the connection until its deadline.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace shell {
namespace {

constexpr const char* kLockName = "CorvaneWebCamera.lock";
constexpr const char* kSocketName = "CorvaneWebCamera.sock";
constexpr size_t kMaxRequest = 256;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating zero, so a path of exactly sizeof(sun_path)
  // characters is refused.
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads one line (without its newline) within `timeoutMs`. False on timeout,
// error, or a line longer than kMaxRequest.
bool ReadLine(int fd, int timeoutMs, std::string* line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  line->clear();
  for (;;) {
    // The remaining time is recomputed before each byte, so the whole line shares one timeout
    // rather than each byte getting its own.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    // Checked before appending: at most kMaxRequest characters are kept, and one more byte that is
    // not a newline fails the read.
    if (line->size() >= kMaxRequest) return false;
    line->push_back(c);
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string InstanceFolder() {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    folder = std::string(runtime) + "/zorcam";
  } else {
    folder = "/tmp/zorcam-" + std::to_string(getuid());
  }
  // EEXIST is accepted so an existing folder is reused; lstat then rejects a symlink, since
  // S_ISDIR is false for the link itself.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Another user's folder (possible under /tmp) must not receive our socket.
  struct stat st{};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  return folder;
}

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() { Release(); }

bool SingleInstance::Acquire() {
  // A second Acquire while holding the lock succeeds without reopening the file.
  if (lockFd_ >= 0) return true;
  if (folder_.empty()) folder_ = InstanceFolder();
  if (folder_.empty()) {
    error_ = "no private runtime folder for the instance lock";
    return false;
  }
  std::string path = folder_ + "/" + kLockName;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = Errno("cannot open " + path);
    return false;
  }
  // The lock belongs to the open file: it ends with the process, even a
  // crashed one, so a stale lock file never blocks the next start.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another open file already holds the lock; any other errno is reported as
    // an error.
    error_ = errno == EWOULDBLOCK ? "another instance is running" : Errno("cannot lock " + path);
    close(fd);
    return false;
  }
  lockFd_ = fd;
  error_.clear();
  return true;
}

bool SingleInstance::Listen(std::map<std::string, Handler> handlers) {
  if (lockFd_ < 0) {
    error_ = "the instance lock is not held";
    return false;
  }
  // A second Listen keeps the first handlers and thread.
  if (listenFd_ >= 0) return true;
  std::string path = folder_ + "/" + kSocketName;
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    error_ = "socket path too long: " + path;
    return false;
  }
  // Holding the lock, any socket file left is a dead instance's.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = Errno("socket");
    return false;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0) {
    error_ = Errno("cannot listen on " + path);
    close(fd);
    return false;
  }
  // Serve polls the pipe's read end beside the socket; a byte on it, or the write end closing,
  // ends the loop.
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
    error_ = Errno("pipe");
    close(fd);
    unlink(path.c_str());
    return false;
  }
  listenFd_ = fd;
  handlers_ = std::move(handlers);
  // The thread starts last, so Serve sees the descriptors and handlers already in place.
  listener_ = std::thread([this] { Serve(); });
  return true;
}

void SingleInstance::Serve() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // Any poll error other than EINTR also ends the loop.
    if (r < 0 || (p[1].revents & (POLLIN | POLLHUP))) return;
    if (!(p[0].revents & POLLIN)) continue;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Only processes of our own user may ask (the folder is private too).
    ucred cred{};
    socklen_t len = sizeof(cred);
    bool ours = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
    std::string request;
    if (ours && ReadLine(client, 1000, &request)) {
      auto it = handlers_.find(request);
      if (it != handlers_.end()) {
        // The handler runs before the answer, so the client waits for it; clients are served one
        // at a time, so a silent one holds the rest up to 1000 ms.
        it->second();
        WriteAll(client, "ok\n");
      } else {
        WriteAll(client, "unknown\n");
      }
    }
    close(client);
  }
}

void SingleInstance::Release() {
  if (listener_.joinable()) {
    char c = 0;
    (void)!write(wakeFds_[1], &c, 1);
    listener_.join();
  }
  for (int& fd : wakeFds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
    // The socket file is removed only when this object was listening.
    unlink((folder_ + "/" + kSocketName).c_str());
  }
  if (lockFd_ >= 0) {
    // Closing the descriptor releases the flock.
    close(lockFd_);
    lockFd_ = -1;
  }
}

std::string SendInstanceRequest(const std::string& request, int timeoutMs, std::string folder, std::string* error) {
  // An empty string is the "no answer" result, distinct from "ok" and "unknown".
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (folder.empty()) folder = InstanceFolder();
  if (folder.empty()) return fail("no private runtime folder");
  sockaddr_un address;
  std::string path = folder + "/" + kSocketName;
  if (!FillAddress(path, &address)) return fail("socket path too long: " + path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The first instance may hold the lock but not yet listen: retry the
  // connection until it does or the time is up.
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Errno("socket"));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      std::string answer;
      bool ok = WriteAll(fd, request + "\n");
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      // At least 1 ms is given to the read even when connecting and writing used up the deadline.
      ok = ok && ReadLine(fd, left > 0 ? left : 1, &answer);
      close(fd);
      if (!ok) return fail("the running instance did not answer");
      return answer;
    }
    // errno is saved because close may change it, and restored for the message.
    int err = errno;
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = err;
      return fail(Errno("no instance answers on " + path));
    }
    pollfd none{-1, 0, 0};
    // A poll on no descriptors serves as a 20 ms sleep; a 2000 ms timeout allows about 100
    // attempts.
    poll(&none, 0, 20);
  }
}

}  // namespace shell
