// Stress, in one process and through the camera service: at least 100,000 camera frames (20,000 under ThreadSanitizer, see
// the test) through NBEffect and the frame hook
// client while everything that can come and go does so at random — the hook
// ended and started from another handle, the client stopped and restarted,
// the camera application cancelling its reads and restarting, callbacks that
// are sometimes slow — and the camera surprise-removed at the end. The
// verifier fails the test on any report (double completion, completion with
// a cancel routine set, a request outstanding at deletion, pool leaked at
// unload, ...), and every read the camera application issued must come back
// exactly once, a successful one with a whole frame. The camera application
// keeps more reads outstanding than the driver holds, so frames are trimmed,
// and it cancels its reads while frames are held, lent or trimmed, while the
// hook is being ended and while the camera is being removed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "camera_rig.h"
#include "devlink/runtime.h"
#include "devlink/service.h"
#include "nbdriver/test_hooks.h"
#include "hook/corcam_streamctrl.h"
#include "win32/devio.h"

namespace nbtest {
namespace {

// Sometimes slow; otherwise inverts the first byte of the frame.
class ChaosCallback : public IEffectCallBack {
 public:
  int OnFrame(FrameDescriptor* frame) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    const int delay = slowMicros.load(std::memory_order_relaxed);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    if (frame->dwBytesUsed > 0 && frame->dwBytesUsed <= frame->capacity) frame->data[0] ^= 0xFF;
    return 0;
  }
  std::atomic<long> calls{0};
  std::atomic<int> slowMicros{0};
};

// A camera application that keeps 40 reads outstanding (more than the 30
// frames the driver holds, so the trim runs) and keeps a ledger: every read
// it sends must come back exactly once, and a successful one must carry a
// whole camera frame, untouched or with the first byte the effect inverts.
// A read sent twice to completion is the verifier's to report; one that never
// comes back is counted as lost when the application stops.
class LedgerApp {
 public:
  static constexpr int kOutstanding = 40;

  ~LedgerApp() { Stop(); }
  bool Start() {
    if (!app.IsOpen()) {
      KS_DATAFORMAT_VIDEOINFOHEADER chosen;
      if (!app.Open(L"Pattern Camera") || !app.Negotiate(Yuy2(16, 8), &chosen)) return false;
    }
    if (!app.SetState(KSSTATE_ACQUIRE) || !app.SetState(KSSTATE_PAUSE)) return false;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    slots_ = std::make_unique<Slot[]>(kOutstanding);
    for (int i = 0; i < kOutstanding; ++i) {
      slots_[i].frame.assign(app.FrameBytes(), 0);
      slots_[i].overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      Submit(slots_[i]);
    }
    reader_ = std::thread([this] { Read(); });
    return app.SetState(KSSTATE_RUN);
  }
  // Cancels what is outstanding and waits for every read to come back.
  void Stop() {
    if (!reader_.joinable()) return;
    SetEvent(stop_);
    reader_.join();
    CancelIo(app.Handle());
    for (int i = 0; i < kOutstanding; ++i) {
      Slot& s = slots_[i];
      if (s.pending) {
        if (WaitForSingleObject(s.overlapped.hEvent, 30000) != WAIT_OBJECT_0) {
          lost.fetch_add(1);
          continue;  // its buffers stay: the read may still be written to
        }
        Take(s);
      }
      CloseHandle(s.overlapped.hEvent);
    }
    if (lost.load() == 0) slots_.reset(); else (void)slots_.release();
    CloseHandle(stop_);
    app.SetState(KSSTATE_STOP);
  }
  long Completed() const { return completed.load(); }
  long Failed() const { return completed.load() - succeeded.load(); }

  kscamera::CameraApp app;
  std::atomic<long> issued{0}, completed{0}, succeeded{0}, cancelled{0}, lost{0}, damaged{0}, oversized{0};

 private:
  struct Slot {
    std::vector<BYTE> frame;
    KSSTREAM_HEADER header{};
    OVERLAPPED overlapped{};
    bool pending = false;
  };

  void Submit(Slot& s) {
    std::memset(&s.header, 0, sizeof s.header);
    s.header.Size = sizeof s.header;
    s.header.FrameExtent = static_cast<ULONG>(s.frame.size());
    s.header.Data = s.frame.data();
    ResetEvent(s.overlapped.hEvent);
    BOOL done = DeviceIoControl(app.Handle(), IOCTL_KS_READ_STREAM, nullptr, 0, &s.header, sizeof s.header, nullptr,
                                &s.overlapped);
    s.pending = done || GetLastError() == ERROR_IO_PENDING;
    if (s.pending) issued.fetch_add(1);
  }

  // Books one read that came back.
  void Take(Slot& s) {
    DWORD bytes = 0;
    GetOverlappedResult(app.Handle(), &s.overlapped, &bytes, TRUE);
    s.pending = false;
    completed.fetch_add(1);
    const auto status = static_cast<NTSTATUS>(static_cast<ULONG>(s.overlapped.Internal));
    if (status == STATUS_CANCELLED) cancelled.fetch_add(1);
    if (!NT_SUCCESS(status)) return;
    succeeded.fetch_add(1);
    const ULONG used = s.header.DataUsed;
    if (used > s.header.FrameExtent) {
      oversized.fetch_add(1);
      return;
    }
    if (used == 0) return;  // a program may return a frame it could not process as empty
    std::vector<BYTE> restored(s.frame.begin(), s.frame.begin() + used);
    const bool whole = IsPatternFrame(restored.data(), used, nullptr) ||
                       (restored[0] ^= 0xFF, IsPatternFrame(restored.data(), used, nullptr));
    if (!whole) damaged.fetch_add(1);
  }

  // Sends a read again after each success, as a streaming application does;
  // after a failure the slot rests until the application restarts.
  void Read() {
    for (;;) {
      std::vector<HANDLE> waits{stop_};
      std::vector<int> which;
      for (int i = 0; i < kOutstanding; ++i) {
        if (slots_[i].pending) {
          waits.push_back(slots_[i].overlapped.hEvent);
          which.push_back(i);
        }
      }
      if (which.empty()) return;
      const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0 || woken >= WAIT_OBJECT_0 + waits.size()) return;
      Slot& s = slots_[which[woken - WAIT_OBJECT_0 - 1]];
      Take(s);
      const auto status = static_cast<NTSTATUS>(static_cast<ULONG>(s.overlapped.Internal));
      if (NT_SUCCESS(status) && WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) Submit(s);
    }
  }

  HANDLE stop_ = nullptr;
  std::unique_ptr<Slot[]> slots_;
  std::thread reader_;
};

// With `on`, this process's device requests cross to the camera service,
// which runs on a thread of the test around the same kernel model: the
// same run then goes through the service's socket and shared memory.
class ServiceRoute {
 public:
  explicit ServiceRoute(bool on) {
    if (!on) return;
    std::string folder;
    std::string error;
    if (!devlink::RuntimeFolder(&folder, &error)) {
      ADD_FAILURE() << error;
      return;
    }
    devlink::ServiceOptions options;
    options.socketPath = devlink::SocketPath(folder);
    options.idleExit = std::chrono::milliseconds(0);
    service_ = std::make_unique<devlink::Service>(options);
    if (!service_->Listen(&error)) {
      ADD_FAILURE() << error;
      service_.reset();
      return;
    }
    runner_ = std::thread([this] { service_->Run(); });
    win32::SetKernelRoute(win32::KernelRoute::kService);
  }
  ~ServiceRoute() {
    if (!service_) return;
    win32::SetKernelRoute(win32::KernelRoute::kInProcess);
    service_->Stop();
    runner_.join();
    service_->DisconnectAll();
  }

 private:
  std::unique_ptr<devlink::Service> service_;
  std::thread runner_;
};

class HookStress : public testing::TestWithParam<bool> {};

TEST_P(HookStress, HundredThousandFramesWithEverythingComingAndGoing) {
  // A plain build runs at the camera's pace (3,000 frames a second; about
  // 35 s, 0.2 ms of processor time per read). Under ThreadSanitizer a read
  // costs about 0.4 ms of processor time and the run is bound by the
  // processor instead: 100,000 reads need some 40 s of it, more than a test
  // gets within its time on a busy two-core machine running tests two at a
  // time. 20,000 need about 8 s and
  // still end and start the hook, restart the client and the camera
  // application, cancel during a hook end and trim dozens of times each
  // (counted and required below).
#if defined(__SANITIZE_THREAD__)
  constexpr long kFrames = 20000;
#else
  constexpr long kFrames = 100000;
#endif
  // The limit only ends a run that cannot reach its count (the test then
  // fails); within it the camera's pace, not the limit, sets how long a run
  // takes. It leaves room for a machine busy with other work, which slows
  // even a plain build's request path below the camera's pace, and stays
  // inside the test's ctest timeout (240 s).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(170);
  const unsigned seed = std::random_device{}();
  std::printf("hook stress: seed %u\n", seed);
  std::mt19937 random(seed);

  // Counts the trims: a frame held with none waiting before it, right after
  // the waiting frames had reached 30.
  static std::atomic<long> s_trims;
  static std::atomic<ULONG> s_lastWaiting;
  s_trims = 0;
  s_lastWaiting = 0;
  g_NbFrameHeldHook = [](FilterExtension*, ULONG waiting) {
    if (s_lastWaiting.exchange(waiting) == 30 && waiting == 1) s_trims.fetch_add(1);
  };
  KernelRig rig;
  ServiceRoute route(GetParam());  // goes before the rig, after everything that uses it
  rig.PlugPattern(L"cam0", {Yuy2(16, 8)}, 100.0);  // 256-byte frames at 3,000 per second
  // A second camera keeps both drivers loaded after the first one's removal,
  // as on a machine with two cameras.
  rig.PlugPattern(L"cam1", {Yuy2(16, 8)}, 1.0, L"Other Camera");
  LedgerApp camera;
  ASSERT_TRUE(camera.Start());
  ChaosCallback callback;
  auto client = std::make_unique<CorCamStreamCtrl>();
  ASSERT_EQ(client->Start(&callback), S_OK);
  ASSERT_TRUE(client->IsStarted());
  HookDevice other;
  ASSERT_TRUE(other.Open());

  long clientRestarts = 0, hookToggles = 0, cameraRestarts = 0, slowPhases = 0, cancelsWithEnd = 0;
  long failedAtRestart = 0;
  while (camera.Completed() < kFrames && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 10000));
    // The helper does not send a read again after a failed one (a hook end
    // cancels the held reads): restart it before it runs dry.
    if (camera.Failed() - failedAtRestart >= 8) {
      camera.Stop();
      ASSERT_TRUE(camera.Start());
      failedAtRestart = camera.Failed();
      ++cameraRestarts;
      continue;
    }
    switch (random() % 9) {
      case 0:  // client stopped and started again
        client.reset();
        client = std::make_unique<CorCamStreamCtrl>();
        ASSERT_EQ(client->Start(&callback), S_OK);
        ++clientRestarts;
        break;
      case 1:  // the hook ended (and later started) by someone else
        other.End();
        ++hookToggles;
        break;
      case 2:
        other.Start();
        ++hookToggles;
        break;
      case 3:  // the camera application cancels its reads (held, lent or being trimmed) and restarts
        camera.Stop();
        ASSERT_TRUE(camera.Start());
        failedAtRestart = camera.Failed();
        ++cameraRestarts;
        break;
      case 5: {  // the camera application cancels while the hook is being ended
        std::thread ender([&other] { other.End(); });
        camera.Stop();
        ender.join();
        other.Start();
        ASSERT_TRUE(camera.Start());
        failedAtRestart = camera.Failed();
        ++cancelsWithEnd;
        break;
      }
      case 4:  // slow callbacks for a while
        callback.slowMicros = static_cast<int>(random() % 40000);
        ++slowPhases;
        break;
      default:
        callback.slowMicros = 0;
        break;
    }
  }
  const long beforeRemoval = camera.Completed();
  kscamera::CameraStats stats{};
  const bool haveStats = kscamera::QueryCameraStats(L"cam0", &stats);

  // The camera goes while the client runs and reads are held, and the
  // camera application cancels its reads at the same time.
  other.Close();
  std::thread canceller([&camera] { camera.Stop(); });
  ASSERT_EQ(kscamera::UnplugCamera(L"cam0", true), STATUS_SUCCESS);
  canceller.join();
  camera.app.Close();
  client.reset();
  g_NbFrameHeldHook = nullptr;

  std::printf(
      "hook stress: %ld reads sent, %ld back (%ld success, %ld cancelled, %ld other failures), %ld callbacks; "
      "%ld client restarts, %ld hook end/start, %ld camera application restarts, %ld cancels during a hook end, "
      "%ld slow phases, %ld trims\n",
      camera.issued.load(), camera.Completed(), camera.succeeded.load(), camera.cancelled.load(),
      camera.Failed() - camera.cancelled.load(), callback.calls.load(), clientRestarts, hookToggles, cameraRestarts,
      cancelsWithEnd, slowPhases, s_trims.load());
  if (haveStats) {
    std::printf("hook stress: before the removal the camera had delivered %llu frames and cancelled %llu reads\n",
                static_cast<unsigned long long>(stats.framesDelivered),
                static_cast<unsigned long long>(stats.readsCancelled));
  }
  EXPECT_GE(beforeRemoval, kFrames) << "too slow: the stress run reached its time limit";
  EXPECT_GT(callback.calls.load(), 0);
  EXPECT_GT(s_trims.load(), 0) << "no frame was ever trimmed";
  // Every race the run is for happened.
  EXPECT_GT(clientRestarts, 0);
  EXPECT_GT(hookToggles, 0);
  EXPECT_GT(cameraRestarts, 0);
  EXPECT_GT(cancelsWithEnd, 0);
  EXPECT_GT(slowPhases, 0);
  // Every read came back exactly once, whole.
  EXPECT_EQ(camera.lost.load(), 0);
  EXPECT_EQ(camera.Completed(), camera.issued.load());
  EXPECT_EQ(camera.damaged.load(), 0);
  EXPECT_EQ(camera.oversized.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Route, HookStress, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThroughTheService" : "InOneProcess";
                         });

}  // namespace
}  // namespace nbtest
