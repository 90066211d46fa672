// A capture pipeline on the kernel model for tests: the camera side brought
// up (the virtual camera, or the test's own cameras), the time-stamp filter
// registered in the test's machine hive, photo and video folders in the
// test's home, and helpers that wait on observable state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/camera_side.h"
#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "kscamera/camera.h"
#include "win32/debug.h"

namespace capturetest {

// A camera whose picture never moves: a left-to-right luma ramp with a dark
// top and a bright bottom band (so a mirror and an upside-down picture are
// told apart), YUY2 at 320 x 240 and 640 x 480.
class StillSource : public kscamera::FrameSource {
 public:
  explicit StillSource(std::wstring name = L"Still Camera") : name_(std::move(name)) {}
  std::wstring FriendlyName() const override { return name_; }
  std::vector<kscamera::VideoFormat> Formats() const override;
  std::vector<REFERENCE_TIME> Intervals() const override { return {333333, 1250000}; }
  bool ControlRangeOf(ULONG property, kscamera::ControlRange* range) const override;
  void SetControls(const kscamera::PictureControls&) override {}
  ULONG Produce(const kscamera::VideoFormat& format, ULONGLONG frame, BYTE* buffer, ULONG capacity) override;

 private:
  std::wstring name_;
};

// The virtual camera offering only its MJPG formats.
class MjpgOnlySource : public kscamera::FrameSource {
 public:
  MjpgOnlySource() : inner_(kscamera::CreateVirtualCamera(L"Mjpg Camera")) {}
  std::wstring FriendlyName() const override { return inner_->FriendlyName(); }
  std::vector<kscamera::VideoFormat> Formats() const override;
  std::vector<REFERENCE_TIME> Intervals() const override { return inner_->Intervals(); }
  bool ControlRangeOf(ULONG p, kscamera::ControlRange* r) const override { return inner_->ControlRangeOf(p, r); }
  void SetControls(const kscamera::PictureControls& c) override { inner_->SetControls(c); }
  void Prepare(const kscamera::VideoFormat& f) override { inner_->Prepare(f); }
  ULONG Produce(const kscamera::VideoFormat& f, ULONGLONG n, BYTE* b, ULONG c) override {
    return inner_->Produce(f, n, b, c);
  }

 private:
  std::unique_ptr<kscamera::FrameSource> inner_;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Brings the camera side up with the virtual camera (refusing auto-exposure
  // priority when asked) unless `virtualCamera` is false.
  void BringUp(bool virtualCamera = true, bool refuseAutoExposure = false);
  // Plugs a camera of the test's own; returns its instance id.
  std::wstring Plug(std::unique_ptr<kscamera::FrameSource> source, bool refuseAutoExposure = false);
  // GetPlayerManager with the camera chosen as the tool bar chooses it.
  CCorCamPlayerMgr* Manager(const std::wstring& camera = L"");
  // Waits until the grabber holds a frame; false after `timeoutMs`.
  bool WaitForGrabberFrame(int timeoutMs = 10000);
  // A copy of the grabber's current frame (empty when there is none).
  std::vector<BYTE> GrabberFrame();
  // Waits for a graph event `code` (events drained meanwhile); false after the time.
  bool WaitForEvent(LONG code, int timeoutMs);

  std::wstring photoFolder_;
  std::wstring videoFolder_;
  CCorCamPlayerMgr* manager_ = nullptr;
};

}  // namespace capturetest
