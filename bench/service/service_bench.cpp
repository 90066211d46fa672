// One 640 x 480 YUY2 camera read through the camera service (request and
// completion over the socket, the frame written straight into the client's
// shared memory) against the same read on the kernel model in this process,
// in the same run. The service runs on a thread of this process: the socket,
// the threads and the memory are those of a separate service, only the
// process start is saved.
//
// The camera is unpaced with a source that copies one prepared frame, so the
// figures are the cost of the path, not the frame rate.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "devlink/runtime.h"
#include "devlink/service.h"
#include "kscamera/camera_app.h"
#include "ntkernel/pnp.h"
#include "support/bench_compare.h"
#include "support/still_source.h"
#include "win32/devio.h"

namespace {

constexpr LONG kWidth = 640;
constexpr LONG kHeight = 480;
constexpr size_t kFrameBytes = kWidth * kHeight * 2;

// The camera, and the service around this process's kernel model.
class Rig {
 public:
  Rig() {
    kscamera::CameraOptions options;
    options.unpaced = true;
    ok_ = NT_SUCCESS(kscamera::PlugCamera(
        std::make_unique<zorcam::bench::StillSource>(L"Bench Camera", kWidth, kHeight), options, &camera_));
    std::string folder;
    std::string error;
    if (!ok_ || !devlink::RuntimeFolder(&folder, &error)) {
      ok_ = false;
      return;
    }
    devlink::ServiceOptions service;
    service.socketPath = devlink::SocketPath(folder);
    service.idleExit = std::chrono::milliseconds(0);
    service_ = std::make_unique<devlink::Service>(service);
    ok_ = service_->Listen(&error);
    if (ok_) runner_ = std::thread([this] { service_->Run(); });
  }
  ~Rig() {
    if (service_) {
      service_->Stop();
      if (runner_.joinable()) runner_.join();
      service_->DisconnectAll();
    }
    ntkernel::ResetForTesting();
  }
  bool ok() const { return ok_; }
  const std::wstring& camera() const { return camera_; }

 private:
  bool ok_ = false;
  std::wstring camera_;
  std::unique_ptr<devlink::Service> service_;
  std::thread runner_;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void Read(benchmark::State& state, win32::KernelRoute route) {
  Rig& rig = TheRig();
  if (!rig.ok()) {
    state.SkipWithError("camera or service did not start");
    return;
  }
  win32::SetKernelRoute(route);
  kscamera::CameraApp app;
  if (!app.OpenInstance(rig.camera())) {
    state.SkipWithError("open failed");
    return;
  }
  app.Negotiate(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, kWidth, kHeight, 333333}, nullptr);
  app.SetState(KSSTATE_ACQUIRE);
  app.SetState(KSSTATE_PAUSE);
  app.SetState(KSSTATE_RUN);
  auto* frame = static_cast<BYTE*>(win32::AllocateDeviceBuffer(kFrameBytes));
  for (auto _ : state) {
    KSSTREAM_HEADER header{};
    header.Size = sizeof header;
    header.FrameExtent = static_cast<ULONG>(kFrameBytes);
    header.Data = frame;
    DWORD bytes = 0;
    if (!DeviceIoControl(app.Handle(), IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header, &bytes, nullptr) ||
        header.DataUsed != kFrameBytes) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
  app.SetState(KSSTATE_STOP);
  app.Close();
  win32::FreeDeviceBuffer(frame);
  win32::SetKernelRoute(win32::KernelRoute::kInProcess);
}

void BM_ReadInProcess(benchmark::State& state) { Read(state, win32::KernelRoute::kInProcess); }
BENCHMARK(BM_ReadInProcess)->UseRealTime();

void BM_ReadThroughService(benchmark::State& state) { Read(state, win32::KernelRoute::kService); }
BENCHMARK(BM_ReadThroughService)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) { zorcam::bench::CopyFrame(state, kFrameBytes); }
BENCHMARK(BM_MemcpyFrame)->UseRealTime();

// Goal: at most 1.15 times the in-process read.
const bool registered =
    (zorcam::bench::Compare("BM_ReadThroughService/real_time", "BM_ReadInProcess/real_time", 1.15),
     zorcam::bench::Compare("BM_ReadInProcess/real_time", "BM_MemcpyFrame/real_time"), true);

}  // namespace
