// A camera's frames written to a V4L2 output device, as the loopback module
// (v4l2loopback) creates one: applications that read cameras only from a
// /dev/videoN node then see the camera with its effects.
//
// A loopback device made with exclusive_caps=1 shows as an output device
// while nobody writes it and as a capture device once a writer has set its
// format; so a node is taken as an output only when it says it is one, and
// the node we write is never taken back as a camera (the host leaves it out
// of the cameras it publishes).
//
// Frames are written as YUYV (YUY2) of the size opened with; the feed is
// asked for that format. Frames of another format (while a PipeWire consumer
// of the same camera has asked for another one) are skipped and counted.
//
// Threads: Open, Attach, Detach and Close from one thread; the writes run on
// the feed's reader thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pwcamera/camera_feed.h"

namespace pwcamera {

// True when the node at `path` is a V4L2 device that takes video output
// (V4L2_CAP_VIDEO_OUTPUT in its device capabilities).
bool IsOutputDevice(const std::string& path);
// The output devices among the folder's video* nodes, in node order.
std::vector<std::string> FindOutputDevices(const std::string& folder);

class LoopbackOutput {
 public:
  LoopbackOutput() = default;
  ~LoopbackOutput();
  LoopbackOutput(const LoopbackOutput&) = delete;
  LoopbackOutput& operator=(const LoopbackOutput&) = delete;

  // Opens the device and sets its format to YUYV width x height. False with
  // *error when it is no output device or refuses the format.
  bool Open(const std::string& path, LONG width, LONG height, std::string* error);
  // Writes one frame; false (nothing written) for a frame that is not a
  // whole YUYV picture of the opened size, or when the write fails.
  bool Write(const BYTE* frame, size_t size);
  // Writes every frame of the feed from now on (asks it for the format).
  void Attach(std::shared_ptr<CameraFeed> feed, REFERENCE_TIME interval);
  void Detach();
  void Close();

  const std::string& Path() const { return path_; }
  uint64_t FramesWritten() const { return written_; }
  uint64_t FramesSkipped() const { return skipped_; }
  bool WriteFailed() const { return failed_; }

 private:
  int fd_ = -1;
  std::string path_;
  LONG width_ = 0;
  LONG height_ = 0;
  std::shared_ptr<CameraFeed> feed_;
  int subscription_ = 0;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> skipped_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace pwcamera
