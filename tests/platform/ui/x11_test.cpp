// The composition query against a private X server: off until a client owns
// the compositing-manager selection of the screen.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ui/screen.h"
#include "ui_test_support.h"

extern char** environ;

namespace {

class PrivateXServer {
 public:
  // Starts Xvfb on the first free display number from 90; false when none starts.
  bool Start() {
    for (int n = 90; n < 110; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb", display_, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
      int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) return false;
      // Ready when a client can connect.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        bool ok = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (ok) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = 0;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // poll the connection, not a fixed wait
      }
      Stop();
    }
    return false;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }
  ~PrivateXServer() { Stop(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

TEST(CompositionTest, OnExactlyWhileTheSelectionHasAnOwner) {
  PrivateXServer server;
  if (!server.Start()) GTEST_SKIP() << "no private X server could be started";
  int screen = 0;
  xcb_connection_t* c = xcb_connect(server.Display().c_str(), &screen);
  ASSERT_FALSE(xcb_connection_has_error(c));
  EXPECT_FALSE(ui::CompositionManagerRunning(c, screen));

  // Become the compositing manager: own _NET_WM_CM_S<screen> with a window.
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_t* root = xcb_setup_roots_iterator(setup).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    root->root_visual, 0, nullptr);
  std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
  // A round trip: the server has taken the new owner before another client asks.
  std::free(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
  std::free(atom);

  xcb_connection_t* other = xcb_connect(server.Display().c_str(), nullptr);
  EXPECT_TRUE(ui::CompositionManagerRunning(other, screen));
  EXPECT_FALSE(ui::CompositionManagerRunning(other, screen + 1));
  xcb_disconnect(c);  // the owner goes, and with it the selection (once the server has seen it go)
  EXPECT_TRUE(uitest::WaitUntil([&] { return !ui::CompositionManagerRunning(other, screen); }));
  xcb_disconnect(other);
  EXPECT_FALSE(ui::CompositionManagerRunning(nullptr, 0));
}

}  // namespace
