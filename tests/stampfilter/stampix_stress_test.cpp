// Stopping a chain while samples stream through Stampix: the stop must
// wait for the sample in flight and return, never hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "stampix_chain.h"

namespace {

using namespace stampix_test;

// One source -> Stampix -> sink chain; streams until told to stop.
void StreamAndStop(int iteration) {
  FilterRef stampix;
  auto* source = new TestSource(MEDIATYPE_Video);
  auto* sink = new TestSink;
  source->NonDelegatingAddRef();
  sink->NonDelegatingAddRef();
  IPin* in = nullptr;
  IPin* out = nullptr;
  ASSERT_EQ(S_OK, stampix->FindPin(L"Input", &in));
  ASSERT_EQ(S_OK, stampix->FindPin(L"Output", &out));
  ASSERT_EQ(S_OK, source->Pin()->Connect(in, nullptr));
  ASSERT_EQ(S_OK, out->Connect(sink->Pin(), nullptr));
  auto* clock = new TestClock;
  IBaseFilter* filters[] = {sink, stampix.filter, source};  // downstream first, as a graph does
  for (IBaseFilter* f : filters) {
    f->SetSyncSource(clock);
    f->Run(kStart);
  }
  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    REFERENCE_TIME t = 0;
    while (!stop.load()) {
      clock->now = kStart + (t += 333'333);
      source->Send(1, 2);  // fails once the source has stopped
    }
  });
  // Stop at different moments of the stream.
  const size_t wanted = 1 + static_cast<size_t>(iteration % 7);
  while (sink->Pin()->Count() < wanted) std::this_thread::yield();
  for (IBaseFilter* f : filters) EXPECT_EQ(S_OK, f->Stop());
  stop = true;
  streamer.join();
  for (auto [start, end] : sink->Pin()->Received()) {
    EXPECT_EQ(start, end);
    EXPECT_GT(start, 0);
  }
  for (IBaseFilter* f : filters) f->SetSyncSource(nullptr);
  source->Pin()->Disconnect();
  in->Disconnect();
  out->Disconnect();
  sink->Pin()->Disconnect();
  in->Release();
  out->Release();
  source->NonDelegatingRelease();
  sink->NonDelegatingRelease();
  clock->Release();
}

TEST(StampixStress, StopWhileSamplesFlowNeverHangs) {
  auto run = std::async(std::launch::async, [] {
    for (int i = 0; i < 100 && !::testing::Test::HasFatalFailure(); ++i) StreamAndStop(i);
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Threads stuck in a deadlock cannot be joined: report and leave.
    ADD_FAILURE() << "stopping the chain hung (a lock-order deadlock between Stop and the streaming thread)";
    std::fflush(stdout);
    std::_Exit(1);
  }
  run.get();
}

}  // namespace
