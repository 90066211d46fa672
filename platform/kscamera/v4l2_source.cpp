// A real camera as a frame source: probing, streaming and controls of one
// V4L2 video-capture node (see v4l2_source.h).
#include "kscamera/v4l2_source.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "win32/debug.h"
#include "win32/text.h"

namespace kscamera {
namespace {

// Every interval here is counted in these units, so one frame at 30 fps lasts 333333 of them and
// one second is 10000000.
constexpr LONGLONG kUnitsPerSecond = 10000000;  // 100 ns units

// ioctl that retries when a signal interrupts it; errno as the driver left it.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// Each debug line gets the same tag in front and a CRLF at the end before it goes to
// OutputDebugStringW.
void Debug(const std::wstring& line) { OutputDebugStringW((L"[Zorcam][V4L2] " + line + L"\r\n").c_str()); }

std::wstring Wide(const std::string& text) { return win32::FromUtf8(text); }

// The system's text for an errno value, widened. Every failure message in this file ends with it.
std::wstring ErrnoText(int error) { return Wide(std::strerror(error)); }

// Only MJPEG maps to MJPG. Any other fourcc becomes YUY2, which holds because ProbeFormats keeps
// only YUYV and MJPEG formats.
GUID SubtypeOf(unsigned fourcc) { return fourcc == V4L2_PIX_FMT_MJPEG ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_YUY2; }
// The inverse of SubtypeOf: any subtype other than MJPG asks the driver for YUYV.
unsigned FourccOf(const GUID& subtype) { return subtype == MEDIASUBTYPE_MJPG ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV; }
const wchar_t* FormatName(const GUID& subtype) { return subtype == MEDIASUBTYPE_MJPG ? L"MJPG" : L"YUYV"; }

// Converts a fraction of a second to 100 ns units, rounding to the nearest. For 1/30 that is
// (10000000 + 15) / 30 = 333333; for 1/25 it is 400000. A zero denominator gives 0, which callers
// treat as no interval.
REFERENCE_TIME ToInterval(const v4l2_fract& f) {
  if (f.denominator == 0) return 0;
  return static_cast<REFERENCE_TIME>((static_cast<LONGLONG>(f.numerator) * kUnitsPerSecond + f.denominator / 2) /
                                     f.denominator);
}

// The sizes offered from a stepwise or continuous range: the usual camera
// sizes that lie on its steps, and its largest size.
std::vector<std::pair<unsigned, unsigned>> StepwiseSizes(const v4l2_frmsize_stepwise& s) {
  // The candidates are in ascending order, so the largest size of the range, appended after them,
  // stays last.
  static const unsigned kUsual[][2] = {{160, 120},  {176, 144},  {320, 240},   {352, 288},   {640, 360},
                                       {640, 480},  {800, 600},  {960, 540},   {1024, 768},  {1280, 720},
                                       {1280, 960}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  std::vector<std::pair<unsigned, unsigned>> sizes;
  // A value fits when it lies within min and max and is a whole number of steps from min; a step
  // of 0 accepts any value in the range. With min 160 and step 16, 640 fits because (640 - 160) %
  // 16 == 0.
  auto onStep = [](unsigned v, unsigned min, unsigned max, unsigned step) {
    return v >= min && v <= max && (step == 0 || (v - min) % step == 0);
  };
  for (const auto& u : kUsual) {
    if (onStep(u[0], s.min_width, s.max_width, s.step_width) && onStep(u[1], s.min_height, s.max_height, s.step_height)) {
      sizes.emplace_back(u[0], u[1]);
    }
  }
  // The range's largest size is added unless the last usual size already is it, so a range ending
  // at 1920x1080 does not list that size twice. A zero maximum adds nothing.
  if (sizes.empty() || sizes.back() != std::make_pair(s.max_width, s.max_height)) {
    if (s.max_width > 0 && s.max_height > 0) sizes.emplace_back(s.max_width, s.max_height);
  }
  return sizes;
}

// The intervals offered from a stepwise or continuous interval range: the
// usual rates inside it, fastest first, or its shortest interval.
std::vector<REFERENCE_TIME> StepwiseIntervals(const v4l2_frmival_stepwise& s) {
  // The shortest interval comes from the range's minimum fraction and is therefore the fastest
  // rate.
  const REFERENCE_TIME shortest = ToInterval(s.min);
  const REFERENCE_TIME longest = ToInterval(s.max);
  std::vector<REFERENCE_TIME> intervals;
  for (int fps : {60, 30, 25, 20, 15, 10, 8, 5}) {
    // Rounds to the nearest unit: 60 fps gives 166667 and 30 fps gives 333333. For a range of 1/30
    // to 1/5 (333333 to 2000000), every rate but 60 is kept.
    const REFERENCE_TIME t = (kUnitsPerSecond + fps / 2) / fps;
    if (t >= shortest && t <= longest) intervals.push_back(t);
  }
  // A range that holds none of the usual rates, such as exactly 1/24, offers its shortest interval
  // alone. A zero shortest interval leaves the list empty.
  if (intervals.empty() && shortest > 0) intervals.push_back(shortest);
  return intervals;
}

// The device's intervals for one format and size, in its order; 30 fps
// (333333) when it cannot say.
std::vector<REFERENCE_TIME> ProbeIntervals(int fd, unsigned fourcc, unsigned width, unsigned height) {
  std::vector<REFERENCE_TIME> intervals;
  // Enumeration stops at the first index the driver refuses, and at 64 at most.
  for (unsigned index = 0; index < 64; ++index) {
    v4l2_frmivalenum e{};
    e.index = index;
    e.pixel_format = fourcc;
    e.width = width;
    e.height = height;
    if (Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      const REFERENCE_TIME t = ToInterval(e.discrete);
      // Zero intervals and intervals already listed are skipped, so the list keeps the device's
      // order without repeats.
      if (t > 0 && std::find(intervals.begin(), intervals.end(), t) == intervals.end()) intervals.push_back(t);
      continue;
    }
    // A stepwise or continuous answer replaces whatever discrete intervals were gathered and ends
    // the enumeration.
    intervals = StepwiseIntervals(e.stepwise);
    break;
  }
  // The list is never empty, so callers may take front() without checking.
  if (intervals.empty()) intervals.push_back(333333);
  return intervals;
}

// An id of 0 means the camera control has no V4L2 control. An autoId of 0 means it has no
// automatic switch.
struct ControlMap {
  unsigned id;
  unsigned autoId;
};
// The V4L2 control behind each camera control (proc-amp 0..9, focus, power
// line, auto-exposure priority). Colour enable has none.
constexpr ControlMap kControlMap[FrameSource::kControlCount] = {
    {V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS},
    {V4L2_CID_CONTRAST, 0},
    {V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {V4L2_CID_SATURATION, 0},
    {V4L2_CID_SHARPNESS, 0},
    {V4L2_CID_GAMMA, 0},
    {0, 0},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
    {V4L2_CID_POWER_LINE_FREQUENCY, 0},
    {V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0},
};

// Succeeds only when the driver answers, echoes the same id back and does not flag the control
// disabled. The query is cleared first, so no old fields leak into it.
bool QueryControl(int fd, unsigned id, v4l2_queryctrl* q) {
  *q = v4l2_queryctrl{};
  q->id = id;
  return Xioctl(fd, VIDIOC_QUERYCTRL, q) == 0 && q->id == id && !(q->flags & V4L2_CTRL_FLAG_DISABLED);
}

// Whether an MJPEG frame is whole: it starts with the start-of-image marker
// and ends with the end-of-image marker (after any zero bytes some cameras
// pad their frames with). A frame cut short on the bus lacks the end; the
// decoder would fill its lower part with grey.
bool WholeJpeg(const BYTE* data, size_t length) {
  // Frames under 4 bytes are rejected. Trailing zeros are trimmed down to 4 bytes at least, so the
  // end check reads inside the frame. For example, a 1000-byte frame ending FF D9 00 00 is trimmed
  // to 998, and bytes 996 and 997 are checked.
  if (length < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  while (length > 4 && data[length - 1] == 0) --length;
  return data[length - 2] == 0xFF && data[length - 1] == 0xD9;
}

// Any errno not listed here becomes STATUS_UNSUCCESSFUL. EIO is handled by the control callers
// before they get here.
NTSTATUS StatusOfErrno(int error) {
  switch (error) {
    case ENODEV: return STATUS_DEVICE_REMOVED;
    case EBUSY: return STATUS_DEVICE_BUSY;
    case EACCES:
    case EPERM: return STATUS_ACCESS_DENIED;
    case ERANGE:
    case EINVAL: return STATUS_INVALID_PARAMETER;
    case ENOSPC:
    case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    default: return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace

V4l2OpenResult V4l2Source::Open(const std::string& path, std::unique_ptr<V4l2Source>* source, std::wstring* why) {
  // Non-blocking, so that VIDIOC_DQBUF answers EAGAIN instead of waiting, because WaitFrame does
  // its waiting in poll. kBusy is returned only when open itself fails with EBUSY.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    *why = Wide(path) + L": " + ErrnoText(error);
    return error == EBUSY ? V4l2OpenResult::kBusy : V4l2OpenResult::kFailed;
  }
  v4l2_capability cap{};
  if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    *why = Wide(path) + L": not a V4L2 device";
    close(fd);
    return V4l2OpenResult::kNotCamera;
  }
  // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node rather than the whole
  // device. A metadata node next to a capture node of the same camera is therefore rejected.
  const unsigned caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    *why = Wide(path) + ((caps & V4L2_CAP_META_CAPTURE) ? L": a metadata node" : L": no video capture with streaming");
    close(fd);
    return V4l2OpenResult::kNotCamera;
  }
  std::unique_ptr<V4l2Source> s(new V4l2Source);
  s->path_ = path;
  s->fd_ = fd;
  // The card field need not end in a NUL, so its length is bounded by the array size.
  std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
  s->name_ = card.empty() ? Wide(path) : Wide(card);
  // The eventfd lets Interrupt wake a WaitFrame blocked in poll. On failure here, or below, the
  // unique_ptr destroys the source, which closes fd_.
  s->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wakeFd_ < 0) {
    *why = Wide(path) + L": " + ErrnoText(errno);
    return V4l2OpenResult::kFailed;
  }
  // A node with no YUYV or MJPG format is not offered. Controls are probed only for nodes that
  // pass.
  s->ProbeFormats();
  if (s->formats_.empty()) {
    *why = Wide(path) + L" (" + s->name_ + L"): offers neither YUYV nor MJPG";
    return V4l2OpenResult::kNotCamera;
  }
  s->ProbeControls();
  *source = std::move(s);
  return V4l2OpenResult::kCamera;
}

V4l2Source::~V4l2Source() {
  // The stream is stopped and its buffers unmapped before the node is closed.
  StopStream();
  if (fd_ >= 0) close(fd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

// formats_ and intervals_ grow together, so entry i of intervals_ holds the intervals of
// formats_[i]. IntervalsOf relies on this pairing.
void V4l2Source::ProbeFormats() {
  for (unsigned index = 0; index < 64; ++index) {
    v4l2_fmtdesc d{};
    d.index = index;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Format enumeration ends at the first refusal and stops at 64.
    if (Xioctl(fd_, VIDIOC_ENUM_FMT, &d) != 0) break;
    if (d.pixelformat != V4L2_PIX_FMT_YUYV && d.pixelformat != V4L2_PIX_FMT_MJPEG) continue;
    std::vector<std::pair<unsigned, unsigned>> sizes;
    for (unsigned i = 0; i < 256; ++i) {
      v4l2_frmsizeenum e{};
      e.index = i;
      e.pixel_format = d.pixelformat;
      if (Xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
      if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(e.discrete.width, e.discrete.height);
        continue;
      }
      // A stepwise or continuous answer replaces any discrete sizes and ends the enumeration.
      sizes = StepwiseSizes(e.stepwise);
      break;
    }
    sizes = SizesTheDriverGives(d.pixelformat, sizes);
    for (const auto& [width, height] : sizes) {
      // Zero sizes and sizes beyond 8192 in either dimension are dropped.
      if (width == 0 || height == 0 || width > 8192 || height > 8192) continue;
      std::vector<REFERENCE_TIME> intervals = ProbeIntervals(fd_, d.pixelformat, width, height);
      // The default interval of a format is the first one the device listed.
      formats_.push_back(VideoFormat{SubtypeOf(d.pixelformat), static_cast<LONG>(width), static_cast<LONG>(height),
                                     intervals.front()});
      intervals_.push_back(std::move(intervals));
    }
  }
}

// Some drivers list a size and then give another for it. Each listed size
// is tried (VIDIOC_TRY_FMT changes nothing on the device): a size answered
// with another listed size is offered as that one, a size answered with one
// the driver does not list is not offered. A driver that cannot try keeps
// its list.
std::vector<std::pair<unsigned, unsigned>> V4l2Source::SizesTheDriverGives(
    unsigned fourcc, const std::vector<std::pair<unsigned, unsigned>>& listed) const {
  std::vector<std::pair<unsigned, unsigned>> sizes;
  for (const auto& size : listed) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = size.first;
    f.fmt.pix.height = size.second;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    std::pair<unsigned, unsigned> given = size;
    // The driver's answer counts only when it keeps the pixel format. An error, or a changed
    // format, keeps the listed size as it is.
    if (Xioctl(fd_, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == fourcc) {
      given = {f.fmt.pix.width, f.fmt.pix.height};
    }
    const std::wstring asked = std::to_wstring(size.first) + L"x" + std::to_wstring(size.second);
    const std::wstring answer = std::to_wstring(given.first) + L"x" + std::to_wstring(given.second);
    // For example, if 640x480 is answered with 1280x720 and 1280x720 is listed, 640x480 is offered
    // as 1280x720, and the check below keeps only one of them. If the answer is 800x600 and that
    // size is not listed, 640x480 is dropped.
    if (given != size) {
      if (std::find(listed.begin(), listed.end(), given) == listed.end()) {
        Debug(Wide(path_) + L": the driver lists " + asked + L" but gives " + answer + L", a size it does not list: " +
              asked + L" is not offered");
        continue;
      }
      Debug(Wide(path_) + L": the driver gives " + answer + L" for " + asked);
    }
    // Duplicates are removed while the first-seen order is kept.
    if (std::find(sizes.begin(), sizes.end(), given) == sizes.end()) sizes.push_back(given);
  }
  return sizes;
}

void V4l2Source::ProbeControls() {
  for (ULONG i = 0; i < kControlCount; ++i) {
    Control& c = controls_[i];
    c.id = kControlMap[i].id;
    // A control that fails any check below is left without the supported mark set at the end of
    // the loop.
    if (c.id == 0) continue;
    v4l2_queryctrl q;
    if (!QueryControl(fd_, c.id, &q)) continue;
    // A control whose value cannot be read, or whose own value cannot be
    // written back, is unusable: reported unsupported.
    v4l2_control value{c.id, 0};
    if (Xioctl(fd_, VIDIOC_G_CTRL, &value) != 0) {
      Debug(Wide(path_) + L": control " + Wide(reinterpret_cast<const char*>(q.name)) + L" unreadable (" +
            ErrnoText(errno) + L"), unsupported");
      continue;
    }
    // Read-only, inactive and grabbed controls are not written back. EACCES and EBUSY from the
    // write do not make a control unusable.
    if (!(q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) &&
        Xioctl(fd_, VIDIOC_S_CTRL, &value) != 0 && errno != EACCES && errno != EBUSY) {
      Debug(Wide(path_) + L": control " + Wide(reinterpret_cast<const char*>(q.name)) + L" unwritable (" +
            ErrnoText(errno) + L"), unsupported");
      continue;
    }
    if (q.type == V4L2_CTRL_TYPE_MENU) {
      // The menu's items: drivers leave holes (an index QUERYMENU refuses),
      // so every index is asked, not only those up to the first refusal.
      // A driver without QUERYMENU at all keeps every value of the range.
      c.menu = true;
      c.menuItems = 0;
      uint64_t range = 0;
      bool answered = false;
      // Menu indices run from max(0, minimum) up to the maximum and stop at 63, because the items
      // are kept as bits of a 64-bit mask. For example, with minimum 0 and maximum 2, if QUERYMENU
      // refuses index 1 with EINVAL, the items become 0b101. If every call answers ENOTTY, they
      // become the whole range, 0b111.
      for (LONG index = std::max(0, q.minimum); index <= q.maximum && index < 64; ++index) {
        range |= 1ull << index;
        v4l2_querymenu m{};
        m.id = c.id;
        m.index = static_cast<unsigned>(index);
        if (Xioctl(fd_, VIDIOC_QUERYMENU, &m) == 0) {
          c.menuItems |= 1ull << index;
          answered = true;
        } else if (errno != ENOTTY) {
          answered = true;
        }
      }
      if (!answered) c.menuItems = range;
      if (c.menuItems == 0) {
        Debug(Wide(path_) + L": menu control " + Wide(reinterpret_cast<const char*>(q.name)) +
              L" has no items, unsupported");
        continue;
      }
    }
    // A step of 0 from the driver is stored as 1.
    c.range = ControlRange{q.minimum, q.maximum, std::max(1, q.step), q.default_value};
    c.capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    v4l2_queryctrl a;
    // Automatic mode is offered only when the switching control itself passes QueryControl.
    if (kControlMap[i].autoId != 0 && QueryControl(fd_, kControlMap[i].autoId, &a)) {
      c.autoId = kControlMap[i].autoId;
      c.capabilities |= KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO;
    }
    c.supported = true;
  }
}

std::vector<REFERENCE_TIME> V4l2Source::Intervals() const {
  // The intervals of the first probed format, or 30 fps when nothing was probed.
  return intervals_.empty() ? std::vector<REFERENCE_TIME>{333333} : intervals_.front();
}

std::vector<REFERENCE_TIME> V4l2Source::IntervalsOf(const VideoFormat& format) const {
  for (size_t i = 0; i < formats_.size(); ++i) {
    const VideoFormat& f = formats_[i];
    // The sign of the height is ignored when matching. A format that is not found gets the first
    // format's intervals.
    if (f.subtype == format.subtype && f.width == format.width && f.height == std::abs(format.height)) {
      return intervals_[i];
    }
  }
  return Intervals();
}

bool V4l2Source::ControlRangeOf(ULONG property, ControlRange* range) const {
  ULONG capabilities;
  // Only the first ten controls, the proc-amp ones, are answered here. Focus, power line and
  // exposure priority go through ControlInfoOf alone.
  return property < 10 && ControlInfoOf(property, range, &capabilities);
}

bool V4l2Source::ControlInfoOf(ULONG control, ControlRange* range, ULONG* capabilities) const {
  if (control >= kControlCount || !controls_[control].supported) return false;
  *range = controls_[control].range;
  *capabilities = controls_[control].capabilities;
  return true;
}

NTSTATUS V4l2Source::GetControl(ULONG control, LONG* value, ULONG* flags) {
  if (control >= kControlCount || !controls_[control].supported) return STATUS_NOT_FOUND;
  Control& c = controls_[control];
  v4l2_control v{c.id, 0};
  // ENODEV marks the whole device gone. EIO turns only this control unsupported, so later calls
  // answer STATUS_NOT_FOUND.
  if (Xioctl(fd_, VIDIOC_G_CTRL, &v) != 0) {
    const int error = errno;
    if (error == ENODEV) MarkGone();
    if (error == EIO) c.supported = false;  // the device cannot answer it: unsupported from now on
    return error == EIO ? STATUS_NOT_SUPPORTED : StatusOfErrno(error);
  }
  *value = v.value;
  *flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  if (c.autoId != 0) {
    v4l2_control a{c.autoId, 0};
    // When the switch cannot be read, the flags stay manual.
    if (Xioctl(fd_, VIDIOC_G_CTRL, &a) == 0 && a.value != 0) *flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO;
  }
  return STATUS_SUCCESS;
}

NTSTATUS V4l2Source::SetControl(ULONG control, LONG value, ULONG flags) {
  if (control >= kControlCount || !controls_[control].supported) return STATUS_NOT_FOUND;
  Control& c = controls_[control];
  // Shared by both writes below: the same gone and unsupported marking as GetControl, so one
  // failure is treated the same on either write.
  auto fail = [&](int error) {
    if (error == ENODEV) MarkGone();
    if (error == EIO) c.supported = false;
    return error == EIO ? STATUS_NOT_SUPPORTED : StatusOfErrno(error);
  };
  // A request for automatic mode on a control without a switch is treated as manual, and its value
  // is written.
  const bool automatic = (flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO) != 0 && c.autoId != 0;
  // A value between a menu's items is no choice of the camera's.
  if (!automatic && c.menu && (value < 0 || value >= 64 || !(c.menuItems & (1ull << value)))) {
    return STATUS_INVALID_PARAMETER;
  }
  if (c.autoId != 0) {
    // The manual value is taken only with the automatic switch off.
    v4l2_control a{c.autoId, automatic ? 1 : 0};
    if (Xioctl(fd_, VIDIOC_S_CTRL, &a) != 0) return fail(errno);
  }
  // In automatic mode the manual value is not written at all.
  if (automatic) return STATUS_SUCCESS;
  v4l2_control v{c.id, value};
  if (Xioctl(fd_, VIDIOC_S_CTRL, &v) != 0) return fail(errno);
  return STATUS_SUCCESS;
}

// The problem is shared state, read under the state lock; clearing it writes no debug line.
void V4l2Source::SetProblem(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->problem = text;
  }
  if (!text.empty()) Debug(text);
}

NTSTATUS V4l2Source::StartStream(const VideoFormat& format) {
  // lock_ serialises this with WaitFrame, Produce and Skip. A restart while streaming releases the
  // old buffers first.
  std::lock_guard<std::mutex> guard(lock_);
  if (state_->gone) return STATUS_DEVICE_REMOVED;
  if (streaming_) ReleaseBuffersLocked();
  // The problem is cleared up front, so a start that succeeds reports an empty problem.
  SetProblem(L"");
  const std::wstring who = name_ + L" (" + Wide(path_) + L")";
  const std::wstring what = std::wstring(FormatName(format.subtype)) + L" " + std::to_wstring(format.width) + L"x" +
                            std::to_wstring(std::abs(format.height));
  // Every failure releases whatever was requested or mapped so far. EBUSY gets a message aimed at
  // the user instead of the errno text.
  auto failed = [&](const wchar_t* step, int error) {
    ReleaseBuffersLocked();
    if (error == ENODEV) MarkGone();
    if (error == EBUSY) {
      SetProblem(who + L" is in use by another program; close that program and try again");
    } else {
      SetProblem(who + L": " + step + L" for " + what + L" failed: " + ErrnoText(error));
    }
    return StatusOfErrno(error);
  };

  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = static_cast<unsigned>(format.width);
  f.fmt.pix.height = static_cast<unsigned>(std::abs(format.height));
  f.fmt.pix.pixelformat = FourccOf(format.subtype);
  f.fmt.pix.field = V4L2_FIELD_ANY;
  if (Xioctl(fd_, VIDIOC_S_FMT, &f) != 0) return failed(L"setting the format", errno);
  // S_FMT may substitute another pixel format or size. Either one is refused, because the frames
  // would not match what the application agreed to.
  if (f.fmt.pix.pixelformat != FourccOf(format.subtype)) {
    SetProblem(who + L" refused the format " + what + L": its driver gives another format");
    return STATUS_NOT_SUPPORTED;
  }
  if (f.fmt.pix.width != static_cast<unsigned>(format.width) ||
      f.fmt.pix.height != static_cast<unsigned>(std::abs(format.height))) {
    // The application's buffers and picture are of the size agreed: a
    // stream of another size cannot be handed on.
    SetProblem(who + L" refused the frame size " + what + L": its driver gives " + std::to_wstring(f.fmt.pix.width) +
               L"x" + std::to_wstring(f.fmt.pix.height) + L" instead; choose another size");
    return STATUS_NOT_SUPPORTED;
  }
  // The driver's own row length and image size are taken as they are: rows
  // padded beyond width * 2 are packed on the way out.
  bytesPerLine_ = f.fmt.pix.bytesperline;
  sizeImage_ = f.fmt.pix.sizeimage;
  streamFormat_ = format;

  // The frame rate: a camera without VIDIOC_S_PARM keeps its own.
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (format.interval > 0) {
    // A whole frame rate is asked for as 1/rate (333333 is 1/30 s), any
    // other interval as the exact fraction.
    const LONGLONG rate = (kUnitsPerSecond + format.interval / 2) / format.interval;
    LONGLONG numerator = format.interval;
    LONGLONG denominator = kUnitsPerSecond;
    if (rate > 0 && std::llabs(ToInterval(v4l2_fract{1, static_cast<unsigned>(rate)}) - format.interval) <= 1) {
      numerator = 1;
      denominator = rate;
    }
    // Reducing by the gcd keeps both terms small enough for the unsigned fields.
    const LONGLONG divisor = std::gcd(numerator, denominator);
    parm.parm.capture.timeperframe.numerator = static_cast<unsigned>(numerator / divisor);
    parm.parm.capture.timeperframe.denominator = static_cast<unsigned>(denominator / divisor);
    if (Xioctl(fd_, VIDIOC_S_PARM, &parm) != 0 && errno == ENODEV) return failed(L"setting the frame rate", ENODEV);
  }

  v4l2_requestbuffers request{};
  // The driver may grant a different count. Fewer than 2 cannot keep one buffer filling while
  // another is handed on.
  request.count = kRingBuffers;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (Xioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return failed(L"asking for buffers", errno);
  if (request.count < 2) {
    ReleaseBuffersLocked();
    SetProblem(who + L": the driver gave too few buffers");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The vector is filled before any mapping, so a failure part way leaves null starts.
  // ReleaseBuffersLocked skips those and unmaps only the buffers already mapped.
  buffers_.assign(request.count, Buffer{});
  for (unsigned i = 0; i < request.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Xioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return failed(L"asking for a buffer", errno);
    // Maps the driver's buffer at the offset that QUERYBUF reported for it.
    void* start = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
    if (start == MAP_FAILED) return failed(L"mapping a buffer", errno);
    buffers_[i] = Buffer{start, b.length};
    if (Xioctl(fd_, VIDIOC_QBUF, &b) != 0) return failed(L"queueing a buffer", errno);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
    const int error = errno;
    // ENOSPC when the stream starts gets its own message about USB bandwidth, as described in
    // CameraProblem.
    if (error == ENOSPC) {
      ReleaseBuffersLocked();
      SetProblem(who + L": the USB bus has not enough bandwidth for " + what + L"; choose a smaller size or MJPG, " +
                 L"or plug the camera into another USB port");
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    return failed(L"starting the stream", error);
  }
  // Both the source's flag and the shared state are set, and they are cleared together in
  // ReleaseBuffersLocked.
  streaming_ = true;
  state_->streaming = true;
  Debug(who + L": streaming " + what + L", row length " + std::to_wstring(bytesPerLine_) + L", image size " +
        std::to_wstring(sizeImage_));
  return STATUS_SUCCESS;
}

// The caller holds lock_. The stream is turned off before the buffers are unmapped.
void V4l2Source::ReleaseBuffersLocked() {
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Xioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
    state_->streaming = false;
  }
  // Forgets any held frame, so Produce and Skip do not queue a buffer that no longer exists.
  held_ = -1;
  const bool hadBuffers = !buffers_.empty();
  for (const Buffer& b : buffers_) {
    if (b.start != nullptr) munmap(b.start, b.length);
  }
  buffers_.clear();
  if (hadBuffers) {
    // Hands the buffers back so that another program may stream.
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    Xioctl(fd_, VIDIOC_REQBUFS, &request);
  }
}

void V4l2Source::StopStream() {
  std::lock_guard<std::mutex> guard(lock_);
  ReleaseBuffersLocked();
}

void V4l2Source::Interrupt() {
  // Takes no lock, so it can wake a WaitFrame that is blocked in poll on another thread. The
  // counter is drained by that WaitFrame.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void V4l2Source::MarkGone() {
  // The exchange lets only the first caller report the removal.
  if (state_->gone.exchange(true)) return;
  Debug(Wide(path_) + L" (" + name_ + L") is gone");
  // The callback is copied under the state lock and run outside it, so onGone itself may take that
  // lock.
  std::function<void()> onGone;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    onGone = state_->onGone;
  }
  if (onGone) onGone();
}

FrameSource::Wait V4l2Source::WaitFrame(int timeoutMs) {
  bool streaming;
  {
    std::lock_guard<std::mutex> guard(lock_);
    streaming = streaming_ && !state_->gone;
    // A frame that is still held, neither produced nor skipped, is reported again without polling.
    if (streaming && held_ >= 0) return Wait::kFrame;
  }
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
  // The poll runs without lock_, so StopStream and Interrupt are not held up by it. When not
  // streaming, only the wake fd is watched, so the call ends on the timeout or on Interrupt.
  const int ready = poll(fds, streaming ? 2 : 1, timeoutMs);
  if (ready <= 0) return Wait::kNothing;
  // A wake wins even when a frame is ready too. Reading the eventfd resets it, so the next poll
  // does not return at once.
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    return Wait::kNothing;
  }
  if (!streaming || fds[1].revents == 0) return Wait::kNothing;

  std::lock_guard<std::mutex> guard(lock_);
  // Rechecked under the lock, because a stop could have released the buffers while poll ran.
  if (!streaming_) return Wait::kNothing;  // stopped meanwhile
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (Xioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
    const int error = errno;
    if (error == ENODEV) {
      MarkGone();
      return Wait::kGone;
    }
    if (error != EAGAIN) {
      // Some other failure: wait a little (or until interrupted) instead of
      // asking again at once.
      pollfd wake{wakeFd_, POLLIN, 0};
      poll(&wake, 1, 10);
    }
    return Wait::kNothing;
  }
  if (b.index >= buffers_.size()) return Wait::kNothing;
  const VideoFormat& f = streamFormat_;
  const bool yuyv = f.subtype == MEDIASUBTYPE_YUY2;
  const unsigned line = static_cast<unsigned>(f.width) * 2;
  const unsigned stride = std::max(bytesPerLine_, line);
  // The least a YUYV frame may hold: full strides for every row but the last, which needs only its
  // pixels. At 640x480 with stride 1280 that is 1280 * 479 + 1280 = 614400; with a padded stride
  // of 1344 it is 645056.
  const size_t picture = static_cast<size_t>(stride) * (std::abs(f.height) - 1) + line;
  const BYTE* data = static_cast<const BYTE*>(buffers_[b.index].start);
  // A flagged, empty or oversized buffer, a short YUYV frame, or an MJPEG frame that is too large
  // or not whole is counted in dropped_ and queued again at once.
  const bool bad = (b.flags & V4L2_BUF_FLAG_ERROR) != 0 || b.bytesused == 0 || b.bytesused > buffers_[b.index].length ||
                   (yuyv && b.bytesused < picture) ||
                   (!yuyv && (b.bytesused > FrameBufferSize(f) || !WholeJpeg(data, b.bytesused)));
  if (bad) {
    ++dropped_;
    Xioctl(fd_, VIDIOC_QBUF, &b);
    return Wait::kNothing;
  }
  // The buffer stays out of the driver's queue until Produce or Skip returns it.
  held_ = static_cast<int>(b.index);
  heldUsed_ = b.bytesused;
  return Wait::kFrame;
}

// The held frame is copied out and its buffer queued again. When the capacity is too small,
// nothing is copied and 0 is returned, but the buffer is still queued, so that frame is lost.
ULONG V4l2Source::Produce(const VideoFormat& format, ULONGLONG, BYTE* buffer, ULONG capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  if (held_ < 0 || !streaming_) return 0;
  const BYTE* data = static_cast<const BYTE*>(buffers_[held_].start);
  ULONG used = 0;
  const unsigned line = static_cast<unsigned>(format.width) * 2;
  if (format.subtype == MEDIASUBTYPE_YUY2 && bytesPerLine_ > line) {
    // Rows padded by the driver: packed rows for the application.
    const ULONG rows = static_cast<ULONG>(std::abs(format.height));
    if (static_cast<ULONGLONG>(line) * rows <= capacity) {
      // For example, at width 640 with a stride of 1344, row r is read from offset r * 1344 and
      // written to offset r * 1280.
      for (ULONG r = 0; r < rows; ++r) std::memcpy(buffer + r * line, data + static_cast<size_t>(r) * bytesPerLine_, line);
      used = line * rows;
    }
  } else {
    // YUYV is capped at the frame size of the agreed format. MJPEG is copied for all the bytes the
    // driver used.
    const ULONG length = format.subtype == MEDIASUBTYPE_YUY2 ? std::min<ULONG>(heldUsed_, FrameBufferSize(format)) : heldUsed_;
    if (length <= capacity) {
      std::memcpy(buffer, data, length);
      used = length;
    }
  }
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = static_cast<unsigned>(held_);
  held_ = -1;
  // Only ENODEV is acted on; any other queueing failure is ignored.
  if (Xioctl(fd_, VIDIOC_QBUF, &b) != 0 && errno == ENODEV) MarkGone();
  return used;
}

// Returns the held buffer to the driver without copying it and counts the frame as dropped.
void V4l2Source::Skip() {
  std::lock_guard<std::mutex> guard(lock_);
  if (held_ < 0 || !streaming_) return;
  ++dropped_;
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = static_cast<unsigned>(held_);
  held_ = -1;
  if (Xioctl(fd_, VIDIOC_QBUF, &b) != 0 && errno == ENODEV) MarkGone();
}

bool V4l2DeviceBusy(const std::string& path, const std::wstring& name) {
  // A separate descriptor, closed before returning. Failing to open for any reason other than
  // EBUSY counts as not busy.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  bool busy = false;
  if (fd < 0) {
    busy = errno == EBUSY;
  } else {
    // Setting the format in force changes nothing, but a driver whose
    // stream another program owns refuses it.
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Only EBUSY from S_FMT counts as busy. A failing G_FMT, or any other error, reports the
    // device as free.
    if (Xioctl(fd, VIDIOC_G_FMT, &f) == 0 && Xioctl(fd, VIDIOC_S_FMT, &f) != 0 && errno == EBUSY) busy = true;
    close(fd);
  }
  if (busy) Debug(name + L" (" + Wide(path) + L") is busy: another program is using it");
  return busy;
}

}  // namespace kscamera
