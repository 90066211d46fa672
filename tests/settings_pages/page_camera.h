// The camera side of the page tests behind a header free of media types:
// a camera without hue, and what the chosen camera holds now.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pages_test {

// Plugs the virtual camera with its hue left out of the proc-amp ranges.
bool PlugHueLessCamera();
// The chosen camera's current value of a proc-amp property, read from the
// camera itself; INT_MIN when it cannot be read.
int CameraValue(int property);
// The chosen camera's focus mode (stored encoding) and power-line frequency
// (1 = 50 Hz, 2 = 60 Hz) read from the camera; -1 when they cannot be read.
int CameraFocusMode();
int CameraPowerLine();
// Points the effect manager at the frame and cover collections of the build
// (true) or back at the program's folder (false).
void UseBuiltPictureCollections(bool use);

// Plugs the virtual camera offering only its MJPEG formats.
bool PlugMjpegOnlyCamera();
// Starts (stops) the chosen camera's preview graph: its frames go through
// the effect manager.
bool StartPreview();
void StopPreview();
// Frames the virtual camera (or the MJPEG one) delivered so far.
unsigned long long DeliveredFrames();

// Records the effect manager's notices (the codes posted to the notice
// window) while it exists.
class NoticeRecorder {
 public:
  NoticeRecorder();
  ~NoticeRecorder();
  NoticeRecorder(const NoticeRecorder&) = delete;
  NoticeRecorder& operator=(const NoticeRecorder&) = delete;
  // How many notices with `code` arrived.
  int Count(long code) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A camera application reading the first camera through the driver, as a
// video call program would: YUY2 frames of the size asked for, after
// NBEffect and the effect manager have had them.
class CameraReader {
 public:
  CameraReader();
  ~CameraReader();
  CameraReader(const CameraReader&) = delete;
  CameraReader& operator=(const CameraReader&) = delete;

  bool Start(int width, int height);
  void Stop();
  int Width() const { return width_; }
  int Height() const { return height_; }
  // How many frames arrived, and the luma plane of the latest one (false
  // before the first).
  unsigned Count() const;
  bool Latest(std::vector<unsigned char>* luma) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_ = 0, height_ = 0;
};

// Mean of a luma plane.
double MeanLuma(const std::vector<unsigned char>& luma);

// How much of the frame picture behind `thumbnailPath` (an entry of the
// frame list: Thumbnail/Frame/<name>.bmp, whose picture is
// Effect/Frame/<name>.png) a luma plane carries: the share (0..1) of the
// picture's opaque pixels whose luma matches the picture's within 2 levels.
// -1 when the picture cannot be read.
double FrameMatch(const std::wstring& thumbnailPath, const std::vector<unsigned char>& luma, int width, int height);

}  // namespace pages_test
