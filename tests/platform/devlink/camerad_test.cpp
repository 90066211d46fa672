// zorcam-camerad as its clients meet it: started by the first client (two
// starting it at once get one service), a clean end on SIGTERM that every
// client sees as its cameras going, its end after the last client, and a
// killed service that the next request starts again.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "devlink/client.h"
#include "devlink/runtime.h"
#include "kscamera/camera_app.h"
#include "support/private_bus.h"
#include "support/wait_for.h"
#include "win32/debug.h"
#include "win32/devio.h"

extern char** environ;

namespace devlink {
namespace {

using namespace std::chrono_literals;

using zorcam::testing::WaitFor;

// Output and exit status of a command.
std::pair<std::string, int> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

pid_t Start(std::vector<std::string> args) {
  args.insert(args.begin(), ZORCAM_CAMERAD_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Exit status of `pid` once it ended (within the limit), -1 if it did not.
int ExitOf(pid_t pid, std::chrono::milliseconds limit = 20s) {
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class CameradTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ZORCAM_CAMERAS", "virtual", 1);
    setenv("ZORCAM_CAMERAD", ZORCAM_CAMERAD_PATH, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no bus: clients start the service themselves
    std::string error;
    ASSERT_TRUE(RuntimeFolder(&folder_, &error)) << error;
  }
  void TearDown() override {
    if (std::getenv("ZORCAM_TEST_CLIENT_ONLY") != nullptr) return;  // a client run of the test below
    win32::SetKernelRoute(win32::KernelRoute::kInProcess);
    // A service a client started ends on SIGTERM.
    std::string error;
    if (auto client = Client::Connect(SocketPath(folder_), L"", &error)) {
      pid_t pid = client->ServicePid();
      client.reset();
      if (pid > 0) kill(pid, SIGTERM);
      WaitFor([&] { return kill(pid, 0) != 0; });
    }
  }
  std::shared_ptr<Client> Connect() {
    std::shared_ptr<Client> client;
    std::string error;
    WaitFor([&] { return (client = Client::Connect(SocketPath(folder_), L"", &error)) != nullptr; });
    EXPECT_TRUE(client) << error;
    return client;
  }
  std::string folder_;
};

TEST_F(CameradTest, HelpSaysHowItIsStartedAndWhatItReads) {
  auto [output, status] = RunCommand(std::string(ZORCAM_CAMERAD_PATH) + " --help");
  EXPECT_EQ(status, 0);
  for (const char* needle : {"--idle-exit", "com.corvane.Zorcam.CameraService", "zorcam-camerad.service", "ZORCAM_CAMERAS",
                             "ZORCAM_V4L2_FOLDER", "ZORCAM_DEBUG", "XDG_RUNTIME_DIR", "SIGTERM"}) {
    EXPECT_NE(output.find(needle), std::string::npos) << needle;
  }
  auto [bad, badStatus] = RunCommand(std::string(ZORCAM_CAMERAD_PATH) + " --idle-exit soon");
  EXPECT_EQ(badStatus, 2);
  EXPECT_NE(bad.find("--idle-exit takes a number of seconds"), std::string::npos) << bad;
}

TEST_F(CameradTest, TwoStartsAtOnceMakeOneService) {
  pid_t first = Start({"--idle-exit", "0"});
  pid_t second = Start({"--idle-exit", "0"});
  auto client = Connect();
  ASSERT_TRUE(client);
  const pid_t serving = client->ServicePid();
  EXPECT_TRUE(serving == first || serving == second);
  const pid_t other = serving == first ? second : first;
  EXPECT_EQ(ExitOf(other), 0);  // saw the lock and ended quietly
  client.reset();
  kill(serving, SIGTERM);
  EXPECT_EQ(ExitOf(serving), 0);
}

TEST_F(CameradTest, ClientsStartingItAtOnceMeetOneService) {
  // Two processes open a camera through the Win32 layer with no service
  // running; each reports the process id of the service it reached.
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    if (child == 0) {
      win32::SetKernelRoute(win32::KernelRoute::kService);
      auto cameras = win32::ListDeviceInterfaces(L"Camera");
      std::string error;
      auto client = Client::Connect(SocketPath(folder_), L"", &error);
      long pid = cameras.size() == 1 && client ? static_cast<long>(client->ServicePid()) : -1;
      [[maybe_unused]] ssize_t n = write(pipes[1], &pid, sizeof pid);
      _exit(0);
    }
  }
  long pids[2] = {0, 0};
  for (long& pid : pids) ASSERT_EQ(read(pipes[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  for (pid_t child : children) ExitOf(child);
  close(pipes[0]);
  close(pipes[1]);
  EXPECT_GT(pids[0], 0);
  EXPECT_EQ(pids[0], pids[1]);
}

TEST_F(CameradTest, SigtermRemovesTheCamerasFromEveryClientAndEndsCleanly) {
  pid_t service = Start({"--idle-exit", "0"});
  auto client = Connect();
  ASSERT_TRUE(client);
  std::mutex lock;
  std::condition_variable cv;
  bool removed = false;
  client->SetNoticeHandler([&](const DeviceNotice& notice) {
    std::lock_guard<std::mutex> guard(lock);
    removed = removed || (!notice.arrived && notice.device.friendlyName == L"Zorcam Virtual Camera");
    cv.notify_all();
  });
  ASSERT_TRUE(std::holds_alternative<Status>(client->Call(WatchDevices{true}).body));
  Message list = client->Call(ListDevices{L"Camera"});
  ASSERT_EQ(std::get<DeviceList>(list.body).devices.size(), 1u);
  Message opened = client->Call(Open{0xC0000000u, true, std::get<DeviceList>(list.body).devices[0].path});
  ASSERT_EQ(std::get<Status>(opened.body).status, STATUS_SUCCESS);

  kill(service, SIGTERM);
  {
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(cv.wait_for(guard, 20s, [&] { return removed; }));
  }
  EXPECT_TRUE(WaitFor([&] { return !client->Alive(); }));
  // Status 0: no verifier report and a clean end.
  EXPECT_EQ(ExitOf(service), 0);
}

TEST_F(CameradTest, ItEndsAfterItsLastClientLeft) {
  pid_t service = Start({"--idle-exit", "1"});
  auto client = Connect();
  ASSERT_TRUE(client);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(waitpid(service, nullptr, WNOHANG), 0) << "ended with a client connected";
  client.reset();
  EXPECT_EQ(ExitOf(service), 0);
}

// A service a client starts outlives the client; it must not keep the
// client's files open, or whoever reads the client's output (a pipe) waits for
// the service's idle end instead of the client's.
TEST_F(CameradTest, AStartedServiceHoldsNoneOfItsClientsFiles) {
  auto monotonic = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  if (std::getenv("ZORCAM_TEST_CLIENT_ONLY") != nullptr) {
    win32::SetKernelRoute(win32::KernelRoute::kService);
    std::printf("cameras %zu\n", win32::ListDeviceInterfaces(L"Camera").size());
    std::printf("leaving %.3f\n", monotonic());  // the monotonic clock is the machine's, not the process's
    std::fflush(stdout);
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto [output, status] = RunCommand("ZORCAM_TEST_CLIENT_ONLY=1 " + self +
                                     " --gtest_filter=CameradTest.AStartedServiceHoldsNoneOfItsClientsFiles");
  const double ended = monotonic();
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("cameras 1\n"), std::string::npos) << output;
  const size_t at = output.find("leaving ");
  ASSERT_NE(at, std::string::npos) << output;
  // The service's idle end is 5 s away; the client's output ends with it.
  EXPECT_LT(ended - std::stod(output.substr(at + 8)), 2.5);
}

TEST_F(CameradTest, TheSessionBusStartsItWhenNoServiceListens) {
  // The bus finds the service by its activation file in the user's data
  // folder; the program beside the client is made unreachable, so only the
  // bus can have started it.
  const std::filesystem::path services = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "dbus-1/services";
  std::filesystem::create_directories(services);
  {
    std::ofstream file(services / "com.corvane.Zorcam.CameraService.service");
    file << "[D-BUS Service]\nName=com.corvane.Zorcam.CameraService\nExec=" << ZORCAM_CAMERAD_PATH << "\n";
  }
  setenv("ZORCAM_CAMERAD", "/nonexistent/zorcam-camerad", 1);
  zorcam::testing::PrivateBus bus;  // inherits this environment, and so does what it starts
  ASSERT_TRUE(bus.ready());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  win32::SetKernelRoute(win32::KernelRoute::kService);
  win32::DebugCapture capture;
  auto cameras = win32::ListDeviceInterfaces(L"Camera");
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendlyName, L"Zorcam Virtual Camera");
  EXPECT_TRUE(capture.Contains(L"[DEVIO] the session bus started the camera service\r\n"));
  TearDown();  // the service goes before its bus
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(CameradTest, AKilledServiceIsARemovalAndTheNextOpenStartsItAgain) {
  win32::SetKernelRoute(win32::KernelRoute::kService);
  auto cameras = win32::ListDeviceInterfaces(L"Camera");  // starts the service
  ASSERT_EQ(cameras.size(), 1u);
  kscamera::CameraApp app;
  ASSERT_TRUE(app.OpenInstance(cameras[0].instanceId)) << GetLastError();
  KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
  ASSERT_TRUE(app.Negotiate(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 333333}, &negotiated));
  std::mutex lock;
  std::condition_variable cv;
  int frames = 0;
  std::vector<NTSTATUS> failures;
  std::chrono::steady_clock::time_point failedAt;
  ASSERT_TRUE(app.Start(
      [&](const kscamera::Frame& frame) {
        std::lock_guard<std::mutex> guard(lock);
        if (NT_SUCCESS(frame.status)) {
          ++frames;
        } else {
          if (failures.empty()) failedAt = std::chrono::steady_clock::now();
          failures.push_back(frame.status);
        }
        cv.notify_all();
      },
      3));
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(cv.wait_for(guard, 30s, [&] { return frames >= 3 || !failures.empty(); }));
    ASSERT_TRUE(failures.empty()) << "read failed: " << std::hex << failures[0];
  }
  std::string error;
  auto probe = Client::Connect(SocketPath(folder_), L"", &error);
  ASSERT_TRUE(probe) << error;
  const pid_t service = probe->ServicePid();
  probe.reset();
  const auto killedAt = std::chrono::steady_clock::now();
  kill(service, SIGKILL);
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(cv.wait_for(guard, 10s, [&] { return !failures.empty(); }));
    EXPECT_EQ(failures[0], STATUS_DEVICE_REMOVED);
    EXPECT_LT(std::chrono::duration<double>(failedAt - killedAt).count(), 1.0);
  }
  app.Close();
  // The next request starts a new service, and the camera is there again.
  auto again = win32::ListDeviceInterfaces(L"Camera");
  ASSERT_EQ(again.size(), 1u);
  kscamera::CameraApp reopened;
  EXPECT_TRUE(reopened.OpenInstance(again[0].instanceId)) << GetLastError();
  reopened.Close();
}

}  // namespace
}  // namespace devlink
