#pragma once
// One Zorcam per session. The first process takes an exclusive lock on
// "<runtime dir>/CorvaneWebCamera.lock" and answers requests on the local
// socket "<runtime dir>/CorvaneWebCamera.sock"; a later process finds the
// lock taken and sends its request (normally "show") to the first one. The
// runtime dir is $XDG_RUNTIME_DIR/zorcam, or /tmp/zorcam-<uid> without it.
//
// Requests are one line of text each; the answer is "ok" when a handler ran,
// "unknown" for a request nobody handles. The same socket carries the
// external requests when there is no session bus (see external_requests.h).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace shell {

// "<XDG_RUNTIME_DIR>/zorcam" or "/tmp/zorcam-<uid>", created (mode 0700)
// when missing. Empty when it cannot be made or is not ours.
std::string InstanceFolder();

class SingleInstance {
 public:
  using Handler = std::function<void()>;

  // `folder` empty means InstanceFolder().
  explicit SingleInstance(std::string folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock. True: this is the first instance. False: another one
  // holds it, or the folder cannot be used (then Error() says why).
  bool Acquire();
  const std::string& Error() const { return error_; }

  // First instance: starts answering requests on the socket. Handlers run on
  // the listener thread; they should only post to the user-interface thread.
  // False (and Error()) when the socket cannot be made.
  bool Listen(std::map<std::string, Handler> handlers);

  // Stops listening, removes the socket and releases the lock.
  void Release();

 private:
  void Serve();

  std::string folder_;
  std::string error_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::map<std::string, Handler> handlers_;
  std::thread listener_;
};

// Sends `request` to the first instance (socket in `folder`, or
// InstanceFolder() when empty) and waits up to `timeoutMs` for its answer.
// Returns the answer ("ok", "unknown"), or empty when no instance answered
// (then *error, if given, says why).
std::string SendInstanceRequest(const std::string& request, int timeoutMs = 2000, std::string folder = {},
                                std::string* error = nullptr);

}  // namespace shell
