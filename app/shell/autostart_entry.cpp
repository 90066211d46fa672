/*
 * Finds the user's autostart folder from the environment, turns the program's path into a
 * desktop-entry Exec value, and writes or removes the log-on entry. UserAutoStartPath serves both
 * the writer and the remover. AutoStartExec rejects paths an entry cannot hold. The write goes to
 * a per-process partial file that is then renamed over the entry.
 */
#include "shell/autostart_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace shell {
namespace {

// An unset variable reads as empty, which the callers treat like a relative value.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Characters that need no quoting in an Exec value; any other character sends the whole path
// through the quoted form.
bool PlainPathCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@';
}

}  // namespace

std::string UserAutoStartPath() {
  std::string config = Env("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is ignored; e.g. XDG_CONFIG_HOME=cfg with HOME=/home/u
  // gives /home/u/.config/autostart/zorcam-autorun.desktop.
  if (config.empty() || config.front() != '/') {
    const std::string home = Env("HOME");
    if (home.empty() || home.front() != '/') return "";
    config = home + "/.config";
  }
  return config + "/autostart/" + kAutoStartEntryName;
}

std::string AutoStartExec(const std::string& program) {
  // Empty and relative paths yield empty, which WriteUserAutoStart reports as a path that cannot
  // be written.
  if (program.empty() || program.front() != '/') return "";
  bool plain = true;
  for (const char c : program) {
    // Any control character, line breaks included, rejects the whole path: the entry is read line
    // by line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
    plain = plain && PlainPathCharacter(c);
  }
  if (plain) return program + " autorun";
  // Inside the quotes ", `, $ and \ take a backslash; the file's own string
  // escapes then double every backslash, and % stands for itself as %%.
  std::string quoted = "\"";
  // Example: /opt/my app/z$ becomes "/opt/my app/z\\$" autorun. The space forces quoting, and the
  // $ gets two backslashes in the file.
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\" autorun";
}

bool WriteUserAutoStart(const std::string& program, std::string* error) {
  const std::string path = UserAutoStartPath();
  if (path.empty()) {
    *error = "neither XDG_CONFIG_HOME nor HOME names a folder";
    return false;
  }
  const std::string exec = AutoStartExec(program);
  if (exec.empty()) {
    *error = "the program's path cannot be written in a desktop entry: " + program;
    return false;
  }
  std::error_code ec;
  // create_directories reports no error when the folder already exists, so a second write goes
  // through.
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    *error = "cannot make " + fs::path(path).parent_path().string() + ": " + ec.message();
    return false;
  }
  // Written beside the entry and renamed over it: a session reading the
  // folder meanwhile sees the old entry or the new one, never half of one.
  const std::string partial = path + ".new-" + std::to_string(::getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zorcam\n"
           "Comment=Starts the Zorcam tool bar at log-on (the tool bar's Auto start menu item)\n"
           "Exec="
        << exec
        << "\n"
           "Icon=zorcam\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
    // Closing flushes, so a failed flush shows up in the stream state checked next.
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      *error = "cannot write " + partial;
      return false;
    }
  }
  // Within one folder the rename replaces an existing entry in a single step.
  fs::rename(partial, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    *error = "cannot write " + path + ": " + ec.message();
    return false;
  }
  return true;
}

bool RemoveUserAutoStart(std::string* error) {
  const std::string path = UserAutoStartPath();
  if (path.empty()) return true;  // no such folder, so no entry in it
  std::error_code ec;
  // fs::remove returns false without setting the error code when the file is absent, so a missing
  // entry counts as success.
  fs::remove(path, ec);
  if (ec) {
    *error = "cannot remove " + path + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace shell
