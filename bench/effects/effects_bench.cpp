// Frame effects at 640 x 480 YUY2 on camera-like content, each measured next
// to its anchor in the same run:
//   mirror, vertical flip         vs memcpy of one frame (and cv::flip)
//   zoom 200 %                    vs cv::resize nearest of the same window
//   overlay blend (prepared)      vs an 8-bit blend with cv::multiply/cv::add
//     (a decorative frame, and an opaque screen cover as the worst case)
//   DeepTone mode 2, whole frame  vs CLAHE with a 4 x 4 grid on the luma plane
//     (OpenCV's default of one thread per processor), also both with one
//     busy thread per processor competing (a loaded machine)
// Mirror, flip, zoom and DeepTone also run at each kernel level the processor
// has (/0 plain, /1 AVX2, /2 AVX-512); the unnumbered rows use the best one.
// The BM_Alternating rows run an effect and its anchor by turns, one call
// each per iteration, and report the ratio of their fastest calls and of
// their median calls: on a machine shared with other work, both sides then
// meet the same load.
// The last benchmark runs the whole effect chain over 10,000 frames and
// reports the heap in use and the peak resident memory before and after.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QImage>
#include <QPainter>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "effects/deeptone.h"
#include "effects/deeptone_engine.h"
#include "effects/flip_effect.h"
#include "effects/still_image_effect.h"
#include "effects/kernel_level.h"
#include "effects/zoom_effect.h"
#include "support/bench_compare.h"

namespace {

using zorcam::kernels::Level;

// The level of a /N row; false (row skipped) when the processor lacks it.
bool LevelOf(benchmark::State& st, Level* level) {
  *level = static_cast<Level>(st.range(0));
  if (zorcam::kernels::Supported(*level) == *level) return true;
  st.SkipWithError("kernel level not available on this processor");
  return false;
}

// One thread per processor spinning for as long as the object lives: the
// benchmark then competes for the processors as on a busy machine.
class BusyProcessors {
 public:
  BusyProcessors() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        unsigned long x = 0;
        while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++x);
      });
  }
  ~BusyProcessors() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

constexpr int kW = 640, kH = 480, kStride = kW * 2;
constexpr size_t kBytes = static_cast<size_t>(kStride) * kH;

// A dim indoor scene: gradients, a few hard-edged objects, sensor noise and
// moderately saturated chroma.
std::vector<uint8_t> CameraFrame(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(kBytes);
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      int y = 40 + c / 8 + r / 12;
      if (c > 200 && c < 420 && r > 120 && r < 400) y = 150 + (c - 200) / 10;  // a face-like bright area
      if (c > 480 && r < 200) y = 220;                                          // a window
      y += static_cast<int>(rng() % 9) - 4;
      uint8_t* p = &f[static_cast<size_t>(r) * kStride + 2 * c];
      p[0] = static_cast<uint8_t>(std::clamp(y, 0, 255));
      p[1] = static_cast<uint8_t>(128 + ((c & 1) ? 20 : -12) + static_cast<int>(rng() % 7) - 3);
    }
  return f;
}

// A decorative frame picture: an opaque border, a soft semi-transparent edge
// inside it and a transparent middle; written once as a PNG.
std::wstring FramePicture() {
  static std::wstring path;
  if (!path.empty()) return path;
  QImage image(400, 300, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const int d = std::min({x, y, image.width() - 1 - x, image.height() - 1 - y});
      int a = d < 25 ? 255 : (d < 45 ? 255 - (d - 25) * 12 : 0);
      image.setPixel(x, y, qRgba(180 + x % 60, 120 + y % 80, 60, std::max(a, 0)));
    }
  const QString file = QDir::tempPath() + "/zorcam_bench_frame.png";
  image.save(file, "PNG");
  path = file.toStdWString();
  return path;
}

struct Frames {
  std::vector<uint8_t> src = CameraFrame(1), dst = std::vector<uint8_t>(kBytes);
};

void BM_Memcpy(benchmark::State& st) {
  Frames f;
  for (auto _ : st) {
    std::memcpy(f.dst.data(), f.src.data(), kBytes);
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kBytes);
}

void RunFlip(benchmark::State& st, int h, int v, Level level = zorcam::kernels::BestLevel()) {
  Frames f;
  CNBFlipEffect flip;
  flip.SetKernelLevel(level);
  flip.SetHorizontal(h);
  flip.SetVertical(v);
  for (auto _ : st) {
    flip.Apply(f.dst.data(), kStride, f.src.data(), kStride, kW, kH);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kBytes);
}
void BM_Mirror(benchmark::State& st) { RunFlip(st, 1, 0); }
void BM_VerticalFlip(benchmark::State& st) { RunFlip(st, 0, 1); }
void BM_MirrorLevel(benchmark::State& st) {
  if (Level l; LevelOf(st, &l)) RunFlip(st, 1, 0, l);
}
void BM_VerticalFlipLevel(benchmark::State& st) {
  if (Level l; LevelOf(st, &l)) RunFlip(st, 0, 1, l);
}

void BM_OpenCVFlipMirror(benchmark::State& st) {
  Frames f;
  cv::Mat src(kH, kW, CV_8UC2, f.src.data()), dst(kH, kW, CV_8UC2, f.dst.data());
  for (auto _ : st) {
    cv::flip(src, dst, 1);
    benchmark::ClobberMemory();
  }
}

void BM_OpenCVFlipVertical(benchmark::State& st) {
  Frames f;
  cv::Mat src(kH, kW, CV_8UC2, f.src.data()), dst(kH, kW, CV_8UC2, f.dst.data());
  for (auto _ : st) {
    cv::flip(src, dst, 0);
    benchmark::ClobberMemory();
  }
}

// Zoom 200 % with the window in the middle of the picture.
void RunZoom200(benchmark::State& st, Level level) {
  Frames f;
  CNBZoomEffect zoom;
  zoom.SetKernelLevel(level);
  zoom.SetPercentage(200);
  zoom.SetOrigin(0.25f, 0.25f);
  for (auto _ : st) {
    zoom.Apply(f.dst.data(), kStride, f.src.data(), kStride, kW, kH);
    benchmark::ClobberMemory();
  }
}

void BM_Zoom200(benchmark::State& st) { RunZoom200(st, zorcam::kernels::BestLevel()); }
void BM_Zoom200Level(benchmark::State& st) {
  if (Level l; LevelOf(st, &l)) RunZoom200(st, l);
}

void BM_OpenCVResizeNearest200(benchmark::State& st) {
  Frames f;
  cv::Mat src(kH, kW, CV_8UC2, f.src.data()), dst(kH, kW, CV_8UC2, f.dst.data());
  const cv::Mat window = src(cv::Rect(kW / 4, kH / 4, kW / 2, kH / 2));
  for (auto _ : st) {
    cv::resize(window, dst, dst.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::ClobberMemory();
  }
}

// The decorative frame, overlay already prepared (built before timing).
void BM_Blend(benchmark::State& st) {
  Frames f;
  CFrameEffect effect(FramePicture(), L"", 0x20000);
  effect.Apply(nullptr, 0, f.src.data(), kStride, kW, kH);
  for (auto _ : st) {
    effect.Apply(nullptr, 0, f.src.data(), kStride, kW, kH);
    benchmark::ClobberMemory();
  }
}

// A screen cover: opaque everywhere, with a soft-edged semi-transparent
// patch, so that no block can be skipped (the blend's worst case).
std::wstring CoverPicture() {
  static std::wstring path;
  if (!path.empty()) return path;
  QImage image(320, 240, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const int a = (x > 100 && x < 220 && y > 60 && y < 180) ? 96 + (x + y) % 128 : 255;
      image.setPixel(x, y, qRgba(30 + x % 200, 60 + y % 150, 90, a));
    }
  const QString file = QDir::tempPath() + "/zorcam_bench_cover.png";
  image.save(file, "PNG");
  path = file.toStdWString();
  return path;
}

void BM_BlendCover(benchmark::State& st) {
  Frames f;
  CScreenCoverEffect effect(CoverPicture(), L"", 0x40000);
  effect.Apply(nullptr, 0, f.src.data(), kStride, kW, kH);
  for (auto _ : st) {
    effect.Apply(nullptr, 0, f.src.data(), kStride, kW, kH);
    benchmark::ClobberMemory();
  }
}

// The same picture blended with OpenCV: frame * (255 - a) / 255 + overlay * a / 255,
// with the opacity expanded to both bytes of every pixel.
void BM_OpenCVBlend(benchmark::State& st) {
  Frames f;
  CFrameEffect effect(FramePicture(), L"", 0x20000);
  effect.Apply(nullptr, 0, f.dst.data(), kStride, kW, kH);
  std::vector<uint8_t> alpha2(kBytes);
  for (size_t p = 0; p < kBytes / 2; ++p) alpha2[2 * p] = alpha2[2 * p + 1] = effect.Alpha()[p];
  cv::Mat frame(kH, kW, CV_8UC2, f.src.data());
  cv::Mat overlay(kH, kW, CV_8UC2, const_cast<uint8_t*>(effect.Overlay().data()));
  cv::Mat alpha(kH, kW, CV_8UC2, alpha2.data());
  cv::Mat keep = cv::Scalar(255, 255) - alpha;
  cv::Mat a, b;
  for (auto _ : st) {
    cv::multiply(overlay, alpha, a, 1.0 / 255);
    cv::multiply(frame, keep, b, 1.0 / 255);
    cv::add(a, b, frame);
    benchmark::ClobberMemory();
  }
}

// A new camera frame every iteration (copied in, as the frame path does), so
// the curves keep adapting; the copy is timed by BM_Memcpy.
void BM_DeepTone(benchmark::State& st) {
  Frames f;
  DeepToneEffect effect;
  effect.SetMode(2);
  for (auto _ : st) {
    st.PauseTiming();
    std::memcpy(f.dst.data(), f.src.data(), kBytes);
    st.ResumeTiming();
    effect.Apply(nullptr, 0, f.dst.data(), kStride, kW, kH);
    benchmark::ClobberMemory();
  }
}

// The engine itself at one kernel level (its own state, like the effect's).
void BM_DeepToneLevel(benchmark::State& st) {
  Level level;
  if (!LevelOf(st, &level)) return;
  Frames f;
  deeptone::DeepToneEngine engine;
  engine.SetKernelLevel(level);
  deeptone::DeepToneState state;
  for (auto _ : st) {
    st.PauseTiming();
    std::memcpy(f.dst.data(), f.src.data(), kBytes);
    st.ResumeTiming();
    engine.Run(state, f.dst.data(), kStride, kW, kH, 2);
    benchmark::ClobberMemory();
  }
}

void BM_DeepToneUnderLoad(benchmark::State& st) {
  BusyProcessors busy;
  BM_DeepTone(st);
}

void BM_OpenCVClahe4x4UnderLoad(benchmark::State& st);

void BM_OpenCVClahe4x4(benchmark::State& st) {
  Frames f;
  cv::Mat luma(kH, kW, CV_8UC1), out;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) luma.at<uint8_t>(r, c) = f.src[static_cast<size_t>(r) * kStride + 2 * c];
  auto clahe = cv::createCLAHE(2.0, cv::Size(4, 4));
  for (auto _ : st) {
    clahe->apply(luma, out);
    benchmark::ClobberMemory();
  }
}

void BM_OpenCVClahe4x4UnderLoad(benchmark::State& st) {
  BusyProcessors busy;
  BM_OpenCVClahe4x4(st);
}

void BM_AlternatingMirrorMemcpy(benchmark::State& st) {
  Frames f;
  CNBFlipEffect flip;
  flip.SetHorizontal(1);
  zorcam::bench::Alternate(
      st, [&] { flip.Apply(f.dst.data(), kStride, f.src.data(), kStride, kW, kH); },
      [&] { std::memcpy(f.dst.data(), f.src.data(), kBytes); });
}

void BM_AlternatingVerticalFlipMemcpy(benchmark::State& st) {
  Frames f;
  CNBFlipEffect flip;
  flip.SetVertical(1);
  zorcam::bench::Alternate(
      st, [&] { flip.Apply(f.dst.data(), kStride, f.src.data(), kStride, kW, kH); },
      [&] { std::memcpy(f.dst.data(), f.src.data(), kBytes); });
}

void BM_AlternatingZoom200Resize(benchmark::State& st) {
  Frames f;
  CNBZoomEffect zoom;
  zoom.SetPercentage(200);
  zoom.SetOrigin(0.25f, 0.25f);
  std::vector<uint8_t> out(kBytes);
  cv::Mat src(kH, kW, CV_8UC2, f.src.data()), dst(kH, kW, CV_8UC2, out.data());
  const cv::Mat window = src(cv::Rect(kW / 4, kH / 4, kW / 2, kH / 2));
  zorcam::bench::Alternate(
      st, [&] { zoom.Apply(f.dst.data(), kStride, f.src.data(), kStride, kW, kH); },
      [&] { cv::resize(window, dst, dst.size(), 0, 0, cv::INTER_NEAREST); });
}

// DeepTone's input frame is refreshed between the timed calls.
void BM_AlternatingDeepToneClahe(benchmark::State& st) {
  Frames f;
  DeepToneEffect effect;
  effect.SetMode(2);
  cv::Mat luma(kH, kW, CV_8UC1), out;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) luma.at<uint8_t>(r, c) = f.src[static_cast<size_t>(r) * kStride + 2 * c];
  auto clahe = cv::createCLAHE(2.0, cv::Size(4, 4));
  zorcam::bench::Alternate(
      st, [&] { effect.Apply(nullptr, 0, f.dst.data(), kStride, kW, kH); }, [&] { clahe->apply(luma, out); },
      [&] { std::memcpy(f.dst.data(), f.src.data(), kBytes); });
}

void BM_AlternatingDeepToneClaheUnderLoad(benchmark::State& st) {
  BusyProcessors busy;
  BM_AlternatingDeepToneClahe(st);
}

// The effect chain (flip, zoom, DeepTone, frame) over 10,000 frames: the heap
// in use and the peak resident memory must not grow after the first frames.
void BM_HeapOver10000Frames(benchmark::State& st) {
  Frames f;
  CNBFlipEffect flip;
  flip.SetHorizontal(1);
  CNBZoomEffect zoom;
  zoom.SetPercentage(150);
  zoom.SetOrigin(0.1f, 0.2f);
  DeepToneEffect tone;
  tone.SetMode(2);
  CFrameEffect frame(FramePicture(), L"", 0x20000);
  std::vector<uint8_t> work(kBytes);
  auto chain = [&] {
    std::memcpy(work.data(), f.src.data(), kBytes);
    flip.Apply(f.dst.data(), kStride, work.data(), kStride, kW, kH);
    zoom.Apply(work.data(), kStride, f.dst.data(), kStride, kW, kH);
    tone.Apply(nullptr, 0, work.data(), kStride, kW, kH);
    frame.Apply(nullptr, 0, work.data(), kStride, kW, kH);
  };
  for (auto _ : st) {
    for (int i = 0; i < 10; ++i) chain();  // warm-up: every buffer and thread exists
    const size_t heapBefore = mallinfo2().uordblks;
    const long rssBefore = zorcam::bench::PeakRssKiB();
    for (int i = 0; i < 10000; ++i) chain();
    const size_t heapAfter = mallinfo2().uordblks;
    const long rssAfter = zorcam::bench::PeakRssKiB();
    std::printf("10,000 frames: heap in use %zu -> %zu bytes, peak RSS %ld -> %ld KiB\n", heapBefore, heapAfter,
                rssBefore, rssAfter);
    st.counters["heap_growth_bytes"] = static_cast<double>(heapAfter) - static_cast<double>(heapBefore);
    st.counters["peak_rss_growth_KiB"] = static_cast<double>(rssAfter - rssBefore);
  }
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Mirror);
BENCHMARK(BM_MirrorLevel)->DenseRange(0, 2);
BENCHMARK(BM_VerticalFlip);
BENCHMARK(BM_VerticalFlipLevel)->DenseRange(0, 2);
BENCHMARK(BM_OpenCVFlipMirror);
BENCHMARK(BM_OpenCVFlipVertical);
BENCHMARK(BM_Zoom200);
BENCHMARK(BM_Zoom200Level)->DenseRange(0, 2);
BENCHMARK(BM_OpenCVResizeNearest200);
BENCHMARK(BM_Blend);
BENCHMARK(BM_BlendCover);
BENCHMARK(BM_OpenCVBlend);
BENCHMARK(BM_DeepTone);
BENCHMARK(BM_DeepToneLevel)->DenseRange(0, 2);
BENCHMARK(BM_OpenCVClahe4x4);
BENCHMARK(BM_DeepToneUnderLoad)->UseRealTime();
BENCHMARK(BM_OpenCVClahe4x4UnderLoad)->UseRealTime();
BENCHMARK(BM_AlternatingMirrorMemcpy);
BENCHMARK(BM_AlternatingVerticalFlipMemcpy);
BENCHMARK(BM_AlternatingZoom200Resize);
BENCHMARK(BM_AlternatingDeepToneClahe);
BENCHMARK(BM_AlternatingDeepToneClaheUnderLoad)->UseRealTime();
BENCHMARK(BM_HeapOver10000Frames)->Iterations(1)->Unit(benchmark::kSecond);

const bool registered = [] {
  zorcam::bench::Compare("BM_Mirror", "BM_Memcpy", 1.1);
  for (const char* n : {"BM_MirrorLevel/0", "BM_MirrorLevel/1", "BM_MirrorLevel/2"}) zorcam::bench::Compare(n, "BM_Memcpy");
  zorcam::bench::Compare("BM_VerticalFlip", "BM_Memcpy", 1.05);
  for (const char* n : {"BM_VerticalFlipLevel/0", "BM_VerticalFlipLevel/1", "BM_VerticalFlipLevel/2"})
    zorcam::bench::Compare(n, "BM_Memcpy");
  zorcam::bench::Compare("BM_Mirror", "BM_OpenCVFlipMirror");
  zorcam::bench::Compare("BM_VerticalFlip", "BM_OpenCVFlipVertical");
  zorcam::bench::Compare("BM_Zoom200", "BM_OpenCVResizeNearest200", 0.3);
  for (const char* n : {"BM_Zoom200Level/0", "BM_Zoom200Level/1", "BM_Zoom200Level/2"})
    zorcam::bench::Compare(n, "BM_OpenCVResizeNearest200");
  zorcam::bench::Compare("BM_Blend", "BM_OpenCVBlend", 0.3);
  zorcam::bench::Compare("BM_BlendCover", "BM_OpenCVBlend");
  zorcam::bench::Compare("BM_DeepTone", "BM_OpenCVClahe4x4", 0.6);
  for (const char* n : {"BM_DeepToneLevel/0", "BM_DeepToneLevel/1", "BM_DeepToneLevel/2"})
    zorcam::bench::Compare(n, "BM_OpenCVClahe4x4");
  zorcam::bench::Compare("BM_DeepToneUnderLoad/real_time", "BM_OpenCVClahe4x4UnderLoad/real_time", 0.6);
  return true;
}();

}  // namespace
