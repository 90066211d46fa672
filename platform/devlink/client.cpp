/*
 * Connects a process to the camera service over a Unix seqpacket socket and keeps that link.
 * Connect does the hello and welcome, then starts a receiver thread. The thread matches each
 * tagged answer to the callback that Request stored in pending_, hands tag-0 device notices to the
 * notice handler, and runs Lost when the link ends, which fails everything still pending. A
 * process-wide table of memfd buffers lets SharedRangeOf pass a buffer to each client once, and
 * FreeShared withdraws it from all of them.
 */
#include "devlink/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devlink {
namespace {

// The process's shared buffers, by start address.
struct SharedBuffer {
  std::size_t size;
  std::uint32_t id;
  int fd;
};
// g_shared is keyed by start address, so upper_bound can find the buffer that holds an address
// inside it.
std::mutex g_sharedLock;
std::map<std::uintptr_t, SharedBuffer> g_shared;  // guarded by g_sharedLock
std::uint32_t g_nextSharedId = 1;                 // guarded by g_sharedLock
// Weak references keep the table from holding a client alive. Expired entries are pruned in
// FreeShared.
std::vector<std::weak_ptr<Client>> g_clients;     // guarded by g_sharedLock: told when a buffer goes

constexpr int kWelcomeWaitMs = 5000;

Message Removed() {
  return Message{0, Error{STATUS_DEVICE_REMOVED, L"the camera service is gone"}};
}

// Waits up to timeoutMs for one packet. Returns false on timeout, poll error, end of stream or
// receive error.
bool ReceiveOne(int fd, int timeoutMs, std::vector<BYTE>* buffer, size_t* size) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  ssize_t n = recv(fd, buffer->data(), buffer->size(), 0);
  if (n <= 0) return false;
  *size = static_cast<size_t>(n);
  return true;
}

}  // namespace

std::shared_ptr<Client> Client::Connect(const std::string& socketPath, const std::wstring& cameras,
                                        std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + socketPath;
    return nullptr;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "no camera service at " + socketPath + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  std::vector<BYTE> hello = Encode(Message{0, Hello{kProtocolVersion, cameras}});
  // One byte beyond the largest message, so a packet longer than kMaxMessage shows up as too long
  // instead of seeming to fit.
  std::vector<BYTE> buffer(kMaxMessage + 1);
  size_t size = 0;
  // A service that refuses the client says why and hangs up, possibly
  // before the hello is sent: its answer is read either way.
  [[maybe_unused]] ssize_t sent = send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  if (!ReceiveOne(fd, kWelcomeWaitMs, &buffer, &size)) {
    *error = "the camera service at " + socketPath + " did not answer";
    close(fd);
    return nullptr;
  }
  DecodeResult answer = Decode(buffer.data(), size, Direction::kToClient);
  if (!answer.message) {
    *error = "the camera service sent a malformed answer (" + answer.error + ")";
    close(fd);
    return nullptr;
  }
  if (auto* refusal = std::get_if<Error>(&answer.message->body)) {
    *error = "the camera service refused the connection: " + std::string(refusal->text.begin(), refusal->text.end());
    close(fd);
    return nullptr;
  }
  auto* welcome = std::get_if<Welcome>(&answer.message->body);
  // A Welcome with a failing status is what the service answers to a client of another protocol
  // version.
  if (welcome == nullptr || !NT_SUCCESS(welcome->status)) {
    *error = "the camera service speaks another version of the protocol";
    close(fd);
    return nullptr;
  }
  // The constructor is private, so the shared_ptr is built from new rather than make_shared.
  std::shared_ptr<Client> client(new Client(fd));
  client->serviceCameras_ = welcome->cameras;
  ucred peer{};
  socklen_t length = sizeof peer;
  // When the peer credentials cannot be read, ServicePid stays -1.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) client->servicePid_ = peer.pid;
  // The thread holds a raw pointer, so the receiver never keeps the Client alive by itself. The
  // destructor joins it or detaches it.
  client->receiver_ = std::thread([raw = client.get()] { raw->ReceiveLoop(); });
  std::lock_guard<std::mutex> guard(g_sharedLock);
  // Once registered here, FreeShared can reach this client to withdraw buffers.
  g_clients.push_back(client);
  return client;
}

// Shutting the socket down makes the receiver's recv return, so the join below ends. The
// descriptor is closed only after that.
Client::~Client() {
  Disconnect();
  if (receiver_.joinable()) {
    if (receiver_.get_id() == std::this_thread::get_id()) {
      receiver_.detach();  // the last reference went on the receiver thread itself
    } else {
      receiver_.join();
    }
  }
  close(fd_);
}

void Client::Disconnect() { shutdown(fd_, SHUT_RDWR); }

bool Client::Alive() const {
  std::lock_guard<std::mutex> guard(lock_);
  return alive_;
}

// The control data carries one SCM_RIGHTS descriptor only when fd is not negative; otherwise
// msg_control stays null. Interrupted sends are retried.
bool SendOnSocket(int socket, const std::vector<BYTE>& bytes, int fd) {
  iovec iov{const_cast<BYTE*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    if (sendmsg(socket, &msg, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool Client::SendPacket(const std::vector<BYTE>& bytes, int fd) {
  // sendLock_ serialises senders on the socket. It is apart from lock_, so a blocking send never
  // holds up the receiver's lookups.
  std::lock_guard<std::mutex> guard(sendLock_);
  return SendOnSocket(fd_, bytes, fd);
}

// The answer is stored under its tag before the packet goes out, so an answer that arrives at once
// finds it. If sending fails, the answer is taken back only if the receiver or Lost has not
// already taken it, so it runs once.
void Client::Request(Body request, Answer answer, int fd) {
  std::uint32_t tag;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!alive_) {
      Message removed = Removed();
      answer(removed);
      return;
    }
    tag = nextTag_++;
    // After 4294967295 the next tag is 1.
    if (nextTag_ == 0) nextTag_ = 1;  // 0 is the tag of notices
    pending_[tag] = std::move(answer);
  }
  if (!SendPacket(Encode(Message{tag, std::move(request)}), fd)) {
    Answer mine;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pending_.find(tag);
      if (it != pending_.end()) {
        mine = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (mine) {
      Message removed = Removed();
      mine(removed);
    }
  }
}

// Blocks until the callback runs. Request runs it with either the answer or a removal error, so
// the wait ends even when the link drops. The shared state outlives this frame if the callback
// comes late.
Message Client::Call(Body request, int fd) {
  struct Wait {
    std::mutex lock;
    std::condition_variable cv;
    std::optional<Message> answer;
  };
  auto wait = std::make_shared<Wait>();
  Request(
      std::move(request),
      [wait](Message& answer) {
        std::lock_guard<std::mutex> guard(wait->lock);
        wait->answer = std::move(answer);
        wait->cv.notify_all();
      },
      fd);
  std::unique_lock<std::mutex> lock(wait->lock);
  wait->cv.wait(lock, [&] { return wait->answer.has_value(); });
  return std::move(*wait->answer);
}

void Client::ReceiveLoop() {
  std::vector<BYTE> buffer(kMaxMessage + 1);
  for (;;) {
    // MSG_TRUNC makes recv report the packet's full length, so a packet longer than the buffer is
    // noticed and ends the link.
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || static_cast<size_t>(n) > buffer.size()) break;
    DecodeResult decoded = Decode(buffer.data(), static_cast<size_t>(n), Direction::kToClient);
    if (!decoded.message) break;  // a service that sends garbage is no service
    Message& message = *decoded.message;
    // Tag 0 carries notices. Any other tag-0 message, such as the service's refusal Error, ends
    // the link.
    if (message.tag == 0) {
      if (auto* notice = std::get_if<DeviceNotice>(&message.body)) {
        std::function<void(const DeviceNotice&)> handler;
        {
          std::lock_guard<std::mutex> guard(lock_);
          handler = noticeHandler_;
        }
        // The handler is copied out and run without lock_, so it may change handlers or send
        // requests itself.
        if (handler) handler(*notice);
        continue;
      }
      break;  // the service refused the client as a whole
    }
    Answer answer;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pending_.find(message.tag);
      if (it == pending_.end()) continue;  // an answer to nothing: ignored
      answer = std::move(it->second);
      pending_.erase(it);
    }
    // Answers run on the receiver thread with no lock held, and every later message waits until
    // they return.
    answer(message);
  }
  Lost();
}

// Runs at most once, guarded by alive_. Pending callbacks are swapped out under the lock, each
// then gets a removal error, and the lost handler runs last.
void Client::Lost() {
  std::map<std::uint32_t, Answer> pending;
  std::function<void()> lost;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!alive_) return;
    alive_ = false;
    pending.swap(pending_);
    lost = lostHandler_;
  }
  for (auto& [tag, answer] : pending) {
    Message removed = Removed();
    answer(removed);
  }
  if (lost) lost();
}

void Client::SetNoticeHandler(std::function<void(const DeviceNotice&)> handler) {
  std::lock_guard<std::mutex> guard(lock_);
  noticeHandler_ = std::move(handler);
}

void Client::SetLostHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(lock_);
  lostHandler_ = std::move(handler);
}

// upper_bound and one step back give the last buffer starting at or before the address. Example: a
// buffer at 0x1000 of size 0x2000, with address 0x1800 and length 0x800, gives offset 0x800 and is
// accepted; a length of 0x1801 is refused.
std::optional<SharedRange> Client::SharedRangeOf(const void* address, std::uint64_t length) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  SharedBuffer buffer{};
  std::uintptr_t base = 0;
  {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    auto it = g_shared.upper_bound(at);
    if (it == g_shared.begin()) return std::nullopt;
    --it;
    base = it->first;
    buffer = it->second;
    if (at - base > buffer.size || length > buffer.size - (at - base)) return std::nullopt;
  }
  bool passed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    passed = passedMappings_.count(buffer.id) != 0;
  }
  // On first use on this connection, the memfd goes with a Map request, and the call waits for the
  // service's Status. Only a success records the id, so a failed Map is tried again on the next
  // use.
  if (!passed) {
    Message answer = Call(Map{buffer.id, buffer.size}, buffer.fd);
    auto* status = std::get_if<Status>(&answer.body);
    if (status == nullptr || !NT_SUCCESS(status->status)) return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    passedMappings_.insert(buffer.id);
  }
  return SharedRange{buffer.id, at - base};
}

// Only a mapping passed on this connection is unmapped, and the Unmap answer is ignored.
void Client::ForgetMapping(std::uint32_t id) {
  bool passed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    passed = passedMappings_.erase(id) != 0;
  }
  if (passed) Request(Unmap{id}, [](Message&) {});
}

// Sizes are rounded up to whole pages: with 4096-byte pages, 5000 becomes 8192. The seals fix the
// size, so a service mapping it never sees it shrink. The fd stays open for passing until
// FreeShared.
void* AllocateShared(std::size_t size) {
  if (size == 0 || size > kMaxMappingBytes) return nullptr;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  int fd = memfd_create("zorcam-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    close(fd);
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_sharedLock);
  // Ids start at 1 and are process-wide, so every client names a buffer by the same id.
  g_shared[reinterpret_cast<std::uintptr_t>(base)] = SharedBuffer{size, g_nextSharedId++, fd};
  return base;
}

// The entry is removed before the clients are told, so no later SharedRangeOf finds the buffer.
// The memory is unmapped only after every client has been told.
bool FreeShared(void* address) {
  SharedBuffer buffer{};
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    auto it = g_shared.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == g_shared.end()) return false;
    buffer = it->second;
    g_shared.erase(it);
    for (auto w = g_clients.begin(); w != g_clients.end();) {
      if (auto c = w->lock()) {
        clients.push_back(std::move(c));
        ++w;
      } else {
        w = g_clients.erase(w);
      }
    }
  }
  // The services that mapped it forget it (they keep it while a request of
  // theirs still uses it).
  for (auto& client : clients) client->ForgetMapping(buffer.id);
  munmap(address, buffer.size);
  close(buffer.fd);
  return true;
}

}  // namespace devlink
