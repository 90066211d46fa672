// A stand-in for V4L2 cameras, for tests on machines without one.
//
// The shared library defines open, openat, close, ioctl, read, mmap and
// munmap; linked into a test executable it comes before the C library, so
// the code under test makes its real calls and the library answers them for
// the device paths a test added (every other path goes to the C library).
// An open device is a timerfd that fires at the frame interval while the
// device streams, so poll works on it unchanged; buffers live in a memfd
// that mmap maps for real.
//
// A device answers as a UVC camera does: QUERYCAP, ENUM_FMT,
// ENUM_FRAMESIZES, ENUM_FRAMEINTERVALS (discrete or stepwise), G/S_FMT,
// G/S_PARM, REQBUFS/QUERYBUF/QBUF/DQBUF, STREAMON/STREAMOFF, QUERYCTRL and
// G/S_CTRL (values kept on the step), with the scripted quirks below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakev4l2 {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  // Discrete frame intervals as (numerator, denominator) seconds; with
  // stepwiseIntervals, {min, max, step} of a stepwise range.
  std::vector<std::pair<uint32_t, uint32_t>> intervals = {{1, 30}, {1, 15}};
  bool stepwiseIntervals = false;
};

struct Format {
  uint32_t fourcc = 0;
  std::vector<Size> sizes;
  // A stepwise size range instead of the list: min, max and step.
  bool stepwiseSizes = false;
  uint32_t minWidth = 0, maxWidth = 0, stepWidth = 0;
  uint32_t minHeight = 0, maxHeight = 0, stepHeight = 0;
};

struct Control {
  uint32_t id = 0;
  int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
  int32_t value = 0;
  uint32_t type = 1;  // V4L2_CTRL_TYPE_INTEGER
  bool failGet = false;  // VIDIOC_G_CTRL answers EIO
  bool failSet = false;  // VIDIOC_S_CTRL answers EIO
  bool disabled = false;  // QUERYCTRL flags it V4L2_CTRL_FLAG_DISABLED
  // A menu control: VIDIOC_QUERYMENU names the items minimum..maximum
  // except these, which it answers with EINVAL (and S_CTRL refuses).
  std::vector<int32_t> menuHoles;
};

struct Camera {
  std::string card = "USB Camera";
  uint32_t caps = 0;  // 0: video capture with streaming
  std::vector<Format> formats;
  std::vector<Control> controls;
  bool busy = false;          // another program streams: S_FMT, REQBUFS answer EBUSY
  bool busyOnOpen = false;    // open answers EBUSY
  uint64_t bandwidthPixels = 0;  // YUYV streams above this many pixels: STREAMON answers ENOSPC
  uint32_t bytesPerLinePad = 0;  // extra bytes after each YUYV row
  uint32_t errorEvery = 0;    // every n-th frame carries V4L2_BUF_FLAG_ERROR
  uint32_t emptyEvery = 0;    // every n-th frame has bytesused 0
  uint32_t cutEvery = 0;      // every n-th frame is cut short to cutTo bytes
  uint32_t cutTo = 0;         // 0: half the frame
  // S_FMT and TRY_FMT answer this size instead of the one asked for (when
  // the asked one is `from`), as drivers that adjust the request do.
  struct Adjust {
    uint32_t fromWidth = 0, fromHeight = 0, toWidth = 0, toHeight = 0;
  };
  std::vector<Adjust> adjust;
  bool adjustOnSetOnly = false;  // TRY_FMT does not know of the adjustment
  uint32_t sizeImageExtra = 0;  // added to the image size S_FMT answers
  bool zeroIntervalAnswer = false;  // S_PARM answers a time per frame of 0/0
  uint32_t unplugAfter = 0;   // the device goes away after this many frames
  double speed = 1.0;         // frames come this many times faster than the interval says
  // An output device, as the loopback module makes one (no formats needed):
  // QUERYCAP says video output and capture (with exclusiveCaps: output only
  // while nobody writes, capture only once a writer has set its format);
  // S_FMT and G_FMT take the output type (YUYV); write() takes frames.
  bool output = false;
  bool exclusiveCaps = false;
  // Writes frame `sequence` into `data` (capacity bytes), returns its length.
  // Default: YUYV luma = x * 255 / (width - 1), chroma 128, the sequence in
  // the first four bytes of row 0; MJPG: a fixed small JPEG-like payload.
  std::function<uint32_t(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t sequence, uint8_t* data,
                         uint32_t capacity)>
      frame;
};

// A UVC camera: YUYV 640x480 (30 and 15 fps), MJPG 1280x720 (30 fps), the
// usual controls (sharpness with a step of 2, white balance and focus with
// their automatic switches, power line at 50 Hz), frames 4 times as fast.
Camera UvcCamera(const std::string& card);

// A loopback output device with this card name.
Camera LoopbackDevice(const std::string& card, bool exclusiveCaps);

// Adds a device answering at `path` and creates the node file.
//
// A process started with ZORCAM_FAKE_V4L2="PATH=KIND:CARD;..." gets those
// devices when the library loads (for tools run with LD_PRELOAD); KIND is
// uvc, busy (another program streams it), narrowbus (no bandwidth for
// YUYV above 320x240), nohue (no hue control), unplug (goes away after
// 10 frames), loopback or loopback-exclusive (output devices). With
// ZORCAM_FAKE_V4L2_LOG=FILE each control set that reaches a device appends
// "PATH CID=VALUE" (decimal) to FILE.
void Add(const std::string& path, const Camera& camera);
// The device goes away: the node file is deleted, open descriptors answer
// ENODEV (a streaming one wakes its poll), new opens fail with ENODEV.
void Unplug(const std::string& path);
// Forgets every device (after the code under test closed them).
void Reset();

struct Stats {
  int openDescriptors = 0;  // of this device, still open
  int mappings = 0;         // buffers still mapped
  uint32_t framesDelivered = 0;  // DQBUF successes
  uint32_t setCalls = 0;    // VIDIOC_S_CTRL calls that reached the device (refused ones too)
  uint32_t lastSetId = 0;
  int32_t lastSetValue = 0;
  bool streaming = false;
  uint32_t width = 0, height = 0, fourcc = 0;  // format in force
  uint32_t intervalNumerator = 0, intervalDenominator = 0;
  // Output devices: frames written, the output format a writer set.
  uint32_t framesWritten = 0;
  uint32_t outputWidth = 0, outputHeight = 0, outputFourcc = 0;
};
Stats Query(const std::string& path);
// The bytes of the last write() to an output device.
std::vector<uint8_t> LastWritten(const std::string& path);
int32_t ControlValue(const std::string& path, uint32_t id);
void SetControlValue(const std::string& path, uint32_t id, int32_t value);

}  // namespace fakev4l2
