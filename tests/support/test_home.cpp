/*
 * A gtest listener gives each test a fresh /tmp/zorcam-test-XXXXXX home: before the test it
 * creates the folder, points HOME, the XDG variables and ZORCAM_MACHINE_CONFIG_DIR into it and
 * writes user-dirs.dirs; after the test it deletes the folder unless ZORCAM_KEEP_TEST_HOME is set
 * and the test failed. g_home holds the current folder and is what TestHome, MakeTempDir and
 * RunShell build on. Outside a test, or when InstallTestHomeListener was never called, g_home is
 * empty and MakeTempDir falls back to the system temporary folder.
 */
#include "support/test_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zorcam::testing {
namespace {

std::filesystem::path g_home;

class TestHomeListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    char pattern[] = "/tmp/zorcam-test-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) {
      ADD_FAILURE() << "cannot create a temporary home folder";
      return;
    }
    g_home = dir;
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_RUNTIME_DIR", ".run"},
        // The machine-wide registry hive, kept inside the test home too.
        {"ZORCAM_MACHINE_CONFIG_DIR", "machine"},
    };
    for (auto [name, sub] : vars) {
      // An empty subfolder means the home itself, as for HOME; XDG_CONFIG_HOME becomes
      // <home>/.config.
      std::filesystem::path p = *sub ? g_home / sub : g_home;
      std::error_code ec;
      // A folder that cannot be created throws nothing; the variable is set anyway.
      std::filesystem::create_directories(p, ec);
      ::setenv(name, p.c_str(), 1);
    }
    // Replaces the permissions the umask gave with owner-only access.
    std::filesystem::permissions(g_home / ".run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // xdg-user-dir reads this file; Pictures and Videos live in the test home.
    WriteFile(g_home / ".config/user-dirs.dirs",
              "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (g_home.empty()) return;
    // Keep the folder of a failed test for inspection when asked to.
    const char* keep = std::getenv("ZORCAM_KEEP_TEST_HOME");
    // The folder is kept only when the variable is set, to any value, and this test failed.
    if (!(keep && info.result()->Failed())) {
      std::error_code ec;
      std::filesystem::remove_all(g_home, ec);
    }
    g_home.clear();
  }
};

}  // namespace

std::filesystem::path TestHome() { return g_home; }

std::filesystem::path MakeTempDir(const std::string& name) {
  std::filesystem::path base = g_home.empty() ? std::filesystem::temp_directory_path() : g_home;
  std::filesystem::path p = base / "tmp" / name;
  // Removing first makes the folder empty, so a second call with the same name in one test wipes
  // what the first left there.
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ShellRun RunShell(const std::string& command) {
  const std::filesystem::path dir = MakeTempDir("run");
  // Each call reuses the "run" folder, so the previous call's output files are replaced.
  const std::string redirected = command + " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  const int raw = std::system(redirected.c_str());
  ShellRun r;
  // A command killed by a signal, or a failed shell, gives -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFile(dir / "out");
  r.err = ReadFile(dir / "err");
  return r;
}

void InstallTestHomeListener() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestHomeListener);
}

}  // namespace zorcam::testing
