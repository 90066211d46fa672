// The camera service's side of the link, with the service running on a
// thread of the test and its clients talking to it over the real socket: a
// camera application through the Win32 layer, raw sockets that send what a
// broken or hostile client would, a client of another user, and the service
// going away under its clients.
#include "devlink/service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "devlink/client.h"
#include "devlink/runtime.h"
#include "devlink/wire.h"
#include "kscamera/camera.h"
#include "kscamera/camera_app.h"
#include "kscamera/ks.h"
#include "ntkernel/pnp.h"
#include "support/wait_for.h"
#include "win32/devio.h"

namespace devlink {
namespace {

using namespace std::chrono_literals;

using zorcam::testing::WaitFor;

// A client socket that speaks the wire format by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Connected() const { return connected_; }
  void SendBytes(const std::vector<BYTE>& bytes, int fd = -1) {
    ASSERT_TRUE(SendOnSocket(fd_, bytes, fd)) << std::strerror(errno);
  }
  // False when the service has hung up.
  bool TrySend(std::uint32_t tag, Body body) {
    std::vector<BYTE> bytes = Encode(Message{tag, std::move(body)});
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0;
  }
  void Send(std::uint32_t tag, Body body, int fd = -1) { SendBytes(Encode(Message{tag, std::move(body)}), fd); }
  // The next message; nullopt when the service closed the connection (or
  // nothing came within the limit).
  std::optional<Message> Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return std::nullopt;
    std::vector<BYTE> buffer(kMaxMessage);
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    DecodeResult r = Decode(buffer.data(), static_cast<size_t>(n), Direction::kToClient);
    EXPECT_TRUE(r.message) << r.error;
    return r.message;
  }
  // Hello and welcome.
  void Greet() {
    Send(1, Hello{kProtocolVersion, L""});
    auto answer = Receive();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<Welcome>(answer->body));
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A memfd of `size` bytes, sealed against shrinking when `sealed`.
int MakeMemfd(size_t size, bool sealed) {
  int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  if (sealed) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  }
  return fd;
}

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    kscamera::CameraOptions options;
    options.speed = 4.0;
    ASSERT_EQ(kscamera::PlugCamera(kscamera::CreateVirtualCamera(), options, &camera_), STATUS_SUCCESS);
    std::string folder;
    std::string error;
    ASSERT_TRUE(RuntimeFolder(&folder, &error)) << error;
    socket_ = SocketPath(folder);
    StartService();
    win32::SetKernelRoute(win32::KernelRoute::kService);
  }
  void TearDown() override {
    win32::SetKernelRoute(win32::KernelRoute::kInProcess);
    StopService();
    kscamera::UnplugCamera(camera_, true);
    ntkernel::ResetForTesting();
  }
  void StartService(ServiceOptions options = {}) {
    options.socketPath = socket_;
    options.idleExit = 0ms;
    options.cameras = L"virtual";
    service_ = std::make_unique<Service>(options);
    std::string error;
    ASSERT_TRUE(service_->Listen(&error)) << error;
    runner_ = std::thread([this] { service_->Run(); });
  }
  void StopService() {
    if (!service_) return;
    service_->Stop();
    runner_.join();
    service_->DisconnectAll();
    service_.reset();
  }
  std::wstring CameraPath() const { return L"\\\\.\\" + camera_; }

  // Streams 320 x 240 YUY2 until `count` frames came or a read failed.
  struct Stream {
    std::mutex lock;
    std::condition_variable cv;
    int frames = 0;
    bool wellFormed = true;
    std::vector<NTSTATUS> failures;
  };
  bool StartStream(kscamera::CameraApp& app, Stream& stream) {
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    if (!app.Negotiate(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 333333}, &negotiated)) return false;
    return app.Start(
        [&stream](const kscamera::Frame& frame) {
          std::lock_guard<std::mutex> guard(stream.lock);
          if (!NT_SUCCESS(frame.status)) {
            stream.failures.push_back(frame.status);
          } else {
            ++stream.frames;
            // The test picture is never all zeros: a frame that is, was not
            // written where the client reads it.
            bool any = false;
            for (ULONG i = 0; i < frame.used && !any; i += 97) any = frame.data[i] != 0;
            stream.wellFormed = stream.wellFormed && frame.used == 320u * 240u * 2u && any;
          }
          stream.cv.notify_all();
        },
        3);
  }

  std::wstring camera_;
  std::string socket_;
  std::unique_ptr<Service> service_;
  std::thread runner_;
};

TEST_F(ServiceTest, ACameraApplicationReadsFramesAndPropertiesThroughTheService) {
  kscamera::CameraApp app;
  ASSERT_TRUE(app.OpenInstance(camera_)) << GetLastError();
  LONG brightness = 0;
  ASSERT_TRUE(app.GetProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &brightness));
  ASSERT_TRUE(app.SetProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, brightness + 1));
  LONG after = 0;
  ASSERT_TRUE(app.GetProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &after));
  EXPECT_EQ(after, brightness + 1);

  Stream stream;
  ASSERT_TRUE(StartStream(app, stream));
  {
    std::unique_lock<std::mutex> guard(stream.lock);
    EXPECT_TRUE(stream.cv.wait_for(guard, 30s, [&] { return stream.frames >= 10 || !stream.failures.empty(); }));
    EXPECT_TRUE(stream.failures.empty());
    EXPECT_TRUE(stream.wellFormed);
  }
  app.Stop();
  app.Close();
  EXPECT_EQ(service_->ClientCount(), 1u);  // this process, connected once
}

TEST_F(ServiceTest, AClientThatGoesAwayHasItsHandlesClosed) {
  std::string error;
  auto client = Client::Connect(socket_, L"", &error);
  ASSERT_TRUE(client) << error;
  Message opened = client->Call(Open{0xC0000000u, true, CameraPath()});
  ASSERT_TRUE(std::holds_alternative<Status>(opened.body));
  ASSERT_EQ(std::get<Status>(opened.body).status, STATUS_SUCCESS);
  // An orderly removal is refused while a file is open on the camera...
  EXPECT_EQ(ntkernel::RemoveDevice(camera_), STATUS_DEVICE_BUSY);
  client->Disconnect();
  // ...and allowed once the service has closed the gone client's handle.
  EXPECT_TRUE(WaitFor([&] { return ntkernel::RemoveDevice(camera_) == STATUS_SUCCESS; }));
  EXPECT_TRUE(WaitFor([&] { return service_->ClientCount() == 0; }));
}

TEST_F(ServiceTest, BadRequestsAreRefusedWithoutHarmToTheServiceOrOtherClients) {
  // Client A holds the camera open.
  RawClient a(socket_);
  ASSERT_TRUE(a.Connected());
  a.Greet();
  a.Send(2, Open{0xC0000000u, false, CameraPath()});
  auto opened = a.Receive();
  ASSERT_TRUE(opened && std::holds_alternative<Status>(opened->body));
  const std::uint32_t handleOfA = std::get<Status>(opened->body).handle;
  ASSERT_NE(handleOfA, 0u);

  RawClient b(socket_);
  ASSERT_TRUE(b.Connected());
  b.Greet();
  int sealed = MakeMemfd(4096, true);
  int unsealed = MakeMemfd(4096, false);
  // A get of the brightness.
  KSPROPERTY_VIDEOPROCAMP_S get{{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET},
                                0, 0, 0};
  Control property;
  property.handle = handleOfA;
  property.code = IOCTL_KS_PROPERTY;
  property.inLength = sizeof get;
  property.inData.assign(reinterpret_cast<const BYTE*>(&get), reinterpret_cast<const BYTE*>(&get) + sizeof get);
  property.outLength = sizeof get;
  property.outInit.assign(sizeof get, 0);
  Control outsideMapping = property;
  outsideMapping.handle = 0;  // set below, to B's own handle
  outsideMapping.outInit.clear();
  outsideMapping.outLength = 200;
  outsideMapping.outShared = SharedRange{7, 4000};

  struct Case {
    const char* name;
    std::function<void()> send;
    NTSTATUS status;  // of the Error that must come back
  } cases[] = {
      {"a request on another client's handle", [&] { b.Send(10, property); }, STATUS_INVALID_HANDLE},
      {"a close of another client's handle", [&] { b.Send(11, Close{handleOfA}); }, STATUS_INVALID_HANDLE},
      {"a mapping without its memory", [&] { b.Send(12, Map{7, 4096}); }, STATUS_INVALID_PARAMETER},
      {"memory the client could shrink", [&] { b.Send(13, Map{7, 4096}, unsealed); }, STATUS_INVALID_PARAMETER},
      {"a mapping larger than its memory", [&] { b.Send(14, Map{7, 8192}, sealed); }, STATUS_INVALID_PARAMETER},
      {"a second hello", [&] { b.Send(15, Hello{kProtocolVersion, L""}); }, STATUS_INVALID_PARAMETER},
      {"an unmap of an unknown mapping", [&] { b.Send(16, Unmap{99}); }, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.send();
    auto answer = b.Receive();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<Error>(answer->body));
    EXPECT_EQ(std::get<Error>(answer->body).status, c.status);
  }
  // A range that runs past the end of B's own mapping.
  b.Send(20, Map{7, 4096}, sealed);
  auto mapped = b.Receive();
  ASSERT_TRUE(mapped && std::holds_alternative<Status>(mapped->body));
  EXPECT_EQ(std::get<Status>(mapped->body).status, STATUS_SUCCESS);
  b.Send(21, Open{0xC0000000u, false, CameraPath()});
  auto openedB = b.Receive();
  ASSERT_TRUE(openedB && std::holds_alternative<Status>(openedB->body));
  outsideMapping.handle = std::get<Status>(openedB->body).handle;
  b.Send(22, outsideMapping);
  auto outside = b.Receive();
  ASSERT_TRUE(outside && std::holds_alternative<Error>(outside->body));
  EXPECT_EQ(std::get<Error>(outside->body).status, STATUS_INVALID_USER_BUFFER);
  close(sealed);
  close(unsealed);

  // A packet that is no message: an error, then the service hangs up.
  b.SendBytes({1, 2, 3});
  auto refusal = b.Receive();
  ASSERT_TRUE(refusal && std::holds_alternative<Error>(refusal->body));
  EXPECT_FALSE(b.Receive());

  // A client refused again and again is disconnected.
  RawClient c(socket_);
  c.Greet();
  bool hungUp = false;
  for (int i = 0; i < 40 && !hungUp; ++i) {
    hungUp = !c.TrySend(static_cast<std::uint32_t>(100 + i), Cancel{12345}) || !c.Receive().has_value();
  }
  EXPECT_TRUE(hungUp);

  // Client A never noticed: its handle still works.
  a.Send(30, property);
  auto answer = a.Receive();
  ASSERT_TRUE(answer && std::holds_alternative<Completed>(answer->body));
  EXPECT_EQ(std::get<Completed>(answer->body).status, STATUS_SUCCESS);
  EXPECT_EQ(std::get<Completed>(answer->body).outData.size(), sizeof get);
}

// A read's stream header carries the address of the frame buffer. The
// service never writes through a client's address: here the service shares
// this process, so an address of the test's own memory shows whether it did.
TEST_F(ServiceTest, AReadNeverWritesThroughTheClientsAddress) {
  win32::SetKernelRoute(win32::KernelRoute::kInProcess);
  kscamera::CameraApp running;  // keeps the camera streaming
  ASSERT_TRUE(running.OpenInstance(camera_));
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  ASSERT_TRUE(running.Negotiate(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 333333}, &format));
  ASSERT_TRUE(running.SetState(KSSTATE_ACQUIRE) && running.SetState(KSSTATE_PAUSE) && running.SetState(KSSTATE_RUN));

  RawClient raw(socket_);
  raw.Greet();
  raw.Send(2, Open{0xC0000000u, false, CameraPath()});
  auto opened = raw.Receive();
  ASSERT_TRUE(opened && std::holds_alternative<Status>(opened->body));
  std::vector<BYTE> canary(320 * 240 * 2, 0xAB);
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.FrameExtent = static_cast<ULONG>(canary.size());
  header.Data = canary.data();
  Control read;
  read.handle = std::get<Status>(opened->body).handle;
  read.code = IOCTL_KS_READ_STREAM;
  read.outLength = sizeof header;
  read.outInit.assign(reinterpret_cast<const BYTE*>(&header), reinterpret_cast<const BYTE*>(&header) + sizeof header);
  raw.Send(3, read);
  auto answer = raw.Receive();
  ASSERT_TRUE(answer && std::holds_alternative<Completed>(answer->body));
  EXPECT_EQ(std::get<Completed>(answer->body).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(std::count(canary.begin(), canary.end(), 0xAB), static_cast<std::ptrdiff_t>(canary.size()));
  running.Close();
}

TEST_F(ServiceTest, RequestsBeforeTheHelloOrOfAnotherVersionEndTheConnection) {
  RawClient early(socket_);
  early.Send(1, Open{0, false, CameraPath()});
  auto refusal = early.Receive();
  ASSERT_TRUE(refusal && std::holds_alternative<Error>(refusal->body));
  EXPECT_FALSE(early.Receive());

  RawClient future(socket_);
  future.Send(1, Hello{kProtocolVersion + 1, L""});
  auto welcome = future.Receive();
  ASSERT_TRUE(welcome && std::holds_alternative<Welcome>(welcome->body));
  EXPECT_EQ(std::get<Welcome>(welcome->body).status, STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(future.Receive());
}

TEST_F(ServiceTest, AClientOfAnotherUserIsRefused) {
  // The service here serves a user id that is not this process's.
  StopService();
  ServiceOptions options;
  options.allowedUid = getuid() + 4242;
  StartService(options);
  std::string error;
  EXPECT_FALSE(Client::Connect(socket_, L"", &error));
  EXPECT_NE(error.find("serves only its own user"), std::string::npos) << error;
  EXPECT_EQ(service_->Refusals(), 1u);

  // A process that changed its user id before connecting (possible only as
  // root), to a service of this user whose socket it can reach: only the
  // peer check stands in its way.
  if (geteuid() != 0) GTEST_SKIP() << "changing the user id needs root";
  StopService();
  char folder[] = "/tmp/zorcam-other-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ASSERT_EQ(chmod(folder, 0755), 0);
  const std::string reachable = std::string(folder) + "/camerad.socket";
  ServiceOptions open;
  open.socketPath = reachable;
  open.idleExit = 0ms;
  Service other(open);
  ASSERT_TRUE(other.Listen(&error)) << error;
  ASSERT_EQ(chmod(reachable.c_str(), 0666), 0);
  std::thread runner([&] { other.Run(); });
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    std::string childError;
    auto refused = Client::Connect(reachable, L"", &childError);
    if (refused) _exit(1);
    _exit(childError.find("serves only its own user") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  other.Stop();
  runner.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: connected, 2: refused for another reason, 3: no uid change";
  EXPECT_EQ(other.Refusals(), 1u);
  other.DisconnectAll();
  unlink(reachable.c_str());
  rmdir(folder);
}

TEST_F(ServiceTest, DeviceListsAndNoticesCrossTheLink) {
  std::string error;
  auto client = Client::Connect(socket_, L"", &error);
  ASSERT_TRUE(client) << error;
  Message list = client->Call(ListDevices{L"Camera"});
  ASSERT_TRUE(std::holds_alternative<DeviceList>(list.body));
  ASSERT_EQ(std::get<DeviceList>(list.body).devices.size(), 1u);
  EXPECT_EQ(std::get<DeviceList>(list.body).devices[0].instanceId, camera_);
  EXPECT_EQ(std::get<DeviceList>(list.body).devices[0].friendlyName, L"Zorcam Virtual Camera");

  std::mutex lock;
  std::vector<std::pair<bool, std::wstring>> notices;
  client->SetNoticeHandler([&](const DeviceNotice& n) {
    std::lock_guard<std::mutex> guard(lock);
    notices.emplace_back(n.arrived, n.device.friendlyName);
  });
  ASSERT_TRUE(std::holds_alternative<Status>(client->Call(WatchDevices{true}).body));
  std::wstring second;
  ASSERT_EQ(kscamera::PlugCamera(kscamera::CreateVirtualCamera(L"Second"), {}, &second), STATUS_SUCCESS);
  ASSERT_EQ(kscamera::UnplugCamera(second), STATUS_SUCCESS);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(lock);
    return notices.size() >= 2;
  }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(notices[0], std::make_pair(true, std::wstring(L"Second")));
  EXPECT_EQ(notices[1], std::make_pair(false, std::wstring(L"Second")));
}

TEST_F(ServiceTest, AServiceThatGoesAwayIsARemovalAndTheNextOpenFindsTheNewOne) {
  kscamera::CameraApp app;
  ASSERT_TRUE(app.OpenInstance(camera_));
  Stream stream;
  ASSERT_TRUE(StartStream(app, stream));
  {
    std::unique_lock<std::mutex> guard(stream.lock);
    ASSERT_TRUE(stream.cv.wait_for(guard, 30s, [&] { return stream.frames >= 2; }));
  }
  StopService();
  {
    std::unique_lock<std::mutex> guard(stream.lock);
    ASSERT_TRUE(stream.cv.wait_for(guard, 10s, [&] { return !stream.failures.empty(); }));
    EXPECT_EQ(stream.failures[0], STATUS_DEVICE_REMOVED);
  }
  app.Close();  // nothing hangs on a handle whose service is gone

  StartService();
  kscamera::CameraApp again;
  ASSERT_TRUE(again.OpenInstance(camera_)) << GetLastError();
  Stream second;
  ASSERT_TRUE(StartStream(again, second));
  {
    std::unique_lock<std::mutex> guard(second.lock);
    EXPECT_TRUE(second.cv.wait_for(guard, 30s, [&] { return second.frames >= 2; }));
  }
  again.Close();
}

TEST(ServiceIdleTest, TheServiceEndsSoonAfterItsLastClient) {
  std::string folder;
  std::string error;
  ASSERT_TRUE(RuntimeFolder(&folder, &error)) << error;
  ServiceOptions options;
  options.socketPath = SocketPath(folder);
  options.idleExit = 300ms;
  Service service(options);
  ASSERT_TRUE(service.Listen(&error)) << error;
  std::atomic<bool> ended{false};
  // Connected before the service runs (the connection waits in the
  // backlog), so the idle time cannot pass before it is accepted.
  RawClient client(options.socketPath);
  ASSERT_TRUE(client.Connected());
  std::thread runner([&] {
    service.Run();
    ended = true;
  });
  client.Greet();
  // With a client the service stays well past its idle time.
  std::this_thread::sleep_for(900ms);
  EXPECT_FALSE(ended.load());
  client.Close();
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }));
  runner.join();
}

TEST(RuntimeFolderTest, AFolderOpenToOthersIsRefused) {
  std::string folder;
  std::string error;
  ASSERT_TRUE(RuntimeFolder(&folder, &error)) << error;
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_FALSE(RuntimeFolder(&folder, &error));
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  EXPECT_TRUE(RuntimeFolder(&folder, &error)) << error;
}

TEST(InstanceLockTest, OneHolderAtATime) {
  std::string folder;
  std::string error;
  ASSERT_TRUE(RuntimeFolder(&folder, &error)) << error;
  // Another process, not only another object (flock is per open file):
  // flock(1) exits with 7 when it cannot take the lock at once.
  const std::string probe = "flock -n -E 7 " + LockPath(folder) + " true";
  {
    InstanceLock first;
    ASSERT_TRUE(first.TryAcquire(LockPath(folder), &error)) << error;
    EXPECT_EQ(WEXITSTATUS(std::system(probe.c_str())), 7);
    InstanceLock second;
    EXPECT_FALSE(second.TryAcquire(LockPath(folder), &error));
    EXPECT_TRUE(error.empty()) << error;  // held elsewhere is no failure
  }
  EXPECT_EQ(WEXITSTATUS(std::system(probe.c_str())), 0);  // released with its holder
}

}  // namespace
}  // namespace devlink
