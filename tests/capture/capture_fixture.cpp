/*
 * Implements the capture fixture and two test cameras. SetUp resets the kernel model, registers
 * the time-stamp filter, points the photo and video folders at fresh temporary directories, and
 * clears the settings and process values. TearDown destroys the player manager before taking the
 * camera side down. Manager chooses a camera and stores the manager in manager_. GrabberFrame,
 * WaitForGrabberFrame and WaitForEvent read manager_, so they find nothing until Manager has been
 * called.
 */
#include "capture_fixture.h"

#include <chrono>
#include <thread>

#include "capture/scene_presets.h"
#include "com/server_registration.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "ntkernel/pnp.h"
#include "support/test_home.h"
#include "win32/text.h"

namespace capturetest {

std::vector<kscamera::VideoFormat> StillSource::Formats() const {
  return {kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 320, 240, 333333},
          kscamera::VideoFormat{MEDIASUBTYPE_YUY2, 640, 480, 333333}};
}

bool StillSource::ControlRangeOf(ULONG property, kscamera::ControlRange* range) const {
  // Properties below 10 all report the same range; 10 and above report unsupported.
  if (property >= 10) return false;
  *range = kscamera::ControlRange{0, 255, 1, 128};
  return true;
}

ULONG StillSource::Produce(const kscamera::VideoFormat& format, ULONGLONG, BYTE* buffer, ULONG capacity) {
  const LONG w = format.width;
  // A negative height is taken by its magnitude, so the row count is always positive.
  const LONG h = format.height < 0 ? -format.height : format.height;
  // Each pixel takes two bytes: 320 x 240 needs 153,600 bytes, and a smaller buffer yields 0,
  // meaning no frame.
  const ULONG size = static_cast<ULONG>(w * h * 2);
  if (capacity < size) return 0;
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      // The ramp runs from 16 at x = 0 to 235 at x = w - 1. At w = 320, x = 160 gives 16 + 35040 /
      // 319 = 16 + 109 = 125.
      BYTE luma = static_cast<BYTE>(16 + x * 219 / (w - 1));
      // At h = 240, rows 0 to 29 become 20 and rows 210 to 239 become 230, overriding the ramp;
      // the photo test samples rows 5 and 234.
      if (y < h / 8) luma = 20;           // dark band at the top
      if (y >= h - h / 8) luma = 230;     // bright band at the bottom
      BYTE* p = buffer + (static_cast<size_t>(y) * w + x) * 2;
      p[0] = luma;
      // Even bytes carry luma. The odd bytes alternate between two chroma values from pixel to
      // pixel, so each pair of pixels shares one U and one V.
      p[1] = (x % 2 == 0) ? 110 : 150;    // U, V of the pair: a little colour
    }
  }
  return size;
}

std::vector<kscamera::VideoFormat> MjpgOnlySource::Formats() const {
  std::vector<kscamera::VideoFormat> out;
  // Keeps only the inner camera's MJPG entries, in the inner camera's order; every other method
  // passes straight through.
  for (const kscamera::VideoFormat& f : inner_->Formats()) {
    if (f.subtype == MEDIASUBTYPE_MJPG) out.push_back(f);
  }
  return out;
}

void CaptureTest::SetUp() {
  ntkernel::ResetForTesting();
  std::string detail;
  // The filter is registered before any graph is built; detail carries the reason if registration
  // fails.
  ASSERT_EQ(com::RegisterServer(STAMPIX_PATH, true, &detail), S_OK) << detail;
  const auto pictures = zorcam::testing::MakeTempDir("pictures");
  const auto videos = zorcam::testing::MakeTempDir("videos");
  photoFolder_ = pictures.wstring();
  videoFolder_ = videos.wstring();
  AppSettings& s = GetAppSettings();
  // Default-constructed sections undo values that an earlier test left in the process-wide
  // settings.
  s.CaptureWndBasic = CaptureWndBasicSettings{};
  s.CaptureWndBasic.PhotoFolder = photoFolder_;
  s.CaptureWndBasic.VideoFolder = videoFolder_;
  s.FilterBasic = FilterBasicSettings{};
  s.FilterAdvanced = FilterAdvancedSettings{};
  s.Effect = EffectSettings{};
  s.SetCurrentVideoDevice(L"");
  s.SetCurrentAudioDevice(L"");
  s.SetCurrentPhotoPath(L"");
  s.SetCurrentRecordingPath(L"");
  ResetProcessValues();
  ResetCameraPropertyTables();
  PreviewEnabled = 1;
}

void CaptureTest::TearDown() {
  // The manager is destroyed while its cameras are still plugged, and the camera side is taken
  // down afterwards.
  DestroyPlayerManager();
  TakeDownCameraSide();
  ResetProcessValues();
  ntkernel::ResetForTesting();
}

void CaptureTest::BringUp(bool virtualCamera, bool refuseAutoExposure) {
  CameraSideOptions options;
  options.cameras = kscamera::CameraSwitch::kVirtual;
  options.plugCameras = virtualCamera;
  options.virtualCamera.refuseAutoExposurePriority = refuseAutoExposure;
  ASSERT_EQ(BringUpCameraSide(options), S_OK);
}

std::wstring CaptureTest::Plug(std::unique_ptr<kscamera::FrameSource> source, bool refuseAutoExposure) {
  kscamera::CameraOptions options;
  options.refuseAutoExposurePriority = refuseAutoExposure;
  std::wstring id;
  // On failure the expectation records it, and the returned id stays empty.
  EXPECT_EQ(kscamera::PlugCamera(std::move(source), options, &id), STATUS_SUCCESS);
  return id;
}

CCorCamPlayerMgr* CaptureTest::Manager(const std::wstring& camera) {
  CCorCamPlayerMgr* manager = nullptr;
  EXPECT_EQ(GetPlayerManager(&manager), S_OK);
  if (manager == nullptr) return nullptr;
  std::wstring name = camera;
  // An empty name takes the first camera in the list; the microphone name is fetched but not used.
  if (name.empty()) {
    std::wstring microphone;
    EXPECT_EQ(manager->GetFirstDeviceNames(name, microphone), S_OK);
  }
  EXPECT_EQ(manager->ChooseCamera(name), S_OK);
  // The address of a static byte serves as a non-null window handle that outlives every test.
  static char videoWindow;
  manager->graph->videoWindow = reinterpret_cast<HWND>(&videoWindow);
  manager_ = manager;
  return manager;
}

std::vector<BYTE> CaptureTest::GrabberFrame() {
  std::vector<BYTE> frame;
  // With no manager, or no grabber because no graph is built, the result is an empty frame.
  if (manager_ == nullptr || manager_->graph->sampleGrabber == nullptr) return frame;
  ISampleGrabber* grabber = nullptr;
  if (FAILED(manager_->graph->sampleGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)))) {
    return frame;
  }
  LONG size = 0;
  // The first call passes a null buffer and learns only the size. The second call copies into a
  // vector of that size, and a failed copy empties it.
  if (SUCCEEDED(grabber->GetCurrentBuffer(&size, nullptr)) && size > 0) {
    frame.resize(static_cast<size_t>(size));
    if (FAILED(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(frame.data())))) frame.clear();
  }
  grabber->Release();
  return frame;
}

bool CaptureTest::WaitForGrabberFrame(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // Each poll copies the whole frame; polls are 5 ms apart.
    if (!GrabberFrame().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool CaptureTest::WaitForEvent(LONG code, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // The event interface is read again on each pass, so a missing manager or event interface ends
    // the wait at once.
    IMediaEventEx* events = manager_ != nullptr ? manager_->graph->mediaEvent : nullptr;
    if (events == nullptr) return false;
    LONG got = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // Each GetEvent waits at most 50 ms. Events with other codes are freed and dropped, so they
    // are gone once the wait returns.
    if (events->GetEvent(&got, &p1, &p2, 50) == S_OK) {
      events->FreeEventParams(got, p1, p2);
      if (got == code) return true;
    }
  }
  return false;
}

}  // namespace capturetest
