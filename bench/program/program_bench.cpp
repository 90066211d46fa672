// The real program under a private Xvfb display, timed from outside as a
// person would notice it:
//   BM_Start/zorcam_toolbar: from exec of `Zorcam` to its tool bar being
//     mapped, the median of several starts. Anchor: BM_Start/trivial_qt, a Qt
//     program that shows one titled window.
//   BM_PreviewCpu/deeptone_off|on: the program's CPU time (all threads,
//     /proc/PID/stat) per second of wall time while its capture window, opened
//     with the tool bar's button, shows the virtual camera at 640 x 480 and 30
//     frames per second; DeepTone is set in the private settings file before
//     the start. Anchor: BM_PreviewCpu/trivial_qt, a Qt window that converts a
//     generated YUY2 frame to RGB and paints it 30 times a second.
// The reported "time" of a BM_PreviewCpu run is CPU seconds per wall second
// (0.10 = 10 % of one core); the counters say the same in percent.
// ZORCAM_BENCH_STARTS (default 7) and ZORCAM_BENCH_PREVIEW_SECONDS (default
// 10) change the number of starts and the length of each measurement.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_compare.h"
#include "support/process_cpu.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

pid_t Spawn(const std::vector<std::string>& args, bool quiet = true) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// SIGTERM, then SIGKILL when the process has not ended after 10 s.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A private home, Xvfb display and session bus for every program started
// here; the user's own are never touched.
class Session {
 public:
  static Session& Get() {
    static Session s;
    return s;
  }
  bool ok() const { return conn_ != nullptr; }

  // Where `window` stands on the root window (no window manager: its parent).
  bool Position(xcb_window_t window, int* x, int* y) {
    auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
    if (!g) return false;
    *x = g->x;
    *y = g->y;
    std::free(g);
    return true;
  }

  // Waits until a window titled `title` is mapped; the time it was seen, or
  // nothing after `timeout`.
  bool WaitMapped(const std::string& title, std::chrono::seconds timeout, Clock::time_point* when,
                  xcb_window_t* window = nullptr) {
    const auto deadline = Clock::now() + timeout;
    pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
    while (Clock::now() < deadline) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
        const xcb_window_t w = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
        std::free(e);
        if (mapped && Title(w) == title) {
          *when = Clock::now();
          if (window) *window = w;
          return true;
        }
      }
      ::poll(&fd, 1, 20);
    }
    return false;
  }

  // Forgets the events of earlier programs.
  void Drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) std::free(e);
  }

  ~Session() {
    if (conn_) xcb_disconnect(conn_);
    Stop(bus_);
    Stop(xvfb_);
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

 private:
  Session() {
    char pattern[] = "/tmp/zorcam-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    home_ = pattern;
    for (auto [var, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                            {"XDG_CACHE_HOME", ".cache"}, {"XDG_RUNTIME_DIR", ".run"}}) {
      fs::create_directories(home_ / sub);
      ::setenv(var, (home_ / sub).c_str(), 1);
    }
    fs::permissions(home_ / ".run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZORCAM_CAMERAS", "virtual", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("ZORCAM_DEBUG");
    ::unsetenv("ZORCAM_MACHINE_CONFIG_DIR");
    ::unsetenv("QT_QPA_PLATFORM");

    const std::string display = ReadFromChild({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                                               "-nolisten", "tcp", "-noreset"}, &xvfb_);
    if (display.empty()) return;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    const std::string bus = ReadFromChild({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                           "--print-address=3"}, &bus_);
    if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      conn_ = nullptr;
      return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    netWmName_ = Atom("_NET_WM_NAME");
    xcb_flush(conn_);
  }

  // Starts `args` with its descriptor 3 on a pipe and returns the first line
  // it writes there (Xvfb's display number, the bus address).
  static std::string ReadFromChild(std::vector<std::string> args, pid_t* pid) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) *pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    pollfd fd{fds[0], POLLIN, 0};
    char c;
    while (*pid > 0 && ::poll(&fd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    return line;
  }

  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
  }

  std::string Title(xcb_window_t w) {
    for (xcb_atom_t property : {netWmName_, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
      auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                       nullptr);
      std::string title;
      if (r) title.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
      std::free(r);
      if (!title.empty()) return title;
    }
    return {};
  }

  fs::path home_;
  pid_t xvfb_ = -1, bus_ = -1;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t netWmName_ = XCB_ATOM_NONE;
};

struct Program {
  std::vector<std::string> args;
  std::string title;       // the window the measurement waits for
  bool openCapture = false;  // then click the tool bar's button 1000 and wait for the capture window
  int deepTone = 0;        // stored DeepTone setting before the start: 1 off, 2 on (0: leave)
};

const char kCaptureTitle[] = "Zorcam - Photos and Videos";
const Program kTrivialQt{{ZORCAM_BENCH_TRIVIAL_QT}, "Trivial"};
const Program kTrivialPreview{{ZORCAM_BENCH_TRIVIAL_QT, "--preview"}, "Trivial preview"};
const Program kProgram{{ZORCAM_BENCH_PROGRAM}, "Zorcam"};
const Program kPreviewOff{{ZORCAM_BENCH_PROGRAM}, "Zorcam", true, 1};
const Program kPreviewOn{{ZORCAM_BENCH_PROGRAM}, "Zorcam", true, 2};

// Sets a DWORD value of the private settings file (registry.reg under
// $XDG_CONFIG_HOME/zorcam), which a first start of the program writes.
bool SetStoredDword(const std::string& name, unsigned value) {
  const fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "zorcam" / "registry.reg";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "\"" + name + "\"=dword:";
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", value);
  text.replace(at + key.size(), 8, hex);
  std::ofstream(file, std::ios::trunc) << text;
  return true;
}

// The program's settings with the DeepTone choice (and the start-up question
// about it already answered), written by one start of the program if needed.
bool PrepareSettings(Session& session, const Program& program) {
  if (program.deepTone == 0) return true;
  const fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "zorcam" / "registry.reg";
  if (!fs::exists(file)) {
    session.Drain();
    const pid_t pid = Spawn(program.args);
    Clock::time_point shown;
    session.WaitMapped(program.title, std::chrono::seconds(60), &shown);
    Stop(pid);  // SIGTERM: the program saves its settings as at log-off
  }
  return SetStoredDword("DeepTone", static_cast<unsigned>(program.deepTone)) && SetStoredDword("UserConfirm", 1);
}

// Runs xdotool with `args`; true when it succeeded.
bool Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  const pid_t pid = Spawn(command);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tool bar's border around its client area.
constexpr int kToolBarBorder = 5;

// Clicks pixel (x, y) of the tool bar window as a person does. Docked at the
// screen edge, the tool bar slides out of sight while the pointer is not on
// it: the pointer goes onto its title strip where it shows, and the click
// comes once the tool bar stands on screen with the pointer over it.
bool ClickToolBar(Session& session, xcb_window_t window, int x, int y) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int left = 0, top = 0;
  while (Clock::now() < deadline && session.Position(window, &left, &top)) {
    if (left >= 0 && top >= 0) {
      if (!Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)}))
        return false;
      int left2 = 0, top2 = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (session.Position(window, &left2, &top2) && left2 == left && top2 == top)
        return Xdotool({"click", "1"});
    } else {
      Xdotool({"mousemove", std::to_string(std::max(0, left + 252)),
               std::to_string(std::max(0, top + kToolBarBorder + 9))});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return false;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_Start(benchmark::State& state, const Program& program) {
  Session& session = Session::Get();
  if (!session.ok()) {
    state.SkipWithError("no private X display (is Xvfb installed?)");
    return;
  }
  const int starts = EnvInt("ZORCAM_BENCH_STARTS", 7);
  for (auto _ : state) {
    std::vector<double> seconds;
    for (int i = 0; i < starts; ++i) {
      session.Drain();
      const auto t0 = Clock::now();
      const pid_t pid = Spawn(program.args);
      Clock::time_point shown;
      const bool ok = pid > 0 && session.WaitMapped(program.title, std::chrono::seconds(60), &shown);
      Stop(pid);
      if (!ok) {
        state.SkipWithError(("no window \"" + program.title + "\" within 60 s").c_str());
        return;
      }
      seconds.push_back(std::chrono::duration<double>(shown - t0).count());
    }
    const double median = Median(seconds);
    state.SetIterationTime(median);
    state.counters["median_ms"] = median * 1e3;
    state.counters["min_ms"] = *std::min_element(seconds.begin(), seconds.end()) * 1e3;
    state.counters["max_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1e3;
  }
}

using zorcam::bench::CpuSeconds;

void BM_PreviewCpu(benchmark::State& state, const Program& program) {
  Session& session = Session::Get();
  if (!session.ok()) {
    state.SkipWithError("no private X display (is Xvfb installed?)");
    return;
  }
  const int measureSeconds = EnvInt("ZORCAM_BENCH_PREVIEW_SECONDS", 10);
  for (auto _ : state) {
    if (!PrepareSettings(session, program)) {
      state.SkipWithError("the DeepTone setting could not be stored");
      return;
    }
    session.Drain();
    const pid_t pid = Spawn(program.args);
    Clock::time_point shown;
    xcb_window_t window = 0;
    bool ok = pid > 0 && session.WaitMapped(program.title, std::chrono::seconds(60), &shown, &window);
    // The tool bar's button 1000 (client x 10, y 110, 229 x 47, inside the
    // 5-pixel border) opens the capture window.
    if (ok && program.openCapture)
      ok = ClickToolBar(session, window, kToolBarBorder + 124, kToolBarBorder + 133) &&
           session.WaitMapped(kCaptureTitle, std::chrono::seconds(60), &shown);
    if (!ok) {
      Stop(pid);
      state.SkipWithError(("no window \"" + program.title + "\" (or its capture window) within 60 s").c_str());
      return;
    }
    // The start-up work (camera bring-up, graph build, first frames) is not
    // the preview's cost: two seconds pass before the measurement.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = CpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(measureSeconds));
    const double cpu1 = CpuSeconds(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const bool alive = ::waitpid(pid, nullptr, WNOHANG) == 0;
    Stop(pid);
    if (!alive || cpu0 < 0 || cpu1 < 0) {
      state.SkipWithError("the program ended during the measurement");
      return;
    }
    const double share = (cpu1 - cpu0) / wall;
    state.SetIterationTime(share);
    state.counters["cpu_pct_of_core"] = share * 100.0;
  }
}

const std::string kManual = "/iterations:1/manual_time";
BENCHMARK_CAPTURE(BM_Start, trivial_qt, kTrivialQt)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, zorcam_toolbar, kProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
const std::string kStartName = "BM_Start/zorcam_toolbar";
BENCHMARK_CAPTURE(BM_PreviewCpu, trivial_qt, kTrivialPreview)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_PreviewCpu, deeptone_off, kPreviewOff)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_PreviewCpu, deeptone_on, kPreviewOn)->Iterations(1)->UseManualTime();

const bool kCompared = [] {
  zorcam::bench::Compare(kStartName + kManual, "BM_Start/trivial_qt" + kManual);
  zorcam::bench::Compare("BM_PreviewCpu/deeptone_off" + kManual, "BM_PreviewCpu/trivial_qt" + kManual);
  zorcam::bench::Compare("BM_PreviewCpu/deeptone_on" + kManual, "BM_PreviewCpu/trivial_qt" + kManual);
  return true;
}();

}  // namespace
