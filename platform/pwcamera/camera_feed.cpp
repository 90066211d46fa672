/*
 * Shares one camera read among any number of subscribers. A worker thread owns the camera object
 * and alone decides when to open, restart or release it. Subscribe, Unsubscribe, SetFormat and a
 * failing OnFrame only change counters and flags under lock_ and wake the worker through changed_,
 * which then reviews the whole state again. Frames arrive on the reader thread in OnFrame, which
 * hands one view to every sink under sinksLock_ and only afterwards counts it under lock_, so the
 * two locks are never held together.
 */
#include "pwcamera/camera_feed.h"

#include <utility>
#include <vector>

#include "kscamera/camera_app.h"
#include "kscamera/v4l2_cameras.h"
#include "win32/debug.h"
#include "win32/handles.h"

namespace pwcamera {

namespace {

// A camera that would not open or stopped with an error is tried again
// after this long while somebody still wants it.
constexpr std::chrono::milliseconds kRetryDelay{1000};

// Writes one tagged line to the debugger output for open, close and failure events.
void Debug(const std::wstring& text) { OutputDebugStringW((L"[Zorcam][PipeWire] " + text + L"\r\n").c_str()); }

// A negative biHeight marks a top-down bitmap, so only its magnitude is kept: -480 and 480 both
// give 480.
kscamera::VideoFormat FormatOf(const KS_DATAFORMAT_VIDEOINFOHEADER& f) {
  const LONG height = f.VideoInfoHeader.bmiHeader.biHeight;
  return kscamera::VideoFormat{f.DataFormat.SubFormat, f.VideoInfoHeader.bmiHeader.biWidth, height < 0 ? -height : height,
                               f.VideoInfoHeader.AvgTimePerFrame};
}

}  // namespace

CameraFeed::CameraFeed(std::wstring instanceId, std::chrono::milliseconds releaseDelay)
    : instanceId_(std::move(instanceId)), releaseDelay_(releaseDelay) {
  // Started in the body, after every member is constructed, because Run uses lock_ and the state
  // fields at once.
  worker_ = std::thread([this] { Run(); });
}

CameraFeed::~CameraFeed() {
  {
    // quit_ is set under the lock so the worker cannot check it and then start waiting after the
    // notify; join then waits for Run to stop and close the camera.
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

// The sink is stored before the count rises, so it is in sinks_ by the time the worker opens the
// camera. Ids start at 1, so 0 is never handed out.
int CameraFeed::Subscribe(Sink sink) {
  int id = 0;
  {
    std::lock_guard<std::mutex> guard(sinksLock_);
    id = nextId_++;
    sinks_.emplace(id, std::move(sink));
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++subscribers_;
  }
  changed_.notify_all();
  return id;
}

void CameraFeed::Unsubscribe(int id) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> guard(sinksLock_);
    removed = sinks_.erase(id) != 0;
  }
  // An unknown or already removed id leaves the count alone, so a repeated Unsubscribe cannot push
  // subscribers_ below the number of sinks.
  if (!removed) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    --subscribers_;
    // Starts the release delay: the worker closes the camera at lastLeft_ + releaseDelay_ if
    // nobody has subscribed again by then.
    lastLeft_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

void CameraFeed::SetFormat(const kscamera::VideoFormat& format) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // An equal format returns without a notify, so asking again for the running format never
    // restarts the camera.
    if (format_ && format_->subtype == format.subtype && format_->width == format.width &&
        format_->height == format.height && format_->interval == format.interval) {
      return;
    }
    format_ = format;
    // The new generation no longer matches the worker's runningGeneration, which makes an open
    // camera restart with format_.
    ++formatGeneration_;
  }
  changed_.notify_all();
}

FeedStats CameraFeed::Stats() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stats_;
}

void CameraFeed::OnFrame(const kscamera::Frame& frame, const kscamera::VideoFormat& format) {
  // A failure other than cancellation sets failed_, so the worker closes the camera and retries
  // after kRetryDelay.
  if (!NT_SUCCESS(frame.status)) {
    // STATUS_CANCELLED is our own Stop; anything else ends this read.
    if (frame.status != STATUS_CANCELLED) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        failed_ = true;
        stats_.lastError = L"the camera's read failed with status " + std::to_wstring(static_cast<ULONG>(frame.status));
      }
      changed_.notify_all();
    }
    return;
  }
  if (frame.data == nullptr || frame.used == 0) return;  // emptied while the hook sizes its buffers
  {
    std::lock_guard<std::mutex> guard(sinksLock_);
    // sequence_ counts only delivered frames and is touched only here, under sinksLock_.
    const FeedFrame view{frame.data, frame.used, frame.presentationTime, format, sequence_++};
    for (auto& [id, sink] : sinks_) sink(view);
  }
  std::lock_guard<std::mutex> guard(lock_);
  ++stats_.frames;
}

// Each pass takes at most one action (close, or try to open), then starts over with fresh state.
// lock_ is held except around camera calls, so Subscribe and the others never wait on device I/O.
void CameraFeed::Run() {
  kscamera::CameraApp camera;
  bool open = false;
  uint64_t runningGeneration = 0;
  auto retryAt = std::chrono::steady_clock::time_point{};
  std::unique_lock<std::mutex> guard(lock_);
  while (!quit_) {
    const auto now = std::chrono::steady_clock::now();
    const bool wanted = subscribers_ > 0;
    // With a 2000 ms delay and the last leave at t, a subscriber arriving at t+1500 makes wanted
    // true and the camera stays open.
    const bool releaseDue = open && !wanted && now >= lastLeft_ + releaseDelay_;
    const bool restart = open && (failed_ || formatGeneration_ != runningGeneration);
    if (releaseDue || restart) {
      // Read before unlocking: only a failure postpones the next open, while a release or a format
      // change may reopen at once.
      const bool failed = failed_;
      guard.unlock();
      camera.Stop();
      camera.Close();
      Debug(std::wstring(releaseDue ? L"released " : L"closed ") + instanceId_);
      guard.lock();
      open = false;
      stats_.reading = false;
      if (failed) retryAt = now + kRetryDelay;
      failed_ = false;
      continue;
    }
    if (wanted && !open && now >= retryAt) {
      // A snapshot taken before unlocking; if SetFormat runs during the attempt, the recorded
      // generation is already stale and the next pass restarts.
      const std::optional<kscamera::VideoFormat> wantedFormat = format_;
      const uint64_t generation = formatGeneration_;
      guard.unlock();
      std::wstring error;
      bool started = false;
      KS_DATAFORMAT_VIDEOINFOHEADER chosen{};
      if (!camera.OpenInstance(instanceId_)) {
        error = L"the camera could not be opened (error " + std::to_wstring(GetLastError()) + L")";
      } else if (!camera.Negotiate(wantedFormat ? *wantedFormat : kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 640, 480, 0},
                                   &chosen) &&
                 (wantedFormat || !camera.Negotiate(kscamera::VideoFormat{GUID_NULL, 0, 0, 0}, &chosen))) {
        // With a requested format only that one is tried; without one, YUY2 640x480 is tried first
        // and then any format the camera picks.
        error = L"the camera refused the format";
      } else {
        // Captured by value in the callback, so every frame of this run carries the format
        // actually negotiated.
        const kscamera::VideoFormat running = FormatOf(chosen);
        started = camera.Start([this, running](const kscamera::Frame& frame) { OnFrame(frame, running); }, 3);
        if (!started) {
          error = kscamera::CameraProblem(instanceId_);
          if (error.empty()) error = L"the camera did not start (error " + std::to_wstring(GetLastError()) + L")";
        }
      }
      if (!started) {
        // The failed attempt is undone in full so the next one starts from a closed camera.
        camera.Stop();
        camera.Close();
        Debug(L"could not read " + instanceId_ + L": " + error);
      } else {
        Debug(L"reading " + instanceId_);
      }
      guard.lock();
      if (started) {
        open = true;
        stats_.reading = true;
        ++stats_.opens;
        runningGeneration = generation;
      } else {
        stats_.lastError = error;
        // Measured from after the attempt, which may take long, not from the pass's now.
        retryAt = std::chrono::steady_clock::now() + kRetryDelay;
      }
      continue;
    }
    // Open and unwanted: sleep until the release is due. Wanted and closed: sleep until the retry
    // time. Otherwise sleep until notified.
    if (open && !wanted) {
      changed_.wait_until(guard, lastLeft_ + releaseDelay_);
    } else if (wanted && !open) {
      changed_.wait_until(guard, retryAt);
    } else {
      changed_.wait(guard);
    }
  }
  // Leaving the loop closes any camera still open, outside the lock.
  guard.unlock();
  camera.Stop();
  camera.Close();
}

}  // namespace pwcamera
