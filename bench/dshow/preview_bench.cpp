// What the preview graph costs per 640 x 480 frame, without the effects.
//
// BM_PreviewChain: one frame pushed through decoder -> Sample Grabber
// (buffering on, as the camera graph runs it) -> video renderer (a surface
// that takes the frame and does nothing), on the calling thread; YUY2
// through the AVI decompressor, MJPEG through the MJPEG decompressor.
// BM_CameraPreviewGraph: the whole preview graph on a kernel-model camera
// that answers every read at once (NBEffect loaded, hook off): camera source
// -> Smart Tee -> AVI decompressor -> grabber -> renderer; one item = one
// frame drawn. Reports the process CPU time per drawn frame too.
// Anchor: one memcpy of the 614,400-byte YUY2 frame.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <thread>
#include <vector>

#include "com/com.h"
#include "dshow/internal.h"
#include "dshow/seams.h"
#include "dshow/system.h"
#include "kscamera/camera.h"
#include "kscamera/mjpeg_encoder.h"
#include "nbdriver/install.h"
#include "ntkernel/pnp.h"
#include "support/bench_compare.h"

namespace {

constexpr LONG kWidth = 640;
constexpr LONG kHeight = 480;
// YUY2 takes 2 bytes per pixel: 640 * 480 * 2 = 614,400 bytes.
constexpr size_t kFrameBytes = kWidth * kHeight * 2;
// The handle handed to put_Owner. The surface provider ignores the handle and returns the same
// NullSurface for any value.
constexpr OAHWND kWindow = 0x100;

// Stands in for the renderer's output. DoNotOptimize keeps the frame's pixel pointer in use
// without drawing anything.
class NullSurface : public dshow::VideoSurface {
 public:
  void Present(const dshow::VideoFrameView& frame, const RECT&) override { benchmark::DoNotOptimize(frame.pixels); }
};

// A camera-like picture: smooth gradients with a fine texture (a JPEG of it
// is about as large as a webcam's).
std::vector<BYTE> TestPicture() {
  std::vector<BYTE> frame(kFrameBytes);
  for (LONG y = 0; y < kHeight; ++y) {
    for (LONG x = 0; x < kWidth; ++x) {
      // In YUY2, byte 0 of each pixel is luma. Byte 1 is U on even x and V on odd x.
      BYTE* p = &frame[static_cast<size_t>((y * kWidth + x) * 2)];
      // The highest value is 40 + 186 + 8 = 234, so the byte never wraps. For example, x=639 and
      // y=479 give 40 + 1118/6 + 0 = 226.
      p[0] = static_cast<BYTE>(40 + (x + y) / 6 + ((x * y) % 9));
      // U ramps with x and V with y around 128: x=0 gives 88 and x=639 gives 167; y=0 gives 98 and
      // y=479 gives 157.
      p[1] = static_cast<BYTE>((x & 1) == 0 ? 128 + (x - kWidth / 2) / 8 : 128 + (y - kHeight / 2) / 8);
    }
  }
  return frame;
}

// Builds the one media type the source pin offers and accepts. biSizeImage is the full YUY2 size
// even for MJPEG, because each sample sets its own actual length.
CMediaType VideoType(const GUID& subtype) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // REFERENCE_TIME counts in 100 ns units, so 333333 is about 33.3 ms per frame.
  vih->AvgTimePerFrame = 333333;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = kWidth;
  vih->bmiHeader.biHeight = kHeight;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  // The subtype's first GUID field serves as the compression code.
  vih->bmiHeader.biCompression = subtype.Data1;
  vih->bmiHeader.biSizeImage = kFrameBytes;
  type.SetSampleSize(kFrameBytes);
  return type;
}

// A source that delivers the frame it is given, on the calling thread.
class PushSource : public CBaseFilter {
 public:
  // pin_ gets the address of lock_. lock_ is declared before pin_, so the lock is built before the
  // pin.
  explicit PushSource(const CMediaType& type) : CBaseFilter(L"Bench source", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, type) {}
  // Stops the filter before its members are destroyed.
  ~PushSource() override { Stop(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  IPin* Output() { return &pin_; }
  // Copies the bytes into a buffer from the negotiated allocator and delivers it downstream on the
  // calling thread. The bytes must fit the buffer size, which is kFrameBytes.
  HRESULT Push(const std::vector<BYTE>& bytes) {
    IMediaSample* sample = nullptr;
    HRESULT hr = pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    // For MJPEG this is the compressed length, which is shorter than the buffer.
    sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
    hr = pin_.Deliver(sample);
    sample->Release();
    return hr;
  }

 private:
  class Pin : public CBaseOutputPin {
   public:
    Pin(PushSource* filter, CCritSec* lock, const CMediaType& type)
        : CBaseOutputPin(L"Bench pin", filter, lock, nullptr, L"Out"), type_(type) {}
    // Only the exact type given at construction is accepted; anything else is refused with
    // S_FALSE.
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == type_ ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override {
      if (position != 0) return VFW_S_NO_MORE_ITEMS;
      *type = type_;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
      // Asks for two buffers of one full frame each. The granted properties are not checked.
      request->cBuffers = 2;
      request->cbBuffer = static_cast<LONG>(kFrameBytes);
      ALLOCATOR_PROPERTIES actual{};
      return allocator->SetProperties(request, &actual);
    }

   private:
    CMediaType type_;
  };
  CCritSec lock_;
  Pin pin_;
};

// Built once per process through Prepare. It initialises COM, registers the system filters and
// routes every renderer to a single NullSurface.
struct Setup {
  Setup() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    dshow::RegisterSystemFilters();
    auto surface = std::make_shared<NullSurface>();
    dshow::SetSurfaceProvider([surface](OAHWND) -> std::shared_ptr<dshow::VideoSurface> { return surface; });
  }
};

// The static local is constructed only on the first call, so later benchmarks reuse the same
// setup.
void Prepare() { static Setup setup; }

// Arg 0: YUY2 through the AVI decompressor; 1: MJPEG through the MJPEG one.
void BM_PreviewChain(benchmark::State& state) {
  Prepare();
  const bool mjpeg = state.range(0) == 1;
  std::vector<BYTE> frame = TestPicture();
  if (mjpeg) {
    std::vector<BYTE> jpeg(kFrameBytes);
    kscamera::MjpegEncoder encoder;
    // The encoder writes into a buffer of full frame size, and the vector is then cut to the
    // length it returns.
    jpeg.resize(encoder.Encode(frame.data(), kWidth, kHeight, jpeg.data(), jpeg.size()));
    frame = jpeg;
    state.counters["jpeg_bytes"] = static_cast<double>(frame.size());
  }
  IGraphBuilder* graph = nullptr;
  dshow::CreateFilterGraph(nullptr, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
  auto* source = new PushSource(VideoType(mjpeg ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_YUY2));
  // Holds a reference of its own so the graph's releases cannot destroy the filter. It is matched
  // by NonDelegatingRelease at the end.
  source->NonDelegatingAddRef();
  IBaseFilter* decoder = nullptr;
  IBaseFilter* grabber = nullptr;
  (mjpeg ? dshow::CreateMjpegDecompressor : dshow::CreateAviDecompressor)(nullptr, IID_IBaseFilter,
                                                                          reinterpret_cast<void**>(&decoder));
  dshow::CreateSampleGrabber(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&grabber));
  graph->AddFilter(source, L"Source");
  graph->AddFilter(decoder, L"Decoder");
  graph->AddFilter(grabber, L"Grabber");
  ICaptureGraphBuilder2* builder = nullptr;
  dshow::CreateCaptureGraphBuilder(nullptr, IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder));
  builder->SetFiltergraph(graph);
  // Connects source to decoder, decoder to grabber, and grabber to a default renderer (null sink).
  // Each step runs only if the one before succeeded.
  HRESULT hr = builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source), nullptr, decoder);
  if (SUCCEEDED(hr)) hr = builder->RenderStream(nullptr, nullptr, decoder, nullptr, grabber);
  if (SUCCEEDED(hr)) hr = builder->RenderStream(nullptr, nullptr, grabber, nullptr, nullptr);
  ISampleGrabber* grab = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grab));
  // Buffering is on, as in the camera graph, so every frame is also copied into the grabber.
  grab->SetBufferSamples(TRUE);
  IVideoWindow* window = nullptr;
  graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window));
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  // Build failures only skip the timing loop; the releases below still run.
  if (FAILED(hr) || window == nullptr || FAILED(window->put_Owner(kWindow)) || FAILED(control->Run())) {
    state.SkipWithError("the preview chain did not build");
  } else {
    for (auto _ : state) {
      if (source->Push(frame) != S_OK) {
        state.SkipWithError("a frame was refused");
        break;
      }
    }
    IQualProp* quality = nullptr;
    IBaseFilter* renderer = nullptr;
    graph->FindFilterByName(L"Video Renderer", &renderer);
    renderer->QueryInterface(IID_IQualProp, reinterpret_cast<void**>(&quality));
    int drawn = 0;
    quality->get_FramesDrawn(&drawn);
    // A value of 1.0 means every pushed frame was drawn.
    state.counters["drawn_per_frame"] = static_cast<double>(drawn) / static_cast<double>(state.iterations());
    quality->Release();
    renderer->Release();
    control->Stop();
  }
  state.SetItemsProcessed(state.iterations());
  control->Release();
  window->Release();
  grab->Release();
  builder->Release();
  grabber->Release();
  decoder->Release();
  source->NonDelegatingRelease();
  graph->Release();
}
BENCHMARK(BM_PreviewChain)->Arg(0)->Arg(1)->UseRealTime();

// A camera whose frames cost next to nothing to make.
class CheapSource : public kscamera::FrameSource {
 public:
  std::wstring FriendlyName() const override { return L"Bench Camera"; }
  std::vector<kscamera::VideoFormat> Formats() const override { return {{MEDIASUBTYPE_YUY2, kWidth, kHeight, 333333}}; }
  std::vector<REFERENCE_TIME> Intervals() const override { return {333333}; }
  bool ControlRangeOf(ULONG, kscamera::ControlRange*) const override { return false; }
  void SetControls(const kscamera::PictureControls&) override {}
  // Writes only the frame counter into the first bytes and leaves the rest of the buffer as it
  // was. It still reports a full frame, and returns 0 when the buffer is too small.
  ULONG Produce(const kscamera::VideoFormat&, ULONGLONG frame, BYTE* buffer, ULONG capacity) override {
    if (capacity < kFrameBytes) return 0;
    std::memcpy(buffer, &frame, sizeof frame);
    return static_cast<ULONG>(kFrameBytes);
  }
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_CameraPreviewGraph(benchmark::State& state) {
  Prepare();
  // Clears the kernel model so that each run plugs a fresh camera. The same call at the end clears
  // it again.
  ntkernel::ResetForTesting();
  nbdriver::InstallNBEffect();
  kscamera::CameraOptions options;
  options.instanceId = L"benchcam";
  // The camera answers every read at once, so the rate is set by the graph and not by the 333333
  // interval.
  options.unpaced = true;
  std::wstring id;
  kscamera::PlugCamera(std::make_unique<CheapSource>(), options, &id);
  IBaseFilter* camera = nullptr;
  HRESULT hr = dshow::CreateCameraSource(id, L"Bench Camera", &camera);
  IGraphBuilder* graph = nullptr;
  ICaptureGraphBuilder2* builder = nullptr;
  IBaseFilter* decoder = nullptr;
  IBaseFilter* grabber = nullptr;
  dshow::CreateFilterGraph(nullptr, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
  dshow::CreateCaptureGraphBuilder(nullptr, IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder));
  dshow::CreateAviDecompressor(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&decoder));
  dshow::CreateSampleGrabber(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&grabber));
  builder->SetFiltergraph(graph);
  if (SUCCEEDED(hr)) hr = graph->AddFilter(camera, L"Bench Camera");
  graph->AddFilter(decoder, L"Decoder");
  graph->AddFilter(grabber, L"Grabber");
  if (SUCCEEDED(hr)) hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera, nullptr, decoder);
  if (SUCCEEDED(hr)) hr = builder->RenderStream(nullptr, nullptr, decoder, nullptr, grabber);
  if (SUCCEEDED(hr)) hr = builder->RenderStream(nullptr, nullptr, grabber, nullptr, nullptr);
  ISampleGrabber* grab = nullptr;
  grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grab));
  grab->SetBufferSamples(TRUE);
  IVideoWindow* window = nullptr;
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window));
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  IBaseFilter* renderer = nullptr;
  IQualProp* quality = nullptr;
  if (SUCCEEDED(hr)) hr = graph->FindFilterByName(L"Video Renderer", &renderer);
  if (SUCCEEDED(hr)) hr = renderer->QueryInterface(IID_IQualProp, reinterpret_cast<void**>(&quality));
  if (SUCCEEDED(hr)) hr = window->put_Owner(kWindow);
  if (SUCCEEDED(hr)) hr = control->Run();
  auto drawn = [quality] {
    int n = 0;
    quality->get_FramesDrawn(&n);
    return n;
  };
  if (FAILED(hr)) {
    state.SkipWithError("the camera preview graph did not build");
  } else {
    while (drawn() < 30) std::this_thread::yield();  // past the start-up
    const double cpuBefore = ProcessCpuSeconds();
    const int before = drawn();
    // Each iteration raises the target by one and waits for the renderer to reach it, so one
    // iteration equals one more drawn frame.
    int target = before;
    for (auto _ : state) {
      ++target;
      while (drawn() < target) std::this_thread::yield();
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    // CPU time is divided by the frames drawn during the loop. For example, 0.5 s over 10,000
    // frames reports 50 µs.
    state.counters["cpu_us_per_frame"] = cpu * 1e6 / static_cast<double>(drawn() - before);
    int dropped = 0;
    quality->get_FramesDroppedInRenderer(&dropped);
    // The renderer's count runs from the start of the graph, so start-up drops are included.
    state.counters["renderer_dropped"] = dropped;
    control->Stop();
  }
  state.SetItemsProcessed(state.iterations());
  // These two stay null when the build fails before they are found.
  if (quality != nullptr) quality->Release();
  if (renderer != nullptr) renderer->Release();
  control->Release();
  window->Release();
  grab->Release();
  grabber->Release();
  decoder->Release();
  builder->Release();
  graph->Release();
  if (camera != nullptr) camera->Release();
  ntkernel::ResetForTesting();
}
BENCHMARK(BM_CameraPreviewGraph)->UseRealTime()->MinTime(2.0);

void BM_FrameMemcpy(benchmark::State& state) {
  std::vector<BYTE> from(kFrameBytes, 1);
  std::vector<BYTE> to(kFrameBytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    // Makes sure the copied bytes are treated as used, so the copy cannot be removed.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameMemcpy)->UseRealTime();

// Runs during static initialisation and pairs each preview result with the memcpy anchor. The
// names carry the suffixes the benchmark library adds, such as "/min_time:2.000".
const bool registered = [] {
  zorcam::bench::Compare("BM_PreviewChain/0/real_time", "BM_FrameMemcpy/real_time");
  zorcam::bench::Compare("BM_PreviewChain/1/real_time", "BM_FrameMemcpy/real_time");
  zorcam::bench::Compare("BM_CameraPreviewGraph/min_time:2.000/real_time", "BM_FrameMemcpy/real_time");
  return true;
}();

}  // namespace
