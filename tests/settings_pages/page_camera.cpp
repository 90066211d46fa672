#include "page_camera.h"

#include <climits>
#include <memory>
#include <string>

#include "capture/player_mgr.h"
#include "config/settings.h"
#include "effects/effect_layers.h"
#include "kscamera/camera.h"

namespace pages_test {

namespace {
class HueLessSource : public kscamera::FrameSource {
 public:
  HueLessSource() : inner_(kscamera::CreateVirtualCamera(L"Hueless Camera")) {}
  std::wstring FriendlyName() const override { return inner_->FriendlyName(); }
  std::vector<kscamera::VideoFormat> Formats() const override { return inner_->Formats(); }
  std::vector<REFERENCE_TIME> Intervals() const override { return inner_->Intervals(); }
  bool ControlRangeOf(ULONG p, kscamera::ControlRange* r) const override {
    return p != 2 && inner_->ControlRangeOf(p, r);
  }
  void SetControls(const kscamera::PictureControls& c) override { inner_->SetControls(c); }
  void Prepare(const kscamera::VideoFormat& f) override { inner_->Prepare(f); }
  ULONG Produce(const kscamera::VideoFormat& f, ULONGLONG n, BYTE* b, ULONG c) override {
    return inner_->Produce(f, n, b, c);
  }

 private:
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
  const FilterAdvancedSettings before = settings.FilterAdvanced;
  const FilterAdvancedSettings defaults = settings.FilterAdvancedDefaults;
  settings.FilterAdvanced.PowerLineFrequence = -1;
  manager->ReadPowerLineFrequency();
  const int value = settings.FilterAdvanced.PowerLineFrequence;
  settings.FilterAdvanced = before;
  settings.FilterAdvancedDefaults = defaults;
  return value;
}

void UseBuiltPictureCollections(bool use) {
  SetProgramFolderOverride(use ? std::wstring(ZORCAM_BUILT_PROGRAM_DIR L"/") : std::wstring());
}

}  // namespace pages_test
