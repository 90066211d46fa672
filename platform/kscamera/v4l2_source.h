// A real camera as a frame source: one V4L2 video-capture node.
//
// Open probes the node (VIDIOC_QUERYCAP: video capture with streaming; a
// metadata node or any other device is no camera), its formats (YUYV and
// MJPG only, with their frame sizes and intervals: discrete lists as they
// are, stepwise and continuous ranges as the usual sizes and rates inside
// them; a listed size the driver answers with another size is offered as
// that size, or not at all when the other size is not listed) and its
// controls (a control that is missing, disabled or whose get or set of its
// own value fails is unsupported).
//
// Streaming: memory-mapped buffers, a ring of kRingBuffers; the format is
// set with VIDIOC_S_FMT and VIDIOC_S_PARM when the pin leaves STOP (a
// driver that answers another size than agreed refuses the stream; its row
// length and image size are taken as it answers them). A frame the driver
// flags as an error, one with no bytes, a YUYV frame shorter than its
// picture, an MJPEG frame larger than the frame buffer size and one cut
// short (no end-of-image marker) are dropped. The device going away (ENODEV) marks the source gone and calls
// the gone callback, which must not block (it only wakes whoever removes the
// stack).
//
// Threads: the camera's pacing thread calls WaitFrame, Produce and Skip;
// StartStream/StopStream come from the thread that changes the pin state,
// controls and Interrupt from any thread. lock_ guards the stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kscamera/camera.h"

namespace kscamera {

// What the source shares with the camera list; it outlives the source (the
// stack deletes the source when its last handle closes).
struct V4l2SourceState {
  std::atomic<bool> streaming{false};
  std::atomic<bool> gone{false};
  mutable std::mutex lock;
  std::wstring problem;  // guarded by lock: why the last stream did not start
  std::function<void()> onGone;  // guarded by lock; set before the source is plugged
};

enum class V4l2OpenResult { kCamera, kNotCamera, kBusy, kFailed };

class V4l2Source final : public FrameSource {
 public:
  static constexpr int kRingBuffers = 4;

  // Opens and probes `path`. kCamera: *source is ready; otherwise *why says
  // what the node is or what failed.
  static V4l2OpenResult Open(const std::string& path, std::unique_ptr<V4l2Source>* source, std::wstring* why);
  ~V4l2Source() override;

  std::wstring FriendlyName() const override { return name_; }
  std::vector<VideoFormat> Formats() const override { return formats_; }
  std::vector<REFERENCE_TIME> Intervals() const override;
  std::vector<REFERENCE_TIME> IntervalsOf(const VideoFormat& format) const override;
  bool ControlRangeOf(ULONG property, ControlRange* range) const override;
  void SetControls(const PictureControls&) override {}
  ULONG Produce(const VideoFormat& format, ULONGLONG frame, BYTE* buffer, ULONG capacity) override;

  NTSTATUS StartStream(const VideoFormat& format) override;
  void StopStream() override;
  bool Live() const override { return true; }
  Wait WaitFrame(int timeoutMs) override;
  void Skip() override;
  void Interrupt() override;

  bool OwnsControls() const override { return true; }
  bool ControlInfoOf(ULONG control, ControlRange* range, ULONG* capabilities) const override;
  NTSTATUS GetControl(ULONG control, LONG* value, ULONG* flags) override;
  NTSTATUS SetControl(ULONG control, LONG value, ULONG flags) override;

  const std::string& Path() const { return path_; }
  std::shared_ptr<V4l2SourceState> State() const { return state_; }
  ULONGLONG FramesDropped() const { return dropped_.load(); }

 private:
  struct Control {
    std::atomic<bool> supported{false};
    ControlRange range{};
    ULONG capabilities = 0;
    unsigned id = 0;      // V4L2 control id
    unsigned autoId = 0;  // its automatic switch, 0 if none
    bool menu = false;    // a menu control: only the items in menuItems are values
    uint64_t menuItems = 0;  // bit i: QUERYMENU names item i
  };
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };

  V4l2Source() = default;
  void ProbeFormats();
  std::vector<std::pair<unsigned, unsigned>> SizesTheDriverGives(
      unsigned fourcc, const std::vector<std::pair<unsigned, unsigned>>& listed) const;
  void ProbeControls();
  void ReleaseBuffersLocked();
  void MarkGone();
  void SetProblem(const std::wstring& text);

  std::string path_;
  std::wstring name_;
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd: Interrupt
  std::vector<VideoFormat> formats_;
  std::vector<std::vector<REFERENCE_TIME>> intervals_;  // per entry of formats_
  Control controls_[kControlCount];
  std::shared_ptr<V4l2SourceState> state_ = std::make_shared<V4l2SourceState>();
  std::atomic<ULONGLONG> dropped_{0};

  std::mutex lock_;
  std::vector<Buffer> buffers_;    // guarded by lock_
  bool streaming_ = false;         // guarded by lock_
  VideoFormat streamFormat_{};     // guarded by lock_
  unsigned bytesPerLine_ = 0;      // guarded by lock_
  unsigned sizeImage_ = 0;         // the driver's image size, guarded by lock_
  int held_ = -1;                  // buffer index of the held frame, guarded by lock_
  unsigned heldUsed_ = 0;          // guarded by lock_
};

// Whether another program holds the camera at `path`: the open or a format
// request answers EBUSY. Writes a debug line naming the device when it does.
bool V4l2DeviceBusy(const std::string& path, const std::wstring& name);

}  // namespace kscamera
