// Cost of one frame from a V4L2 camera to a camera application (user mode ->
// camera stack -> the V4L2 source's dequeue, copy out of the mapped buffer
// and requeue -> completion back to user mode) at 640 x 480 YUYV, against a
// source that copies one prepared frame (as the virtual camera's path does)
// and a memcpy of one such frame, all in the same run.
//
// The device is the tests' stand-in, its frame timer so fast that a frame is
// always waiting and its frames left as they are in the mapped buffers: the
// figure is our path's cost, not the device's rate or its drawing.
#include <benchmark/benchmark.h>

#include <linux/videodev2.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "fake_v4l2.h"
#include "kscamera/camera_app.h"
#include "kscamera/v4l2_cameras.h"
#include "ntkernel/pnp.h"
#include "support/bench_compare.h"
#include "support/still_source.h"
#include "win32/devio.h"

namespace {

constexpr LONG kWidth = 640;
constexpr LONG kHeight = 480;
constexpr size_t kFrameBytes = kWidth * kHeight * 2;

// Reads frames synchronously from the camera `id` as long as the state asks.
void ReadFrames(benchmark::State& state, const std::wstring& id) {
  kscamera::CameraApp app;
  if (!app.OpenInstance(id) ||
      !app.Negotiate(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, kWidth, kHeight, 333333}, nullptr) ||
      !app.SetState(KSSTATE_ACQUIRE) || !app.SetState(KSSTATE_PAUSE) || !app.SetState(KSSTATE_RUN)) {
    state.SkipWithError("the camera did not start");
    return;
  }
  std::vector<BYTE> frame(kFrameBytes);
  for (auto _ : state) {
    KSSTREAM_HEADER header{};
    header.Size = sizeof header;
    header.FrameExtent = static_cast<ULONG>(frame.size());
    header.Data = frame.data();
    DWORD bytes = 0;
    if (!DeviceIoControl(app.Handle(), IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header, &bytes, nullptr) ||
        header.DataUsed != kFrameBytes) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
  app.SetState(KSSTATE_STOP);
  app.Close();
}

void BM_V4l2FrameToApplication(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zorcam-bench-v4l2-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  fakev4l2::Camera camera;
  camera.card = "Bench Camera";
  fakev4l2::Format yuyv;
  yuyv.fourcc = V4L2_PIX_FMT_YUYV;
  yuyv.sizes = {{kWidth, kHeight, {{1, 30}}, false}};
  camera.formats = {yuyv};
  camera.speed = 10000;  // a frame every 3.3 microseconds: one is always ready
  camera.frame = [](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) { return uint32_t{kFrameBytes}; };
  fakev4l2::Add((dir / "video0").string(), camera);
  kscamera::CameraSetup setup;
  setup.deviceFolder = dir.string();
  setup.watch = false;
  std::wstring id;
  if (NT_SUCCESS(kscamera::PlugCameras(kscamera::CameraSwitch::kReal, setup)) && !kscamera::ListCameras().empty()) {
    id = kscamera::ListCameras().front().instanceId;
  }
  if (id.empty()) {
    state.SkipWithError("the camera was not plugged");
  } else {
    ReadFrames(state, id);
  }
  kscamera::UnplugCameras();
  ntkernel::ResetForTesting();
  fakev4l2::Reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_V4l2FrameToApplication)->UseRealTime();

void BM_StillSourceFrameToApplication(benchmark::State& state) {
  kscamera::CameraOptions options;
  options.unpaced = true;
  std::wstring id;
  if (!NT_SUCCESS(kscamera::PlugCamera(std::make_unique<zorcam::bench::StillSource>(L"Still Camera", kWidth, kHeight), options, &id))) {
    state.SkipWithError("the camera was not plugged");
    return;
  }
  ReadFrames(state, id);
  ntkernel::ResetForTesting();
}
BENCHMARK(BM_StillSourceFrameToApplication)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) { zorcam::bench::CopyFrame(state, kFrameBytes); }
BENCHMARK(BM_MemcpyFrame)->UseRealTime();

const bool registered =
    (zorcam::bench::Compare("BM_V4l2FrameToApplication/real_time", "BM_MemcpyFrame/real_time"),
     zorcam::bench::Compare("BM_StillSourceFrameToApplication/real_time", "BM_MemcpyFrame/real_time"),
     zorcam::bench::Compare("BM_V4l2FrameToApplication/real_time", "BM_StillSourceFrameToApplication/real_time"), true);

}  // namespace
