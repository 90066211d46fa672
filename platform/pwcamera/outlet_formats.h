// What a camera is called and what it offers, in the terms of the desktop's
// video graph: the stable node name of a camera and its formats grouped as
// one entry per format and size with its frame rates.
//
// Pure functions (no PipeWire, no device I/O) except IdentityOf, which asks
// the device node and sysfs who a real camera is.
#pragma once

#include <string>
#include <vector>

#include "kscamera/camera.h"
#include "kscamera/ks.h"
#include "kscamera/v4l2_cameras.h"

namespace pwcamera {

// The property every node of ours carries (value: the camera's stable id), so
// that a camera source reading the desktop's cameras can recognise and skip
// them instead of reading its own output back.
inline constexpr const char* kMarkerProperty = "zorcam.camera";

// One format and size as offered: the frame intervals (100 ns units) the
// camera has for it, shortest (best rate) first.
struct OfferedFormat {
  bool mjpeg = false;
  LONG width = 0;
  LONG height = 0;
  std::vector<REFERENCE_TIME> intervals;
};

// Groups the camera's data ranges (one per format, size and interval) into
// offered formats. Only YUY2 and MJPG are kept. Order: 640x480 YUY2 first
// (or, without it, the YUY2 size nearest to 640x480), then the remaining
// entries in the camera's own order. Ranges with a non-positive size or
// interval are dropped.
std::vector<OfferedFormat> OfferedFormats(const std::vector<KS_DATAFORMAT_VIDEOINFOHEADER>& ranges);

// Who a camera is, independent of its /dev/videoN number.
struct CameraIdentity {
  bool builtIn = false;      // the virtual camera
  std::string name;          // friendly name (card name of a real camera)
  std::string busInfo;       // V4L2 bus_info ("usb-0000:00:14.0-1"), empty if unknown
  std::string vendorProduct; // "046d:0825" from sysfs, empty if unknown
  std::string serial;        // USB serial number from sysfs, empty if none
};

// The node name for a camera: "zorcam_camera." followed by the identity made
// of lower-case letters, digits, '-' and '_':
//   built-in:           virtual.<name>
//   with a serial:      usb.<vendor-product>.<serial>   (same on every port)
//   otherwise:          <name>.<bus info>               (same on the same port)
std::string NodeNameFor(const CameraIdentity& identity);

// Reads the identity of a listed camera (QUERYCAP on its node, sysfs for the
// USB ids). A camera whose node cannot be asked keeps only its name.
CameraIdentity IdentityOf(const kscamera::CameraEntry& camera);

// "Zorcam: " and the camera's name.
std::string DescriptionFor(const std::wstring& friendlyName);

}  // namespace pwcamera
