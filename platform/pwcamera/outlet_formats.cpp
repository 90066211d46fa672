/*
 * Describes a camera for the video graph. OfferedFormats groups data ranges into one entry per
 * format and size, sorts each entry's intervals and moves the YUY2 size nearest 640x480 to the
 * front. IdentityOf gathers a camera's name, bus info, USB ids and serial from QUERYCAP and sysfs.
 * NodeNameFor turns that identity into a node name, passing each part through Slug.
 */
#include "pwcamera/outlet_formats.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "win32/text.h"

namespace pwcamera {

namespace {

constexpr LONG kPreferredWidth = 640;
constexpr LONG kPreferredHeight = 480;

// Lower-case letters and digits stay; '-' and '_' stay; everything else
// becomes '_', runs of it collapse, and the ends are trimmed.
std::string Slug(const std::string& text) {
  // Example: "HD Webcam (C270)" becomes "hd_webcam_c270": letters are lowered, the space and '('
  // collapse into one '_', and the trailing '_' from ')' is trimmed. An input '_' falls to the
  // last branch, so it is kept but collapsed with its neighbours.
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (out.empty() || out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  size_t start = 0;
  while (start < out.size() && out[start] == '_') ++start;
  out.erase(0, start);
  // A name with no usable characters still yields a non-empty part.
  return out.empty() ? "camera" : out;
}

// Reads at most 255 characters of the first line and strips the trailing newline and spaces; a
// missing file gives an empty string.
std::string ReadLine(const std::filesystem::path& path) {
  std::string line;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[256] = {};
    if (std::fgets(buffer, sizeof buffer, f) != nullptr) line = buffer;
    std::fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

std::vector<OfferedFormat> OfferedFormats(const std::vector<KS_DATAFORMAT_VIDEOINFOHEADER>& ranges) {
  std::vector<OfferedFormat> offered;
  for (const KS_DATAFORMAT_VIDEOINFOHEADER& r : ranges) {
    const bool yuy2 = r.DataFormat.SubFormat == MEDIASUBTYPE_YUY2;
    const bool mjpeg = r.DataFormat.SubFormat == MEDIASUBTYPE_MJPG;
    const LONG width = r.VideoInfoHeader.bmiHeader.biWidth;
    // A negative biHeight marks a top-down image, so the absolute value is taken as the height.
    const LONG height = std::abs(r.VideoInfoHeader.bmiHeader.biHeight);
    const REFERENCE_TIME interval = r.VideoInfoHeader.AvgTimePerFrame;
    if ((!yuy2 && !mjpeg) || width <= 0 || height <= 0 || interval <= 0) continue;
    auto it = std::find_if(offered.begin(), offered.end(), [&](const OfferedFormat& f) {
      return f.mjpeg == mjpeg && f.width == width && f.height == height;
    });
    if (it == offered.end()) {
      // New entries are appended in order of first appearance, which keeps the camera's own order
      // for the entries that are not moved to the front.
      offered.push_back(OfferedFormat{mjpeg, width, height, {}});
      it = offered.end() - 1;
    }
    if (std::find(it->intervals.begin(), it->intervals.end(), interval) == it->intervals.end()) {
      it->intervals.push_back(interval);
    }
  }
  // Ascending intervals put the best rate first: 333333 (30 fps in 100 ns units) comes before
  // 666666 (15 fps).
  for (OfferedFormat& f : offered) std::sort(f.intervals.begin(), f.intervals.end());
  // The preferred entry goes first: effects apply up to 640x480, and a
  // consumer without size constraints takes the first format.
  auto distance = [](const OfferedFormat& f) {
    // Compares pixel areas with 640x480 (307200): 320x240 is 230400 away and 1280x720 is 614400
    // away, so 320x240 wins.
    return std::llabs(static_cast<long long>(f.width) * f.height - static_cast<long long>(kPreferredWidth) * kPreferredHeight);
  };
  auto best = offered.end();
  for (auto it = offered.begin(); it != offered.end(); ++it) {
    if (it->mjpeg) continue;
    // The strict less-than keeps the earliest entry on a tie, and MJPG entries are never chosen.
    if (best == offered.end() || distance(*it) < distance(*best)) best = it;
  }
  // rotate moves only the chosen entry to the front and keeps the relative order of the rest.
  if (best != offered.end()) std::rotate(offered.begin(), best, best + 1);
  return offered;
}

std::string NodeNameFor(const CameraIdentity& identity) {
  std::string id;
  // Branch order sets precedence: built-in first, then vendor/product with serial (both required),
  // then name with bus info, then name alone.
  if (identity.builtIn) {
    id = "virtual." + Slug(identity.name);
  } else if (!identity.serial.empty() && !identity.vendorProduct.empty()) {
    id = "usb." + Slug(identity.vendorProduct) + "." + Slug(identity.serial);
  } else if (!identity.busInfo.empty()) {
    id = Slug(identity.name) + "." + Slug(identity.busInfo);
  } else {
    id = Slug(identity.name);
  }
  return "zorcam_camera." + id;
}

CameraIdentity IdentityOf(const kscamera::CameraEntry& camera) {
  CameraIdentity identity;
  identity.name = win32::ToUtf8(camera.friendlyName);
  identity.builtIn = camera.devicePath.empty();
  if (identity.builtIn) return identity;
  // When the node cannot be opened or queried, busInfo stays empty.
  const int fd = ::open(camera.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    v4l2_capability cap{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // bus_info is a fixed-size array, so its length is bounded by strnlen rather than trusting a
      // terminator.
      identity.busInfo.assign(reinterpret_cast<const char*>(cap.bus_info),
                              strnlen(reinterpret_cast<const char*>(cap.bus_info), sizeof cap.bus_info));
    }
    ::close(fd);
  }
  // /sys/class/video4linux/videoN/device is the USB interface; its parent
  // is the USB device with the ids and the serial number.
  const std::string node = camera.devicePath.substr(camera.devicePath.rfind('/') + 1);
  // The error_code overload makes a missing sysfs entry leave vendorProduct and serial empty
  // instead of throwing.
  std::error_code ec;
  const std::filesystem::path interface =
      std::filesystem::canonical("/sys/class/video4linux/" + node + "/device", ec);
  if (!ec) {
    const std::filesystem::path usb = interface.parent_path();
    const std::string vendor = ReadLine(usb / "idVendor");
    const std::string product = ReadLine(usb / "idProduct");
    // The ids are joined only when both were read.
    if (!vendor.empty() && !product.empty()) identity.vendorProduct = vendor + ":" + product;
    identity.serial = ReadLine(usb / "serial");
  }
  return identity;
}

std::string DescriptionFor(const std::wstring& friendlyName) { return "Zorcam: " + win32::ToUtf8(friendlyName); }

}  // namespace pwcamera
