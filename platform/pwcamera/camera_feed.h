// One shared read of one camera: the camera is opened (through its device
// stack, as any camera application opens it) while at least one subscriber
// wants frames, and released a little after the last one leaves, so that a
// consumer that reconnects at once does not make the camera's light blink.
// Every subscriber gets every frame of the one read.
//
// Threads: a worker thread of its own opens, restarts and closes the camera;
// sinks run on the camera application's reader thread, one frame at a time,
// and must not block or call back into the feed. Subscribe, Unsubscribe and
// SetFormat may come from any thread; after Unsubscribe returns its sink is
// not running and is never called again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kscamera/camera.h"
#include "kscamera/camera_app.h"

namespace pwcamera {

struct FeedFrame {
  const BYTE* data;
  ULONG size;                 // bytes of the frame
  LONGLONG presentationTime;  // the camera's, 100 ns units
  kscamera::VideoFormat format;
  uint64_t sequence;          // frames of this feed, counted from 0
};

struct FeedStats {
  bool reading = false;        // the camera is open and streaming
  uint64_t opens = 0;          // times the camera was opened
  uint64_t frames = 0;         // frames handed to sinks
  std::wstring lastError;      // why the last open or read failed, "" if none
};

class CameraFeed {
 public:
  using Sink = std::function<void(const FeedFrame& frame)>;

  CameraFeed(std::wstring instanceId, std::chrono::milliseconds releaseDelay);
  ~CameraFeed();
  CameraFeed(const CameraFeed&) = delete;
  CameraFeed& operator=(const CameraFeed&) = delete;

  // Adds a sink; the camera opens (if it is not reading already). Returns
  // the subscription's id for Unsubscribe.
  int Subscribe(Sink sink);
  void Unsubscribe(int id);
  // The format to read with; a reading camera restarts with it when it
  // differs from the one in force.
  void SetFormat(const kscamera::VideoFormat& format);
  FeedStats Stats() const;
  const std::wstring& InstanceId() const { return instanceId_; }

 private:
  void Run();
  void OnFrame(const kscamera::Frame& frame, const kscamera::VideoFormat& format);

  const std::wstring instanceId_;
  const std::chrono::milliseconds releaseDelay_;

  mutable std::mutex lock_;  // guards the fields up to the worker
  std::condition_variable changed_;
  bool quit_ = false;
  bool failed_ = false;  // the running read ended with an error
  std::optional<kscamera::VideoFormat> format_;
  uint64_t formatGeneration_ = 0;
  int subscribers_ = 0;
  std::chrono::steady_clock::time_point lastLeft_{};
  FeedStats stats_;
  std::thread worker_;

  std::mutex sinksLock_;  // guards sinks_ and nextId_; held while sinks run
  std::map<int, Sink> sinks_;
  int nextId_ = 1;
  uint64_t sequence_ = 0;  // reader thread only
};

}  // namespace pwcamera
