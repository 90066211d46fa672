// The media graph without a camera: media types, samples and allocators,
// the graph's membership, run state, clock and events, the capture graph
// builder, the decoders, the Smart Tee, the Sample Grabber and the renderer,
// driven by a push source and a recording sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "com/classes_root.h"
#include "com/com.h"
#include "dshow/internal.h"
#include "dshow/seams.h"
#include "dshow/system.h"
#include "dshow_fakes.h"
#include "win32/sync.h"
#include "win32/text.h"

namespace {

using com::Ptr;
using dshowtest::Make;
using dshowtest::PushSource;
using dshowtest::RecordingSink;
using dshowtest::VideoType;

// A 16 x 8 frame is 256 bytes as YUY2 (2 bytes a pixel) and 512 as RGB32, small enough to check
// pixel by pixel.
constexpr LONG kW = 16;
constexpr LONG kH = 8;

// A YUY2 frame whose top half is white and bottom half black.
std::vector<BYTE> WhiteOverBlack() {
  // Rows are stored top first. Each pixel's first byte (luma) is 235 in rows 0-3 and 16 in rows
  // 4-7, and the byte after it is 128. Pixel x 3, y 2 sits at byte (2*16+3)*2 = 70.
  std::vector<BYTE> frame(static_cast<size_t>(kW * kH * 2));
  for (LONG y = 0; y < kH; ++y) {
    for (LONG x = 0; x < kW; ++x) {
      BYTE* p = &frame[static_cast<size_t>((y * kW + x) * 2)];
      p[0] = y < kH / 2 ? 235 : 16;
      p[1] = 128;
    }
  }
  return frame;
}

// It uses EXPECT rather than ASSERT so that it can return a value. A refused interface records a
// failure and returns an empty pointer.
template <class T>
Ptr<T> Query(IUnknown* object, REFIID riid) {
  Ptr<T> result;
  EXPECT_EQ(object->QueryInterface(riid, result.OutVoid()), S_OK);
  return result;
}

// The graph comes from the library's own creator, with no outer object.
Ptr<IGraphBuilder> NewGraph() {
  Ptr<IGraphBuilder> graph;
  EXPECT_EQ(dshow::CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.OutVoid()), S_OK);
  return graph;
}

// Each creator is called without an outer object and asked for IBaseFilter directly.
Ptr<IBaseFilter> NewFilter(HRESULT (*create)(IUnknown*, REFIID, void**)) {
  Ptr<IBaseFilter> filter;
  EXPECT_EQ(create(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  return filter;
}

// Index 0 is the first pin in the filter's enumeration order, and so on. The returned pointer
// stays usable only while the filter holds that pin.
IPin* PinOf(IBaseFilter* filter, int index) {
  IEnumPins* pins = nullptr;
  filter->EnumPins(&pins);
  pins->Skip(static_cast<ULONG>(index));
  IPin* pin = nullptr;
  pins->Next(1, &pin, nullptr);
  pins->Release();
  pin->Release();  // the filter keeps it alive
  return pin;
}

class MediaGraphTest : public ::testing::Test {
 protected:
  // Each test runs in a single-threaded COM apartment with the system filters registered, and
  // TearDown balances the initialisation.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    dshow::RegisterSystemFilters();
  }
  void TearDown() override { CoUninitialize(); }
};

// --- Media types, samples, allocator -----------------------------------------------

TEST(MediaTypes, CopyIsDeepAndFormatHelpersCheckTheBlock) {
  CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 640, 480);
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(CopyMediaType(&copy, &yuy2), S_OK);
  // Different format pointers show that the copy owns a format block of its own.
  EXPECT_NE(copy.pbFormat, yuy2.pbFormat);
  ASSERT_NE(dshow::BitmapHeader(copy), nullptr);
  EXPECT_EQ(dshow::BitmapHeader(copy)->biWidth, 640);
  EXPECT_EQ(dshow::FrameInterval(copy), 333333);
  FreeMediaType(copy);
  // FreeMediaType releases the block and clears the pointer.
  EXPECT_EQ(copy.pbFormat, nullptr);

  CMediaType shortBlock = yuy2;
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER) - 1;  // a block too short is no header
  EXPECT_EQ(dshow::BitmapHeader(shortBlock), nullptr);
  // Restoring the full length makes the block readable again.
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER);

  // A VIDEOINFOHEADER2 format block is also read by BitmapHeader, which finds the width at that
  // layout's bitmap header.
  CMediaType vi2(&MEDIATYPE_Video);
  vi2.SetFormatType(&FORMAT_VideoInfo2);
  auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(vi2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  block->bmiHeader.biWidth = 320;
  ASSERT_NE(dshow::BitmapHeader(vi2), nullptr);
  EXPECT_EQ(dshow::BitmapHeader(vi2)->biWidth, 320);

  // A GUID_NULL field in the pattern matches anything, while a set field must equal the type's. So
  // an audio major type or an RGB24 subtype fails against YUY2 video.
  struct Case {
    GUID major, sub;
    bool match;
  } cases[] = {
      {GUID_NULL, GUID_NULL, true},
      {MEDIATYPE_Video, GUID_NULL, true},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, true},
      {MEDIATYPE_Audio, GUID_NULL, false},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, false},
  };
  for (const Case& c : cases) {
    AM_MEDIA_TYPE pattern{};
    pattern.majortype = c.major;
    pattern.subtype = c.sub;
    EXPECT_EQ(dshow::MatchesPartial(yuy2, pattern), c.match) << win32::ToUtf8(win32::FormatGuid(c.sub));
  }
  // DIBSIZE works from width, height and bit count and pads each row to four bytes: 642 pixels of
  // 3 bytes are 1926 bytes, stored in 1928, times 2 rows = 3856.
  EXPECT_EQ(DIBSIZE(dshow::BitmapHeader(VideoType(MEDIASUBTYPE_RGB24, 642, 2, 24))[0]), 1928u * 2);
}

TEST(Samples, TimesMediaTimesAndFlags) {
  Ptr<IMemAllocator> allocator;
  ASSERT_EQ(CMemAllocator::Create(allocator.Out()), S_OK);
  // This asks for one buffer of 100 bytes, alignment 1 and no prefix. With a single buffer, the
  // later GetBuffer must hand back the same one.
  ALLOCATOR_PROPERTIES want{1, 100, 1, 0};
  ALLOCATOR_PROPERTIES got{};
  ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // A fresh sample has no time. A start without a stop reports VFW_S_NO_STOP_TIME, both together
  // give S_OK, and two nulls return it to not set.
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME s = 25000000;
  REFERENCE_TIME e = 25333333;
  sample->SetTime(&s, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, s);
  sample->SetTime(&s, &e);
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, e);
  sample->SetTime(nullptr, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  LONGLONG ms = 0;
  LONGLONG me = 0;
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG a = 7;
  LONGLONG b = 8;
  sample->SetMediaTime(&a, &b);
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), S_OK);
  EXPECT_EQ(ms, 7);
  EXPECT_EQ(me, 8);

  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  sample->SetDiscontinuity(TRUE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  // The actual length may not exceed the 100-byte buffer.
  EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);

  // A reused buffer starts clean.
  sample->Release();
  // The flags, times and length set above must not survive the release.
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->GetActualDataLength(), 0);
  sample->Release();
}

TEST(Allocator, CommitWaitAndDecommit) {
  Ptr<IMemAllocator> allocator;
  ASSERT_EQ(CMemAllocator::Create(allocator.Out()), S_OK);
  IMediaSample* sample = nullptr;
  // Before SetProperties and Commit, GetBuffer and Commit each fail with their own error.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  // This asks for two 64-byte buffers aligned to 16 bytes, which the pointer check below verifies.
  ALLOCATOR_PROPERTIES want{2, 64, 16, 0};
  ALLOCATOR_PROPERTIES got{};
  ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);

  IMediaSample* first = nullptr;
  IMediaSample* second = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  first->GetPointer(&p);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  // Both buffers are out, so a no-wait request times out instead of blocking.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  // A waiting GetBuffer gets the buffer released by another thread.
  HRESULT waited = E_FAIL;
  IMediaSample* third = nullptr;
  // The waiter either blocks until first is released or finds it already free, and both paths end
  // in S_OK.
  std::thread waiter([&] { waited = allocator->GetBuffer(&third, nullptr, nullptr, 0); });
  first->Release();
  waiter.join();
  EXPECT_EQ(waited, S_OK);
  third->Release();

  // ... and one still waiting when the allocator is decommitted fails.
  IMediaSample* blocker = nullptr;
  // Taking the only free buffer makes the next request block again.
  ASSERT_EQ(allocator->GetBuffer(&blocker, nullptr, nullptr, 0), S_OK);
  std::thread late([&] { waited = allocator->GetBuffer(&third, nullptr, nullptr, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block (either order passes)
  allocator->Decommit();
  late.join();
  // Decommit wakes the blocked request with VFW_E_NOT_COMMITTED rather than leaving it waiting.
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  // Buffers out at decommit stay valid until released.
  second->GetPointer(&p);
  p[0] = 1;
  second->Release();
  blocker->Release();
}

// --- Graph -----------------------------------------------------------------------------

TEST_F(MediaGraphTest, MembershipNamesAndRemoval) {
  Ptr<IGraphBuilder> graph = NewGraph();
  // The sink is built with GUID_NULL, so it accepts any major type.
  auto* source = Make<PushSource>(VideoType(MEDIASUBTYPE_YUY2, kW, kH));
  auto* sink = Make<RecordingSink>();
  Ptr<IBaseFilter> other = NewFilter(dshow::CreateSampleGrabber);
  EXPECT_EQ(graph->AddFilter(source, L"Camera"), S_OK);
  // The second filter under a taken name is still added, under another name; the lookups below
  // check which filter keeps "Camera".
  EXPECT_EQ(graph->AddFilter(sink, L"Camera"), 0x0004022D);  // renamed, still added
  // A filter already in the graph is refused, even under a new name.
  EXPECT_EQ(graph->AddFilter(source, L"Again"), VFW_E_DUPLICATE_NAME);
  // A null name lets the graph choose one.
  EXPECT_EQ(graph->AddFilter(other.Get(), nullptr), S_OK);
  Ptr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(L"Camera", found.Out()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(source));
  FILTER_INFO info{};
  sink->QueryFilterInfo(&info);
  // QueryFilterInfo gives the sink's new name and adds a reference to the graph, which is released
  // next.
  EXPECT_STRNE(info.achName, L"Camera");
  info.pGraph->Release();
  EXPECT_EQ(graph->FindFilterByName(L"Nobody", found.Out()), VFW_E_NOT_FOUND);

  ASSERT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), nullptr), S_OK);
  // The same pin pair can be connected only once.
  EXPECT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), nullptr), VFW_E_ALREADY_CONNECTED);
  // Removing a filter breaks its connections on both sides.
  EXPECT_EQ(graph->RemoveFilter(sink), S_OK);
  IPin* peer = nullptr;
  EXPECT_EQ(source->Output()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(graph->RemoveFilter(sink), VFW_E_NOT_FOUND);
  Ptr<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(filters.Out()), S_OK);
  // Source and grabber remain. The array has room for more, so a leftover sink would show up in n.
  IBaseFilter* list[4] = {};
  ULONG n = 0;
  filters->Next(4, list, &n);
  EXPECT_EQ(n, 2u);
  for (ULONG i = 0; i < n; ++i) list[i]->Release();
  // This balances the reference that Make gave the test.
  source->NonDelegatingRelease();
  sink->NonDelegatingRelease();
}

// Push source -> AVI decompressor -> grabber -> renderer: the grabber holds
// the latest frame as bottom-up RGB32, the renderer presents it on the
// surface of its window, or drops it without one.
class TestSurface : public dshow::VideoSurface {
 public:
  // The renderer calls this, so every field is written under lock. firstPixel keeps the first four
  // bytes, which are one RGB32 pixel of the first stored row.
  void Present(const dshow::VideoFrameView& frame, const RECT& target) override {
    std::lock_guard<std::mutex> guard(lock);
    ++frames;
    last = frame;
    lastTarget = target;
    firstPixel.assign(frame.pixels, frame.pixels + 4);
  }
  std::mutex lock;
  int frames = 0;
  dshow::VideoFrameView last{};
  RECT lastTarget{};
  std::vector<BYTE> firstPixel;
};

TEST_F(MediaGraphTest, PreviewChainDecodesGrabsAndRenders) {
  auto surface = std::make_shared<TestSurface>();
  // These are arbitrary handle values: only kWindow maps to the test surface, and kBareWindow maps
  // to none. The previous provider is put back at the end.
  constexpr OAHWND kWindow = 0x1234;
  constexpr OAHWND kBareWindow = 0x5678;  // a window without a surface
  auto previous = dshow::SetSurfaceProvider(
      [surface](OAHWND owner) -> std::shared_ptr<dshow::VideoSurface> { return owner == kWindow ? surface : nullptr; });

  Ptr<IGraphBuilder> graph = NewGraph();
  auto* source = Make<PushSource>(VideoType(MEDIASUBTYPE_YUY2, kW, kH), PIN_CATEGORY_CAPTURE);
  Ptr<IBaseFilter> decoder = NewFilter(dshow::CreateAviDecompressor);
  Ptr<IBaseFilter> grabber = NewFilter(dshow::CreateSampleGrabber);
  ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(decoder.Get(), L"Decoder"), S_OK);
  ASSERT_EQ(graph->AddFilter(grabber.Get(), L"Grabber"), S_OK);
  Ptr<ISampleGrabber> grab = Query<ISampleGrabber>(grabber.Get(), IID_ISampleGrabber);
  LONG size = 0;
  // Before the grabber is connected, both queries fail with VFW_E_NOT_CONNECTED.
  EXPECT_EQ(grab->GetCurrentBuffer(&size, nullptr), VFW_E_NOT_CONNECTED);
  AM_MEDIA_TYPE connected{};
  EXPECT_EQ(grab->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
  grab->SetBufferSamples(TRUE);

  Ptr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(dshow::CreateCaptureGraphBuilder(nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid()), S_OK);
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  // The source has only a capture pin: the preview comes through a Smart Tee.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source), nullptr,
                                  decoder.Get()),
            VFW_S_NOPREVIEWPIN);
  // The builder added the tee under this name.
  Ptr<IBaseFilter> tee;
  ASSERT_EQ(graph->FindFilterByName(L"Smart Tee", tee.Out()), S_OK);
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, decoder.Get(), nullptr, grabber.Get()),
            S_OK);
  // With no sink given, the builder renders the grabber's output itself and adds the renderer that
  // is looked up next.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, grabber.Get(), nullptr, nullptr), S_OK);
  Ptr<IBaseFilter> renderer;
  ASSERT_EQ(graph->FindFilterByName(L"Video Renderer", renderer.Out()), S_OK);

  // The decoder hands the grabber RGB32, and the positive height marks it as a bottom-up DIB.
  ASSERT_EQ(grab->GetConnectedMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB32);
  ASSERT_NE(dshow::BitmapHeader(connected), nullptr);
  EXPECT_EQ(dshow::BitmapHeader(connected)->biHeight, kH);  // bottom-up
  FreeMediaType(connected);
  EXPECT_EQ(grab->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);  // connected, nothing yet

  // The graph answers IVideoWindow itself. The position set here reaches the surface as the target
  // rectangle checked below.
  Ptr<IVideoWindow> window = Query<IVideoWindow>(graph.Get(), IID_IVideoWindow);
  ASSERT_EQ(window->put_Owner(kWindow), S_OK);
  ASSERT_EQ(window->SetWindowPosition(0, 0, 320, 240), S_OK);
  Ptr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(source->Push(WhiteOverBlack()), S_OK);

  // The preview runs on the tee's thread: wait for the renderer's count.
  Ptr<IQualProp> quality = Query<IQualProp>(renderer.Get(), IID_IQualProp);
  int drawn = 0;
  // This polls up to 500 times 10 ms, 5 seconds in all, and stops at the first drawn frame.
  for (int i = 0; i < 500 && drawn == 0; ++i) {
    quality->get_FramesDrawn(&drawn);
    if (drawn == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(drawn, 1);
  {
    std::lock_guard<std::mutex> guard(surface->lock);
    EXPECT_EQ(surface->last.width, kW);
    EXPECT_EQ(surface->last.height, kH);
    EXPECT_TRUE(surface->last.bottomUp);
    EXPECT_EQ(surface->lastTarget.right, 320);
    EXPECT_LT(surface->firstPixel[0], 10);  // the first stored row is the picture's bottom (black)
  }
  ASSERT_EQ(grab->GetCurrentBuffer(&size, nullptr), S_OK);
  // 16 x 8 pixels x 4 bytes = 512.
  ASSERT_EQ(size, kW * kH * 4);
  std::vector<LONG> buffer(static_cast<size_t>(size / 4));
  // A size one byte short of the frame is refused with E_OUTOFMEMORY.
  LONG small = size - 1;
  EXPECT_EQ(grab->GetCurrentBuffer(&small, buffer.data()), E_OUTOFMEMORY);
  ASSERT_EQ(grab->GetCurrentBuffer(&size, buffer.data()), S_OK);
  const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
  EXPECT_LT(bytes[0], 10);                             // bottom row: black
  // The last four bytes are the last pixel of the last stored row, which in a bottom-up frame is
  // the top of the picture.
  EXPECT_GT(bytes[static_cast<size_t>(size) - 4], 245);  // top row: white

  // Hidden, or a window without a surface: frames are counted as dropped.
  ASSERT_EQ(window->put_Owner(kBareWindow), S_OK);
  ASSERT_EQ(source->Push(WhiteOverBlack()), S_OK);
  int dropped = 0;
  for (int i = 0; i < 500 && dropped == 0; ++i) {
    quality->get_FramesDroppedInRenderer(&dropped);
    if (dropped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(control->Stop(), S_OK);
  // Stop decommits the source's allocator, so GetDeliveryBuffer fails and Push returns that error.
  EXPECT_EQ(source->Push(WhiteOverBlack()), VFW_E_NOT_COMMITTED);
  // After a stop the grabber still holds the last frame.
  EXPECT_EQ(grab->GetCurrentBuffer(&size, buffer.data()), S_OK);
  // Restoring the provider leaves later tests with the one that was in place before.
  dshow::SetSurfaceProvider(previous);
  source->NonDelegatingRelease();
}

// An in-place filter that records the stream time at each sample and stamps
// it, as a time-stamp filter does.
class StampFilter : public CTransInPlaceFilter {
 public:
  // The filter works in place. Whether the upstream allocator was used without a copy is reported
  // by PassedThrough below.
  StampFilter() : CTransInPlaceFilter(L"Stamp", nullptr, GUID_NULL, nullptr, true) {}
  HRESULT CheckInputType(const CMediaType* in) override { return in->majortype == MEDIATYPE_Video ? S_OK : E_INVALIDARG; }
  // Start and stop are both stamped with the current stream time. When StreamTime fails, as with
  // no clock, the sample goes on with its times unchanged and the error is kept in lastResult.
  HRESULT Transform(IMediaSample* sample) override {
    CRefTime now;
    lastResult = StreamTime(now);
    if (FAILED(lastResult)) return S_OK;
    REFERENCE_TIME t = now;
    sample->SetTime(&t, &t);
    return S_OK;
  }
  std::atomic<HRESULT> lastResult{S_OK};
};

TEST_F(MediaGraphTest, StreamTimeFromTheClockOrNoneWithoutOne) {
  // The same chain runs once with the graph's default clock and once with none.
  for (const bool withClock : {true, false}) {
    Ptr<IGraphBuilder> graph = NewGraph();
    auto* source = Make<PushSource>(VideoType(MEDIASUBTYPE_YUY2, kW, kH));
    auto* stamp = Make<StampFilter>();
    auto* sink = Make<RecordingSink>();
    graph->AddFilter(source, L"Source");
    graph->AddFilter(stamp, L"Stamp");
    graph->AddFilter(sink, L"Sink");
    ASSERT_EQ(graph->ConnectDirect(source->Output(), stamp->InputPin(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(stamp->OutputPin(), sink->Input(), nullptr), S_OK);
    Ptr<IMediaFilter> mediaFilter = Query<IMediaFilter>(graph.Get(), IID_IMediaFilter);
    if (!withClock) {
      // Removing the sync source leaves the filters without a clock, so StreamTime returns
      // VFW_E_NO_CLOCK.
      ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
    }
    Ptr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    // This is taken before Run, so the time from here to after the push is an upper bound on the
    // stream time.
    const auto ran = std::chrono::steady_clock::now();
    ASSERT_EQ(control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    REFERENCE_TIME original = 123;
    // 123 is stamped as both start and stop, so finding 123 downstream shows the stamp filter left
    // the times alone.
    ASSERT_EQ(source->Push(std::vector<BYTE>(kW * kH * 2, 0x80), &original, &original), S_OK);
    // Microseconds times 10 gives 100-ns units: for example, 60,000 microseconds become 600000.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - ran).count() * 10;
    ASSERT_TRUE(sink->WaitFor(1));
    const dshowtest::Received r = sink->Samples()[0];
    EXPECT_TRUE(stamp->PassedThrough());  // on the upstream allocator, no copy
    if (withClock) {
      EXPECT_EQ(stamp->lastResult, S_OK);
      EXPECT_EQ(r.start, r.stop);
      EXPECT_GE(r.start, 500000);  // at least the 50 ms slept
      // The stream time cannot exceed the wall time measured from before Run.
      EXPECT_LE(r.start, elapsed);
    } else {
      EXPECT_EQ(stamp->lastResult, VFW_E_NO_CLOCK);
      EXPECT_EQ(r.start, 123);  // unchanged
    }
    control->Stop();
    source->NonDelegatingRelease();
    stamp->NonDelegatingRelease();
    sink->NonDelegatingRelease();
  }
}

TEST_F(MediaGraphTest, ClockIsMonotonicInHundredNanoseconds) {
  Ptr<IReferenceClock> clock;
  // The clock is created directly, with no graph.
  ASSERT_EQ(dshow::CreateSystemClock(nullptr, IID_IReferenceClock, clock.OutVoid()), S_OK);
  REFERENCE_TIME previous = 0;
  clock->GetTime(&previous);
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    // Readings must never go backwards across 1000 calls in a row.
    ASSERT_GE(now, previous);
    previous = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_GE(after - previous, 200000);             // 20 ms in 100-ns units
  // The gap may not exceed the measured wall time in 100-ns units, plus 10 units of slack.
  EXPECT_LE(after - previous, spent.count() * 10 + 10);
}

TEST_F(MediaGraphTest, EventsAreQueuedAndPostedToTheNotifyWindow) {
  struct Posted {
    OAHWND window;
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  std::mutex lock;
  std::vector<Posted> posted;
  // Real message posting is replaced by a poster that records each post under lock. The old poster
  // is restored at the end.
  auto previous = dshow::SetNotifyPoster([&](OAHWND window, UINT msg, WPARAM w, LPARAM l) {
    std::lock_guard<std::mutex> guard(lock);
    posted.push_back({window, msg, w, l});
    return true;
  });
  Ptr<IGraphBuilder> graph = NewGraph();
  auto* sink = Make<RecordingSink>();
  graph->AddFilter(sink, L"Sink");
  Ptr<IMediaEventEx> events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
  LONG code = 0;
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  // An empty queue with a zero timeout returns E_ABORT.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

  sink->NotifyEvent(EC_ERRORABORT, 5, 6);  // no window yet: queued only
  // Posts will carry message 0x401 and lParam 9, which the checks below expect.
  ASSERT_EQ(events->SetNotifyWindow(0x77, 0x401, 9), S_OK);
  // From another thread, as a streaming thread posts.
  std::thread([&] { sink->NotifyEvent(EC_DEVICE_LOST, 1, 0); }).join();
  {
    std::lock_guard<std::mutex> guard(lock);
    // Only the event raised after the window was set is posted; the earlier one stays queued with
    // no post.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].window, 0x77);
    EXPECT_EQ(posted[0].msg, 0x401u);
    EXPECT_EQ(posted[0].w, 0u);
    EXPECT_EQ(posted[0].l, 9);
  }
  OAEVENT handle = 0;
  ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
  // The event handle is signalled while events are queued and becomes unsignalled once both have
  // been read.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0);
  // Events come out in the order they were raised, so the queued abort comes first.
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, 5);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p2, 0);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);
  // Clearing the window before the poster is restored stops any later event from posting to the
  // fake handle.
  events->SetNotifyWindow(0, 0, 0);
  dshow::SetNotifyPoster(previous);
  sink->NonDelegatingRelease();
}

// The Smart Tee's capture output gets every sample with its times even
// while the preview is stuck; the preview gets samples without times.
TEST_F(MediaGraphTest, SmartTeePreviewDropsInsteadOfStallingCapture) {
  Ptr<IGraphBuilder> graph = NewGraph();
  auto* source = Make<PushSource>(VideoType(MEDIASUBTYPE_YUY2, kW, kH));
  Ptr<IBaseFilter> tee = NewFilter(dshow::CreateSmartTee);
  auto* capture = Make<RecordingSink>();
  auto* preview = Make<RecordingSink>();
  graph->AddFilter(source, L"Source");
  graph->AddFilter(tee.Get(), L"Tee");
  graph->AddFilter(capture, L"Capture sink");
  graph->AddFilter(preview, L"Preview sink");
  // The tee's pins in enumeration order are 0 input, 1 capture output and 2 preview output.
  ASSERT_EQ(graph->ConnectDirect(source->Output(), PinOf(tee.Get(), 0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(tee.Get(), 1), capture->Input(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(tee.Get(), 2), preview->Input(), nullptr), S_OK);
  Ptr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);

  // From now on the preview sink's thread blocks in Record after its first sample, which makes the
  // preview stuck.
  preview->Hold();
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) {
    // Frame i spans i to i+1 intervals of 333333 units. All of its bytes equal i, so each frame
    // can be told apart downstream.
    REFERENCE_TIME start = i * 333333;
    REFERENCE_TIME stop = start + 333333;
    std::vector<BYTE> frame(kW * kH * 2, static_cast<BYTE>(i));
    ASSERT_EQ(source->Push(frame, &start, &stop), S_OK) << i;
  }
  const std::vector<dshowtest::Received> captured = capture->Samples();
  // Capture delivery happens inside Push, so all 12 frames are recorded once the loop ends, even
  // with the preview held.
  ASSERT_EQ(captured.size(), static_cast<size_t>(kFrames));  // synchronous, all of them
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(captured[static_cast<size_t>(i)].timeResult, S_OK);
    EXPECT_EQ(captured[static_cast<size_t>(i)].start, i * 333333);
    EXPECT_EQ(captured[static_cast<size_t>(i)].bytes[0], static_cast<BYTE>(i));
  }
  // At least one preview sample has arrived and is holding its thread before it is let go.
  ASSERT_TRUE(preview->WaitFor(1));
  preview->Let();
  // The newest frame reaches the preview, the ones it replaced do not.
  ASSERT_TRUE(preview->WaitUntil([](const std::vector<dshowtest::Received>& got) {
    return got.back().bytes[0] == static_cast<BYTE>(kFrames - 1);
  }));
  const std::vector<dshowtest::Received> shown = preview->Samples();
  // Fewer than 12 preview samples proves that frames were skipped while the preview was held.
  EXPECT_LT(shown.size(), static_cast<size_t>(kFrames));
  for (const auto& r : shown) EXPECT_EQ(r.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(shown.back().bytes[0], static_cast<BYTE>(kFrames - 1));
  EXPECT_EQ(control->Stop(), S_OK);
  source->NonDelegatingRelease();
  capture->NonDelegatingRelease();
  preview->NonDelegatingRelease();
}

TEST_F(MediaGraphTest, GrabberOneShotEndsTheStreamAfterTheFirstSample) {
  Ptr<IGraphBuilder> graph = NewGraph();
  // RGB24 at 24 bits makes each frame 16*8*3 = 384 bytes.
  auto* source = Make<PushSource>(VideoType(MEDIASUBTYPE_RGB24, kW, kH, 24));
  Ptr<IBaseFilter> grabber = NewFilter(dshow::CreateSampleGrabber);
  auto* sink = Make<RecordingSink>();
  graph->AddFilter(source, L"Source");
  graph->AddFilter(grabber.Get(), L"Grabber");
  graph->AddFilter(sink, L"Sink");
  Ptr<ISampleGrabber> grab = Query<ISampleGrabber>(grabber.Get(), IID_ISampleGrabber);
  // A grabber type that the source does not offer refuses the connection.
  AM_MEDIA_TYPE audio{};
  audio.majortype = MEDIATYPE_Audio;
  grab->SetMediaType(&audio);
  // Any failure code passes, since only the negative sign is checked.
  EXPECT_LT(graph->ConnectDirect(source->Output(), PinOf(grabber.Get(), 0), nullptr), 0);
  AM_MEDIA_TYPE rgb{};
  rgb.majortype = MEDIATYPE_Video;
  rgb.subtype = MEDIASUBTYPE_RGB24;
  grab->SetMediaType(&rgb);
  ASSERT_EQ(graph->ConnectDirect(source->Output(), PinOf(grabber.Get(), 0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(grabber.Get(), 1), sink->Input(), nullptr), S_OK);
  // One-shot makes the grabber end the stream after one sample, and buffering keeps that sample
  // for GetCurrentBuffer.
  grab->SetOneShot(TRUE);
  grab->SetBufferSamples(TRUE);
  Ptr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  // S_FALSE comes back through Deliver and Push for both pushes, and the second sample never
  // reaches the sink.
  EXPECT_EQ(source->Push(std::vector<BYTE>(kW * kH * 3, 1)), S_FALSE);
  EXPECT_EQ(source->Push(std::vector<BYTE>(kW * kH * 3, 2)), S_FALSE);
  EXPECT_EQ(sink->Samples().size(), 1u);
  // The end of the one-shot stream is signalled downstream exactly once.
  EXPECT_EQ(sink->EndOfStreams(), 1u);
  LONG size = kW * kH * 3;
  std::vector<BYTE> buffer(static_cast<size_t>(size));
  ASSERT_EQ(grab->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(buffer.data())), S_OK);
  EXPECT_EQ(buffer[0], 1);  // the first sample, not the later one
  control->Stop();
  source->NonDelegatingRelease();
  sink->NonDelegatingRelease();
}

// The file writer is created by class id; the writer library registers it.
class FakeWriter : public CBaseFilter, public IFileSinkFilter {
 public:
  // CreateObject builds this fake when CLSID_WMAsfWriter is created; phr is not used.
  explicit FakeWriter(HRESULT* phr) : CBaseFilter(L"Fake writer", nullptr, &lock_, CLSID_WMAsfWriter) { (void)phr; }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  HRESULT SetFileName(LPCWSTR name, const AM_MEDIA_TYPE*) override {
    // An empty name is refused, and the builder passes the E_INVALIDARG back, as checked below.
    if (std::wstring(name).empty()) return E_INVALIDARG;
    file = name;
    return S_OK;
  }
  HRESULT GetCurFile(LPWSTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // The field is static so the test can read the name after the builder has made the instance.
  static inline std::wstring file;

 private:
  CCritSec lock_;
};

TEST_F(MediaGraphTest, OutputFileNameCreatesTheRegisteredWriter) {
  Ptr<IGraphBuilder> graph = NewGraph();
  Ptr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(dshow::CreateCaptureGraphBuilder(nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid()), S_OK);
  Ptr<IBaseFilter> mux;
  // Without a graph set, the builder refuses with E_UNEXPECTED.
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Asf, L"/tmp/x.wmv", mux.Out(), nullptr), E_UNEXPECTED);
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  // With a graph but no registered class, creating the writer fails with REGDB_E_CLASSNOTREG.
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Asf, L"/tmp/x.wmv", mux.Out(), nullptr), REGDB_E_CLASSNOTREG);
  // From here on, the class id resolves to FakeWriter until it is unregistered at the end.
  com::RegisterBuiltinClass(CLSID_WMAsfWriter, [](IUnknown* outer, REFIID riid, void** ppv) {
    return dshow::CreateObject<FakeWriter>(outer, riid, ppv);
  });
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Asf, L"", mux.Out(), nullptr), E_INVALIDARG);
  Ptr<IFileSinkFilter> sink;
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Asf, L"/tmp/Video_00001.wmv", mux.Out(), sink.Out()), S_OK);
  EXPECT_EQ(FakeWriter::file, L"/tmp/Video_00001.wmv");
  Ptr<IBaseFilter> inGraph;
  // The builder added the writer under this name and returned that same object as mux.
  ASSERT_EQ(graph->FindFilterByName(L"WM ASF Writer", inGraph.Out()), S_OK);
  EXPECT_EQ(inGraph.Get(), mux.Get());
  com::UnregisterBuiltinClass(CLSID_WMAsfWriter);
}

TEST_F(MediaGraphTest, FindInterfaceAndFindPinByCategory) {
  Ptr<IGraphBuilder> graph = NewGraph();
  auto* source = Make<PushSource>(VideoType(MEDIASUBTYPE_YUY2, kW, kH), PIN_CATEGORY_CAPTURE);
  Ptr<IBaseFilter> grabber = NewFilter(dshow::CreateSampleGrabber);
  graph->AddFilter(source, L"Source");
  graph->AddFilter(grabber.Get(), L"Grabber");
  Ptr<ICaptureGraphBuilder2> builder;
  dshow::CreateCaptureGraphBuilder(nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid());
  builder->SetFiltergraph(graph.Get());
  Ptr<IPin> pin;
  // Category and major type both match the source's only pin. TRUE asks for an unconnected pin,
  // and 0 picks the first match.
  EXPECT_EQ(builder->FindPin(static_cast<IBaseFilter*>(source), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
                             &MEDIATYPE_Video, TRUE, 0, pin.Out()),
            S_OK);
  EXPECT_EQ(pin.Get(), source->Output());
  // The source has no preview pin and no audio type, so both searches fail.
  EXPECT_LT(builder->FindPin(static_cast<IBaseFilter*>(source), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, TRUE,
                             0, pin.Out()),
            0);
  EXPECT_LT(builder->FindPin(static_cast<IBaseFilter*>(source), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, TRUE, 0,
                             pin.Out()),
            0);
  // The capture pin's property set answers its category.
  Ptr<IKsPropertySet> props;
  // IKsPropertySet is found through the capture pin, but IAMStreamConfig is not found for this
  // category.
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source, IID_IKsPropertySet,
                                   props.OutVoid()),
            S_OK);
  Ptr<IAMStreamConfig> config;
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source, IID_IAMStreamConfig,
                                   config.OutVoid()),
            E_NOINTERFACE);
  // Downstream search finds the grabber's interface from the source.
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source), nullptr,
                                  grabber.Get()),
            S_OK);
  Ptr<ISampleGrabber> grab;
  // The search follows the new connection downstream to the grabber, but finds nothing upstream of
  // the source.
  EXPECT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, source, IID_ISampleGrabber, grab.OutVoid()), S_OK);
  EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, source, IID_ISampleGrabber, grab.OutVoid()),
            E_NOINTERFACE);
  source->NonDelegatingRelease();
}

}  // namespace

namespace {

// Registration through the filter mapper: into the legacy filter category of
// the machine's classes, removed again; removing what is not there reports
// "file not found" (which registration code treats as success).
TEST_F(MediaGraphTest, FilterMapperRegistersAndUnregistersInTheLegacyCategory) {
  Ptr<IFilterMapper2> mapper;
  // The mapper is created through COM, which needs the fixture's apartment initialisation.
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.OutVoid()),
            S_OK);
  constexpr CLSID kFilter = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  const REGPINTYPES types[] = {{&MEDIATYPE_Video, nullptr}};
  // There is one input pin and one output pin (the third field marks output), each with one video
  // pin type.
  const REGFILTERPINS pins[] = {{L"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, types},
                                {L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, types}};
  // This is version-1 registration data with the two pins above and MERIT_DO_NOT_USE, which is
  // read back later from the Merit value.
  const REGFILTER2 data{1, MERIT_DO_NOT_USE, 2, pins};
  // The instance key sits under the category's class key and is named by the filter's class id.
  const std::wstring key = com::ClsidKeyPath(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + win32::FormatGuid(kFilter);
  ASSERT_EQ(mapper->RegisterFilter(kFilter, L"NBStampix", nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &data),
            S_OK);
  std::wstring value;
  ASSERT_EQ(com::ClassesRootQueryString(key, L"FriendlyName", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, L"NBStampix");
  ASSERT_EQ(com::ClassesRootQueryString(key, L"CLSID", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, win32::FormatGuid(kFilter));
  HKEY handle = nullptr;
  ASSERT_EQ(com::ClassesRootOpenKey(key, KEY_READ, &handle), ERROR_SUCCESS);
  DWORD merit = 0;
  DWORD type = 0;
  DWORD size = sizeof merit;
  EXPECT_EQ(RegQueryValueExW(handle, L"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
  EXPECT_EQ(merit, MERIT_DO_NOT_USE);
  RegCloseKey(handle);

  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilter), S_OK);
  // Unregistering deletes the instance key, so its values read back as ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(com::ClassesRootQueryString(key, L"FriendlyName", &value), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // A second unregister passes that Win32 code back as an HRESULT.
  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilter),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace

#include "kscamera/mjpeg_encoder.h"

namespace {

// Both decoders, both RGB outputs: the picture arrives bottom-up, rows padded
// to four bytes (18 pixels of RGB24 are 54 bytes, stored in 56), white above
// black as pushed.
TEST_F(MediaGraphTest, DecodersWriteBottomUpRgbWithPaddedRows) {
  // With 18 pixels, RGB24 rows need padding (54 bytes stored in 56), while RGB32 rows (72 bytes)
  // do not.
  constexpr LONG kWidth = 18;
  constexpr LONG kHeight = 8;
  // The layout matches WhiteOverBlack: rows are stored top first, with luma 235 in rows 0-3 and 16
  // in rows 4-7.
  std::vector<BYTE> yuy2(static_cast<size_t>(kWidth * kHeight * 2));
  for (LONG y = 0; y < kHeight; ++y) {
    for (LONG x = 0; x < kWidth; ++x) {
      yuy2[static_cast<size_t>((y * kWidth + x) * 2)] = y < kHeight / 2 ? 235 : 16;
      yuy2[static_cast<size_t>((y * kWidth + x) * 2 + 1)] = 128;
    }
  }
  std::vector<BYTE> jpeg(4096);
  kscamera::MjpegEncoder encoder(95);
  // Encode returns the JPEG length written into the 4096-byte buffer, and a zero length fails the
  // assertion below.
  jpeg.resize(encoder.Encode(yuy2.data(), kWidth, kHeight, jpeg.data(), jpeg.size()));
  ASSERT_GT(jpeg.size(), 0u);

  struct Case {
    bool mjpeg;
    GUID output;
    int bytesPerPixel;
  } cases[] = {{false, MEDIASUBTYPE_RGB32, 4}, {false, MEDIASUBTYPE_RGB24, 3}, {true, MEDIASUBTYPE_RGB32, 4},
               {true, MEDIASUBTYPE_RGB24, 3}};
  for (const Case& c : cases) {
    // Failures are labelled with the input kind and output depth, for example "YUY2 24".
    SCOPED_TRACE(std::string(c.mjpeg ? "MJPEG " : "YUY2 ") + std::to_string(c.bytesPerPixel * 8));
    Ptr<IGraphBuilder> graph = NewGraph();
    CMediaType input = VideoType(c.mjpeg ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_YUY2, kWidth, kHeight);
    input.lSampleSize = 4096;  // a small JPEG at high quality is larger than the raw picture
    auto* source = Make<PushSource>(input);
    Ptr<IBaseFilter> decoder = NewFilter(c.mjpeg ? dshow::CreateMjpegDecompressor : dshow::CreateAviDecompressor);
    Ptr<IBaseFilter> grabber = NewFilter(dshow::CreateSampleGrabber);
    graph->AddFilter(source, L"Source");
    graph->AddFilter(decoder.Get(), L"Decoder");
    graph->AddFilter(grabber.Get(), L"Grabber");
    Ptr<ISampleGrabber> grab = Query<ISampleGrabber>(grabber.Get(), IID_ISampleGrabber);
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = c.output;
    // The grabber accepts only this subtype, which fixes the decoder's output format.
    grab->SetMediaType(&wanted);
    grab->SetBufferSamples(TRUE);
    ASSERT_EQ(graph->ConnectDirect(source->Output(), PinOf(decoder.Get(), 0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(decoder.Get(), 1), PinOf(grabber.Get(), 0), nullptr), S_OK);
    Ptr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(source->Push(c.mjpeg ? jpeg : yuy2), S_OK);
    // A truncated JPEG is dropped; the grabber keeps the good frame.
    if (c.mjpeg) {
      // Push returns S_OK even though this frame is dropped, so only the grabber's contents show
      // the drop.
      EXPECT_EQ(source->Push(std::vector<BYTE>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)), S_OK);
    }
    // Rows are rounded up to four bytes: (18*3+3)/4*4 = 56 for RGB24 and (72+3)/4*4 = 72 for
    // RGB32. The buffer is stride x 8 rows.
    const LONG stride = (kWidth * c.bytesPerPixel + 3) / 4 * 4;
    LONG size = 0;
    ASSERT_EQ(grab->GetCurrentBuffer(&size, nullptr), S_OK);
    ASSERT_EQ(size, stride * kHeight);
    std::vector<BYTE> picture(static_cast<size_t>(size));
    ASSERT_EQ(grab->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(picture.data())), S_OK);
    for (LONG row = 0; row < kHeight; ++row) {
      // Stored row 0 is the bottom of the picture, so stored rows 4-7 hold the white top half.
      const bool white = row >= kHeight / 2;  // stored rows run from the bottom
      for (LONG x = 0; x < kWidth; ++x) {
        // The first byte of each pixel in an RGB DIB is blue.
        const BYTE blue = picture[static_cast<size_t>(row * stride + x * c.bytesPerPixel)];
        // JPEG rings a little at the edge between the halves.
        const int slack = c.mjpeg ? 50 : 0;
        if (white) {
          ASSERT_GT(blue, 235 - slack) << row << "," << x;
        } else {
          ASSERT_LT(blue, 20 + slack) << row << "," << x;
        }
      }
    }
    control->Stop();
    source->NonDelegatingRelease();
  }
}

// The MJPEG decoder drops a damaged frame instead of showing the library's
// grey fill: the grabber keeps the last whole picture (dark) while bright
// frames arrive cut short, without their end marker or as a few bytes.
TEST_F(MediaGraphTest, MjpegDecoderDropsFramesThatAreCutShort) {
  constexpr LONG kWidth = 64;
  constexpr LONG kHeight = 48;
  kscamera::MjpegEncoder encoder(95);
  // Each call encodes a 64 x 48 frame of one luma level with neutral chroma, so the decoded
  // picture is one flat level.
  auto jpegOf = [&](BYTE luma) {
    std::vector<BYTE> yuy2(static_cast<size_t>(kWidth * kHeight * 2));
    for (size_t i = 0; i < yuy2.size(); i += 2) {
      yuy2[i] = luma;
      yuy2[i + 1] = 128;
    }
    std::vector<BYTE> jpeg(16384);
    jpeg.resize(encoder.Encode(yuy2.data(), kWidth, kHeight, jpeg.data(), jpeg.size()));
    return jpeg;
  };
  const std::vector<BYTE> dark = jpegOf(16);
  const std::vector<BYTE> bright = jpegOf(235);
  ASSERT_GT(bright.size(), 200u);
  size_t scan = 0;
  while (scan + 1 < bright.size() && !(bright[scan] == 0xFF && bright[scan + 1] == 0xDA)) ++scan;
  ASSERT_LT(scan + 1, bright.size());
  // The 14 bytes are 2 for the marker, 2 for the length, 1 for the component count, 2 for each of
  // the 3 components, and 3 more at the end.
  const size_t scanData = scan + 14;  // past the scan header of three components
  const struct {
    const char* what;
    size_t length;
  } cases[] = {{"cut in the scan data", scanData + (bright.size() - scanData) / 2},
               {"no end-of-image marker", bright.size() - 2},
               {"a few bytes", 3}};

  Ptr<IGraphBuilder> graph = NewGraph();
  CMediaType input = VideoType(MEDIASUBTYPE_MJPG, kWidth, kHeight);
  input.lSampleSize = 16384;
  auto* source = Make<PushSource>(input);
  Ptr<IBaseFilter> decoder = NewFilter(dshow::CreateMjpegDecompressor);
  Ptr<IBaseFilter> grabber = NewFilter(dshow::CreateSampleGrabber);
  graph->AddFilter(source, L"Source");
  graph->AddFilter(decoder.Get(), L"Decoder");
  graph->AddFilter(grabber.Get(), L"Grabber");
  Ptr<ISampleGrabber> grab = Query<ISampleGrabber>(grabber.Get(), IID_ISampleGrabber);
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = MEDIASUBTYPE_RGB32;
  grab->SetMediaType(&wanted);
  grab->SetBufferSamples(TRUE);
  ASSERT_EQ(graph->ConnectDirect(source->Output(), PinOf(decoder.Get(), 0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(decoder.Get(), 1), PinOf(grabber.Get(), 0), nullptr), S_OK);
  Ptr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  // This dark frame is the last whole picture, which the damaged frames must not replace.
  ASSERT_EQ(source->Push(dark), S_OK);
  // This takes the largest blue byte over all pixels: below 40 means the dark frame is still held,
  // above 200 means a bright one was shown.
  auto brightest = [&] {
    LONG size = kWidth * kHeight * 4;
    std::vector<BYTE> picture(static_cast<size_t>(size));
    EXPECT_EQ(grab->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(picture.data())), S_OK);
    BYTE most = 0;
    for (size_t i = 0; i < picture.size(); i += 4) most = std::max(most, picture[i]);
    return most;
  };
  ASSERT_LT(brightest(), 40);
  // Only damaged bright frames follow the dark one here, so any bright picture would have come
  // from a damaged frame.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case pushes the first c.length bytes of the bright JPEG as a new sample.
    EXPECT_EQ(source->Push(std::vector<BYTE>(bright.begin(), bright.begin() + static_cast<long>(c.length))), S_OK);
    EXPECT_LT(brightest(), 40) << "a damaged frame was shown";
  }
  // The next whole frame is shown.
  ASSERT_EQ(source->Push(bright), S_OK);
  EXPECT_GT(brightest(), 200);
  control->Stop();
  source->NonDelegatingRelease();
}

}  // namespace
