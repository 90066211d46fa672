// The virtual camera as a PipeWire camera, 640 x 480 YUY2 at 30 fps, read by
// a pipewiresrc consumer (gst-launch-1.0 ... ! fakesink) on a private
// PipeWire session, timed from outside:
//   BM_OutletCpu/effects_off|effects_on: zorcam-pwcam's CPU time (all
//     threads, /proc/PID/stat) per frame the consumer received: the kernel
//     model, NBEffect, the hook, the effects (off: mirror, flip and DeepTone
//     off; on: all three on) and the outlet.
//   BM_OutletCpu/anchor: the same for `gst-launch-1.0 videotestsrc !
//     pipewiresink` publishing the same format to the same consumer.
//   BM_OutletLatency: the outlets hosted in this process on the virtual
//     camera (no effects), read by a PipeWire consumer in this process: the
//     time from a frame reaching the outlet (the camera application's
//     callback) to the consumer's process callback, by frame number. The
//     reported "time" is the median; the counters give it, and the 95th
//     percentile, in frame intervals of the 30 fps camera.
// The reported "time" of BM_OutletCpu is CPU seconds per frame.
// ZORCAM_BENCH_FRAMES (default 300) sets the frames of each measurement.
#include <benchmark/benchmark.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kscamera/camera.h"
#include "pwcamera/camera_outlets.h"
#include "support/bench_compare.h"
#include "support/process_cpu.h"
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

using zorcam::bench::CpuSeconds;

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

// Arrival times by frame number, on both sides of the graph.
struct Arrivals {
  std::mutex lock;
  std::map<uint64_t, std::chrono::steady_clock::time_point> sent;      // guarded by lock
  std::map<uint64_t, std::chrono::steady_clock::time_point> received;  // guarded by lock
};

struct Consumer {
  pw_stream* stream = nullptr;
  spa_hook listener{};
  Arrivals* arrivals = nullptr;
};

void OnConsumerProcess(void* data) {
  auto* c = static_cast<Consumer*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
  if (b == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (auto* h = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    std::lock_guard<std::mutex> guard(c->arrivals->lock);
    c->arrivals->received.emplace(h->seq, now);
  }
  pw_stream_queue_buffer(c->stream, b);
}

// The consumer asks for the header meta, which carries the frame number.
void OnConsumerParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* c = static_cast<Consumer*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  uint8_t storage[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))))};
  pw_stream_update_params(c->stream, params, 1);
}

void BM_OutletLatency(benchmark::State& state) {
  Session();
  std::wstring instance;
  kscamera::CameraOptions options;
  if (!NT_SUCCESS(kscamera::PlugCamera(kscamera::CreateVirtualCamera(), options, &instance))) {
    state.SkipWithError("no virtual camera");
    return;
  }
  Arrivals arrivals;
  {
    pwcamera::CameraOutlets outlets;
    std::string error;
    if (!outlets.Connect(&error) ||
        outlets.Publish({kscamera::CameraEntry{instance, L"Latency Camera", "", false, {}}}) != 1) {
      state.SkipWithError(("the outlet did not come up: " + error).c_str());
      kscamera::UnplugCamera(instance);
      return;
    }
    const std::string node = outlets.Status().front().nodeName;
    const int tap = outlets.FeedOf(instance)->Subscribe([&](const pwcamera::FeedFrame& f) {
      std::lock_guard<std::mutex> guard(arrivals.lock);
      arrivals.sent.emplace(f.sequence, std::chrono::steady_clock::now());
    });

    pw_thread_loop* loop = pw_thread_loop_new("bench-consumer", nullptr);
    pw_thread_loop_start(loop);
    pw_thread_loop_lock(loop);
    Consumer consumer;
    consumer.arrivals = &arrivals;
    static const pw_stream_events kEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = OnConsumerProcess;
      e.param_changed = OnConsumerParamChanged;
      return e;
    }();
    consumer.stream = pw_stream_new_simple(
        pw_thread_loop_get_loop(loop), "bench-consumer",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                          PW_KEY_TARGET_OBJECT, node.c_str(), nullptr),
        &kEvents, &consumer);
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size = SPA_RECTANGLE(640, 480);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size)))};
    pw_stream_connect(consumer.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(loop);

    const size_t frames = static_cast<size_t>(Frames());
    for (auto _ : state) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60 + frames / 5);
      for (;;) {
        {
          std::lock_guard<std::mutex> guard(arrivals.lock);
          if (arrivals.received.size() >= frames) break;
        }
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(20ms);
      }
    }
    pw_thread_loop_lock(loop);
    pw_stream_destroy(consumer.stream);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_thread_loop_destroy(loop);
    outlets.FeedOf(instance)->Unsubscribe(tap);
  }
  kscamera::UnplugCamera(instance);

  std::vector<double> latencies;  // seconds
  size_t received = 0;
  {
    std::lock_guard<std::mutex> guard(arrivals.lock);
    received = arrivals.received.size();
    for (const auto& [seq, at] : arrivals.received) {
      auto it = arrivals.sent.find(seq);
      if (it != arrivals.sent.end()) latencies.push_back(std::chrono::duration<double>(at - it->second).count());
    }
  }
  if (latencies.size() < 10) {
    state.SkipWithError(("the consumer received too few frames: " + std::to_string(received) + " received, " +
                         std::to_string(latencies.size()) + " matched").c_str());
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  const double median = latencies[latencies.size() / 2];
  const double p95 = latencies[latencies.size() * 95 / 100];
  constexpr double kInterval = 1.0 / 30.0;
  state.SetIterationTime(median);
  state.counters["frames"] = static_cast<double>(latencies.size());
  state.counters["median_intervals"] = median / kInterval;
  state.counters["p95_intervals"] = p95 / kInterval;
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
BENCHMARK(BM_OutletLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {
const bool kCompared = [] {
  const std::string kManual = "/iterations:1/manual_time";
  zorcam::bench::Compare("BM_OutletCpu/effects_off" + kManual, "BM_OutletCpu/anchor" + kManual, 1.3);
  zorcam::bench::Compare("BM_OutletCpu/effects_on" + kManual, "BM_OutletCpu/anchor" + kManual);
  return true;
}();
}  // namespace
