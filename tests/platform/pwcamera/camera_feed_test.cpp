// One shared read of a camera: opened by the first subscriber, released a
// little after the last one leaves (and not when one comes back in time),
// restarted with a new format, and a sink never called once Unsubscribe has
// returned, while subscribers come and go from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "camera_rig.h"
#include "pwcamera/camera_feed.h"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class CameraFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = rig_.PlugPattern(L"FeedCam", {nbtest::Yuy2(64, 48), nbtest::Yuy2(32, 24)}, 4.0);
  }
  KSSTATE State() const {
    kscamera::CameraStats stats{};
    kscamera::QueryCameraStats(instance_, &stats);
    return stats.state;
  }

  nbtest::KernelRig rig_;
  std::wstring instance_;
};

TEST_F(CameraFeedTest, OpensForTheFirstSubscriberAndReleasesAfterTheLastLeaves) {
  pwcamera::CameraFeed feed(instance_, 300ms);
  EXPECT_EQ(feed.Stats().opens, 0u);
  std::atomic<int> a{0};
  std::atomic<int> b{0};
  const int first = feed.Subscribe([&](const pwcamera::FeedFrame&) { ++a; });
  const int second = feed.Subscribe([&](const pwcamera::FeedFrame&) { ++b; });
  ASSERT_TRUE(WaitFor([&] { return a > 3 && b > 3; }));
  EXPECT_EQ(feed.Stats().opens, 1u);  // one read for both
  feed.Unsubscribe(first);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(feed.Stats().reading);  // one subscriber is left
  // The last one leaves and another comes back before the delay: no reopen.
  feed.Unsubscribe(second);
  const int third = feed.Subscribe([](const pwcamera::FeedFrame&) {});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(feed.Stats().reading);
  EXPECT_EQ(feed.Stats().opens, 1u);
  feed.Unsubscribe(third);
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return !feed.Stats().reading && State() == KSSTATE_STOP; }));
  EXPECT_GE(std::chrono::steady_clock::now() - left, 250ms);  // not before the delay
  // Subscribing again opens again.
  const int fourth = feed.Subscribe([](const pwcamera::FeedFrame&) {});
  ASSERT_TRUE(WaitFor([&] { return feed.Stats().reading; }));
  EXPECT_EQ(feed.Stats().opens, 2u);
  feed.Unsubscribe(fourth);
}

TEST_F(CameraFeedTest, ANewFormatRestartsTheReadWithIt) {
  pwcamera::CameraFeed feed(instance_, 300ms);
  std::atomic<LONG> width{0};
  feed.SetFormat(nbtest::Yuy2(64, 48));
  const int id = feed.Subscribe([&](const pwcamera::FeedFrame& f) { width = f.format.width; });
  ASSERT_TRUE(WaitFor([&] { return width == 64; }));
  feed.SetFormat(nbtest::Yuy2(32, 24));
  ASSERT_TRUE(WaitFor([&] { return width == 32; }));
  kscamera::CameraStats stats{};
  ASSERT_TRUE(kscamera::QueryCameraStats(instance_, &stats));
  EXPECT_EQ(stats.format.width, 32);
  EXPECT_EQ(feed.Stats().opens, 2u);
  feed.Unsubscribe(id);
}

TEST_F(CameraFeedTest, ASinkIsNeverCalledAfterItsUnsubscribeReturned) {
  pwcamera::CameraFeed feed(instance_, 50ms);
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        const int id = feed.Subscribe([&, gone](const pwcamera::FeedFrame&) {
          if (*gone) ++lateCalls;
          ++calls;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 10));
        feed.Unsubscribe(id);
        *gone = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lateCalls, 0);
  EXPECT_GT(calls, 0);
  ASSERT_TRUE(WaitFor([&] { return !feed.Stats().reading; }));
}

}  // namespace
