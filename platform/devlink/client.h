// The client's side of the link to the camera service: one connection per
// process, a receiver thread that hands each answer to the request's
// callback, device notices to the watchers, and the loss of the service to
// everyone (every outstanding request then fails with STATUS_DEVICE_REMOVED,
// as requests fail when a device is surprise-removed).
//
// Shared memory: buffers from AllocateShared() are memfd mappings; a request
// whose buffer lies in one names it by mapping id and offset, and the memfd
// is passed to the service once per mapping and connection.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devlink/wire.h"

namespace devlink {

class Client : public std::enable_shared_from_this<Client> {
 public:
  using Answer = std::function<void(Message& answer)>;

  // Connects and says hello; nullptr with the reason in *error when no
  // service listens or it refuses the client.
  static std::shared_ptr<Client> Connect(const std::string& socketPath, const std::wstring& cameras,
                                         std::string* error);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a request. `answer` runs once: on the receiver thread with the
  // service's answer, or (when the link is down or goes down first) with an
  // Error of STATUS_DEVICE_REMOVED, possibly on the calling thread.
  void Request(Body request, Answer answer, int fd = -1);
  // Sends and waits for the answer.
  Message Call(Body request, int fd = -1);

  // The service's range for `address` .. + length when that memory is one of
  // the process's shared buffers (passing the mapping on first use); nullopt
  // otherwise.
  std::optional<SharedRange> SharedRangeOf(const void* address, std::uint64_t length);

  // Device arrival and removal as the service reports them (after a
  // WatchDevices request).
  void SetNoticeHandler(std::function<void(const DeviceNotice&)> handler);
  // Runs once when the link to the service is lost.
  void SetLostHandler(std::function<void()> handler);

  bool Alive() const;
  // The service's process id (from the socket's peer credentials).
  pid_t ServicePid() const { return servicePid_; }
  const std::wstring& ServiceCameras() const { return serviceCameras_; }
  // Ends the link (as if the service had gone): for tests and shutdown.
  void Disconnect();
  // The shared buffer `id` is gone: tells the service if it had it.
  void ForgetMapping(std::uint32_t id);

 private:
  explicit Client(int fd) : fd_(fd) {}
  void ReceiveLoop();
  void Lost();
  bool SendPacket(const std::vector<BYTE>& bytes, int fd);

  const int fd_;
  pid_t servicePid_ = -1;
  std::wstring serviceCameras_;
  std::thread receiver_;
  mutable std::mutex lock_;  // guards everything below
  std::uint32_t nextTag_ = 1;
  std::map<std::uint32_t, Answer> pending_;
  std::set<std::uint32_t> passedMappings_;
  std::function<void(const DeviceNotice&)> noticeHandler_;
  std::function<void()> lostHandler_;
  bool alive_ = true;
  std::mutex sendLock_;
};

// Process-wide shared buffers (memfd, sealed against shrinking and growing).
// nullptr when the memory cannot be had.
void* AllocateShared(std::size_t size);
// False for an address that AllocateShared() did not return.
bool FreeShared(void* address);

// Sends `bytes` as one packet on a connected seqpacket socket, passing `fd`
// along with it unless it is -1. False (errno set) when the send fails.
bool SendOnSocket(int socket, const std::vector<BYTE>& bytes, int fd = -1);

}  // namespace devlink
