#include "devlink/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "devlink/wire.h"
#include "kscamera/ks.h"
#include "ntkernel/iomanager.h"
#include "ntkernel/pnp.h"

namespace devlink {
namespace {

// Messages a client may leave unread before it is disconnected: a client
// that stops reading must not make the service hold its completions forever.
constexpr size_t kMaxOutbox = 4096;
// Requests the service refuses (unknown handle, range outside the client's
// mappings...) before it gives up on the client.
constexpr int kMaxRefusals = 16;
// Offsets inside the stream header a read carries inline.
constexpr size_t kFrameExtentAt = offsetof(KSSTREAM_HEADER, FrameExtent);
constexpr size_t kDataAt = offsetof(KSSTREAM_HEADER, Data);
static_assert(sizeof(KSSTREAM_HEADER) == kStreamHeaderBytes);

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// A client's shared memory as the service maps it; unmapped when the last
// request using it has finished.
struct Region {
  BYTE* base = nullptr;
  size_t size = 0;
  Region(BYTE* b, size_t s) : base(b), size(s) {}
  ~Region() { munmap(base, size); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

DeviceEntry EntryOf(const ntkernel::DeviceRecord& d) {
  DeviceEntry e;
  e.instanceId = d.instanceId;
  e.friendlyName = d.friendlyName;
  e.deviceClass = d.deviceClass;
  e.path = d.path;
  e.started = d.started;
  return e;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Service* service, int fd, pid_t pid) : service_(service), fd_(fd), pid_(pid) {}
  ~Session() { close(fd_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start() {
    auto self = shared_from_this();
    reader_ = std::thread([self] { self->ReadLoop(); });
    writer_ = std::thread([self] { self->WriteLoop(); });
  }
  // Ends the session as the service ends: its handles are closed as if the
  // client had gone, and the client hears nothing more but its devices'
  // removal, then the end of the connection, so every request it still has
  // outstanding fails as a removal does, not as a cancel.
  void Disconnect() {
    {
      std::lock_guard<std::mutex> guard(outLock_);
      ending_ = true;
    }
    shutdown(fd_, SHUT_RD);
  }
  void Join() {
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
  }
  bool Finished() const { return readerDone_.load() && writerDone_.load(); }
  pid_t Pid() const { return pid_; }

  // Sends at once when nothing is queued and the socket takes it; queues
  // otherwise. Never blocks: completions call it from driver threads.
  void Send(const Message& message) {
    std::vector<BYTE> bytes = Encode(message);
    std::lock_guard<std::mutex> guard(outLock_);
    if (dead_ || writerDone_) return;
    if (ending_ && !std::holds_alternative<DeviceNotice>(message.body)) return;
    if (outbox_.empty()) {
      if (send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        MarkDeadLocked();
        return;
      }
    }
    if (outbox_.size() >= kMaxOutbox) {
      service_->Log("client " + std::to_string(pid_) + " does not read its answers: disconnected");
      MarkDeadLocked();
      return;
    }
    outbox_.push_back(std::move(bytes));
    outCv_.notify_one();
  }

 private:
  struct Request {
    std::shared_ptr<Session> session;
    std::uint32_t tag = 0;
    std::vector<BYTE> in;
    std::vector<BYTE> out;  // inline output (also carries a read's header)
    bool inlineOut = true;
    bool frame = false;
    std::vector<std::shared_ptr<Region>> regions;  // keeps the client's memory mapped
    std::atomic<bool> ran{false};
  };

  void MarkDeadLocked() {
    dead_ = true;  // the writer drops what is queued; it may be sending the front now
    shutdown(fd_, SHUT_RDWR);
    outCv_.notify_all();
  }

  void ReadLoop() {
    std::vector<BYTE> buffer(kMaxMessage + 1);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    for (;;) {
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::vector<int> fds;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
          size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
          }
        }
      }
      if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        CloseAll(fds);
        Drop(0, "message too long");
        break;
      }
      DecodeResult decoded = Decode(buffer.data(), static_cast<size_t>(n), Direction::kToService);
      if (!decoded.message) {
        CloseAll(fds);
        Drop(0, "malformed message (" + decoded.error + ")");
        break;
      }
      const bool isMap = std::holds_alternative<Map>(decoded.message->body);
      if (fds.size() > (isMap ? 1u : 0u)) {
        CloseAll(fds);
        Drop(decoded.message->tag, "a file descriptor came with a message that takes none");
        break;
      }
      if (!Dispatch(*decoded.message, fds.empty() ? -1 : fds[0])) break;
    }
    End();
  }

  void WriteLoop() {
    std::unique_lock<std::mutex> lock(outLock_);
    for (;;) {
      outCv_.wait(lock, [&] { return dead_ || !outbox_.empty() || readerDone_.load(); });
      if (dead_ || outbox_.empty()) break;  // dead, or the session ended with nothing left to send
      // The message stays at the front while it is sent, so Send() queues
      // behind it instead of overtaking it.
      const std::vector<BYTE>& bytes = outbox_.front();
      lock.unlock();
      bool sent = false;
      for (;;) {
        if (send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
          sent = true;
          break;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 1000);
        std::lock_guard<std::mutex> guard(outLock_);
        if (dead_) break;
      }
      lock.lock();
      if (!sent) {
        if (!dead_) MarkDeadLocked();
        break;
      }
      if (!outbox_.empty()) outbox_.pop_front();
    }
    writerDone_ = true;
    outbox_.clear();
    lock.unlock();
    service_->SessionEnded();
  }

  // Refuses a request; the client is disconnected after too many.
  bool Refuse(std::uint32_t tag, NTSTATUS status, const std::string& why) {
    Send(Message{tag, Error{status, std::wstring(why.begin(), why.end())}});
    service_->Log("client " + std::to_string(pid_) + ": refused: " + why);
    if (++refusals_ > kMaxRefusals) {
      service_->Log("client " + std::to_string(pid_) + ": too many refused requests: disconnected");
      ++service_->refusals_;
      return false;
    }
    return true;
  }
  // A message the service cannot take at all: an error, then disconnection.
  void Drop(std::uint32_t tag, const std::string& why) {
    ++service_->refusals_;
    Send(Message{tag, Error{STATUS_INVALID_PARAMETER, std::wstring(why.begin(), why.end())}});
    service_->Log("client " + std::to_string(pid_) + ": " + why + ": disconnected");
  }

  bool Dispatch(Message& message, int fd) {
    const std::uint32_t tag = message.tag;
    if (!welcomed_ && !std::holds_alternative<Hello>(message.body)) {
      if (fd >= 0) close(fd);
      Drop(tag, "a request before the hello");
      return false;
    }
    if (auto* m = std::get_if<Hello>(&message.body)) {
      if (welcomed_) return Refuse(tag, STATUS_INVALID_PARAMETER, "a second hello");
      if (m->version != kProtocolVersion) {
        Send(Message{tag, Welcome{kProtocolVersion, STATUS_NOT_SUPPORTED, service_->options_.cameras}});
        service_->Log("client " + std::to_string(pid_) + " speaks version " + std::to_string(m->version) +
                      ": disconnected");
        return false;
      }
      welcomed_ = true;
      if (!m->cameras.empty() && m->cameras != service_->options_.cameras) {
        service_->Log("client " + std::to_string(pid_) + " asked for cameras \"" + Narrow(m->cameras) +
                      "\"; the service runs \"" + Narrow(service_->options_.cameras) + "\"");
      }
      Send(Message{tag, Welcome{kProtocolVersion, STATUS_SUCCESS, service_->options_.cameras}});
      return true;
    }
    if (auto* m = std::get_if<Open>(&message.body)) {
      std::shared_ptr<ntkernel::io::OpenFile> file;
      NTSTATUS status = ntkernel::io::OpenDevice(m->path, m->access, &file);
      std::uint32_t handle = 0;
      if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> guard(lock_);
        handle = handles_.Insert(file);
      }
      if (NT_SUCCESS(status) && handle == 0) {
        file->Close();
        status = STATUS_INSUFFICIENT_RESOURCES;
      }
      service_->Log("client " + std::to_string(pid_) + " opens " + Narrow(m->path) + ": " +
                    Hex(static_cast<std::uint32_t>(status)) + (handle != 0 ? " handle " + std::to_string(handle) : ""));
      Send(Message{tag, Status{status, handle}});
      return true;
    }
    if (auto* m = std::get_if<Close>(&message.body)) {
      std::optional<std::shared_ptr<ntkernel::io::OpenFile>> file;
      {
        std::lock_guard<std::mutex> guard(lock_);
        file = handles_.Remove(m->handle);
      }
      if (!file) return Refuse(tag, STATUS_INVALID_HANDLE, "close of handle " + std::to_string(m->handle) + ", not one of the client's");
      (*file)->Close();
      Send(Message{tag, Status{STATUS_SUCCESS, 0}});
      return true;
    }
    if (auto* m = std::get_if<Cancel>(&message.body)) {
      std::shared_ptr<ntkernel::io::OpenFile> file = FindHandle(m->handle);
      if (!file) return Refuse(tag, STATUS_INVALID_HANDLE, "cancel on handle " + std::to_string(m->handle) + ", not one of the client's");
      file->CancelAll();
      Send(Message{tag, Status{STATUS_SUCCESS, 0}});
      return true;
    }
    if (auto* m = std::get_if<Control>(&message.body)) return Control_(tag, *m);
    if (auto* m = std::get_if<Map>(&message.body)) return Map_(tag, *m, fd);
    if (auto* m = std::get_if<Unmap>(&message.body)) {
      bool known;
      {
        std::lock_guard<std::mutex> guard(lock_);
        known = mappings_.Remove(m->mapping).has_value();
        regions_.erase(m->mapping);
      }
      if (!known) return Refuse(tag, STATUS_INVALID_PARAMETER, "unmap of mapping " + std::to_string(m->mapping) + ", not one of the client's");
      Send(Message{tag, Status{STATUS_SUCCESS, 0}});
      return true;
    }
    if (auto* m = std::get_if<ListDevices>(&message.body)) {
      DeviceList list;
      for (const ntkernel::DeviceRecord& d : ntkernel::ListDevices(m->deviceClass)) {
        if (list.devices.size() >= kMaxDevices) break;
        list.devices.push_back(EntryOf(d));
      }
      Send(Message{tag, std::move(list)});
      return true;
    }
    if (auto* m = std::get_if<WatchDevices>(&message.body)) {
      std::lock_guard<std::mutex> guard(lock_);
      if (m->on && watchCookie_ < 0) {
        std::weak_ptr<Session> weak = shared_from_this();
        watchCookie_ = ntkernel::RegisterDeviceNotification([weak](const ntkernel::DeviceRecord& d, bool arrived) {
          if (auto self = weak.lock()) self->Send(Message{0, DeviceNotice{arrived, EntryOf(d)}});
        });
      } else if (!m->on && watchCookie_ >= 0) {
        ntkernel::UnregisterDeviceNotification(watchCookie_);
        watchCookie_ = -1;
      }
      Send(Message{tag, Status{STATUS_SUCCESS, 0}});
      return true;
    }
    // Answers never come from a client; Decode() does not let them through.
    return Refuse(tag, STATUS_INVALID_PARAMETER, "not a request");
  }

  std::shared_ptr<ntkernel::io::OpenFile> FindHandle(std::uint32_t handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto* file = handles_.Find(handle);
    return file != nullptr ? *file : nullptr;
  }

  // The client's bytes for `range`, keeping their mapping alive for `request`.
  BYTE* Resolve(const SharedRange& range, std::uint64_t length, Request* request) {
    std::lock_guard<std::mutex> guard(lock_);
    BYTE* p = mappings_.Resolve(range, length);
    if (p != nullptr) request->regions.push_back(regions_.at(range.mapping));
    return p;
  }

  bool Control_(std::uint32_t tag, Control& c) {
    std::shared_ptr<ntkernel::io::OpenFile> file = FindHandle(c.handle);
    if (!file) return Refuse(tag, STATUS_INVALID_HANDLE, "request on handle " + std::to_string(c.handle) + ", not one of the client's");
    auto request = std::make_shared<Request>();
    request->tag = tag;
    const void* in = nullptr;
    if (c.inShared) {
      in = Resolve(*c.inShared, c.inLength, request.get());
      if (in == nullptr) return Refuse(tag, STATUS_INVALID_USER_BUFFER, "input range outside the client's shared memory");
    } else {
      request->in = std::move(c.inData);
      in = request->in.empty() ? nullptr : request->in.data();
    }
    void* out = nullptr;
    if (c.outShared) {
      request->inlineOut = false;
      out = Resolve(*c.outShared, c.outLength, request.get());
      if (out == nullptr) return Refuse(tag, STATUS_INVALID_USER_BUFFER, "output range outside the client's shared memory");
    } else {
      if (c.outInit.empty()) {
        request->out.assign(c.outLength, 0);
      } else {
        request->out = std::move(c.outInit);
      }
      out = request->out.empty() ? nullptr : request->out.data();
    }
    if (c.code == kKsReadStream && !c.frame && request->out.size() >= kStreamHeaderBytes) {
      // A client's address means nothing here, and written through it would
      // reach the service's own memory: a read without a frame range has no
      // frame buffer (the camera refuses it).
      std::memset(request->out.data() + kDataAt, 0, sizeof(void*));
    }
    if (c.frame) {
      // The stream header names the client's frame buffer by the client's
      // address; the service points it at the same bytes in its mapping.
      ULONG extent;
      std::memcpy(&extent, request->out.data() + kFrameExtentAt, sizeof extent);
      BYTE* frame = Resolve(*c.frame, extent, request.get());
      if (frame == nullptr || extent == 0)
        return Refuse(tag, STATUS_INVALID_USER_BUFFER, "frame buffer outside the client's shared memory");
      std::memcpy(request->out.data() + kDataAt, &frame, sizeof frame);
      request->frame = true;
    }
    request->session = shared_from_this();
    NTSTATUS status = file->DeviceControl(
        c.code, in, c.inLength, out, c.outLength, [request](NTSTATUS done, ULONG_PTR information) {
          request->ran = true;
          Completed completed{done, information, {}};
          if (request->inlineOut && !NT_ERROR(done)) {
            // As the I/O manager copies back to a caller in this process.
            size_t n = std::min<size_t>(information, request->out.size());
            completed.outData.assign(request->out.begin(), request->out.begin() + static_cast<std::ptrdiff_t>(n));
            // The service's address of the frame is no business of the client's.
            if (request->frame && completed.outData.size() >= kDataAt + sizeof(void*))
              std::memset(completed.outData.data() + kDataAt, 0, sizeof(void*));
          }
          std::shared_ptr<Session> session = std::move(request->session);
          request->regions.clear();
          session->Send(Message{request->tag, std::move(completed)});
        });
    if (status != STATUS_PENDING && !request->ran) {
      // Refused before it became a request (the handle is closing).
      request->session.reset();
      Send(Message{tag, Completed{status, 0, {}}});
    }
    return true;
  }

  bool Map_(std::uint32_t tag, const Map& m, int fd) {
    if (fd < 0) return Refuse(tag, STATUS_INVALID_PARAMETER, "a mapping without its memory");
    // Memory the client could shrink would fault the service when it
    // touches the lost pages: only memfds sealed against shrinking are taken.
    int seals = fcntl(fd, F_GET_SEALS);
    struct stat st {};
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return Refuse(tag, STATUS_INVALID_PARAMETER, "mapping memory is not a memfd sealed against shrinking");
    }
    if (static_cast<std::uint64_t>(st.st_size) < m.size) {
      close(fd);
      return Refuse(tag, STATUS_INVALID_PARAMETER, "mapping larger than its memory");
    }
    void* base = mmap(nullptr, m.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (base == MAP_FAILED) return Refuse(tag, STATUS_INSUFFICIENT_RESOURCES, std::string("mmap: ") + std::strerror(errno));
    auto region = std::make_shared<Region>(static_cast<BYTE*>(base), m.size);
    NTSTATUS status;
    {
      std::lock_guard<std::mutex> guard(lock_);
      status = mappings_.Add(m.mapping, Mapping{region->base, m.size});
      if (NT_SUCCESS(status)) regions_[m.mapping] = region;
    }
    if (!NT_SUCCESS(status)) return Refuse(tag, status, "mapping " + std::to_string(m.mapping) + " refused");
    Send(Message{tag, Status{STATUS_SUCCESS, 0}});
    return true;
  }

  // The client is gone: its handles get cleanup and close.
  void End() {
    std::map<std::uint32_t, std::shared_ptr<ntkernel::io::OpenFile>> handles;
    int cookie;
    {
      std::lock_guard<std::mutex> guard(lock_);
      handles.swap(handles_.All());
      mappings_.All().clear();
      regions_.clear();
      cookie = watchCookie_;
      watchCookie_ = -1;
    }
    // Closing may finish a removal (a surprise-removed camera goes with its
    // last file): the client still hears of it, so the watch ends after.
    for (auto& [handle, file] : handles) file->Close();
    if (cookie >= 0) ntkernel::UnregisterDeviceNotification(cookie);
    service_->Log("client " + std::to_string(pid_) + " gone; " + std::to_string(handles.size()) +
                  " handle(s) closed");
    {
      std::lock_guard<std::mutex> guard(outLock_);
      readerDone_ = true;
      outCv_.notify_all();
    }
    service_->SessionEnded();
  }

  Service* service_;
  const int fd_;
  const pid_t pid_;
  std::thread reader_;
  std::thread writer_;
  bool welcomed_ = false;  // reader thread only
  int refusals_ = 0;       // reader thread only

  std::mutex lock_;  // guards handles_, mappings_, regions_, watchCookie_
  HandleTable<std::shared_ptr<ntkernel::io::OpenFile>> handles_;
  MappingTable mappings_;
  std::map<std::uint32_t, std::shared_ptr<Region>> regions_;
  int watchCookie_ = -1;

  std::mutex outLock_;  // guards outbox_, dead_ and the socket's sends
  std::condition_variable outCv_;
  std::deque<std::vector<BYTE>> outbox_;
  bool dead_ = false;
  bool ending_ = false;  // the service ends: only notices go out
  std::atomic<bool> readerDone_{false};
  std::atomic<bool> writerDone_{false};
};

Service::Service(ServiceOptions options) : options_(std::move(options)) {
  if (options_.allowedUid == static_cast<uid_t>(-1)) options_.allowedUid = getuid();
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Service::~Service() {
  Stop();
  DisconnectAll();
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(options_.socketPath.c_str());
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool Service::Listen(std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options_.socketPath.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + options_.socketPath;
    return false;
  }
  std::memcpy(address.sun_path, options_.socketPath.c_str(), options_.socketPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  unlink(options_.socketPath.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(options_.socketPath.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
    *error = "cannot listen on " + options_.socketPath + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  listenFd_ = fd;
  Log("listening on " + options_.socketPath);
  return true;
}

void Service::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

void Service::Stop() {
  stopping_ = true;
  std::uint64_t one = 1;
  if (wakeFd_ >= 0) {
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

void Service::SessionEnded() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

size_t Service::ClientCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sessions_.size();
}

void Service::ReapEnded() {
  std::vector<std::shared_ptr<Session>> ended;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto split = std::stable_partition(sessions_.begin(), sessions_.end(),
                                       [](const std::shared_ptr<Session>& s) { return !s->Finished(); });
    ended.assign(split, sessions_.end());
    sessions_.erase(split, sessions_.end());
  }
  for (auto& s : ended) s->Join();
}

void Service::Run() {
  using Clock = std::chrono::steady_clock;
  auto lastClient = Clock::now();
  while (!stopping_) {
    ReapEnded();
    const size_t clients = ClientCount();
    int timeout = -1;
    if (clients > 0) {
      lastClient = Clock::now();
    } else if (options_.idleExit.count() > 0) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastClient);
      if (idle >= options_.idleExit) {
        Log("no client for " + std::to_string(options_.idleExit.count()) + " ms: ending");
        break;
      }
      timeout = static_cast<int>((options_.idleExit - idle).count()) + 1;
    }
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    if ((fds[0].revents & POLLIN) == 0 || stopping_) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != options_.allowedUid) {
      ++refusals_;
      std::vector<BYTE> refusal =
          Encode(Message{0, Error{STATUS_ACCESS_DENIED, L"the camera service serves only its own user"}});
      send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      // No more input, and what came already is read: a socket closed with
      // unread input resets the peer, which would lose the refusal.
      shutdown(fd, SHUT_RDWR);
      std::vector<BYTE> drain(kMaxMessage + 1);
      while (recv(fd, drain.data(), drain.size(), MSG_DONTWAIT) > 0) {
      }
      close(fd);
      Log("refused a client of user " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")");
      continue;
    }
    auto session = std::make_shared<Session>(this, fd, peer.pid);
    {
      std::lock_guard<std::mutex> guard(lock_);
      sessions_.push_back(session);
    }
    session->Start();
    Log("client " + std::to_string(peer.pid) + " connected");
  }
}

void Service::DisconnectAll() {
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard<std::mutex> guard(lock_);
    all.swap(sessions_);
  }
  for (auto& s : all) s->Disconnect();
  for (auto& s : all) s->Join();
}

}  // namespace devlink
