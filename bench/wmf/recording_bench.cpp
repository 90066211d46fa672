// Recording at 640 x 480, 30 frames per second, with sound: the ASF writer
// filter fed by a paced YUY2 camera and the audio capture filter on a private
// sound server, against the `ffmpeg` command encoding the same raw frames and
// the same amount of sound to WMV8/WMA2 in ASF at the same bit rates.
//
// Reported "time" of each benchmark: CPU seconds per second of video (our
// process for the recording, the ffmpeg child for the anchor). The recording
// also reports frames_dropped: frames pushed but missing from the file, plus
// frames the camera skipped because its thread ran more than a frame interval
// late (late_skipped); max_push_ms tells how long the pipeline itself held
// that thread, so a loaded machine's scheduling delays can be told apart. Length: ZORCAM_BENCH_RECORD_SECONDS (default 20).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "com/com.h"
#include "dshow/wmf/asf_writer_filter.h"
#include "dshow/wmf/audio_capture_filter.h"
#include "dshow/wmf/wmf.h"
#include "support/bench_compare.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/test_camera_filter.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;

int Seconds() {
  const char* s = getenv("ZORCAM_BENCH_RECORD_SECONDS");
  int n = s ? atoi(s) : 0;
  return n > 0 ? n : 20;
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Eight camera-like frames with texture and motion, cycled.
std::vector<std::vector<BYTE>> Frames() {
  std::vector<std::vector<BYTE>> frames(8, std::vector<BYTE>(kW * kH * 2));
  unsigned seed = 7;
  for (int f = 0; f < 8; ++f) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1103515245u + 12345u;
        double luma = 90 + 60 * std::sin((x + 6 * f) / 17.0) * std::cos(y / 23.0) + ((seed >> 16) & 7);
        BYTE* p = &frames[f][(static_cast<size_t>(y) * kW + x) * 2];
        p[0] = static_cast<BYTE>(luma);
        p[1] = static_cast<BYTE>((x & 1) ? 120 + y / 40 : 136 - x / 60);
      }
    }
  }
  return frames;
}

std::filesystem::path WorkDir() {
  static std::filesystem::path dir = [] {
    char templ[] = "/tmp/zorcam-bench-wmf-XXXXXX";
    return std::filesystem::path(mkdtemp(templ));
  }();
  return dir;
}

void BM_RecordingFilters(benchmark::State& state) {
  const int seconds = Seconds();
  const auto frames = Frames();
  zorcam::testing::PulseServer server;
  if (!server.Start()) {
    state.SkipWithError(("no private sound server: " + server.error()).c_str());
    return;
  }
  CoInitializeEx(nullptr, 0);
  for (auto _ : state) {
    auto devices = wmf::AudioCaptureDevices();
    IBaseFilter* mic = nullptr;
    IBaseFilter* writer = nullptr;
    if (devices.size() != 1 || FAILED(devices[0].create(&mic)) ||
        FAILED(wmf::CreateAsfWriterFilter(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&writer)))) {
      state.SkipWithError("filters not created");
      return;
    }
    auto* camera = new zorcam::testing::TestCamera(kW, kH);
    camera->NonDelegatingAddRef();
    IConfigAsfWriter* config = nullptr;
    writer->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(&config));
    config->ConfigureFilterUsingProfileGuid(wmf::WMProfile_V80_HIGHVBRVideo);
    config->Release();
    IFileSinkFilter* sink = nullptr;
    writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
    const std::string path = (WorkDir() / "ours.wmv").string();
    sink->SetFileName(std::wstring(path.begin(), path.end()).c_str(), nullptr);
    sink->Release();
    IPin *videoIn = nullptr, *audioIn = nullptr, *micOut = nullptr;
    writer->FindPin(L"Video Input 01", &videoIn);
    writer->FindPin(L"Audio Input 01", &audioIn);
    mic->FindPin(L"Capture", &micOut);
    bool connected = SUCCEEDED(camera->pin()->Connect(videoIn, nullptr)) && SUCCEEDED(micOut->Connect(audioIn, nullptr));
    videoIn->Release();
    audioIn->Release();
    micOut->Release();
    if (!connected || FAILED(writer->Run(0)) || FAILED(mic->Run(0)) || FAILED(camera->Run(0))) {
      state.SkipWithError("recording did not start");
      return;
    }

    const int total = seconds * 30;
    int pushed = 0, skipped = 0;
    double maxPush = 0;  // longest time the pipeline held the camera's thread, ms
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::chrono::microseconds(33333);
    for (int i = 0; i < total; ++i) {
      auto due = start + interval * i;
      auto now = std::chrono::steady_clock::now();
      if (now > due + interval) {
        ++skipped;  // a camera does not wait: this frame is gone
        continue;
      }
      std::this_thread::sleep_until(due);
      auto before = std::chrono::steady_clock::now();
      if (SUCCEEDED(camera->Push(i * 333333LL, frames[i % frames.size()].data()))) ++pushed;
      maxPush = std::max(maxPush, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    }
    camera->Stop();
    mic->Stop();
    writer->Stop();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    state.SetIterationTime(cpu / seconds);

    auto probe = zorcam::testing::ProbeMedia(path);
    const auto* v = probe.Find("video");
    long inFile = v ? v->frames : 0;
    state.counters["frames_dropped"] = static_cast<double>(skipped + (pushed - inFile));
    state.counters["late_skipped"] = static_cast<double>(skipped);   // the pipeline held the camera up
    state.counters["not_in_file"] = static_cast<double>(pushed - inFile);
    state.counters["max_push_ms"] = maxPush;
    state.counters["video_frames"] = static_cast<double>(inFile);
    state.counters["has_audio"] = probe.Find("audio") ? 1 : 0;
    state.counters["cpu_per_video_s"] = cpu / seconds;
    camera->Release();
    mic->Release();
    writer->Release();
  }
  CoUninitialize();
}
BENCHMARK(BM_RecordingFilters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The anchor: ffmpeg reads the same frames from a pipe and the same length of
// 44.1 kHz stereo sound from a file, and writes WMV8/WMA2 ASF at 1 Mbps/96 kbps.
void BM_FfmpegCommandAnchor(benchmark::State& state) {
  const int seconds = Seconds();
  const auto frames = Frames();
  const auto pcmPath = WorkDir() / "sound.raw";
  {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds) * 44100 * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 44100));
    }
    FILE* f = fopen(pcmPath.c_str(), "wb");
    fwrite(pcm.data(), sizeof(int16_t), pcm.size(), f);
    fclose(f);
  }
  const std::string out = (WorkDir() / "anchor.wmv").string();
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 640x480 -r 30 -i - "
                              "-f s16le -ar 44100 -ac 2 -i " + pcmPath.string() +
                              " -c:v wmv2 -b:v 1M -maxrate 2M -bufsize 2M -g 90 -c:a wmav2 -b:a 96k -f asf " + out;
  signal(SIGPIPE, SIG_IGN);
  for (auto _ : state) {
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    for (int i = 0; i < seconds * 30; ++i) {
      fwrite(frames[i % frames.size()].data(), 1, frames[0].size(), pipe);
    }
    int status = pclose(pipe);
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime((CpuSeconds(RUSAGE_CHILDREN) - cpu0) / seconds);
  }
}
BENCHMARK(BM_FfmpegCommandAnchor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// CPU per second of video, ours against the ffmpeg command (target 1.2).
[[maybe_unused]] static const bool kCompared =
    (zorcam::bench::Compare("BM_RecordingFilters/iterations:1/manual_time",
                            "BM_FfmpegCommandAnchor/iterations:1/manual_time", 1.2),
     true);
