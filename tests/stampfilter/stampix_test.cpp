// The time-stamp filter itself: accepted types, the video/audio switch, and
// the stamping of samples, first directly and then through connected pins
// between a test source and a test sink.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "com/object.h"
#include "dshow/media_types.h"
#include "stampfilter/stampix.h"
#include "stampix_chain.h"
#include "win32/text.h"

namespace {

using namespace stampix_test;

// Makes an allocator with one 64-byte buffer (1 buffer, 64 bytes, alignment 1, no prefix), commits
// it, and returns that buffer; the caller releases the sample, then decommits and releases the
// allocator.
IMediaSample* NewSample(IMemAllocator** allocator) {
  EXPECT_EQ(S_OK, CMemAllocator::Create(allocator));
  ALLOCATOR_PROPERTIES want{1, 64, 1, 0};
  ALLOCATOR_PROPERTIES got{};
  // `got` receives the properties the allocator actually chose; the 64-byte sample only has to
  // carry times, so they are not checked.
  EXPECT_EQ(S_OK, (*allocator)->SetProperties(&want, &got));
  EXPECT_EQ(S_OK, (*allocator)->Commit());
  IMediaSample* sample = nullptr;
  // GetBuffer needs a committed allocator, which is why Commit comes first.
  EXPECT_EQ(S_OK, (*allocator)->GetBuffer(&sample, nullptr, nullptr, 0));
  return sample;
}

void SetTimes(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop) {
  // An ASSERT inside a void helper returns only from the helper; the calling test goes on after a
  // failure.
  ASSERT_EQ(S_OK, sample->SetTime(&start, &stop));
}

TEST(Stampix, AcceptsVideoAndAudioOnly) {
  FilterRef f;
  struct Case {
    const GUID* major;
    HRESULT expected;
  };
  // Video and audio are accepted; any other major type, GUID_NULL included, gives E_INVALIDARG.
  const Case cases[] = {
      {&MEDIATYPE_Video, S_OK},
      {&MEDIATYPE_Audio, S_OK},
      {&MEDIATYPE_Interleaved, E_INVALIDARG},
      {&GUID_NULL, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // Only the major type is set, so the check depends on the major type alone.
    CMediaType type(c.major);
    EXPECT_EQ(c.expected, f->CheckInputType(&type)) << win32::ToUtf8(win32::FormatGuid(*c.major));
  }
  // A null type and a null out pointer each give E_POINTER, not a crash.
  EXPECT_EQ(E_POINTER, f->CheckInputType(nullptr));
  EXPECT_EQ(E_POINTER, f->NonDelegatingQueryInterface(IID_IBaseFilter, nullptr));
  IBaseFilter* base = nullptr;
  // A successful query adds a reference, which is dropped by the Release at the end.
  ASSERT_EQ(S_OK, f->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)));
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, base->GetClassID(&clsid));
  EXPECT_EQ(CLSID_Stampix, clsid);
  base->Release();
}

TEST(Stampix, MediaTypeSwitchesBetweenVideoAndAudio) {
  FilterRef f;
  // A new filter starts in video mode.
  EXPECT_EQ(1, f->IsVideo());
  CMediaType audio(&MEDIATYPE_Audio);
  CMediaType video(&MEDIATYPE_Video);
  // Whichever pin direction was set last decides the mode: audio on the input switches to audio,
  // and video on the output switches back.
  EXPECT_EQ(S_OK, f->SetMediaType(PINDIR_INPUT, &audio));
  EXPECT_EQ(0, f->IsVideo());
  EXPECT_EQ(S_OK, f->SetMediaType(PINDIR_OUTPUT, &video));
  EXPECT_EQ(1, f->IsVideo());
}

TEST(Stampix, VideoSamplesCarryTheStreamTimeOfTheirArrival) {
  FilterRef f;
  TestClock* clock = new TestClock;
  IMemAllocator* allocator = nullptr;
  IMediaSample* sample = NewSample(&allocator);
  // A null sample gives E_POINTER.
  EXPECT_EQ(E_POINTER, f->Transform(nullptr));

  // No clock: the sample passes unchanged.
  SetTimes(sample, 111, 222);
  // Without a sync source there is no stream time, so the times stay as set.
  EXPECT_EQ(S_OK, f->Transform(sample));
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{111}, REFERENCE_TIME{222}), TimesOf(sample));

  ASSERT_EQ(S_OK, f->SetSyncSource(clock));
  // Stream time is clock time minus the run start kStart, so only the offset appears in the
  // stamped sample.
  ASSERT_EQ(S_OK, f->Run(kStart));
  // 2.5 s after the start: start = stop = 25,000,000.
  clock->now = kStart + 25'000'000;
  EXPECT_EQ(S_OK, f->Transform(sample));
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{25'000'000}, REFERENCE_TIME{25'000'000}), TimesOf(sample));

  // A clock that fails leaves the sample alone.
  clock->fail = true;
  SetTimes(sample, 5, 6);
  // The clock fails its time query, and Transform still returns S_OK while keeping the old times.
  EXPECT_EQ(S_OK, f->Transform(sample));
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{5}, REFERENCE_TIME{6}), TimesOf(sample));
  // The failure flag is cleared so that the audio step below shows that audio is never stamped,
  // even with a working clock.
  clock->fail = false;

  // Audio: never touched, with a clock.
  CMediaType audio(&MEDIATYPE_Audio);
  // The switch to audio happens while the filter is running with a clock.
  f->SetMediaType(PINDIR_INPUT, &audio);
  SetTimes(sample, 7, 8);
  EXPECT_EQ(S_OK, f->Transform(sample));
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{7}, REFERENCE_TIME{8}), TimesOf(sample));

  // The filter is stopped and its clock detached before the sample, the allocator and the clock
  // are freed.
  f->Stop();
  f->SetSyncSource(nullptr);
  sample->Release();
  allocator->Decommit();
  allocator->Release();
  clock->Release();
}

// Source, Stampix and sink, connected and sharing one clock.
class StampixChain : public ::testing::Test {
 protected:
  // Makes a source of the given major type and a sink, takes one reference on each (dropped in
  // TearDown), and gets Stampix's two pins, each referenced, into in_ and out_.
  void Build(const GUID& major) {
    source_ = new TestSource(major);
    sink_ = new TestSink;
    source_->NonDelegatingAddRef();
    sink_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, filter_->FindPin(L"Input", &in_));
    ASSERT_EQ(S_OK, filter_->FindPin(L"Output", &out_));
  }
  // Connects source to Stampix input, then Stampix output to sink, and stops at the first failure,
  // returning its code.
  HRESULT Connect() {
    HRESULT hr = source_->Pin()->Connect(in_, nullptr);
    if (FAILED(hr)) return hr;
    return out_->Connect(sink_->Pin(), nullptr);
  }
  // Every filter gets the same clock and the same start time, so stream times agree along the
  // chain.
  void RunAll(IReferenceClock* clock) {
    for (IBaseFilter* f : Filters()) {
      ASSERT_EQ(S_OK, f->SetSyncSource(clock));
      ASSERT_EQ(S_OK, f->Run(kStart));
    }
  }
  // Downstream first: sink, Stampix, source, the order in which RunAll starts the filters and
  // TearDown stops them.
  std::vector<IBaseFilter*> Filters() {
    return {static_cast<IBaseFilter*>(sink_), static_cast<IBaseFilter*>(filter_.filter),
            static_cast<IBaseFilter*>(source_)};
  }
  // Returns at once if Build never ran. Otherwise it stops the filters and detaches their clock
  // before breaking the links, then releases the pins and the references Build took.
  void TearDown() override {
    if (source_ == nullptr) return;
    for (IBaseFilter* f : Filters()) {
      f->Stop();
      f->SetSyncSource(nullptr);
    }
    // Both ends of each link are disconnected, because IPin::Disconnect clears only the pin it is
    // called on.
    source_->Pin()->Disconnect();
    in_->Disconnect();
    out_->Disconnect();
    sink_->Pin()->Disconnect();
    in_->Release();
    out_->Release();
    source_->NonDelegatingRelease();
    sink_->NonDelegatingRelease();
  }

  // Owns the Stampix filter under test.
  FilterRef filter_;
  TestSource* source_ = nullptr;
  TestSink* sink_ = nullptr;
  IPin* in_ = nullptr;
  IPin* out_ = nullptr;
};

TEST_F(StampixChain, VideoIsRestampedInPlaceOnTheWayThrough) {
  Build(MEDIATYPE_Video);
  ASSERT_EQ(S_OK, Connect());
  EXPECT_EQ(1, filter_->IsVideo());
  TestClock* clock = new TestClock;
  RunAll(clock);
  // Each arrival offset must reach the sink as both start and stop, whatever times the source sent
  // (42 and 43).
  const REFERENCE_TIME arrivals[] = {0, 333'333, 25'000'000};
  for (REFERENCE_TIME t : arrivals) {
    clock->now = kStart + t;
    ASSERT_EQ(S_OK, source_->Send(42, 43));
  }
  ASSERT_EQ(3u, sink_->Pin()->Received().size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(arrivals[i], sink_->Pin()->Received()[i].first);
    EXPECT_EQ(arrivals[i], sink_->Pin()->Received()[i].second);
  }
  // The upstream buffers went on as they were: no copy.
  EXPECT_TRUE(filter_->PassedThrough());
  clock->Release();
}

TEST_F(StampixChain, AudioPassesUntouched) {
  Build(MEDIATYPE_Audio);
  ASSERT_EQ(S_OK, Connect());
  EXPECT_EQ(0, filter_->IsVideo());
  TestClock* clock = new TestClock;
  RunAll(clock);
  // Even with the clock at 2.5 s, the audio sample keeps the source's own times, 1000 and 2000.
  clock->now = kStart + 25'000'000;
  ASSERT_EQ(S_OK, source_->Send(1000, 2000));
  ASSERT_EQ(1u, sink_->Pin()->Received().size());
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{1000}, REFERENCE_TIME{2000}), sink_->Pin()->Received()[0]);
  clock->Release();
}

TEST_F(StampixChain, WithoutAClockVideoPassesUnchanged) {
  Build(MEDIATYPE_Video);
  ASSERT_EQ(S_OK, Connect());
  // A null clock leaves the filters without a sync source, so video keeps its own times.
  RunAll(nullptr);
  ASSERT_EQ(S_OK, source_->Send(1000, 2000));
  ASSERT_EQ(1u, sink_->Pin()->Received().size());
  EXPECT_EQ(std::make_pair(REFERENCE_TIME{1000}, REFERENCE_TIME{2000}), sink_->Pin()->Received()[0]);
}

TEST_F(StampixChain, InterleavedStreamIsRefused) {
  Build(MEDIATYPE_Interleaved);
  // The connection fails, the input stays unconnected, and the mode stays video, because the
  // refused type never reached SetMediaType.
  EXPECT_TRUE(FAILED(source_->Pin()->Connect(in_, nullptr)));
  IPin* connected = nullptr;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, in_->ConnectedTo(&connected));
  EXPECT_EQ(1, filter_->IsVideo());
}

}  // namespace
