// One instance per session: the lock, the requests of a later start, stale
// files of a crashed instance, the private folder.
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "shell/single_instance.h"
#include "support/test_home.h"

namespace {
using zorcam::testing::MakeTempDir;

// Each test gets a fresh temporary folder for the lock and socket files. shows_ is only read or
// changed under mutex_, and changed_ is signalled each time it grows.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = MakeTempDir("run").string(); }

  // Waits (on the handler's signal, not on time) until `count` shows.
  bool WaitShows(int count) {
    std::unique_lock lock(mutex_);
    // The predicate returns true as soon as shows_ reaches count, even if the notify came before
    // the wait began. The call returns false if 5 s pass first.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return shows_ >= count; });
  }
  // Only "show" has a handler, so any other request is answered "unknown", as the format-disk
  // request below shows.
  std::map<std::string, shell::SingleInstance::Handler> Handlers() {
    return {{"show", [this] {
               std::lock_guard lock(mutex_);
               ++shows_;
               changed_.notify_all();
             }}};
  }

  std::string folder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int shows_ = 0;
};

TEST_F(SingleInstanceTest, SecondStartReachesTheFirstAndIsRefused) {
  shell::SingleInstance first(folder_);
  ASSERT_TRUE(first.Acquire()) << first.Error();
  ASSERT_TRUE(first.Listen(Handlers())) << first.Error();

  shell::SingleInstance second(folder_);
  // While first holds the lock, a second Acquire in the same folder fails with this exact message.
  EXPECT_FALSE(second.Acquire());
  EXPECT_EQ(second.Error(), "another instance is running");
  // SendInstanceRequest returns the reply text. The count is awaited through WaitShows rather than
  // read at once.
  EXPECT_EQ(shell::SendInstanceRequest("show", 2000, folder_), "ok");
  EXPECT_TRUE(WaitShows(1));
  EXPECT_EQ(shell::SendInstanceRequest("show", 2000, folder_), "ok");
  EXPECT_TRUE(WaitShows(2));
  EXPECT_EQ(shell::SendInstanceRequest("format-disk", 2000, folder_), "unknown");
  // The lock is taken before shows_ is read, as with every other access.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(shows_, 2);
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextStartBeFirst) {
  {
    shell::SingleInstance first(folder_);
    ASSERT_TRUE(first.Acquire());
    ASSERT_TRUE(first.Listen(Handlers()));
  }
  // Destroying the instance removes its socket file.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/CorvaneWebCamera.sock"));
  std::string error;
  // With nobody listening, the request returns an empty reply within its 100 ms limit and fills in
  // error.
  EXPECT_EQ(shell::SendInstanceRequest("show", 100, folder_, &error), "");
  EXPECT_NE(error.find("no instance answers"), std::string::npos) << error;
  shell::SingleInstance next(folder_);
  EXPECT_TRUE(next.Acquire()) << next.Error();
}

TEST_F(SingleInstanceTest, StaleFilesOfACrashedInstanceDoNotBlock) {
  // A crashed instance leaves its lock file (lock gone with the process) and
  // a socket file nobody listens on.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder_ + "/CorvaneWebCamera.sock";
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Closing the socket leaves its file behind with no listener, just as a crash would.
  close(stale);
  zorcam::testing::WriteFile(folder_ + "/CorvaneWebCamera.lock", "");

  // An empty reply means no instance answered the stale socket.
  EXPECT_EQ(shell::SendInstanceRequest("show", 100, folder_), "");
  shell::SingleInstance first(folder_);
  // Acquire succeeds even though the lock file already exists, because no living process holds the
  // lock on it.
  ASSERT_TRUE(first.Acquire()) << first.Error();
  ASSERT_TRUE(first.Listen(Handlers())) << first.Error();
  EXPECT_EQ(shell::SendInstanceRequest("show", 2000, folder_), "ok");
  EXPECT_TRUE(WaitShows(1));
}

TEST_F(SingleInstanceTest, RuntimeFolderIsPrivate) {
  std::string runtime = MakeTempDir("xdg").string();
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // InstanceFolder appends "/zorcam" to XDG_RUNTIME_DIR and creates that folder with mode 0700.
  std::string folder = shell::InstanceFolder();
  EXPECT_EQ(folder, runtime + "/zorcam");
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in its place (to a folder of someone else's choosing) is
  // refused rather than followed.
  std::string other = MakeTempDir("elsewhere").string();
  std::string runtime2 = MakeTempDir("xdg2").string();
  std::filesystem::create_directory_symlink(other, runtime2 + "/zorcam");
  setenv("XDG_RUNTIME_DIR", runtime2.c_str(), 1);
  // When "zorcam" is a symlink, InstanceFolder returns an empty string. A SingleInstance built
  // without a folder then has none to use, and Acquire fails with that reason.
  EXPECT_EQ(shell::InstanceFolder(), "");
  shell::SingleInstance refused;
  EXPECT_FALSE(refused.Acquire());
  EXPECT_NE(refused.Error().find("no private runtime folder"), std::string::npos);
}

}  // namespace
