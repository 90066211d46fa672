// The sound-server connection and PCM capture against a private daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/pcm_capture.h"
#include "audio/pulse_connection.h"
#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using zorcam::testing::PulseServer;

// Waits until `done()` holds, checked whenever `cv` is notified.
template <typename Pred>
bool WaitUntil(std::mutex& m, std::condition_variable& cv, Pred done, std::chrono::seconds limit = 10s) {
  // The predicate is checked with m held before the first wait and after every wake, spurious ones
  // included. At the limit the result is the predicate's last value, so callers must change the
  // watched state under the same mutex.
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, limit, done);
}

TEST(PulseConnection, FailsClearlyWithoutAServer) {
  // The value is copied because a later setenv may invalidate the pointer getenv returned; old
  // only records whether the variable existed, so an absent variable is unset again at the end.
  const char* old = getenv("PULSE_SERVER");
  std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/zorcam/native", 1);
  std::shared_ptr<audio::PulseConnection> c;
  // Open against an address with no daemon reports AUDCLNT_E_SERVICE_NOT_RUNNING and hands back no
  // connection.
  EXPECT_EQ(audio::PulseConnection::Open(&c), AUDCLNT_E_SERVICE_NOT_RUNNING);
  EXPECT_EQ(c, nullptr);
  // The checks above are EXPECT, not ASSERT, so this restore still runs when one of them fails.
  if (old) setenv("PULSE_SERVER", saved.c_str(), 1); else unsetenv("PULSE_SERVER");
}

TEST(PulseConnection, OnlyNonMonitorSourcesAreCaptureSources) {
  struct Case {
    bool sine;
    size_t expectedSources;
    HRESULT expectedDefault;
  };
  // With the sine source there is one capture source and a default; with only the sink, its
  // monitor is the sole source, so the list is empty and the default lookup returns E_NOTFOUND.
  for (const Case& c : {Case{true, 1, S_OK}, Case{false, 0, E_NOTFOUND}}) {
    SCOPED_TRACE(c.sine ? "with microphone" : "sink monitor only");
    // Each case builds and tears down its own daemon, so the two cases cannot see each other's
    // sources.
    PulseServer server;
    ASSERT_TRUE(server.Start(PulseServer::Options{c.sine})) << server.error();
    std::shared_ptr<audio::PulseConnection> conn;
    ASSERT_EQ(audio::PulseConnection::Open(&conn), S_OK);
    std::vector<audio::SourceInfo> sources;
    ASSERT_EQ(conn->ListCaptureSources(&sources), S_OK);
    ASSERT_EQ(sources.size(), c.expectedSources);
    audio::SourceInfo def;
    EXPECT_EQ(conn->DefaultCaptureSource(&def), c.expectedDefault);
    if (c.sine) {
      EXPECT_EQ(sources[0].name, PulseServer::kSourceName);
      EXPECT_FALSE(sources[0].monitor);
      EXPECT_EQ(def.name, PulseServer::kSourceName);
    }
  }
}

TEST(PulseConnection, VolumeChangesReachListenersAndReadBack) {
  PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  std::shared_ptr<audio::PulseConnection> conn;
  ASSERT_EQ(audio::PulseConnection::Open(&conn), S_OK);
  audio::SourceInfo mic;
  ASSERT_EQ(conn->DefaultCaptureSource(&mic), S_OK);

  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  // Only kChanged events for the default source count; the counter changes under m so WaitUntil
  // sees it.
  int id = conn->AddSourceListener([&](audio::SourceEvent e, uint32_t index) {
    if (e != audio::SourceEvent::kChanged || index != mic.index) return;
    std::lock_guard<std::mutex> g(m);
    ++changes;
    cv.notify_all();
  });
  // pactl percentages are of PA_VOLUME_NORM, so 25% reads back as PA_VOLUME_NORM / 4.
  ASSERT_EQ(server.Pactl(std::string("set-source-volume ") + PulseServer::kSourceName + " 25%"), 0);
  EXPECT_TRUE(WaitUntil(m, cv, [&] { return changes > 0; }));
  audio::SourceInfo now;
  ASSERT_EQ(conn->GetSource(mic.index, &now), S_OK);
  EXPECT_EQ(now.volume, PA_VOLUME_NORM / 4);

  // Half of PA_VOLUME_NORM set through the connection is what pactl prints as 50%.
  ASSERT_EQ(conn->SetSourceVolume(mic.index, PA_VOLUME_NORM / 2), S_OK);
  std::string out;
  ASSERT_EQ(server.Pactl(std::string("get-source-volume ") + PulseServer::kSourceName, &out), 0);
  EXPECT_NE(out.find("50%"), std::string::npos) << out;
  conn->RemoveSourceListener(id);
  // An index the daemon has no source for is reported as AUDCLNT_E_DEVICE_INVALIDATED.
  EXPECT_EQ(conn->GetSource(12345, &now), AUDCLNT_E_DEVICE_INVALIDATED);
}

TEST(PcmCapture, DeliversWholeTimeStampedPacketsUntilTheSourceGoes) {
  PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  std::shared_ptr<audio::PulseConnection> conn;
  ASSERT_EQ(audio::PulseConnection::Open(&conn), S_OK);

  std::mutex m;
  std::condition_variable cv;
  // Counted in frames: each packet moves it by bytes / BytesPerFrame, 4 bytes per frame for 48 kHz
  // stereo 16-bit, so 12000 frames is a quarter second.
  uint64_t expectedPosition = 0;
  int64_t lastTime = 0;
  int gaps = 0, backwards = 0, packets = 0, odd = 0;
  bool loud = false, lost = false;
  audio::PcmFormat format{48000, 2, 16};
  audio::PcmCapture capture;
  HRESULT hr = capture.Start(
      conn, PulseServer::kSourceName, format,
      [&](const audio::PcmPacket& p) {
        std::lock_guard<std::mutex> g(m);
        if (p.position != expectedPosition) ++gaps;
        if (p.bytes % format.BytesPerFrame() != 0) ++odd;
        if (packets > 0 && p.captureTime < lastTime) ++backwards;
        expectedPosition = p.position + p.bytes / format.BytesPerFrame();
        lastTime = p.captureTime;
        // Samples are read as little-endian 16-bit pairs; any beyond ±1000 shows real sound rather
        // than silence.
        for (size_t i = 0; i + 1 < p.bytes; i += 2) {
          int16_t s = static_cast<int16_t>(p.data[i] | (p.data[i + 1] << 8));
          if (s > 1000 || s < -1000) loud = true;
        }
        ++packets;
        cv.notify_all();
      },
      [&] {
        std::lock_guard<std::mutex> g(m);
        lost = true;
        cv.notify_all();
      });
  ASSERT_EQ(hr, S_OK);
  // A quarter of a second of sound.
  ASSERT_TRUE(WaitUntil(m, cv, [&] { return expectedPosition >= 12000; }));
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_TRUE(loud) << "the sine source's samples did not arrive";
  }
  // Unloading the sine module removes the source under the running capture, which must call the
  // loss callback.
  ASSERT_EQ(server.Pactl("unload-module module-sine-source"), 0);
  EXPECT_TRUE(WaitUntil(m, cv, [&] { return lost; }));
  capture.Stop();
  EXPECT_FALSE(capture.running());
}

TEST(PcmCapture, RefusesAMissingSourceAndBadFormats) {
  PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  std::shared_ptr<audio::PulseConnection> conn;
  ASSERT_EQ(audio::PulseConnection::Open(&conn), S_OK);
  audio::PcmCapture capture;
  auto ignore = [](const audio::PcmPacket&) {};
  // A source name the daemon lacks is refused and leaves the capture stopped.
  EXPECT_EQ(capture.Start(conn, "no_such_source", {}, ignore, {}), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_FALSE(capture.running());
  // 8-bit samples and six channels are both refused as invalid arguments.
  EXPECT_EQ(capture.Start(conn, PulseServer::kSourceName, audio::PcmFormat{44100, 2, 8}, ignore, {}),
            E_INVALIDARG);
  EXPECT_EQ(capture.Start(conn, PulseServer::kSourceName, audio::PcmFormat{44100, 6, 16}, ignore, {}),
            E_INVALIDARG);
  // A default-constructed format with an existing source and no loss callback is accepted and the
  // capture runs.
  EXPECT_EQ(capture.Start(conn, PulseServer::kSourceName, {}, ignore, {}), S_OK);
  EXPECT_TRUE(capture.running());
}

}  // namespace
