/*
 * Runs a private D-Bus session bus, PipeWire and WirePlumber under a temporary folder, and lets
 * tests run commands against them. Start launches the three in order within one shared 30 s
 * deadline, waiting for each socket and then for WirePlumber's export client, and points this
 * process's PIPEWIRE_RUNTIME_DIR at the private runtime folder. Stop kills the daemons in reverse
 * order, restores the saved variables and removes the folder. Commands run through sh with
 * EnvironmentPrefix. Objects parses pw-dump JSON, and NodesWith and WaitForNodes build on it.
 * PipeWireSuite shares one session across a test suite.
 */
#include "support/pipewire_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>


namespace zorcam::testing {

namespace {

// Reads the whole file; a missing file gives an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Starts `argv` in a process group of its own with `environment` applied,
// output to `out` (and errors to `err`); it dies with the test process.
pid_t Launch(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment,
             const std::filesystem::path& out, const std::filesystem::path& err) {
  // The parent's pid is taken before fork, so the child can tell that the parent already died
  // before PR_SET_PDEATHSIG took effect, and exit.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  // A process group of its own lets Wait kill the command together with anything it started,
  // through the negative pid.
  setpgid(0, 0);
  for (const auto& [name, value] : environment) {
    // An empty value unsets the variable; StartDaemon uses this for PIPEWIRE_REMOTE, DISPLAY and
    // WAYLAND_DISPLAY.
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // Append mode lets stdout and stderr share one file without overwriting each other; O_CLOEXEC
  // closes the originals at exec, while the dup2 copies stay open.
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (o < 0 || e < 0 || in < 0) _exit(127);
  dup2(in, 0);
  dup2(o, 1);
  dup2(e, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execvp searches PATH and returns only on failure, which then exits with 127.
  execvp(args[0], args.data());
  _exit(127);
}

// Numbers each command's output file; the counter is shared by every session in the process.
std::atomic<int> g_commands{0};

}  // namespace

PipeWireSession::~PipeWireSession() { Stop(); }

// Drops PIPEWIRE_REMOTE and sets the runtime folders and bus address, so a shell command reaches
// the private daemons; each value is quoted.
std::string PipeWireSession::EnvironmentPrefix() const {
  return "env -u PIPEWIRE_REMOTE XDG_RUNTIME_DIR=" + Quote(runtime_.string()) +
         " PIPEWIRE_RUNTIME_DIR=" + Quote(runtime_.string()) +
         " DBUS_SESSION_BUS_ADDRESS=" + Quote(busAddress_) + " ";
}

pid_t PipeWireSession::StartDaemon(const std::string& program, const std::string& log) {
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"PIPEWIRE_RUNTIME_DIR", runtime_.string()},
      {"PIPEWIRE_REMOTE", ""},
      {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
      {"HOME", (dir_ / "home").string()},
      {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()},
      {"XDG_STATE_HOME", (dir_ / "home/.local/state").string()},
      {"XDG_DATA_HOME", (dir_ / "home/.local/share").string()},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
  };
  return Launch({program}, environment, dir_ / log, dir_ / log);
}

bool PipeWireSession::Start() {
  // Stopping first keeps a second Start from leaving the previous daemons running.
  Stop();
  // A folder of its own, not in the per-test home: a session may serve a
  // whole test suite.
  char templ[] = "/tmp/zorcam-pipewire-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    error_ = "mkdtemp failed";
    return false;
  }
  dir_ = templ;
  runtime_ = dir_ / "run";
  std::filesystem::create_directories(runtime_);
  // The runtime folder is made owner-only (perms replaced with owner_all).
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  std::filesystem::create_directories(dir_ / "home/.config");
  busAddress_ = "unix:path=" + (runtime_ / "bus").string();
  // One deadline covers all three waits below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bus_ = Launch({"dbus-daemon", "--session", "--nofork", "--address=" + busAddress_}, {}, dir_ / "bus.log",
                dir_ / "bus.log");
  while (!std::filesystem::exists(runtime_ / "bus")) {
    // Gives up when the deadline passes or the bus process has already exited.
    if (std::chrono::steady_clock::now() > deadline || waitpid(bus_, nullptr, WNOHANG) == bus_) {
      error_ = "the private session bus did not start; see " + (dir_ / "bus.log").string();
      bus_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pipewire_ = StartDaemon("pipewire", "pipewire.log");
  while (!std::filesystem::exists(runtime_ / "pipewire-0")) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(pipewire_, nullptr, WNOHANG) == pipewire_) {
      error_ = "pipewire did not start; see " + (dir_ / "pipewire.log").string();
      pipewire_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  wireplumber_ = StartDaemon("wireplumber", "wireplumber.log");
  // This process's clients reach the private daemon from now on.
  for (const char* name : {"PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"}) {
    const char* old = getenv(name);
    // Records whether each variable was set and its value, so Stop can restore it or unset it.
    saved_[name] = {old != nullptr, old != nullptr ? old : ""};
  }
  setenv("PIPEWIRE_RUNTIME_DIR", runtime_.c_str(), 1);
  unsetenv("PIPEWIRE_REMOTE");
  // Wireplumber manages the graph once its components are loaded: the
  // second connection it makes ("[export]", for the objects it exports)
  // comes after them.
  while (std::chrono::steady_clock::now() < deadline) {
    // A WirePlumber that exited early is reported at once instead of after the full deadline.
    if (waitpid(wireplumber_, nullptr, WNOHANG) == wireplumber_) {
      wireplumber_ = -1;
      error_ = "wireplumber exited at start; see " + (dir_ / "wireplumber.log").string();
      return false;
    }
    // Each poll runs pw-dump again through Objects.
    for (const PipeWireObject& o : Objects("PipeWire:Interface:Client")) {
      if (o.Prop("application.name") == "WirePlumber [export]") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "wireplumber did not come up within 30 s";
  return false;
}

void PipeWireSession::Stop() {
  // Stops in reverse start order: SIGTERM, then up to 5 s polling every 20 ms, then SIGKILL and a
  // blocking wait.
  for (pid_t* pid : {&wireplumber_, &pipewire_, &bus_}) {
    if (*pid > 0) {
      kill(*pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(*pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(*pid, SIGKILL);
          waitpid(*pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      *pid = -1;
    }
  }
  for (const auto& [name, value] : saved_) {
    if (value.first) {
      setenv(name.c_str(), value.second.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  saved_.clear();
  // Setting ZORCAM_KEEP_PIPEWIRE keeps the folder and its logs for inspection.
  if (!dir_.empty() && getenv("ZORCAM_KEEP_PIPEWIRE") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  dir_.clear();
}

SpawnedProcess PipeWireSession::Spawn(const std::string& command) const {
  SpawnedProcess p;
  p.output = dir_ / ("command-" + std::to_string(++g_commands) + ".out");
  // exec makes the command itself the launched process, so its pid is the one Wait and the
  // process-group kill act on.
  p.pid = Launch({"sh", "-c", "exec " + EnvironmentPrefix() + command}, {}, p.output, p.output);
  return p;
}

// Polls every 20 ms. On timeout it kills the whole process group and returns -1; a signal death or
// a waitpid error also gives -1.
int PipeWireSession::Wait(const SpawnedProcess& process, std::chrono::milliseconds timeout) {
  if (process.pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-process.pid, SIGKILL);
      waitpid(process.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PipeWireSession::OutputOf(const SpawnedProcess& process) { return ReadAll(process.output); }

int PipeWireSession::Run(const std::string& command, std::string* out, std::chrono::seconds timeout) const {
  SpawnedProcess p;
  p.output = dir_ / ("command-" + std::to_string(++g_commands) + ".out");
  // Unlike Spawn, stderr goes to the shared commands.log, so the `out` text holds only stdout.
  p.pid = Launch({"sh", "-c", EnvironmentPrefix() + command}, {}, p.output, dir_ / "commands.log");
  const int status = Wait(p, timeout);
  if (out != nullptr) *out = ReadAll(p.output);
  return status;
}

std::vector<PipeWireObject> PipeWireSession::Objects(const std::string& type) const {
  std::vector<PipeWireObject> objects;
  std::string json;
  // A failed or timed-out pw-dump gives an empty list.
  if (Run("pw-dump --no-colors", &json, std::chrono::seconds(20)) != 0) return objects;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
  for (const QJsonValue& value : document.array()) {
    const QJsonObject object = value.toObject();
    PipeWireObject o;
    o.id = static_cast<uint32_t>(object.value("id").toInteger());
    o.type = object.value("type").toString().toStdString();
    // An empty `type` keeps objects of every type.
    if (!type.empty() && o.type != type) continue;
    QJsonObject props = object.value("info").toObject().value("props").toObject();
    // Metadata objects keep their properties at the top level rather than under info.
    if (o.type == "PipeWire:Interface:Metadata") props = object.value("props").toObject();
    for (auto it = props.begin(); it != props.end(); ++it) {
      const QJsonValue v = it.value();
      std::string text;
      if (v.isString()) {
        text = v.toString().toStdString();
      } else if (v.isBool()) {
        text = v.toBool() ? "true" : "false";
      } else if (v.isDouble()) {
        // Numbers go through toInteger, so fractions are cut off; arrays, objects and null are
        // stored as empty strings.
        text = std::to_string(v.toInteger());
      }
      o.props[it.key().toStdString()] = text;
    }
    objects.push_back(std::move(o));
  }
  return objects;
}

// An empty `value` matches any node that has the key at all.
std::vector<PipeWireObject> PipeWireSession::NodesWith(const std::string& key, const std::string& value) const {
  std::vector<PipeWireObject> nodes;
  for (PipeWireObject& o : Objects("PipeWire:Interface:Node")) {
    auto it = o.props.find(key);
    if (it != o.props.end() && (value.empty() || it->second == value)) nodes.push_back(std::move(o));
  }
  return nodes;
}

// Polls every 100 ms until the number of nodes having `key` is exactly `count`, whatever their
// values; false once the deadline passes.
bool PipeWireSession::WaitForNodes(const std::string& key, size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (NodesWith(key).size() == count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

PipeWireSession* PipeWireSuite::session_ = nullptr;
std::string PipeWireSuite::error_;

// On failure the reason is kept and the session is dropped, so that every test's SetUp can report
// the reason.
void PipeWireSuite::SetUpTestSuite() {
  session_ = new PipeWireSession;
  if (!session_->Start()) {
    error_ = session_->error();
    delete session_;
    session_ = nullptr;
  }
}

void PipeWireSuite::TearDownTestSuite() {
  delete session_;
  session_ = nullptr;
}

// Each test of the suite fails with the start error when the session could not start.
void PipeWireSuite::SetUp() { ASSERT_NE(session_, nullptr) << error_; }

}  // namespace zorcam::testing
