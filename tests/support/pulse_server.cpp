/*
 * Forks a pulseaudio daemon whose runtime, home and state folders lie in a fresh /tmp folder, with
 * a unix socket accepting anonymous clients, a null sink and optionally a sine source. The parent
 * then points its own PULSE_SERVER at that socket and polls with pactl until the daemon answers.
 * Stop kills and reaps the daemon, restores PULSE_SERVER and deletes the folder; Start calls Stop
 * first, so one object can be started again.
 */
#include "support/pulse_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace zorcam::testing {

namespace {

// Reads all of the command's standard output; rc is its exit code, or -1 when popen fails or the
// shell did not exit normally.
std::string RunCapture(const std::string& command, int* rc) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *rc = -1;
    return out;
  }
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace

PulseServer::~PulseServer() { Stop(); }

bool PulseServer::Start(const Options& options) {
  Stop();
  char templ[] = "/tmp/zorcam-pulse-XXXXXX";
  if (!mkdtemp(templ)) {
    m_error = "mkdtemp failed";
    return false;
  }
  m_dir = templ;
  std::filesystem::create_directories(m_dir / "runtime");
  std::filesystem::create_directories(m_dir / "home");
  const std::string socket = (m_dir / "runtime" / "native").string();
  m_address = "unix:" + socket;

  std::vector<std::string> args = {
      "pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=60",
      "--disallow-exit=false", "--log-target=file:" + (m_dir / "daemon.log").string(),
      "--log-level=error", "--disable-shm=false",
      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
      "-L", std::string("module-null-sink sink_name=") + kSinkName};
  if (options.sineSource) {
    args.push_back("-L");
    args.push_back(std::string("module-sine-source source_name=") + kSourceName +
                   " frequency=" + std::to_string(options.sineFrequency));
  }
  const std::string runtime = (m_dir / "runtime").string();
  const std::string home = (m_dir / "home").string();
  // Taken before fork: the parent-death signal applies only from the prctl call on, so a child
  // whose parent already died sees another parent pid and exits.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    m_error = "fork failed";
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("PULSE_STATE_PATH", (home + "/state").c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // The daemon gets no PULSE_SERVER and no session bus address from the test's environment.
    unsetenv("PULSE_SERVER");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("pulseaudio", argv.data());
    _exit(127);
  }
  m_pid = pid;

  // The previous value is saved before it is overwritten, so Stop can restore it, or unset it when
  // there was none.
  const char* old = getenv("PULSE_SERVER");
  m_hadPulseServer = old != nullptr;
  if (old) m_oldPulseServer = old;
  setenv("PULSE_SERVER", m_address.c_str(), 1);

  // Wait until the server answers (or the daemon died).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The daemon was reaped here, so m_pid is cleared and Stop will not signal or wait for that
    // pid again.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      m_error = "pulseaudio exited at start; see " + (m_dir / "daemon.log").string();
      return false;
    }
    // Ready means the socket file exists and `pactl info` exits with 0; with a sine source it must
    // also be listed and made the default.
    if (std::filesystem::exists(socket) && Pactl("info >/dev/null 2>&1") == 0) {
      if (!options.sineSource) return true;
      std::string sources;
      if (Pactl("list short sources", &sources) == 0 && sources.find(kSourceName) != std::string::npos) {
        // Make the sine source the default, as a plugged microphone is.
        if (Pactl(std::string("set-default-source ") + kSourceName) == 0) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_error = "pulseaudio did not answer within 20 s";
  Stop();
  return false;
}

void PulseServer::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  // A non-empty address marks that Start changed PULSE_SERVER; clearing it keeps a second Stop,
  // such as the destructor's, from touching the variable again.
  if (!m_address.empty()) {
    if (m_hadPulseServer) {
      setenv("PULSE_SERVER", m_oldPulseServer.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
    m_address.clear();
  }
  if (!m_dir.empty()) {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing, including when Stop runs from the
    // destructor.
    std::filesystem::remove_all(m_dir, ec);
    m_dir.clear();
  }
}

int PulseServer::Pactl(const std::string& args, std::string* out) const {
  int rc = -1;
  // The address is put in single quotes for the shell that popen runs.
  std::string text = RunCapture("PULSE_SERVER='" + m_address + "' pactl " + args, &rc);
  if (out) *out = text;
  return rc;
}

}  // namespace zorcam::testing
