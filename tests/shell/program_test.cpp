// The Zorcam program as a process, offscreen on the virtual camera, in the
// test's own home and runtime folder, without a session bus (requests take
// the instance socket) and with a system bus that does not exist: --help
// without a display, a log-on start with auto-start off, a second start
// while one runs, and the end of the session (SIGTERM) saving the settings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "config/settings.h"
#include "shell/external_requests.h"
#include "shell/single_instance.h"
#include "support/private_bus.h"
#include "support/test_home.h"

extern char** environ;

namespace {
using zorcam::testing::PrivateBus;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process of the program with its output in files of the test home.
class Program {
 public:
  explicit Program(std::vector<std::string> args) : args_(std::move(args)) {}
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Start() {
    static int serial = 0;
    const fs::path dir = zorcam::testing::TestHome();
    out_ = dir / ("out" + std::to_string(++serial));
    err_ = dir / ("err" + std::to_string(serial));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    std::string program = ZORCAM_PROGRAM;
    argv.push_back(program.data());
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The exit status, or -1 when it has not ended within `limit`.
  int Wait(std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  std::string Out() const { return zorcam::testing::ReadFile(out_); }
  std::string Err() const { return zorcam::testing::ReadFile(err_); }

 private:
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  fs::path out_, err_;
};

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "shell_program_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + ZORCAM_TEST_SCREENS).c_str(), 1);
    setenv("ZORCAM_CAMERAS", "virtual", 1);
    setenv("ZORCAM_DEBUG", "1", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zorcam-test-system-bus", 1);
  }
  // Waits until the first instance answers on its socket.
  static bool WaitForListening() {
    for (int i = 0; i < 1000; ++i) {
      if (!shell::SendInstanceRequest("ping", 200).empty()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(ProgramTest, HelpNeedsNoDisplay) {
  unsetenv("QT_QPA_PLATFORM");
  Program help({"--help"});
  help.Start();
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("Usage: zorcam [autorun]"), std::string::npos);
  EXPECT_NE(help.Out().find("StopRecording"), std::string::npos);
  EXPECT_NE(help.Out().find("ZORCAM_CAMERA_SERVICE=1"), std::string::npos) << "how to use the camera service";
}

TEST_F(ProgramTest, LogOnStartWithAutoStartOffEndsWithoutTouchingTheCamera) {
  AppSettings settings;
  ASSERT_EQ(settings.LoadToolBarSettings(), S_OK);
  settings.ToolBar.AutoRun = 0;
  settings.ToolBar.AutoRunChanged = 1;
  ASSERT_EQ(settings.SaveToolBarSettings(), S_OK);

  Program logOn({"autorun"});
  logOn.Start();
  EXPECT_EQ(logOn.Wait(), 0);
  EXPECT_EQ(logOn.Err().find("[NBEffectMgr]"), std::string::npos) << logOn.Err();
  EXPECT_EQ(logOn.Err().find("[Nimbo]"), std::string::npos);
}

TEST_F(ProgramTest, SecondStartReachesTheFirstAndTheSessionEndSavesTheSettings) {
  // A position off the 1920-pixel screen: the tool bar comes up at (1665, 0)
  // and that is what the end stores (with auto-hide on it could slide up
  // out of sight first, and store that).
  AppSettings stored;
  ASSERT_EQ(stored.LoadToolBarSettings(), S_OK);
  stored.ToolBar.PositionX = 5000;
  stored.ToolBar.PositionY = -20;
  stored.ToolBar.AutoHide = 0;  // docked at the top; not slid away meanwhile
  stored.ToolBar.AutoHideChanged = 1;
  ASSERT_EQ(stored.SaveToolBarSettings(), S_OK);

  Program first({});
  first.Start();
  ASSERT_TRUE(WaitForListening()) << first.Err();

  Program second({});
  second.Start();
  EXPECT_EQ(second.Wait(), 0) << second.Err();
  EXPECT_EQ(second.Err().find("[NBEffectMgr]"), std::string::npos) << "the second start touched the camera";
  EXPECT_EQ(first.Wait(100ms), -1) << "the first instance ended";

  // The end of the session: the tool bar closes as on Close and saves.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Err();
  AppSettings settings;
  ASSERT_EQ(settings.LoadToolBarSettings(), S_OK);
  EXPECT_EQ(settings.ToolBar.PositionX, 1665);
  EXPECT_EQ(settings.ToolBar.PositionY, 0);
  // Its lock is gone with it: a new start would be a first start again.
  shell::SingleInstance again;
  EXPECT_TRUE(again.Acquire());
}

TEST_F(ProgramTest, RequestsOfOtherProgramsAreServedOnTheSessionBus) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  Program first({});
  first.Start();
  ASSERT_TRUE(WaitForListening()) << first.Err();
  // Both methods answer on the bus itself (the socket folder given here is
  // empty, so the socket cannot stand in).
  const std::string noSocket = zorcam::testing::MakeTempDir("nosocket").string();
  std::string error;
  EXPECT_TRUE(shell::SendExternalRequest(shell::kStopRecordingMethod, bus.address(), noSocket, &error)) << error;
  EXPECT_TRUE(shell::SendExternalRequest(shell::kShowMethod, bus.address(), noSocket, &error)) << error;
  Program second({});
  second.Start();
  EXPECT_EQ(second.Wait(), 0) << second.Err();
  EXPECT_EQ(first.Wait(100ms), -1) << "the first instance ended";
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Err();
}

}  // namespace
