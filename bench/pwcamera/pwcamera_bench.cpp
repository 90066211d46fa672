// The virtual camera as a PipeWire camera, 640 x 480 YUY2 at 30 fps, read by
// a pipewiresrc consumer (gst-launch-1.0 ... ! fakesink) on a private
// PipeWire session, timed from outside:
//   BM_OutletCpu/effects_off|effects_on: zorcam-pwcam's CPU time (all
//     threads, /proc/PID/stat) per frame the consumer received: the kernel
//     model, NBEffect, the hook, the effects (off: mirror, flip and DeepTone
//     off; on: all three on) and the outlet.
//   BM_OutletCpu/anchor: the same for `gst-launch-1.0 videotestsrc !
//     pipewiresink` publishing the same format to the same consumer.
// The reported "time" is CPU seconds per frame. ZORCAM_BENCH_FRAMES (default
// 300) sets the frames of each measurement.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/bench_compare.h"
#include "support/pipewire_session.h"

namespace {

using namespace std::chrono_literals;
using zorcam::testing::PipeWireSession;
using zorcam::testing::SpawnedProcess;

constexpr const char* kVirtualNode = "zorcam_camera.virtual.zorcam_virtual_camera";
constexpr const char* kAnchorNode = "zorcam_bench_anchor";

int Frames() {
  const char* v = std::getenv("ZORCAM_BENCH_FRAMES");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 300;
}

PipeWireSession& Session() {
  static PipeWireSession* session = [] {
    auto* s = new PipeWireSession;
    if (!s->Start()) std::fprintf(stderr, "bench_pwcamera: %s\n", s->error().c_str());
    return s;
  }();
  return *session;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 13; ++i) fields >> field;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool WaitForNode(const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (!Session().NodesWith("node.name", name).empty()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void BM_OutletCpu(benchmark::State& state, const std::string& publisher, const std::string& node) {
  PipeWireSession& session = Session();
  const SpawnedProcess host = session.Spawn(publisher);
  if (!WaitForNode(node)) {
    state.SkipWithError("the publisher's node did not appear");
    kill(host.pid, SIGTERM);
    PipeWireSession::Wait(host, 20s);
    return;
  }
  const int frames = Frames();
  for (auto _ : state) {
    // A short read first, so that the measured one starts with the camera
    // already running (a stopped camera is opened by the first consumer).
    // Not for the anchor: pipewiresink serves only its first consumer.
    if (node != kAnchorNode) {
      session.Run(std::string("gst-launch-1.0 -q pipewiresrc target-object=") + node +
                  " num-buffers=10 ! video/x-raw ! fakesink");
    }
    const auto consumer = session.Spawn(std::string("gst-launch-1.0 -q pipewiresrc target-object=") + node +
                                        " num-buffers=" + std::to_string(frames) + " ! video/x-raw ! fakesink");
    const double before = CpuSeconds(host.pid);
    const auto start = std::chrono::steady_clock::now();
    const int status = PipeWireSession::Wait(consumer, std::chrono::seconds(60 + frames / 5));
    const double cpu = CpuSeconds(host.pid) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError(("the consumer failed or timed out: " + PipeWireSession::OutputOf(consumer)).c_str());
      break;
    }
    state.SetIterationTime(cpu / frames);
    state.counters["fps"] = frames / wall;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
  }
  kill(host.pid, SIGTERM);
  PipeWireSession::Wait(host, 20s);
}

const std::string kHost = std::string("ZORCAM_CAMERAS=virtual '") + ZORCAM_BENCH_PWCAM + "' --no-loopback";
const std::string kOff = kHost + " --no-mirror --deeptone off";
const std::string kOn = kHost + " --mirror --flip-vertical --deeptone on";
const std::string kAnchor = std::string(
                                "gst-launch-1.0 -q videotestsrc is-live=true ! "
                                "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 ! pipewiresink mode=provide "
                                "stream-properties=\"props,media.class=Video/Source,media.role=Camera,node.name=") +
                            kAnchorNode + "\"";

}  // namespace

BENCHMARK_CAPTURE(BM_OutletCpu, anchor, kAnchor, kAnchorNode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OutletCpu, effects_off, kOff, kVirtualNode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OutletCpu, effects_on, kOn, kVirtualNode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {
const bool kCompared = [] {
  const std::string kManual = "/iterations:1/manual_time";
  zorcam::bench::Compare("BM_OutletCpu/effects_off" + kManual, "BM_OutletCpu/anchor" + kManual, 1.3);
  zorcam::bench::Compare("BM_OutletCpu/effects_on" + kManual, "BM_OutletCpu/anchor" + kManual);
  return true;
}();
}  // namespace
