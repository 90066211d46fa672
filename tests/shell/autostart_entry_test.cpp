// The user's log-on entry: where it goes, how the program's path is written
// on its Exec line, and writing and removing it.
#include "shell/autostart_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using zorcam::testing::ReadFile;
using zorcam::testing::TestHome;

// Sets an environment variable for one scope (unset when `value` is null).
class ScopedEnv {
 public:
  // Records whether the variable was set and its old text before changing it, so the destructor
  // can restore it exactly.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the old value, or unsets the variable if it had none before.
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // literal.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(AutoStartEntry, LivesInTheUsersConfigFolder) {
  // Per the expectations, XDG_CONFIG_HOME is used only when it is set, non-empty and absolute;
  // otherwise HOME/.config is used. With no usable HOME either, the path is empty.
  const struct {
    const char* config;
    const char* home;
    std::string want;
  } cases[] = {
      {"/cfg", "/home/ann", "/cfg/autostart/zorcam-autorun.desktop"},
      {nullptr, "/home/ann", "/home/ann/.config/autostart/zorcam-autorun.desktop"},
      {"", "/home/ann", "/home/ann/.config/autostart/zorcam-autorun.desktop"},
      {"relative/cfg", "/home/ann", "/home/ann/.config/autostart/zorcam-autorun.desktop"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  // Each pass restores both variables when its ScopedEnv objects go out of scope, HOME first and
  // then XDG_CONFIG_HOME.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.config ? c.config : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(shell::UserAutoStartPath(), c.want);
  }
}

// Per the expectations, a plain path stays bare and anything reserved is quoted. Inside quotes, ",
// $ and ` get a backslash, a backslash is doubled, and the entry level then doubles all
// backslashes again, so a quote ends as two backslashes and the quote, and one backslash ends as
// four. A % becomes %%. Relative paths, empty paths, and paths with a newline or tab give an empty
// line.
TEST(AutoStartEntry, ExecLineQuotesWhatDesktopEntriesReserve) {
  const struct {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/lib/zorcam/Zorcam", "/usr/lib/zorcam/Zorcam autorun"},
      {"/home/ann/.local/lib/zorcam-1.0/Zorcam", "/home/ann/.local/lib/zorcam-1.0/Zorcam autorun"},
      {"/home/ann/My Programs/Zorcam", "\"/home/ann/My Programs/Zorcam\" autorun"},
      {"/opt/a\"b/Zorcam", "\"/opt/a\\\\\"b/Zorcam\" autorun"},
      {"/opt/$HOME/Zorcam", "\"/opt/\\\\$HOME/Zorcam\" autorun"},
      {"/opt/a`b/Zorcam", "\"/opt/a\\\\`b/Zorcam\" autorun"},
      {"/opt/a\\b/Zorcam", "\"/opt/a\\\\\\\\b/Zorcam\" autorun"},
      {"/opt/100%/Zorcam", "\"/opt/100%%/Zorcam\" autorun"},
      {"/opt/ä/Zorcam", "\"/opt/ä/Zorcam\" autorun"},
      {"", ""},
      {"Zorcam", ""},
      {"/opt/a\nb/Zorcam", ""},
      {"/opt/a\tb/Zorcam", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(shell::AutoStartExec(c.program), c.exec);
  }
}

TEST(AutoStartEntry, WrittenAndRemoved) {
  const fs::path entry = TestHome() / ".config/autostart/zorcam-autorun.desktop";
  ASSERT_EQ(shell::UserAutoStartPath(), entry.string());
  // The folder must not exist yet, which shows that writing creates it.
  ASSERT_FALSE(fs::exists(entry.parent_path()));
  std::string error;
  ASSERT_TRUE(shell::WriteUserAutoStart("/home/ann/My Programs/Zorcam", &error)) << error;
  const std::string text = ReadFile(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nExec=\"/home/ann/My Programs/Zorcam\" autorun\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  // The entry being the folder's only file shows no temporary file was left behind.
  EXPECT_EQ(fs::directory_iterator(entry.parent_path())->path(), entry) << "no partial file is left";
  // Validation runs only where desktop-file-validate is installed.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
  }
  // Written again over the old one.
  ASSERT_TRUE(shell::WriteUserAutoStart("/usr/lib/zorcam/Zorcam", &error)) << error;
  EXPECT_NE(ReadFile(entry).find("\nExec=/usr/lib/zorcam/Zorcam autorun\n"), std::string::npos);

  ASSERT_TRUE(shell::RemoveUserAutoStart(&error)) << error;
  EXPECT_FALSE(fs::exists(entry));
  // A second removal with nothing to remove still succeeds.
  EXPECT_TRUE(shell::RemoveUserAutoStart(&error)) << "nothing to remove is no failure: " << error;
}

TEST(AutoStartEntry, FailuresSayWhy) {
  std::string error;
  EXPECT_FALSE(shell::WriteUserAutoStart("Zorcam", &error));
  EXPECT_NE(error.find("cannot be written in a desktop entry"), std::string::npos) << error;
  // The config folder is a file: the autostart folder cannot be made.
  const fs::path blocked = TestHome() / "blocked";
  zorcam::testing::WriteFile(blocked, "a file");
  // Points the config folder at a plain file, so making its autostart folder fails.
  ScopedEnv config("XDG_CONFIG_HOME", blocked.c_str());
  error.clear();
  EXPECT_FALSE(shell::WriteUserAutoStart("/usr/lib/zorcam/Zorcam", &error));
  EXPECT_NE(error.find("cannot make " + (blocked / "autostart").string()), std::string::npos) << error;
  // Declared after config, so these are destroyed first, and the variables come back in the
  // reverse order they were changed.
  ScopedEnv noHome("HOME", nullptr);
  ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
  error.clear();
  EXPECT_FALSE(shell::WriteUserAutoStart("/usr/lib/zorcam/Zorcam", &error));
  EXPECT_NE(error.find("XDG_CONFIG_HOME"), std::string::npos) << error;
}

}  // namespace
