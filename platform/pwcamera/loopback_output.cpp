/*
 * Finds V4L2 nodes that take video output and writes YUYV frames of one fixed size into such a
 * node. FindOutputDevices turns a folder's videoN entries into a numerically ordered list and
 * keeps only those whose capabilities include video output. A LoopbackOutput must be opened before
 * it is attached, because Open fixes and checks the format and size that Attach then asks the
 * shared feed for. After Attach, each feed frame reaches Write through the subscription callback
 * on the feed's thread, which is why the counters and failure flag are atomics.
 */
#include "pwcamera/loopback_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/debug.h"
#include "win32/text.h"

namespace pwcamera {

namespace {

void Debug(const std::string& text) {
  OutputDebugStringW((L"[Zorcam][Loopback] " + win32::FromUtf8(text) + L"\r\n").c_str());
}

// Uses the node's own device_caps when the driver reports them and the whole driver's capabilities
// otherwise; a failed QUERYCAP gives 0, which every caller treats as not an output.
uint32_t DeviceCaps(int fd) {
  v4l2_capability cap{};
  if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return 0;
  return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
}

}  // namespace

bool IsOutputDevice(const std::string& path) {
  // The descriptor is opened only to query capabilities and is closed right after; O_NONBLOCK
  // keeps the probe from blocking.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool output = (DeviceCaps(fd) & V4L2_CAP_VIDEO_OUTPUT) != 0;
  ::close(fd);
  return output;
}

std::vector<std::string> FindOutputDevices(const std::string& folder) {
  std::vector<std::pair<long, std::string>> nodes;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Keeps only "video" followed by one or more digits: "video12" passes, while "video" and
      // "video-x" are skipped.
      if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
      if (name.find_first_not_of("0123456789", 5) != std::string::npos) continue;
      // Pairs are keyed on the parsed number, so the sort puts video2 before video10, where plain
      // string order would not.
      nodes.emplace_back(std::strtol(name.c_str() + 5, nullptr, 10), folder + "/" + name);
    }
    closedir(dir);
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> outputs;
  for (const auto& [number, path] : nodes) {
    if (IsOutputDevice(path)) outputs.push_back(path);
  }
  return outputs;
}

LoopbackOutput::~LoopbackOutput() { Close(); }

bool LoopbackOutput::Open(const std::string& path, LONG width, LONG height, std::string* error) {
  // Closing first lets Open be called again on a live object without leaking the old descriptor or
  // subscription.
  Close();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if ((DeviceCaps(fd) & V4L2_CAP_VIDEO_OUTPUT) == 0) {
    ::close(fd);
    *error = path + " is no video output device";
    return false;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = static_cast<uint32_t>(width);
  format.fmt.pix.height = static_cast<uint32_t>(height);
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  // YUYV takes 2 bytes per pixel; for 640x480 this gives 1280 bytes per line and a 614400-byte
  // image.
  format.fmt.pix.bytesperline = static_cast<uint32_t>(width) * 2;
  format.fmt.pix.sizeimage = static_cast<uint32_t>(width * height * 2);
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  if (::ioctl(fd, VIDIOC_S_FMT, &format) != 0) {
    *error = path + " refuses YUYV " + std::to_string(width) + "x" + std::to_string(height) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // VIDIOC_S_FMT may adjust the requested format instead of failing, so the values it wrote back
  // are compared with those asked for.
  if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || format.fmt.pix.width != static_cast<uint32_t>(width) ||
      format.fmt.pix.height != static_cast<uint32_t>(height)) {
    *error = path + " does not take YUYV " + std::to_string(width) + "x" + std::to_string(height);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  width_ = width;
  height_ = height;
  // Clearing the flag lets the first write failure on the newly opened device be logged again.
  failed_ = false;
  Debug("writing " + path + " as YUYV " + std::to_string(width) + "x" + std::to_string(height));
  return true;
}

bool LoopbackOutput::Write(const BYTE* frame, size_t size) {
  // Only a whole frame of the opened size is accepted, using the same 2 bytes per pixel that Open
  // set; anything else is counted as skipped.
  const size_t expected = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 2;
  if (fd_ < 0 || frame == nullptr || size != expected) {
    ++skipped_;
    return false;
  }
  size_t done = 0;
  // A write may take only part of the frame, so the loop resumes at `done`; EINTR is retried,
  // while an error or a zero-byte write ends the frame unwritten.
  while (done < size) {
    const ssize_t n = ::write(fd_, frame + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // exchange returns the previous value, so only the first failure after Open is logged.
      if (!failed_.exchange(true)) Debug("writing " + path_ + " failed: " + std::strerror(errno));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ++written_;
  return true;
}

void LoopbackOutput::Attach(std::shared_ptr<CameraFeed> feed, REFERENCE_TIME interval) {
  Detach();
  feed_ = std::move(feed);
  // The feed is asked for YUY2 at the size set by Open; the interval is passed through unchanged.
  feed_->SetFormat(kscamera::VideoFormat{MEDIASUBTYPE_YUY2, width_, height_, interval});
  // The callback captures `this` and runs on the feed's thread, so it has to be unsubscribed
  // before the object goes away; the destructor reaches Detach through Close.
  subscription_ = feed_->Subscribe([this](const FeedFrame& frame) {
    if (frame.format.subtype != MEDIASUBTYPE_YUY2) {
      ++skipped_;
      return;
    }
    Write(frame.data, frame.size);
  });
}

void LoopbackOutput::Detach() {
  // A subscription of 0 stands for none, so Detach can be called repeatedly or before any Attach.
  if (feed_ != nullptr && subscription_ != 0) feed_->Unsubscribe(subscription_);
  subscription_ = 0;
  feed_.reset();
}

void LoopbackOutput::Close() {
  Detach();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace pwcamera
