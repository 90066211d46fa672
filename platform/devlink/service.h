// The camera service's side of the link: it listens on the Unix socket,
// checks each peer's user id, and serves every client's requests on the
// kernel model of this process (open, device control, cancel, close, device
// lists and notices). What the service owns beyond that (the cameras, the
// filter driver) is set up by its program around this object.
//
// Threads: Run() accepts on the calling thread. Each client has a reader
// thread (decodes and dispatches its requests) and a writer thread (sends
// what could not be sent at once, so a completion never waits for a client
// that does not read). Completions are sent from the thread that completes
// the request.
//
// A client that disconnects, or is disconnected, is a process that ended:
// each of its open handles gets cleanup and close, exactly as the kernel
// model does for a closed handle, and its mappings go once no request uses
// them any more.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devlink {

struct ServiceOptions {
  std::string socketPath;
  // Run() returns this long after the last client left (zero: never).
  std::chrono::milliseconds idleExit{5000};
  // The service's camera switch, told to every client in the welcome.
  std::wstring cameras;
  // Log lines (connections, refusals, disconnections); none when empty.
  std::function<void(const std::string&)> log;
  // The user id clients must have (default: this process's).
  uid_t allowedUid = static_cast<uid_t>(-1);
};

class Session;

class Service {
 public:
  explicit Service(ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds and listens (removing a stale socket file first: the caller holds
  // the instance lock, so no other service uses it). Mode 0600.
  bool Listen(std::string* error);
  // Accepts clients until Stop() or the idle time after the last client.
  // Returns with the clients still connected; DisconnectAll() ends them.
  void Run();
  // Makes Run() return soon; callable from any thread and from a signal
  // handler.
  void Stop();
  // Ends every client's session (cleanup and close of its handles) and
  // waits for their threads.
  void DisconnectAll();

  size_t ClientCount() const;
  // Clients refused or disconnected for what they sent, since the start.
  size_t Refusals() const { return refusals_.load(); }

 private:
  friend class Session;
  void Log(const std::string& line) const;
  void SessionEnded();
  void ReapEnded();

  ServiceOptions options_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd: Stop() and a session's end wake Run()
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> refusals_{0};
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Session>> sessions_;  // guarded by lock_
};

}  // namespace devlink
