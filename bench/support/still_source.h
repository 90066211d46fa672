// A camera of the benchmarks: one prepared YUY2 frame at 30 fps, copied into
// every read, so that what is measured is the road a frame takes, not the
// making of it.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kscamera/camera.h"

namespace zorcam::bench {

class StillSource final : public kscamera::FrameSource {
 public:
  StillSource(std::wstring name, LONG width, LONG height)
      : name_(std::move(name)), width_(width), height_(height), frame_(static_cast<size_t>(width) * height * 2) {
    for (size_t i = 0; i < frame_.size(); ++i) frame_[i] = static_cast<BYTE>(i * 7);
  }
  std::wstring FriendlyName() const override { return name_; }
  std::vector<kscamera::VideoFormat> Formats() const override {
    return {kscamera::VideoFormat{MEDIASUBTYPE_YUY2, width_, height_, 333333}};
  }
  std::vector<REFERENCE_TIME> Intervals() const override { return {333333}; }
  bool ControlRangeOf(ULONG, kscamera::ControlRange*) const override { return false; }
  void SetControls(const kscamera::PictureControls&) override {}
  ULONG Produce(const kscamera::VideoFormat&, ULONGLONG, BYTE* buffer, ULONG capacity) override {
    if (capacity < frame_.size()) return 0;
    std::memcpy(buffer, frame_.data(), frame_.size());
    return static_cast<ULONG>(frame_.size());
  }

 private:
  std::wstring name_;
  LONG width_, height_;
  std::vector<BYTE> frame_;
};

}  // namespace zorcam::bench
