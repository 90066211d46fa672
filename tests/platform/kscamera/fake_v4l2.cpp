// The V4L2 stand-in (see fake_v4l2.h). Inside, the C library is reached
// only through the Real* pointers, never through the names defined here.
#include "fake_v4l2.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace fakev4l2 {
namespace {

// Finds the next definition of a symbol after this library in the dynamic linker's search order,
// so the interposed names below can still reach the C library's own.
template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void*, size_t);

// Each Real* accessor resolves its symbol on first call and keeps it in a function-local static;
// the interposed functions call these rather than their own names so they never recurse into
// themselves.
OpenFn RealOpen() { static OpenFn f = Next<OpenFn>("open"); return f; }
OpenAtFn RealOpenAt() { static OpenAtFn f = Next<OpenAtFn>("openat"); return f; }
CloseFn RealClose() { static CloseFn f = Next<CloseFn>("close"); return f; }
IoctlFn RealIoctl() { static IoctlFn f = Next<IoctlFn>("ioctl"); return f; }
ReadFn RealRead() { static ReadFn f = Next<ReadFn>("read"); return f; }
WriteFn RealWrite() { static WriteFn f = Next<WriteFn>("write"); return f; }
MmapFn RealMmap() { static MmapFn f = Next<MmapFn>("mmap"); return f; }
MunmapFn RealMunmap() { static MunmapFn f = Next<MunmapFn>("munmap"); return f; }

// The state of one device path, shared by every descriptor opened on it; all fields are read and
// written only under g_lock.
struct Device {
  std::string path;
  Camera camera;
  // Set by Unplug or by the unplugAfter quirk; from then on open, QBUF, DQBUF, the control ioctls,
  // read and write answer ENODEV.
  bool gone = false;
  // The capture format in force, as Fit last chose it; bytesPerLine stays 0 for non-YUYV formats.
  uint32_t fourcc = 0, width = 0, height = 0, bytesPerLine = 0, sizeImage = 0;
  // Time per frame as a fraction of a second; den starts at 30 and S_PARM never stores 0, so the
  // division in STREAMON always has a nonzero divisor.
  uint32_t num = 1, den = 30;
  int owner = -1;  // descriptor that owns the buffers
  // The memfd holding all buffers back to back, and store, this library's own mapping of it,
  // covering bufferLength * bufferCount bytes.
  int memfd = -1;
  uint8_t* store = nullptr;
  // One buffer's size: sizeImage rounded up to whole pages, so buffer i starts at offset i *
  // bufferLength.
  size_t bufferLength = 0;
  uint32_t bufferCount = 0;
  // Buffer indexes queued by QBUF and not yet dequeued, oldest first; DQBUF fills the front one.
  std::deque<uint32_t> queued;
  bool streaming = false;
  // The descriptor whose timer drives the stream, kept so Unplug can wake it.
  int streamFd = -1;
  // Sequence number of the next delivered frame; lost frames do not advance it.
  uint32_t sequence = 0;
  // Output devices: the descriptor that set the output format (-1: none)
  // and what it wrote last.
  int writer = -1;
  // Bytes in one output frame, width * height * 2, set by the writer's S_FMT; write() cuts frames
  // to it.
  uint32_t outputSize = 0;
  std::vector<uint8_t> lastWritten;
  // Counters returned by Query, which adds the live format fields to them.
  Stats stats;
};

// Guards the three maps and every Device; each interposed call and public function holds it for
// its whole lookup and answer.
std::mutex g_lock;
// The maps are allocated on first use and never deleted, so they exist before g_fromEnvironment's
// constructor runs and remain for calls made during exit. This one maps a node path to its device.
std::map<std::string, std::shared_ptr<Device>>& Devices() {
  static auto* d = new std::map<std::string, std::shared_ptr<Device>>;
  return *d;
}
// Maps each open fake descriptor to its device; the shared_ptr keeps a device alive after Reset or
// a second Add drops it from Devices, so descriptors already open keep answering.
std::map<int, std::shared_ptr<Device>>& Descriptors() {
  static auto* d = new std::map<int, std::shared_ptr<Device>>;
  return *d;
}
// Maps each start address a client got from mmap to its device, so munmap can lower the mappings
// count.
std::map<void*, std::shared_ptr<Device>>& Mappings() {
  static auto* d = new std::map<void*, std::shared_ptr<Device>>;
  return *d;
}

// Answers nullptr for any descriptor this library did not open, which sends the call on to the C
// library.
std::shared_ptr<Device> DeviceOf(int fd) {
  auto it = Descriptors().find(fd);
  return it == Descriptors().end() ? nullptr : it->second;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// Only the name QUERYCTRL reports; ids without a case here are all named "Control".
const char* ControlName(uint32_t id) {
  switch (id) {
    case V4L2_CID_BRIGHTNESS: return "Brightness";
    case V4L2_CID_CONTRAST: return "Contrast";
    case V4L2_CID_HUE: return "Hue";
    case V4L2_CID_SATURATION: return "Saturation";
    case V4L2_CID_SHARPNESS: return "Sharpness";
    case V4L2_CID_GAMMA: return "Gamma";
    case V4L2_CID_GAIN: return "Gain";
    default: return "Control";
  }
}

// Fills one default frame into data and answers the bytes used, or 0 when the frame does not fit
// in capacity.
uint32_t DefaultFrame(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t sequence, uint8_t* data,
                      uint32_t capacity, uint32_t stride) {
  if (fourcc == V4L2_PIX_FMT_MJPEG) {
    static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // The MJPEG payload is the fixed table, four sequence bytes and two closing bytes, 20 + 6 = 26
    // bytes, so a capacity below 26 answers 0.
    if (capacity < sizeof kJpeg + 6) return 0;
    std::memcpy(data, kJpeg, sizeof kJpeg);
    std::memcpy(data + sizeof kJpeg, &sequence, 4);
    data[sizeof kJpeg + 4] = 0xFF;
    data[sizeof kJpeg + 5] = 0xD9;
    return sizeof kJpeg + 6;
  }
  // The product is taken in 64 bits so a large stride times height cannot wrap and slip past the
  // check.
  if (static_cast<uint64_t>(stride) * height > capacity) return 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = data + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      // Luma ramps across each row from 0 to 255: with width 640, x = 320 gives 320 * 255 / 639 =
      // 127; a one-pixel row gets 0 instead of dividing by zero.
      row[2 * x] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
      row[2 * x + 1] = 128;
    }
    std::memset(row + 2 * width, 0xEE, stride - 2 * width);  // padding the reader must skip
  }
  // The sequence overwrites the first four bytes, the first two pixels of row 0, after the ramp is
  // drawn, so frames can be told apart.
  std::memcpy(data, &sequence, 4);
  // The length includes each row's padding: 640x480 with no pad gives 1280 * 480 = 614400.
  return stride * height;
}

// The fields of a format answer that S_FMT and TRY_FMT fill.
struct PixFormat {
  uint32_t fourcc = 0, width = 0, height = 0, bytesPerLine = 0, sizeImage = 0;
};

// What S_FMT or TRY_FMT answers for a request: the nearest size the format
// lists (or the range's nearest step), then the camera's adjustments.
PixFormat Fit(const Device* d, uint32_t fourcc, uint32_t width, uint32_t height, bool trying = false) {
  // The last format with the requested fourcc wins; an unknown fourcc falls back to the first
  // listed format.
  const Format* format = nullptr;
  for (const Format& f : d->camera.formats) {
    if (f.fourcc == fourcc) format = &f;
  }
  if (format == nullptr) format = &d->camera.formats.front();
  // Stepwise example: min 160, max 1280, step 16 and a request of 650 give 160 + (490 / 16) * 16 =
  // 640; a step of 0 keeps the clamped value.
  if (format->stepwiseSizes) {
    auto fit = [](uint32_t v, uint32_t min, uint32_t max, uint32_t step) {
      v = std::clamp(v, min, max);
      return step > 0 ? min + (v - min) / step * step : v;
    };
    width = fit(width, format->minWidth, format->maxWidth, format->stepWidth);
    height = fit(height, format->minHeight, format->maxHeight, format->stepHeight);
  } else {
    // Discrete sizes: the listed size with the smallest sum of width and height differences, ties
    // going to the earlier one. Asking 1024x576 of 640x480 and 1280x720 gives distances 480 and
    // 400, so 1280x720.
    const Size* best = &format->sizes.front();
    for (const Size& s : format->sizes) {
      auto distance = [&](const Size& c) { return std::abs(int(c.width) - int(width)) + std::abs(int(c.height) - int(height)); };
      if (distance(s) < distance(*best)) best = &s;
    }
    width = best->width;
    height = best->height;
  }
  // Only the first adjustment whose from-size equals the fitted size applies; with
  // adjustOnSetOnly, TRY_FMT skips them all and so can disagree with S_FMT.
  for (const Camera::Adjust& a : d->camera.adjust) {
    if (trying && d->camera.adjustOnSetOnly) break;
    if (a.fromWidth == width && a.fromHeight == height) {
      width = a.toWidth;
      height = a.toHeight;
      break;
    }
  }
  PixFormat p;
  p.fourcc = format->fourcc;
  p.width = width;
  p.height = height;
  // YUYV is two bytes per pixel plus the row pad, so 640x480 gives 1280 bytes per line and 614400
  // bytes. Other formats report no line length and width * height * 2, 1843200 for 1280x720 MJPEG.
  if (format->fourcc == V4L2_PIX_FMT_YUYV) {
    p.bytesPerLine = width * 2 + d->camera.bytesPerLinePad;
    p.sizeImage = p.bytesPerLine * height + d->camera.sizeImageExtra;
  } else {
    p.bytesPerLine = 0;
    p.sizeImage = width * height * 2 + d->camera.sizeImageExtra;
  }
  return p;
}

// Stores the fitted answer as the device's format; callers check owner, busy and streaming first.
void SetFormat(Device* d, uint32_t fourcc, uint32_t width, uint32_t height) {
  const PixFormat p = Fit(d, fourcc, width, height);
  d->fourcc = p.fourcc;
  d->width = p.width;
  d->height = p.height;
  d->bytesPerLine = p.bytesPerLine;
  d->sizeImage = p.sizeImage;
}

// Unmaps this library's view and closes the memfd; mappings the client made of the memfd stay
// valid until it unmaps them. Clearing owner lets another descriptor request buffers.
void FreeBuffers(Device* d) {
  if (d->store != nullptr) RealMunmap()(d->store, d->bufferLength * d->bufferCount);
  if (d->memfd >= 0) RealClose()(d->memfd);
  d->store = nullptr;
  d->memfd = -1;
  d->bufferCount = 0;
  d->queued.clear();
  d->owner = -1;
}

// Sets the timerfd to fire after the given time and, when periodic, again at that period; 0
// nanoseconds disarms it.
void Arm(int fd, uint64_t nanoseconds, bool periodic) {
  itimerspec timer{};
  timer.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  timer.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  if (periodic) timer.it_interval = timer.it_value;
  timerfd_settime(fd, 0, &timer, nullptr);
}

// For a stepwise format the first listed Size supplies the intervals whatever width and height are
// asked, and an empty list answers nullptr; discrete formats need an exact size match.
const Size* FindSize(const Device* d, uint32_t fourcc, uint32_t width, uint32_t height) {
  for (const Format& f : d->camera.formats) {
    if (f.fourcc != fourcc) continue;
    if (f.stepwiseSizes) return f.sizes.empty() ? nullptr : &f.sizes.front();
    for (const Size& s : f.sizes) {
      if (s.width == width && s.height == height) return &s;
    }
  }
  return nullptr;
}

// A tool run with ZORCAM_FAKE_V4L2_LOG=FILE appends "PATH CID=VALUE" to FILE
// for each control set that reaches a device (the test reads it after the run).
void LogSet(const std::string& path, uint32_t id, int32_t value) {
  // The file is reopened with O_APPEND for each line, so every line lands at the end even when
  // several processes log.
  const char* log = std::getenv("ZORCAM_FAKE_V4L2_LOG");
  if (log == nullptr) return;
  const int fd = RealOpen()(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[512];
  // The length is capped at 511 because snprintf answers the untruncated length when the path does
  // not fit the buffer.
  const int n = std::snprintf(line, sizeof line, "%s %u=%d\n", path.c_str(), id, value);
  if (n > 0 && write(fd, line, static_cast<size_t>(std::min(n, 511))) < 0) {
    // Nothing to do: the test finds the line missing.
  }
  RealClose()(fd);
}

// Answers one ioctl on a fake descriptor, called under g_lock; arg is the caller's struct, filled
// in place. Failures set errno and answer -1, and requests not listed get ENOTTY.
int Answer(Device* d, int fd, unsigned long request, void* arg) {
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      *cap = v4l2_capability{};
      std::strncpy(reinterpret_cast<char*>(cap->driver), "uvcvideo", sizeof cap->driver);
      std::strncpy(reinterpret_cast<char*>(cap->card), d->camera.card.c_str(), sizeof cap->card - 1);
      std::strncpy(reinterpret_cast<char*>(cap->bus_info), "usb-0000:00:14.0-1", sizeof cap->bus_info);
      // A caps of 0 means the default set of video capture with streaming.
      uint32_t caps = d->camera.caps != 0 ? d->camera.caps : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      if (d->camera.output) {
        // Without exclusiveCaps both directions are reported; with it, output until a writer has
        // set a format, then capture, and output again once that writer closes.
        const uint32_t io = !d->camera.exclusiveCaps ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT
                            : d->writer >= 0        ? V4L2_CAP_VIDEO_CAPTURE
                                                    : V4L2_CAP_VIDEO_OUTPUT;
        caps = io | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
      }
      cap->device_caps = caps;
      // capabilities adds V4L2_CAP_DEVICE_CAPS to say that device_caps is filled.
      cap->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      // Only the capture type enumerates, so an output device with no formats answers EINVAL at
      // index 0.
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= d->camera.formats.size()) return Fail(EINVAL);
      f->pixelformat = d->camera.formats[f->index].fourcc;
      f->flags = f->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* e = static_cast<v4l2_frmsizeenum*>(arg);
      for (const Format& f : d->camera.formats) {
        // The first format with the requested fourcc answers; a stepwise range is one entry at
        // index 0.
        if (f.fourcc != e->pixel_format) continue;
        if (f.stepwiseSizes) {
          if (e->index != 0) return Fail(EINVAL);
          e->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          e->stepwise = {f.minWidth, f.maxWidth, f.stepWidth, f.minHeight, f.maxHeight, f.stepHeight};
          return 0;
        }
        if (e->index >= f.sizes.size()) return Fail(EINVAL);
        e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        e->discrete = {f.sizes[e->index].width, f.sizes[e->index].height};
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* e = static_cast<v4l2_frmivalenum*>(arg);
      const Size* s = FindSize(d, e->pixel_format, e->width, e->height);
      if (s == nullptr) return Fail(EINVAL);
      // Stepwise intervals take the first three pairs of the list as min, max and step; fewer than
      // three answers EINVAL.
      if (s->stepwiseIntervals) {
        if (e->index != 0 || s->intervals.size() < 3) return Fail(EINVAL);
        e->type = V4L2_FRMIVAL_TYPE_STEPWISE;
        e->stepwise.min = {s->intervals[0].first, s->intervals[0].second};
        e->stepwise.max = {s->intervals[1].first, s->intervals[1].second};
        e->stepwise.step = {s->intervals[2].first, s->intervals[2].second};
        return 0;
      }
      if (e->index >= s->intervals.size()) return Fail(EINVAL);
      e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      e->discrete = {s->intervals[e->index].first, s->intervals[e->index].second};
      return 0;
    }
    // Fits the request as S_FMT does but changes nothing on the device and ignores busy, owner and
    // streaming.
    case VIDIOC_TRY_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
      const PixFormat p = Fit(d, f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height, true);
      f->fmt.pix.width = p.width;
      f->fmt.pix.height = p.height;
      f->fmt.pix.pixelformat = p.fourcc;
      f->fmt.pix.field = V4L2_FIELD_NONE;
      f->fmt.pix.bytesperline = p.bytesPerLine;
      f->fmt.pix.sizeimage = p.sizeImage;
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      // An output device takes only the output type, and the requested pixel format is ignored.
      if (d->camera.output) {
        if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return Fail(EINVAL);
        if (request == VIDIOC_S_FMT) {
          // The first descriptor to set a format becomes the writer and others get EBUSY until it
          // closes; zero sizes are refused before it claims the device.
          if (d->writer >= 0 && d->writer != fd) return Fail(EBUSY);
          if (f->fmt.pix.width == 0 || f->fmt.pix.height == 0) return Fail(EINVAL);
          d->writer = fd;
          d->stats.outputWidth = f->fmt.pix.width;
          d->stats.outputHeight = f->fmt.pix.height;
          d->stats.outputFourcc = V4L2_PIX_FMT_YUYV;  // the one format this device takes
          // For example 640x480 gives 640 * 480 * 2 = 614400 bytes per frame.
          d->outputSize = f->fmt.pix.width * f->fmt.pix.height * 2;
        }
        // G_FMT before any S_FMT answers zero sizes and fourcc.
        f->fmt.pix.width = d->stats.outputWidth;
        f->fmt.pix.height = d->stats.outputHeight;
        f->fmt.pix.pixelformat = d->stats.outputFourcc;
        f->fmt.pix.field = V4L2_FIELD_NONE;
        f->fmt.pix.bytesperline = d->stats.outputWidth * 2;
        f->fmt.pix.sizeimage = d->outputSize;
        return 0;
      }
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
      if (request == VIDIOC_S_FMT) {
        // Another program streaming, another descriptor owning buffers, or a running stream keeps
        // the format fixed.
        if (d->camera.busy || (d->owner != -1 && d->owner != fd)) return Fail(EBUSY);
        if (d->streaming) return Fail(EBUSY);
        SetFormat(d, f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height);
      }
      f->fmt.pix.width = d->width;
      f->fmt.pix.height = d->height;
      f->fmt.pix.pixelformat = d->fourcc;
      f->fmt.pix.field = V4L2_FIELD_NONE;
      f->fmt.pix.bytesperline = d->bytesPerLine;
      f->fmt.pix.sizeimage = d->sizeImage;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
      // A denominator of 0 leaves the stored interval as it is, yet the call succeeds and answers
      // the interval in force.
      if (request == VIDIOC_S_PARM && p->parm.capture.timeperframe.denominator != 0) {
        d->num = p->parm.capture.timeperframe.numerator;
        d->den = p->parm.capture.timeperframe.denominator;
      }
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = {d->num, d->den};
      // Only the answer changes; Query and a later G_PARM still see the stored interval.
      if (request == VIDIOC_S_PARM && d->camera.zeroIntervalAnswer) p->parm.capture.timeperframe = {0, 0};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
      // The same busy, ownership and streaming rules as S_FMT.
      if (d->camera.busy || (d->owner != -1 && d->owner != fd)) return Fail(EBUSY);
      if (d->streaming) return Fail(EBUSY);
      if (d->stats.mappings > 0) return Fail(EBUSY);  // buffers still mapped
      // Old buffers are dropped first; a count of 0 only frees them and leaves the device unowned.
      FreeBuffers(d);
      if (r->count == 0) return 0;
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      // At most 8 buffers; r->count reports how many were granted.
      d->bufferCount = std::min<uint32_t>(r->count, 8);
      // Rounding to whole pages keeps each buffer offset page-aligned for mmap: with 4096-byte
      // pages, 614500 bytes become 151 pages, 618496.
      d->bufferLength = (d->sizeImage + page - 1) / page * page;
      d->memfd = memfd_create("fake-v4l2", MFD_CLOEXEC);
      // On failure FreeBuffers closes a memfd that was created, and the request answers ENOMEM.
      if (d->memfd < 0 || ftruncate(d->memfd, static_cast<off_t>(d->bufferLength * d->bufferCount)) != 0) {
        FreeBuffers(d);
        return Fail(ENOMEM);
      }
      d->store = static_cast<uint8_t*>(
          RealMmap()(nullptr, d->bufferLength * d->bufferCount, PROT_READ | PROT_WRITE, MAP_SHARED, d->memfd, 0));
      // The requesting descriptor becomes the owner; only it may query, queue, dequeue, stream and
      // map the buffers.
      d->owner = fd;
      r->count = d->bufferCount;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (d->owner != fd || b->index >= d->bufferCount) return Fail(EINVAL);
      if (request == VIDIOC_QUERYBUF) {
        b->length = static_cast<uint32_t>(d->bufferLength);
        // The offset is the buffer's place in the memfd; the fake mmap passes it through
        // unchanged, so the client maps exactly that buffer.
        b->m.offset = static_cast<uint32_t>(b->index * d->bufferLength);
        return 0;
      }
      if (d->gone) return Fail(ENODEV);
      // Queuing an index already waiting in the queue is refused.
      if (std::find(d->queued.begin(), d->queued.end(), b->index) != d->queued.end()) return Fail(EINVAL);
      d->queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (d->gone) return Fail(ENODEV);
      if (!d->streaming || d->owner != fd) return Fail(EINVAL);
      // With unplugAfter 10, the DQBUF after the tenth delivered frame marks the device gone and
      // deletes the node instead of delivering.
      if (d->camera.unplugAfter != 0 && d->stats.framesDelivered >= d->camera.unplugAfter) {
        // Pulled out of the port: as Unplug, from inside the stream.
        d->gone = true;
        unlink(d->path.c_str());
        return Fail(ENODEV);
      }
      uint64_t expirations = 0;
      // The descriptor is the nonblocking timerfd, so this read takes the pending ticks or fails
      // when the interval has not elapsed; several missed ticks still give one frame. RealRead is
      // needed because the interposed read refuses fake descriptors.
      if (RealRead()(fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0) {
        return Fail(EAGAIN);
      }
      // The tick is already consumed here, so with no queued buffer the frame is gone and the
      // sequence number does not advance.
      if (d->queued.empty()) return Fail(EAGAIN);  // no buffer: the frame is lost, as on the bus
      const uint32_t index = d->queued.front();
      d->queued.pop_front();
      const uint32_t sequence = d->sequence++;
      uint8_t* data = d->store + index * d->bufferLength;
      const uint32_t capacity = static_cast<uint32_t>(d->bufferLength);
      // A camera's own frame function wins; the default gets the row stride, width * 2 for formats
      // that report none.
      uint32_t used = d->camera.frame
                          ? d->camera.frame(d->fourcc, d->width, d->height, sequence, data, capacity)
                          : DefaultFrame(d->fourcc, d->width, d->height, sequence, data, capacity,
                                         d->bytesPerLine == 0 ? d->width * 2 : d->bytesPerLine);
      b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
      // Quirks count frames from 1, so errorEvery 3 flags sequences 2, 5 and 8. The empty quirk
      // comes before the cut, so a frame hit by both stays at 0 bytes.
      const uint32_t n = sequence + 1;
      if (d->camera.errorEvery != 0 && n % d->camera.errorEvery == 0) b->flags |= V4L2_BUF_FLAG_ERROR;
      if (d->camera.emptyEvery != 0 && n % d->camera.emptyEvery == 0) used = 0;
      if (d->camera.cutEvery != 0 && n % d->camera.cutEvery == 0) {
        // A cutTo of 0 halves bytesused, otherwise bytesused is capped at cutTo.
        used = d->camera.cutTo != 0 ? std::min(used, d->camera.cutTo) : used / 2;
      }
      b->index = index;
      b->bytesused = used;
      b->length = capacity;
      b->sequence = sequence;
      b->field = V4L2_FIELD_NONE;
      ++d->stats.framesDelivered;
      return 0;
    }
    case VIDIOC_STREAMON: {
      // Streaming needs the owner and at least one buffer; nothing need be queued yet, DQBUF
      // answers EAGAIN until something is.
      if (d->owner != fd || d->bufferCount == 0) return Fail(EINVAL);
      // Only YUYV above the pixel limit is refused: 640x480 is 307200 pixels against the 76800 of
      // narrowbus.
      if (d->camera.bandwidthPixels != 0 && d->fourcc == V4L2_PIX_FMT_YUYV &&
          static_cast<uint64_t>(d->width) * d->height > d->camera.bandwidthPixels) {
        return Fail(ENOSPC);
      }
      d->streaming = true;
      d->streamFd = fd;
      // The timer period is the frame interval divided by speed, with speed floored at 0.01: 1/30
      // s at speed 4 is about 8333333 ns.
      const double seconds = static_cast<double>(d->num) / d->den / std::max(0.01, d->camera.speed);
      Arm(fd, static_cast<uint64_t>(seconds * 1e9), true);
      return 0;
    }
    // Stops the stream and discards queued indexes but keeps buffers and ownership, so the client
    // can queue again and restart.
    case VIDIOC_STREAMOFF: {
      if (d->owner != fd) return Fail(EINVAL);
      d->streaming = false;
      d->queued.clear();
      Arm(fd, 0, false);
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      for (const fakev4l2::Control& c : d->camera.controls) {
        if (c.id != q->id) continue;
        *q = v4l2_queryctrl{};
        q->id = c.id;
        q->type = c.type;
        std::strncpy(reinterpret_cast<char*>(q->name), ControlName(c.id), sizeof q->name - 1);
        q->minimum = c.minimum;
        q->maximum = c.maximum;
        q->step = c.step;
        q->default_value = c.defaultValue;
        if (c.disabled) q->flags |= V4L2_CTRL_FLAG_DISABLED;
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_QUERYMENU: {
      auto* m = static_cast<v4l2_querymenu*>(arg);
      for (const fakev4l2::Control& c : d->camera.controls) {
        if (c.id != m->id) continue;
        // A menu index must lie within minimum..maximum and not be a hole; each valid item is
        // named "Item N".
        if (c.type != V4L2_CTRL_TYPE_MENU || static_cast<int32_t>(m->index) < c.minimum ||
            static_cast<int32_t>(m->index) > c.maximum ||
            std::find(c.menuHoles.begin(), c.menuHoles.end(), static_cast<int32_t>(m->index)) != c.menuHoles.end()) {
          return Fail(EINVAL);
        }
        std::snprintf(reinterpret_cast<char*>(m->name), sizeof m->name, "Item %u", m->index);
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto* v = static_cast<v4l2_control*>(arg);
      if (d->gone) return Fail(ENODEV);
      for (fakev4l2::Control& c : d->camera.controls) {
        if (c.id != v->id) continue;
        if (request == VIDIOC_G_CTRL) {
          if (c.failGet) return Fail(EIO);
          v->value = c.value;
          return 0;
        }
        // Counted before any check, so refused sets count too.
        ++d->stats.setCalls;
        if (c.failSet) return Fail(EIO);
        if (v->value < c.minimum || v->value > c.maximum) return Fail(ERANGE);
        if (std::find(c.menuHoles.begin(), c.menuHoles.end(), v->value) != c.menuHoles.end()) return Fail(EINVAL);
        const int32_t step = std::max(1, c.step);
        // Rounds to the nearest step from minimum, then caps at maximum: sharpness (0..6, step 2)
        // set to 3 becomes (3 + 1) / 2 * 2 = 4; white balance (from 2800, step 10) set to 4605
        // becomes 4610. A step below 1 counts as 1.
        c.value = c.minimum + (v->value - c.minimum + step / 2) / step * step;
        c.value = std::min(c.value, c.maximum);
        // Only accepted sets update lastSet and the log, with the rounded value.
        d->stats.lastSetId = c.id;
        d->stats.lastSetValue = c.value;
        LogSet(d->path, c.id, c.value);
        return 0;
      }
      return Fail(EINVAL);
    }
    default: return Fail(ENOTTY);
  }
}

// Opens a device added with Add. *handled says whether the path is one; when it is, the result,
// success or failure, is final and the C library is never asked.
int OpenDevice(const char* path, bool* handled) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Devices().find(path);
  *handled = it != Devices().end();
  if (!*handled) return -1;
  Device* d = it->second.get();
  if (d->gone) return Fail(ENODEV);
  if (d->camera.busyOnOpen) return Fail(EBUSY);
  // A nonblocking timerfd: poll sees it readable when the frame timer fires, and its number is a
  // real descriptor the C library can close.
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return -1;
  Descriptors()[fd] = it->second;
  ++d->stats.openDescriptors;
  return fd;
}

// The mode argument is present only with O_CREAT or O_TMPFILE; otherwise no variadic argument was
// passed to read.
int ModeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0; }

}  // namespace

namespace {

// The current value starts at the default.
Control Ctl(uint32_t id, int32_t min, int32_t max, int32_t step, int32_t def, uint32_t type = V4L2_CTRL_TYPE_INTEGER) {
  Control c;
  c.id = id;
  c.minimum = min;
  c.maximum = max;
  c.step = step;
  c.defaultValue = def;
  c.value = def;
  c.type = type;
  return c;
}

}  // namespace

// No formats or controls; the output format comes from the writer's S_FMT.
Camera LoopbackDevice(const std::string& card, bool exclusiveCaps) {
  Camera c;
  c.card = card;
  c.output = true;
  c.exclusiveCaps = exclusiveCaps;
  return c;
}

Camera UvcCamera(const std::string& card) {
  Camera c;
  c.card = card;
  Format yuyv;
  yuyv.fourcc = V4L2_PIX_FMT_YUYV;
  // Intervals are (numerator, denominator) seconds: 1/30 and 1/15 for YUYV, 1/30 for MJPG.
  yuyv.sizes = {{640, 480, {{1, 30}, {1, 15}}, false}};
  Format mjpg;
  mjpg.fourcc = V4L2_PIX_FMT_MJPEG;
  mjpg.sizes = {{1280, 720, {{1, 30}}, false}};
  c.formats = {yuyv, mjpg};
  c.controls = {
      Ctl(V4L2_CID_BRIGHTNESS, -64, 64, 1, 0),
      Ctl(V4L2_CID_CONTRAST, 0, 64, 1, 32),
      Ctl(V4L2_CID_HUE, -40, 40, 1, 0),
      Ctl(V4L2_CID_SATURATION, 0, 128, 1, 64),
      Ctl(V4L2_CID_SHARPNESS, 0, 6, 2, 2),
      Ctl(V4L2_CID_GAMMA, 72, 500, 1, 100),
      Ctl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600),
      Ctl(V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN),
      Ctl(V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1),
      Ctl(V4L2_CID_GAIN, 0, 100, 1, 0),
      Ctl(V4L2_CID_FOCUS_ABSOLUTE, 0, 250, 1, 0),
      Ctl(V4L2_CID_FOCUS_AUTO, 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN),
      Ctl(V4L2_CID_POWER_LINE_FREQUENCY, 0, 2, 1, 1, V4L2_CTRL_TYPE_MENU),
      Ctl(V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0, 1, 1, 0, V4L2_CTRL_TYPE_BOOLEAN),
  };
  c.speed = 4.0;
  return c;
}

// Replaces any device at the same path (descriptors already open keep the old one) and starts in
// the first format at its first listed size, or at the largest stepwise size.
void Add(const std::string& path, const Camera& camera) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto d = std::make_shared<Device>();
    d->path = path;
    d->camera = camera;
    if (!d->camera.formats.empty()) {
      const Format& f = d->camera.formats.front();
      // SetFormat goes through Fit, so a matching Adjust entry applies to the starting format too.
      SetFormat(d.get(), f.fourcc, f.stepwiseSizes ? f.maxWidth : f.sizes.front().width,
                f.stepwiseSizes ? f.maxHeight : f.sizes.front().height);
    }
    Devices()[path] = d;
  }
  // The node file is created after the lock is released, with RealOpen because the interposed open
  // would now answer this path with a timerfd.
  const int fd = RealOpen()(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) RealClose()(fd);
}

void Unplug(const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Devices().find(path);
    if (it == Devices().end()) return;
    it->second->gone = true;
    // A streaming reader learns it from its next poll: the descriptor stays
    // readable, as a disconnected device's poll keeps reporting an error.
    if (it->second->streaming) Arm(it->second->streamFd, 1000000, true);
  }
  // The node is removed outside the lock; opens of the path answer ENODEV until Reset forgets the
  // device.
  unlink(path.c_str());
}

// Only the path table is cleared; descriptors and mappings still open keep their devices through
// the other two maps.
void Reset() {
  std::lock_guard<std::mutex> guard(g_lock);
  Devices().clear();
}

// A path never added answers default Stats; format and interval come from the live device.
Stats Query(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Devices().find(path);
  if (it == Devices().end()) return Stats{};
  Stats s = it->second->stats;
  const Device& d = *it->second;
  s.streaming = d.streaming;
  s.width = d.width;
  s.height = d.height;
  s.fourcc = d.fourcc;
  s.intervalNumerator = d.num;
  s.intervalDenominator = d.den;
  return s;
}

std::vector<uint8_t> LastWritten(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Devices().find(path);
  return it == Devices().end() ? std::vector<uint8_t>{} : it->second->lastWritten;
}

// Answers 0 both for an unknown path and for an unknown id.
int32_t ControlValue(const std::string& path, uint32_t id) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Devices().find(path);
  if (it == Devices().end()) return 0;
  for (const fakev4l2::Control& c : it->second->camera.controls) {
    if (c.id == id) return c.value;
  }
  return 0;
}

// Stores the raw value with no range or step check and no stats or log update, in every control
// with that id.
void SetControlValue(const std::string& path, uint32_t id, int32_t value) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Devices().find(path);
  if (it == Devices().end()) return;
  for (fakev4l2::Control& c : it->second->camera.controls) {
    if (c.id == id) c.value = value;
  }
}

namespace {

// Devices a tool run with LD_PRELOAD gets from ZORCAM_FAKE_V4L2.
struct FromEnvironment {
  // Parses "PATH=KIND:CARD" items separated by ';': "/dev/video9=busy:Test Cam" adds a busy UVC
  // camera named "Test Cam" at /dev/video9.
  FromEnvironment() {
    const char* script = std::getenv("ZORCAM_FAKE_V4L2");
    if (script == nullptr) return;
    std::string all = script;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find(';', start);
      if (end == std::string::npos) end = all.size();
      const std::string item = all.substr(start, end - start);
      start = end + 1;
      const size_t eq = item.find('=');
      // The colon is searched from the '=' on, so the card may itself contain ':'; an item lacking
      // '=' or ':' is skipped, since a search from npos also answers npos.
      const size_t colon = item.find(':', eq);
      if (eq == std::string::npos || colon == std::string::npos) continue;
      const std::string kind = item.substr(eq + 1, colon - eq - 1);
      // A kind not matched below, such as uvc, keeps this plain UVC camera.
      Camera camera = UvcCamera(item.substr(colon + 1));
      if (kind == "loopback" || kind == "loopback-exclusive") {
        camera = LoopbackDevice(item.substr(colon + 1), kind == "loopback-exclusive");
      }
      if (kind == "busy") camera.busy = true;
      // 320 * 240 = 76800 pixels.
      if (kind == "narrowbus") camera.bandwidthPixels = 320 * 240;
      if (kind == "nohue") {
        camera.controls.erase(std::remove_if(camera.controls.begin(), camera.controls.end(),
                                             [](const Control& c) { return c.id == V4L2_CID_HUE; }),
                              camera.controls.end());
      }
      if (kind == "unplug") camera.unplugAfter = 10;
      Add(item.substr(0, eq), camera);
    }
  }
};
// Built during the library's static initialisation, so devices named in the environment exist
// before main runs.
const FromEnvironment g_fromEnvironment;

}  // namespace

}  // namespace fakev4l2

// ---------------------------------------------------------------------------
// The C library's names.
// ---------------------------------------------------------------------------

using namespace fakev4l2;

extern "C" {

// A fake device ignores flags and mode; they reach the C library only for other paths.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  bool handled = false;
  const int fd = OpenDevice(path, &handled);
  return handled ? fd : RealOpen()(path, flags, mode);
}

// Goes through open above, so both names reach the same devices.
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  return open(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  bool handled = false;
  // Only absolute paths are matched against devices, since a relative one depends on dirfd;
  // relative paths always go to the C library.
  const int fd = path[0] == '/' ? OpenDevice(path, &handled) : -1;
  return handled ? fd : RealOpenAt()(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  return openat(dirfd, path, flags, mode);
}

// Releases the descriptor's claims on its device before the real close ends the timerfd.
int close(int fd) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    std::shared_ptr<Device> d = DeviceOf(fd);
    if (d != nullptr) {
      if (d->owner == fd) {
        // Closing the owner ends its stream and gives up its buffers (the
        // memory stays until it is unmapped).
        d->streaming = false;
        if (d->store != nullptr) RealMunmap()(d->store, d->bufferLength * d->bufferCount);
        d->store = nullptr;
        if (d->memfd >= 0) RealClose()(d->memfd);
        d->memfd = -1;
        d->bufferCount = 0;
        d->queued.clear();
        d->owner = -1;
      }
      if (d->writer == fd) d->writer = -1;  // an exclusive device shows as an output again
      --d->stats.openDescriptors;
      Descriptors().erase(fd);
    }
  }
  // The real close runs outside the lock for every descriptor, fake ones included.
  return RealClose()(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  // All handled requests take a pointer, so the single variadic argument is read as void*.
  void* arg = va_arg(args, void*);
  va_end(args);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    std::shared_ptr<Device> d = DeviceOf(fd);
    // The device is answered while the lock is held; d keeps it alive for the call.
    if (d != nullptr) return Answer(d.get(), fd, request, arg);
  }
  return RealIoctl()(fd, request, arg);
}

ssize_t read(int fd, void* buffer, size_t length) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    std::shared_ptr<Device> d = DeviceOf(fd);
    if (d != nullptr) return Fail(d->gone ? ENODEV : EINVAL);  // streaming-only, as UVC
  }
  return RealRead()(fd, buffer, length);
}

ssize_t write(int fd, const void* buffer, size_t length) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    std::shared_ptr<Device> d = DeviceOf(fd);
    if (d != nullptr) {
      if (d->gone) return Fail(ENODEV);
      // Only the writer of an output device may write; before any S_FMT there is no writer, so
      // writes answer EINVAL.
      if (!d->camera.output || d->writer != fd) return Fail(EINVAL);
      // One write is one frame, cut to the frame size as the loopback module does.
      const size_t n = std::min<size_t>(length, d->outputSize);
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      // With 640x480 set, a write of 700000 bytes stores and answers 614400; a shorter write
      // stores what it got.
      d->lastWritten.assign(bytes, bytes + n);
      ++d->stats.framesWritten;
      return static_cast<ssize_t>(n);
    }
  }
  return RealWrite()(fd, buffer, length);
}

// Redirects the caller's mapping to the memfd at the same offset, so the client reads the very
// memory DQBUF fills.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  std::lock_guard<std::mutex> guard(g_lock);
  std::shared_ptr<Device> d = fd >= 0 ? DeviceOf(fd) : nullptr;
  if (d == nullptr) return RealMmap()(address, length, protection, flags, fd, offset);
  // Only the owner may map, and the whole range must lie inside the allocated buffers.
  if (d->owner != fd || d->memfd < 0 || offset < 0 ||
      static_cast<size_t>(offset) + length > d->bufferLength * d->bufferCount) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  void* p = RealMmap()(address, length, protection, flags, d->memfd, offset);
  if (p != MAP_FAILED) {
    Mappings()[p] = d;
    ++d->stats.mappings;
  }
  return p;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  return mmap(address, length, protection, flags, fd, offset);
}

// Only an unmap starting at an address mmap answered for a device lowers the count; the real
// munmap runs for every call.
int munmap(void* address, size_t length) noexcept {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Mappings().find(address);
    if (it != Mappings().end()) {
      --it->second->stats.mappings;
      Mappings().erase(it);
    }
  }
  return RealMunmap()(address, length);
}

}  // extern "C"
