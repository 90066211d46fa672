/*
 * Helpers for the page tests that plug virtual cameras, read the chosen camera's values, run its
 * preview graph and read its output as an application would. The reads go through the existing
 * player manager and return a marker value (INT_MIN or -1) when there is no manager or the call
 * fails. The MJPEG camera's id is kept in a file-level string that DeliveredFrames reads.
 * NoticeRecorder registers itself as the notice window for its lifetime. CameraReader's frame
 * callback stores the latest luma plane under a lock that Count and Latest also take, and
 * FrameMatch compares such a plane with an effect's opaque overlay pixels.
 */
#include "page_camera.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "capture/camera_side.h"
#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "common/process_values.h"
#include "capture_fixture.h"
#include "config/settings.h"
#include "effects/effect_layers.h"
#include "effects/notice_window.h"
#include "effects/still_image_effect.h"
#include "kscamera/camera.h"
#include "kscamera/camera_app.h"

namespace pages_test {

namespace {
// Wraps a virtual camera and forwards every call to it, except that ControlRangeOf reports no
// range for property 2.
class HueLessSource : public kscamera::FrameSource {
 public:
  HueLessSource() : inner_(kscamera::CreateVirtualCamera(L"Hueless Camera")) {}
  std::wstring FriendlyName() const override { return inner_->FriendlyName(); }
  std::vector<kscamera::VideoFormat> Formats() const override { return inner_->Formats(); }
  std::vector<REFERENCE_TIME> Intervals() const override { return inner_->Intervals(); }
  bool ControlRangeOf(ULONG p, kscamera::ControlRange* r) const override {
    // Property 2 gets false without asking the inner camera, so r is left untouched for it.
    return p != 2 && inner_->ControlRangeOf(p, r);
  }
  void SetControls(const kscamera::PictureControls& c) override { inner_->SetControls(c); }
  void Prepare(const kscamera::VideoFormat& f) override { inner_->Prepare(f); }
  ULONG Produce(const kscamera::VideoFormat& f, ULONGLONG n, BYTE* b, ULONG c) override {
    return inner_->Produce(f, n, b, c);
  }

 private:
  // Owns the wrapped camera, so it lives exactly as long as this source.
  std::unique_ptr<kscamera::FrameSource> inner_;
};
}  // namespace

bool PlugHueLessCamera() {
  std::wstring id;
  return kscamera::PlugCamera(std::make_unique<HueLessSource>(), kscamera::CameraOptions{}, &id) == STATUS_SUCCESS;
}

int CameraValue(int property) {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  LONG value = 0;
  // INT_MIN marks a failed read, because any LONG the camera reports, including negative ones, is
  // a valid value.
  if (!manager || FAILED(manager->GetProcAmp(property, &value))) return INT_MIN;
  return static_cast<int>(value);
}

int CameraFocusMode() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  int mode = -1;
  if (!manager || FAILED(manager->GetFocusMode(&mode))) return -1;
  return mode;
}

int CameraPowerLine() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (!manager) return -1;
  // The read lands in the current group; the group is kept as it was.
  // (and the camera's default in the defaults copy); both are kept as they were.
  AppSettings& settings = GetAppSettings();
  // Both groups are copied before the read so they can be put back unchanged afterwards.
  const FilterAdvancedSettings before = settings.FilterAdvanced;
  const FilterAdvancedSettings defaults = settings.FilterAdvancedDefaults;
  // This is a sentinel: if the manager's read writes nothing, the -1 comes back as "cannot be
  // read".
  settings.FilterAdvanced.PowerLineFrequence = -1;
  manager->ReadPowerLineFrequency();
  const int value = settings.FilterAdvanced.PowerLineFrequence;
  // Restoring both groups means the read leaves no trace in the settings a page test checks next.
  settings.FilterAdvanced = before;
  settings.FilterAdvancedDefaults = defaults;
  return value;
}

void UseBuiltPictureCollections(bool use) {
  // True gives the build's program folder with a trailing slash, and false passes an empty string.
  SetProgramFolderOverride(use ? std::wstring(ZORCAM_BUILT_PROGRAM_DIR L"/") : std::wstring());
}

namespace {
// Filled by PlugCamera with the MJPEG camera's id. It stays empty until that camera is plugged,
// and DeliveredFrames skips it while empty.
std::wstring g_mjpegCamera;
}  // namespace

bool PlugMjpegOnlyCamera() {
  return kscamera::PlugCamera(std::make_unique<capturetest::MjpgOnlySource>(), kscamera::CameraOptions{},
                              &g_mjpegCamera) == STATUS_SUCCESS;
}

bool StartPreview() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  if (!manager) return false;
  // A size the effects work on (at most 640 x 480).
  CurrentFrameSize = FrameSize{320, 240};
  manager->SetGraphFrameSize();
  // A video window that draws nowhere (the graph wants one).
  static char videoWindow;
  if (manager->graph && !manager->graph->videoWindow) manager->graph->videoWindow = reinterpret_cast<HWND>(&videoWindow);
  // The camera settings applied afterwards may fail on a camera without
  // them; what counts is the running graph.
  manager->StartGraph();
  // Success is judged by the graph having left the idle state, not by StartGraph's result.
  return manager->graph && manager->graph->GraphState != kGraphIdle;
}

void StopPreview() {
  if (CCorCamPlayerMgr* manager = ExistingPlayerManager()) manager->StopGraph();
}

unsigned long long DeliveredFrames() {
  kscamera::CameraStats stats{};
  // The virtual camera is tried first and the first id whose stats query succeeds wins; 0 is
  // returned when neither answers.
  for (const std::wstring& id : {VirtualCameraInstance(), g_mjpegCamera})
    if (!id.empty() && kscamera::QueryCameraStats(id, &stats)) return stats.framesDelivered;
  return 0;
}

// The notice window the effect manager posts to. Only WM_USER_NOTICE messages are recorded, and
// all others are dropped.
struct NoticeRecorder::Impl : INoticeWindow {
  bool HasWindowHandle() const override { return true; }
  void PostMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message != WM_USER_NOTICE) return;
    std::lock_guard<std::mutex> guard(lock);
    // wParam carries the code as a 32-bit value. Going through DWORD and HRESULT keeps its sign,
    // so a code with the high bit set is stored as a negative long.
    codes.push_back(static_cast<long>(static_cast<HRESULT>(static_cast<DWORD>(wParam))));
  }
  mutable std::mutex lock;
  std::vector<long> codes;  // guarded by lock
};

NoticeRecorder::NoticeRecorder() : impl_(std::make_unique<Impl>()) { SetNoticeWindow(impl_.get()); }
NoticeRecorder::~NoticeRecorder() { SetNoticeWindow(nullptr); }

// Takes the same lock as PostMessage, so counting can run while notices still arrive.
int NoticeRecorder::Count(long code) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  int n = 0;
  for (long c : impl_->codes) n += c == code ? 1 : 0;
  return n;
}

struct CameraReader::Impl {
  kscamera::CameraApp app;
  mutable std::mutex lock;
  std::vector<unsigned char> latest;  // guarded by lock
  unsigned count = 0;                 // guarded by lock
};

CameraReader::CameraReader() : impl_(std::make_unique<Impl>()) {}
// Stopping here ends the frame callback, which captures this, before impl_ is destroyed.
CameraReader::~CameraReader() { Stop(); }

// Width and height are stored even if a later step fails. The reader opens the first camera (empty
// name), asks for YUY2 at the given size and then starts delivery.
bool CameraReader::Start(int width, int height) {
  width_ = width;
  height_ = height;
  if (!impl_->app.Open(L"")) return false;
  kscamera::VideoFormat wanted{};
  wanted.subtype = MEDIASUBTYPE_YUY2;
  wanted.width = width;
  wanted.height = height;
  KS_DATAFORMAT_VIDEOINFOHEADER chosen{};
  if (!impl_->app.Negotiate(wanted, &chosen)) return false;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  return impl_->app.Start([this, pixels](const kscamera::Frame& frame) {
    // YUY2 uses two bytes per pixel with luma at even offsets. For 320 x 240 that is 76800 pixels,
    // so a frame needs 153600 bytes; failed or shorter frames are dropped.
    if (!NT_SUCCESS(frame.status) || !frame.data || frame.used < pixels * 2) return;
    std::vector<unsigned char> luma(pixels);
    for (size_t i = 0; i < pixels; ++i) luma[i] = frame.data[2 * i];
    std::lock_guard<std::mutex> guard(impl_->lock);
    // The plane is built before the lock is taken, so the lock is held only for the swap and the
    // count.
    impl_->latest.swap(luma);
    ++impl_->count;
  });
}

// Does nothing while the app is not open.
void CameraReader::Stop() {
  if (impl_->app.IsOpen()) {
    impl_->app.Stop();
    impl_->app.Close();
  }
}

unsigned CameraReader::Count() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->count;
}

bool CameraReader::Latest(std::vector<unsigned char>* luma) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  // False until the first accepted frame, so luma is untouched then.
  if (impl_->count == 0) return false;
  *luma = impl_->latest;
  return true;
}

double MeanLuma(const std::vector<unsigned char>& luma) {
  // An empty plane gives 0 instead of dividing by zero.
  if (luma.empty()) return 0;
  double sum = 0;
  for (unsigned char v : luma) sum += v;
  return sum / static_cast<double>(luma.size());
}

double FrameMatch(const std::wstring& thumbnailPath, const std::vector<unsigned char>& luma, int width, int height) {
  namespace fs = std::filesystem;
  const fs::path thumbnail(thumbnailPath);
  // Three parents up, then Effect/Frame, with the stem renamed to .png. For example,
  // /x/Thumbnail/Frame/a.bmp becomes /x/Effect/Frame/a.png.
  const fs::path picture =
      thumbnail.parent_path().parent_path().parent_path() / "Effect" / "Frame" / thumbnail.stem().concat(".png");
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!fs::exists(picture) || luma.size() != pixels) return -1;
  // The effect's own overlay: what a frame looks like where the picture is
  // opaque.
  CStillImageEffect effect(L"Frame", picture.wstring(), thumbnailPath, 0);
  if (!effect.HasPicture()) return -1;
  // Apply needs a YUY2 buffer to draw into; the scratch result itself is discarded, and only the
  // effect's Overlay and Alpha are read afterwards.
  std::vector<BYTE> scratch(pixels * 2, 0);
  effect.Apply(nullptr, 0, scratch.data(), 0, width, height);
  const std::vector<BYTE>& overlay = effect.Overlay();
  const std::vector<BYTE>& alpha = effect.Alpha();
  size_t opaque = 0, matching = 0;
  // Stops at whichever is shorter, the plane or the alpha mask. Only fully opaque pixels (alpha
  // 255) count, and the overlay is read at YUY2 luma offsets 2*i.
  for (size_t i = 0; i < pixels && i < alpha.size(); ++i) {
    if (alpha[i] != 255) continue;
    ++opaque;
    if (std::abs(static_cast<int>(overlay[2 * i]) - static_cast<int>(luma[i])) <= 2) ++matching;
  }
  // For example, 970 matching out of 1000 opaque gives 0.97. With no opaque pixels the result is
  // -1, not 0.
  return opaque ? static_cast<double>(matching) / static_cast<double>(opaque) : -1;
}

}  // namespace pages_test
