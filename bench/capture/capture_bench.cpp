// The capture pipeline's two waits a user feels, on the virtual camera
// through NBEffect and the effects, at 640 x 480:
// - a photo: TakePhoto from the call to the closed JPEG file, against the
//   JPEG encoding and saving of a 640 x 480 picture alone (the rest of the
//   photo is the grab, the copies and the upright drawing);
// - the start of the preview: StopGraph + StartGraph until the first frame
//   is in the sample grabber, against the camera's own frame interval
//   (time between two frames a camera application receives).
// Runs in a temporary home with its own machine hive (the time-stamp filter
// registered there), never the user's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/camera_side.h"
#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "com/server_registration.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "gdiplus/gdiplus.h"
#include "kscamera/camera_app.h"
#include "support/bench_compare.h"

namespace {

namespace fs = std::filesystem;

char g_videoWindow;
CCorCamPlayerMgr* g_manager = nullptr;
fs::path g_home;

bool GrabberHasFrame() {
  ISampleGrabber* grabber = nullptr;
  if (g_manager->graph->sampleGrabber == nullptr ||
      FAILED(g_manager->graph->sampleGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)))) {
    return false;
  }
  LONG size = 0;
  const bool ok = SUCCEEDED(grabber->GetCurrentBuffer(&size, nullptr)) && size > 0;
  grabber->Release();
  return ok;
}

bool WaitForFrame() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!GrabberHasFrame()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Brings the pipeline up once, in a temporary home.
bool SetUpOnce() {
  if (g_manager != nullptr) return true;
  char pattern[] = "/tmp/zorcam-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  g_home = pattern;
  setenv("HOME", pattern, 1);
  setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
  setenv("ZORCAM_MACHINE_CONFIG_DIR", (g_home / "machine").c_str(), 1);
  fs::create_directories(g_home / "machine");
  fs::create_directories(g_home / "photos");
  if (com::RegisterServer(STAMPIX_PATH, true) != S_OK) return false;
  CameraSideOptions side;
  side.cameras = kscamera::CameraSwitch::kVirtual;
  if (BringUpCameraSide(side) != S_OK) return false;
  AppSettings& s = GetAppSettings();
  s.CaptureWndBasic.PhotoFolder = (g_home / "photos").wstring();
  PreviewEnabled = 1;
  if (GetPlayerManager(&g_manager) != S_OK) return false;
  std::wstring camera;
  std::wstring microphone;
  g_manager->GetFirstDeviceNames(camera, microphone);
  g_manager->ChooseCamera(camera);
  g_manager->graph->videoWindow = reinterpret_cast<HWND>(&g_videoWindow);
  return g_manager->StartGraph() == S_OK && WaitForFrame();
}

void BM_TakePhoto(benchmark::State& state) {
  if (!SetUpOnce()) return state.SkipWithError("the pipeline did not start");
  for (auto _ : state) {
    std::wstring path;
    if (g_manager->TakePhoto(path) != S_OK) return state.SkipWithError("TakePhoto failed");
    state.PauseTiming();
    fs::remove(fs::path(path));
    GetAppSettings().SetCurrentPhotoPath(L"");  // keep the names short and the folder empty
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TakePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoding share: the same camera frame, already grabbed and drawn
// upright into a 32-bit picture, saved as JPEG with the same encoder and
// the same file handling as the photo.
void BM_EncodeJpeg640(benchmark::State& state) {
  using namespace Gdiplus;
  if (!SetUpOnce()) return state.SkipWithError("the pipeline did not start");
  ISampleGrabber* grabber = nullptr;
  g_manager->graph->sampleGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber));
  LONG size = 0;
  grabber->GetCurrentBuffer(&size, nullptr);
  std::vector<BYTE> frame(static_cast<size_t>(size));
  grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(frame.data()));
  grabber->Release();
  if (size < 640 * 480 * 3) return state.SkipWithError("no 640 x 480 RGB frame in the grabber");
  GpBitmap* source = nullptr;
  GpBitmap* bitmap = nullptr;
  GpGraphics* graphics = nullptr;
  GdipCreateBitmapFromScan0(640, 480, 640 * 3, PixelFormat24bppRGB, frame.data(), &source);
  GdipCreateBitmapFromScan0(640, 480, 0, PixelFormat32bppRGB, nullptr, &bitmap);
  GdipGetImageGraphicsContext(bitmap, &graphics);
  const GpPoint points[3] = {GpPoint(0, 480), GpPoint(640, 480), GpPoint(0, 0)};
  GdipDrawImagePointsI(graphics, source, points, 3);
  GdipDeleteGraphics(graphics);
  UINT count = 0;
  UINT bytes = 0;
  GdipGetImageEncodersSize(&count, &bytes);
  std::vector<BYTE> storage(bytes);
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(storage.data());
  GdipGetImageEncoders(count, bytes, encoders);
  const CLSID* jpeg = nullptr;
  for (UINT i = 0; i < count; ++i) {
    if (std::wcscmp(encoders[i].MimeType, L"image/jpeg") == 0) jpeg = &encoders[i].Clsid;
  }
  const std::wstring path = (g_home / "photos" / "encode.jpg").wstring();
  for (auto _ : state) {
    if (GdipSaveImageToFile(bitmap, path.c_str(), jpeg, nullptr) != Ok) return state.SkipWithError("save failed");
  }
  GdipDisposeImage(bitmap);
  GdipDisposeImage(source);
}
BENCHMARK(BM_EncodeJpeg640)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewStart(benchmark::State& state) {
  if (!SetUpOnce()) return state.SkipWithError("the pipeline did not start");
  for (auto _ : state) {
    state.PauseTiming();
    g_manager->StopGraph();
    state.ResumeTiming();
    if (g_manager->StartGraph() != S_OK || !WaitForFrame()) return state.SkipWithError("no preview");
  }
}
BENCHMARK(BM_PreviewStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The camera's own frame interval: time between two frames a camera
// application receives (the preview is stopped meanwhile).
void BM_CameraFrameInterval(benchmark::State& state) {
  if (!SetUpOnce()) return state.SkipWithError("the pipeline did not start");
  g_manager->StopGraph();
  kscamera::CameraApp app;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::chrono::steady_clock::time_point> times;
  if (!app.Open(L"Zorcam Virtual Camera") ||
      !app.Negotiate(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 640, 480, 333333}, nullptr) ||
      !app.Start(
          [&](const kscamera::Frame& f) {
            if (!NT_SUCCESS(f.status)) return;
            std::lock_guard<std::mutex> guard(lock);
            times.push_back(std::chrono::steady_clock::now());
            arrived.notify_all();
          },
          3)) {
    return state.SkipWithError("the camera application did not start");
  }
  for (auto _ : state) {
    std::unique_lock<std::mutex> guard(lock);
    const size_t first = times.size();
    arrived.wait(guard, [&] { return times.size() >= first + 2; });
    state.SetIterationTime(std::chrono::duration<double>(times[first + 1] - times[first]).count());
  }
  app.Stop();
  app.Close();
  g_manager->StartGraph();
  WaitForFrame();
}
BENCHMARK(BM_CameraFrameInterval)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

struct Pairs {
  Pairs() {
    zorcam::bench::Compare("BM_TakePhoto/real_time", "BM_EncodeJpeg640/real_time");
    zorcam::bench::Compare("BM_PreviewStart/iterations:20/real_time", "BM_CameraFrameInterval/iterations:20/manual_time");
  }
} g_pairs;

}  // namespace
