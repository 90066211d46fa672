// The player manager, the camera graph, photos and camera properties on the
// kernel model's cameras through NBEffect and the effects.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "capture/graph_rules.h"
#include "capture/scene_presets.h"
#include "capture_fixture.h"
#include "common/process_values.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "kscamera/camera_app.h"
#include "win32/text.h"

namespace capturetest {
namespace {

namespace fs = std::filesystem;

// Paths from the manager are wide strings, while Qt and std::filesystem are given UTF-8 here.
std::string Utf8(const std::wstring& s) { return win32::ToUtf8(s); }

TEST_F(CaptureTest, ManagerIsCreatedOnceAndDestroyedWithItsRecords) {
  BringUp();
  EXPECT_EQ(GetPlayerManager(nullptr), E_POINTER);
  // Capture starts after the null call, so the counts below cover only the two successful calls.
  win32::DebugCapture debug;
  CCorCamPlayerMgr* first = nullptr;
  ASSERT_EQ(GetPlayerManager(&first), S_OK);
  CCorCamPlayerMgr* second = nullptr;
  ASSERT_EQ(GetPlayerManager(&second), S_OK);
  // Both calls return the same manager, and each create message appears only once.
  EXPECT_EQ(first, second);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Class CCorCamPlayerMgr Create!\r\n"), 1u);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] Class NBPlayerDevice Create!!\r\n"), 1u);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] Class NBFilterGraph Create!!\r\n"), 1u);
  EXPECT_TRUE(debug.Contains(L"CameraControl and VideoProcAmp OK"));
  ASSERT_EQ(first->devices.size(), 1u);
  NBPlayerDevice* camera = first->devices[0];
  EXPECT_EQ(camera->name, L"Zorcam Virtual Camera");
  // 1 marks a video record; the device record tests pass 0 for a microphone.
  EXPECT_EQ(camera->IsVideo, 1);
  EXPECT_NE(camera->procAmp, nullptr);
  EXPECT_NE(camera->ksControl, nullptr);
  EXPECT_NE(first->effectMgr, nullptr);

  EXPECT_EQ(DestroyPlayerManager(), S_OK);
  EXPECT_EQ(ExistingPlayerManager(), nullptr);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] Class NBPlayerDevice Delete!!\r\n"), 1u);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] Class NBFilterGraph Delete!!\r\n"), 1u);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Class CCorCamPlayerMgr Delete!\r\n"), 1u);
  EXPECT_EQ(DestroyPlayerManager(), S_OK) << "nothing left to destroy";
}

TEST_F(CaptureTest, WithoutACameraNoManagerRemains) {
  BringUp(false);
  win32::DebugCapture debug;
  CCorCamPlayerMgr* manager = nullptr;
  // With no camera plugged, enumeration fails with this code. The half-built manager is deleted,
  // as its delete message shows, and the out pointer stays null.
  EXPECT_EQ(GetPlayerManager(&manager), NB_PLAYER_E_DUMPDEVICE);
  EXPECT_EQ(manager, nullptr) << "out is not written";
  EXPECT_EQ(ExistingPlayerManager(), nullptr);
  EXPECT_TRUE(debug.Contains(L"[Nimbo][Player][OK] :Class CCorCamPlayerMgr Delete!\r\n"));
}

TEST_F(CaptureTest, DeviceListLookupsAndFrameSizes) {
  BringUp();
  // Plugs a second virtual camera with the same friendly name, so lookups by name find two
  // records.
  Plug(kscamera::CreateVirtualCamera());  // a second camera with the same name
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->devices.size(), 2u);

  NBPlayerDevice* found = nullptr;
  ASSERT_EQ(m->FindDevice(L"Zorcam Virtual Camera", &found), S_OK);
  EXPECT_EQ(found, m->devices[0]) << "the first of two equal names";
  EXPECT_EQ(m->FindDevice(L"zorcam virtual camera", &found), E_FAIL) << "case-sensitive";
  // SelectDevices binds the first record with that name to the graph. Unknown names leave the
  // binding as it was and still return S_OK.
  ASSERT_EQ(m->SelectDevices(L"Zorcam Virtual Camera", L""), S_OK);
  EXPECT_EQ(m->graph->cameraRecord, m->devices[0]);
  EXPECT_EQ(m->SelectDevices(L"Nobody", L"Nothing"), S_OK) << "nothing found: nothing changes";
  EXPECT_EQ(m->graph->cameraRecord, m->devices[0]);

  std::wstring camera = L"untouched";
  std::wstring microphone = L"untouched";
  // Only names that are found are written, so the missing microphone record leaves that string as
  // it was.
  EXPECT_EQ(m->GetFirstDeviceNames(camera, microphone), S_OK);
  EXPECT_EQ(camera, L"Zorcam Virtual Camera");
  EXPECT_EQ(microphone, L"untouched") << "no microphone record";
  // With no audio record, the removal fails and both camera records stay.
  EXPECT_EQ(m->RemoveAudioDevices(), PLAYER_E_FAIL);
  EXPECT_EQ(m->devices.size(), 2u);
  EXPECT_EQ(m->CheckCamera(), S_OK);

  std::vector<std::pair<int, int>> sizes;
  ASSERT_EQ(m->EnumFrameSizes(sizes), S_OK);
  // The order is the one the enumeration produces, and it is compared exactly.
  const std::vector<std::pair<int, int>> expected = {{640, 480}, {320, 240}, {1280, 720}};
  EXPECT_EQ(sizes, expected) << "each size once although offered in two formats and two intervals";

  // A deleted record is never bound: the graph forgets its choice.
  m->DeleteDeviceRecords();
  EXPECT_TRUE(m->devices.empty());
  EXPECT_EQ(m->graph->cameraRecord, nullptr);
  EXPECT_EQ(m->FindDevice(L"Zorcam Virtual Camera", &found), E_FAIL);
  EXPECT_EQ(m->SelectDevices(L"Zorcam Virtual Camera", L""), PLAYER_E_FAIL);
  EXPECT_EQ(m->StartGraph(), PLAYER_E_FAIL);
  // Enumerating again recreates the records, so StartGraph can bind the camera once more.
  ASSERT_EQ(m->EnumerateCameras(), S_OK);
  EXPECT_EQ(m->StartGraph(), S_OK) << "the camera is found and bound again";
  EXPECT_EQ(m->graph->GraphState, kGraphPreview);
}

TEST_F(CaptureTest, PreviewOfAYuy2AndMjpgCameraIsYuy2AndStartsOnce) {
  BringUp();
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  // Capture starts before the first StartGraph, so one Run message means exactly one run.
  win32::DebugCapture debug;
  ASSERT_EQ(m->StartGraph(), S_OK);
  EXPECT_EQ(m->graph->GraphState, kGraphPreview);
  EXPECT_EQ(m->graph->HasYuy2, 1);
  EXPECT_EQ(m->graph->HasMjpg, 1);
  // With both YUY2 and MJPG offered, YUY2 is chosen and UseMjpeg is 0, as in the capture-format
  // walk.
  EXPECT_EQ(m->graph->UseMjpeg, 0);
  EXPECT_EQ(m->graph->previewBuilt, 1);
  IBaseFilter* avi = nullptr;
  // The named decompressor is in the built graph; the reference FindFilterByName adds is released
  // at once.
  ASSERT_EQ(m->graph->filterGraph->FindFilterByName(L"C AVI Decompressor", &avi), S_OK);
  avi->Release();
  ASSERT_TRUE(WaitForGrabberFrame());

  IFilterGraph* built = m->graph->filterGraph;
  // A second StartGraph during preview keeps the same graph object and logs no second run.
  EXPECT_EQ(m->StartGraph(), S_OK);
  EXPECT_EQ(m->graph->filterGraph, built) << "a running graph is not rebuilt";
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Run filter graph!\r\n"), 1u);

  EXPECT_EQ(m->StopGraph(), S_OK);
  EXPECT_EQ(m->graph->GraphState, kGraphIdle);
  EXPECT_EQ(m->graph->previewBuilt, 0);
  // Stopping a graph that is already idle is accepted.
  EXPECT_EQ(m->StopGraph(), S_OK);
  // From idle, RestartGraph builds and runs again, which raises the Run count to 2.
  EXPECT_EQ(m->RestartGraph(), S_OK);
  EXPECT_EQ(m->graph->GraphState, kGraphPreview);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Run filter graph!\r\n"), 2u);
}

TEST_F(CaptureTest, AnMjpgOnlyCameraIsOpenedInMjpgAndPhotographed) {
  BringUp(false);
  // With no virtual camera, the MJPG-only source is the only camera, so Manager picks it.
  Plug(std::make_unique<MjpgOnlySource>());
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->StartGraph(), S_OK);
  EXPECT_EQ(m->graph->HasYuy2, 0);
  EXPECT_EQ(m->graph->HasMjpg, 1);
  EXPECT_EQ(m->graph->UseMjpeg, 1);
  ASSERT_TRUE(WaitForGrabberFrame());
  std::wstring path;
  // The photo is taken from MJPG frames, and Qt must be able to read the file back at 640 x 480.
  ASSERT_EQ(m->TakePhoto(path), S_OK);
  QImage photo(QString::fromStdString(Utf8(path)));
  ASSERT_FALSE(photo.isNull());
  EXPECT_EQ(photo.width(), 640);
  EXPECT_EQ(photo.height(), 480);
}

TEST_F(CaptureTest, APhotoShowsWhatThePreviewShowsMirrorIncluded) {
  BringUp(false);
  Plug(std::make_unique<StillSource>());
  GetAppSettings().CaptureWndBasic.PhotoFormat = 1;  // BMP: no compression noise
  // The chosen size reaches the graph through SetGraphFrameSize, before the graph is built.
  CurrentFrameSize = FrameSize{320, 240};
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->SetGraphFrameSize(), S_OK);
  ASSERT_EQ(m->StartGraph(), S_OK);
  ASSERT_TRUE(WaitForGrabberFrame());
  std::wstring plainPath;
  ASSERT_EQ(m->TakePhoto(plainPath), S_OK);
  // Numbering starts at 00001 in the fresh photo folder from SetUp.
  EXPECT_EQ(fs::path(Utf8(plainPath)).filename(), "Photo_00001.bmp");

  // The frame from before the flip is the reference; the loop waits up to 10 s for a different
  // one, so the next photo is taken from mirrored frames.
  const std::vector<BYTE> before = GrabberFrame();
  ASSERT_EQ(m->SetHorizontalFlip(1), S_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GrabberFrame() == before && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(GrabberFrame(), before) << "the mirrored frames reach the grabber";
  std::wstring mirroredPath;
  ASSERT_EQ(m->TakePhoto(mirroredPath), S_OK);
  EXPECT_EQ(fs::path(Utf8(mirroredPath)).filename(), "Photo_00002.bmp");

  const QImage plain = QImage(QString::fromStdString(Utf8(plainPath))).convertToFormat(QImage::Format_RGB32);
  const QImage mirrored = QImage(QString::fromStdString(Utf8(mirroredPath))).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(plain.size(), QSize(320, 240));
  ASSERT_EQ(mirrored.size(), QSize(320, 240));
  // Upright: the camera's dark band is at the top of the photo.
  EXPECT_LT(qGray(plain.pixel(160, 5)), 40);
  // Row 234 lies in StillSource's bright bottom band.
  EXPECT_GT(qGray(plain.pixel(160, 234)), 200);
  // Column 5 is at the dark end of the ramp, and column 314 is near the bright end.
  EXPECT_LT(qGray(plain.pixel(5, 120)), qGray(plain.pixel(314, 120))) << "dark left, bright right";
  double total = 0;
  int worst = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Each mirrored pixel is compared with the plain pixel in the opposite column: x against 319
      // - x.
      const int d = std::abs(qGray(mirrored.pixel(x, y)) - qGray(plain.pixel(319 - x, y)));
      total += d;
      worst = std::max(worst, d);
    }
  }
  // A mean under 2 and a worst pixel under 40 allow for small conversion differences between the
  // two photos.
  EXPECT_LT(total / (320 * 240), 2.0) << "the mirrored photo is the mirror image of the plain one";
  EXPECT_LT(worst, 40);
  // At column 5 the mirrored photo is bright where the plain one is dark, so a flip that changed
  // nothing fails here.
  EXPECT_GT(std::abs(qGray(mirrored.pixel(5, 120)) - qGray(plain.pixel(5, 120))), 100) << "and not the same picture";
}

TEST_F(CaptureTest, PhotoFailuresKeepTheirCodes) {
  BringUp();
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  std::wstring path;
  // No graph built: no sample grabber.
  EXPECT_EQ(m->TakePhoto(path), NB_PLAYER_E_CAPTURE);
  // The extension follows the photo format in the settings reset by SetUp, unlike the BMP test
  // above.
  EXPECT_EQ(fs::path(Utf8(path)).filename(), "Photo_00001.jpg") << "the name is taken before the grab";
  EXPECT_FALSE(fs::exists(Utf8(path)));

  ASSERT_EQ(m->StartGraph(), S_OK);
  ASSERT_TRUE(WaitForGrabberFrame());
  // A grabber buffer smaller than the graph's frame size is never read past.
  m->graph->width = 1280;
  m->graph->height = 720;
  EXPECT_EQ(m->TakePhoto(path), NB_PLAYER_E_CAPTURE);
  EXPECT_FALSE(fs::exists(Utf8(path)));
  m->graph->width = 640;
  m->graph->height = 480;
  ASSERT_EQ(m->TakePhoto(path), S_OK);
  // Each attempt uses up a number, failed ones included: 00001 and 00002 failed, so this photo is
  // 00003.
  EXPECT_EQ(fs::path(Utf8(path)).filename(), "Photo_00003.jpg") << "counts on from the failed name";
  EXPECT_TRUE(fs::exists(Utf8(path)));

  // Stopped and torn down: the grabber is not connected, and that code passes.
  ASSERT_EQ(m->StopGraph(), S_OK);
  EXPECT_EQ(m->TakePhoto(path), VFW_E_NOT_CONNECTED);

  // Clearing the folder makes the photo fail with E_FAIL.
  GetAppSettings().CaptureWndBasic.PhotoFolder.clear();
  EXPECT_EQ(m->TakePhoto(path), E_FAIL) << "no photo folder";
}

TEST_F(CaptureTest, ProcAmpTableScenesAndPropertyOperations) {
  BringUp();
  CCorCamPlayerMgr* m = Manager();  // ChooseCamera reads the table and the anti-flicker value
  ASSERT_NE(m, nullptr);
  // The expected minimum, maximum and default of each proc-amp property, as the virtual camera
  // reports them; Value starts at the default.
  const int ranges[kProcAmpProperties][3] = {{-128, 127, 0}, {0, 100, 45}, {-180, 180, 0}, {0, 200, 64},
                                             {0, 7, 2},      {1, 500, 99}, {0, 1, 1},      {2800, 6500, 4600},
                                             {0, 2, 0},      {0, 255, 0}};
  for (int p = 0; p < kProcAmpProperties; ++p) {
    EXPECT_EQ(ProcAmpTable[p].Supported, 1) << p;
    EXPECT_EQ(ProcAmpTable[p].Minimum, ranges[p][0]) << p;
    EXPECT_EQ(ProcAmpTable[p].Maximum, ranges[p][1]) << p;
    EXPECT_EQ(ProcAmpTable[p].Default, ranges[p][2]) << p;
    EXPECT_EQ(ProcAmpTable[p].Value, ranges[p][2]) << p;
  }
  AppSettings& s = GetAppSettings();
  EXPECT_EQ(s.FilterAdvanced.PowerLineFrequence, 2) << "the camera's 60 Hz";
  EXPECT_EQ(s.FilterAdvanced.PowerLineFrequenceChanged, 1);
  EXPECT_EQ(s.FilterAdvancedDefaults.PowerLineFrequence, 2);
  ASSERT_EQ(BuildScenePresets(), S_OK);
  // A single cell pins down the preset table built from these ranges.
  EXPECT_EQ(ScenePresetTable[7][5], 148);

  ASSERT_EQ(SetProcAmpValue(0, 50), S_OK);
  EXPECT_EQ(ProcAmpTable[0].Value, 50);
  LONG value = 0;
  ASSERT_EQ(m->GetProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, 50);
  // 500 lies outside property 0's range of -128 to 127, so the camera refuses it and the table
  // keeps 50.
  EXPECT_TRUE(FAILED(SetProcAmpValue(0, 500))) << "outside the camera's range";
  EXPECT_EQ(ProcAmpTable[0].Value, 50) << "a failed set is not stored";
  // The six values go to properties 0 to 5 in order, as the loop below reads them back.
  EXPECT_EQ(SetProcAmpValues(10, 20, 30, 40, 5, 200), S_OK);
  for (auto [p, v] : {std::pair{0, 10}, {1, 20}, {2, 30}, {3, 40}, {4, 5}, {5, 200}}) {
    ASSERT_EQ(m->GetProcAmp(p, &value), S_OK);
    EXPECT_EQ(value, v) << p;
  }

  // Focus modes 0 to 2 round-trip; mode 3 returns 1 and leaves mode 2 in place.
  for (int mode : {0, 1, 2}) {
    ASSERT_EQ(m->SetFocusMode(mode), S_OK);
    int read = -1;
    ASSERT_EQ(m->GetFocusMode(&read), S_OK);
    EXPECT_EQ(read, mode);
  }
  EXPECT_EQ(m->SetFocusMode(3), 1);
  int read = -1;
  ASSERT_EQ(m->GetFocusMode(&read), S_OK);
  EXPECT_EQ(read, 2) << "mode 3 touched nothing";
  // The setter writes the camera, and ReadPowerLineFrequency copies the camera's value back into
  // the advanced settings.
  ASSERT_EQ(m->SetPowerLineFrequency(1), S_OK);
  ASSERT_EQ(m->ReadPowerLineFrequency(), S_OK);
  EXPECT_EQ(s.FilterAdvanced.PowerLineFrequence, 1);

  // A camera that cannot be read keeps the Supported flags.
  s.SetCurrentVideoDevice(L"Nobody");
  EXPECT_EQ(m->UpdateProcAmpTable(), S_OK);
  for (int p = 0; p < kProcAmpProperties; ++p) EXPECT_EQ(ProcAmpTable[p].Supported, 1) << p;
  LONG minimum = 0;
  LONG maximum = 0;
  LONG def = 0;
  // With an unknown device name, the range read fails with E_FAIL rather than PLAYER_E_FAIL.
  EXPECT_EQ(m->GetProcAmpRange(0, &minimum, &maximum, &def), E_FAIL);

  // No camera chosen: the setters do nothing, the reads fail.
  s.SetCurrentVideoDevice(L"");
  // With an empty device name the setters return S_OK without reaching the camera, as the read
  // after reselecting the camera shows.
  EXPECT_EQ(m->SetProcAmpProperty(0, 99), S_OK);
  EXPECT_EQ(m->SetFocusMode(1), S_OK);
  EXPECT_EQ(m->GetProcAmpRange(0, &minimum, &maximum, &def), PLAYER_E_FAIL);
  EXPECT_EQ(m->GetProcAmp(0, &value), PLAYER_E_FAIL);
  s.SetCurrentVideoDevice(L"Zorcam Virtual Camera");
  ASSERT_EQ(m->GetProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, 10) << "the empty-name set did not reach the camera";
}

// A camera without a hue control (as many webcams are) still gets the
// picture values after hue; a value the camera refuses is the result, and
// the values after it are still set.
TEST_F(CaptureTest, PictureValuesSkipAPropertyTheCameraLacks) {
  // StillSource with hue removed from its control ranges; everything else is inherited.
  class NoHueSource : public StillSource {
   public:
    NoHueSource() : StillSource(L"No Hue Camera") {}
    bool ControlRangeOf(ULONG property, kscamera::ControlRange* range) const override {
      return property != VideoProcAmp_Hue && StillSource::ControlRangeOf(property, range);
    }
  };
  BringUp(false);
  Plug(std::make_unique<NoHueSource>());
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  // The table marks hue unsupported because the camera reports no range for it.
  EXPECT_EQ(ProcAmpTable[VideoProcAmp_Hue].Supported, 0);
  LONG value = 0;
  EXPECT_TRUE(IsUnsupportedPropertyResult(m->GetProcAmp(VideoProcAmp_Hue, &value)));

  struct Case {
    const char* what;
    int values[6];  // brightness, contrast, hue, saturation, sharpness, gamma
    bool ok;
  } cases[] = {
      {"all in range", {10, 20, 30, 40, 5, 200}, true},
      {"contrast out of range", {11, 999, 31, 41, 6, 201}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int* v = c.values;
    // Hue, index 2, is skipped. In the second case contrast 999 is refused and that failure
    // becomes the result, while brightness, saturation, sharpness and gamma are still set.
    const HRESULT hr = SetProcAmpValues(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(SUCCEEDED(hr), c.ok) << std::hex << hr;
    // The missing hue never becomes the overall result.
    EXPECT_FALSE(IsUnsupportedPropertyResult(hr));
    for (int p : {0, 3, 4, 5}) {
      ASSERT_EQ(m->GetProcAmp(p, &value), S_OK);
      EXPECT_EQ(value, v[p]) << p;
    }
  }
  // The scene presets of a camera that lacks hue stay the built-in ones, and
  // applying a scene sets the properties after hue too.
  GetAppSettings().FilterBasic.DefaultScene = 5;
  // Scene 5 is a built-in preset; its values for the properties after hue reach the camera.
  ASSERT_EQ(ApplyCameraSettings(), 0);
  for (int p : {0, 3, 4, 5}) {
    ASSERT_EQ(m->GetProcAmp(p, &value), S_OK);
    EXPECT_EQ(value, ScenePresetTable[5][p]) << p;
  }
}

TEST_F(CaptureTest, ApplyCameraSettingsPushesTheSceneAndTheAdvancedValues) {
  BringUp();
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(BuildScenePresets(), S_OK);
  AppSettings& s = GetAppSettings();
  // Scene 7 comes from the table built just above; the advanced values go to back-light
  // compensation, focus and the graph's video quality.
  s.FilterBasic.DefaultScene = 7;
  s.FilterAdvanced.BackLightComp = 2;
  s.FilterAdvanced.PowerLineFrequence = 1;
  s.FilterAdvanced.FocusMode = 1;
  s.CaptureWndBasic.VideoQuality = 7;
  EXPECT_EQ(ApplyCameraSettings(), 0);
  EXPECT_EQ(m->graph->videoQuality, 7);
  LONG value = 0;
  for (int p = 0; p < 6; ++p) {
    ASSERT_EQ(m->GetProcAmp(p, &value), S_OK);
    EXPECT_EQ(value, ScenePresetTable[7][p]) << p;
  }
  ASSERT_EQ(m->GetProcAmp(VideoProcAmp_BacklightCompensation, &value), S_OK);
  EXPECT_EQ(value, 2);
  int focus = -1;
  ASSERT_EQ(m->GetFocusMode(&focus), S_OK);
  EXPECT_EQ(focus, 1);

  s.FilterBasic.DefaultScene = 11;  // the user's own values
  s.FilterBasic.Brightness = -33;
  EXPECT_EQ(ApplyCameraSettings(), 0);
  ASSERT_EQ(m->GetProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, -33);

  s.FilterBasic.DefaultScene = 40;  // a damaged setting reads no row past the table
  EXPECT_EQ(ApplyCameraSettings(), 0);
  ASSERT_EQ(m->GetProcAmp(0, &value), S_OK);
  // A scene number past the table leaves brightness at the last value applied, -33.
  EXPECT_EQ(value, -33);

  // ApplyViewSettings applies the flip and zoom; after the manager is destroyed, it creates a new
  // one.
  s.FilterAdvanced.IsFlipHorizontal = 1;
  s.FilterAdvanced.ZoomPercentage = 150;
  EXPECT_EQ(ApplyViewSettings(), 0);
  DestroyPlayerManager();
  EXPECT_EQ(ApplyViewSettings(), 0) << "a manager is created on demand";
  EXPECT_NE(ExistingPlayerManager(), nullptr);
}

TEST_F(CaptureTest, NightModeOnACameraWithAutoExposurePriority) {
  BringUp();
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->StartGraph(), S_OK);
  win32::DebugCapture debug;
  // This camera accepts auto-exposure priority, so night mode is set on the camera itself: the
  // graph's NightMode stays 0 and nothing is rebuilt.
  EXPECT_EQ(m->SetNightMode(1), S_OK);
  EXPECT_EQ(m->graph->NightMode, 0) << "the camera does it; the interval stays";
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Run filter graph!\r\n"), 0u) << "no rebuild";
  kscamera::CameraApp app;
  // A second client opened on the same camera reads the priority back as 1.
  ASSERT_TRUE(app.Open(L"Zorcam Virtual Camera"));
  LONG priority = 0;
  ASSERT_TRUE(app.GetAutoExposurePriority(&priority));
  EXPECT_EQ(priority, 1);
  app.Close();
}

TEST_F(CaptureTest, NightModeFallbackRebuildsThePreviewAtEightFramesPerSecond) {
  // The second argument makes the virtual camera refuse auto-exposure priority, which forces the
  // frame-interval fallback.
  BringUp(true, true);
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->StartGraph(), S_OK);
  const std::wstring camera = VirtualCameraInstance();
  kscamera::CameraStats stats{};
  ASSERT_TRUE(kscamera::QueryCameraStats(camera, &stats));
  // The running preview starts at the day interval.
  EXPECT_EQ(stats.format.interval, kDayFrameInterval);
  win32::DebugCapture debug;
  ASSERT_EQ(m->SetNightMode(1), S_OK);
  EXPECT_EQ(m->graph->NightMode, 1);
  EXPECT_EQ(m->graph->GraphState, kGraphPreview);
  // One rebuild and run at the night interval, with the camera back in the run state.
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Run filter graph!\r\n"), 1u) << "rebuilt at once";
  ASSERT_TRUE(kscamera::QueryCameraStats(camera, &stats));
  EXPECT_EQ(stats.format.interval, kNightFrameInterval);
  EXPECT_EQ(stats.state, KSSTATE_RUN);
  // Asking for the same mode again causes no rebuild.
  EXPECT_EQ(m->SetNightMode(1), S_OK);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Run filter graph!\r\n"), 1u) << "unchanged: no rebuild";

  // No camera chosen: the fallback still switches the interval (applied at
  // the next build when the preview is not running).
  ASSERT_EQ(m->StopGraph(), S_OK);
  GetAppSettings().SetCurrentVideoDevice(L"");
  EXPECT_EQ(m->SetNightMode(0), S_OK);
  // NightMode follows the request, but the Run count stays 1 because the stopped preview is not
  // rebuilt.
  EXPECT_EQ(m->graph->NightMode, 0);
  EXPECT_EQ(debug.Count(L"[Nimbo][Player][OK] :Run filter graph!\r\n"), 1u);
}

TEST_F(CaptureTest, FrameSizeComesFromTheCaptureWindow) {
  BringUp();
  CCorCamPlayerMgr* m = Manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->SetGraphFrameSize(), E_INVALIDARG) << "no size chosen yet";
  CurrentFrameSize = FrameSize{320, 240};
  // The size reaches the camera only through SetGraphFrameSize before StartGraph; the camera's
  // stats and the photo both confirm 320 x 240.
  ASSERT_EQ(m->SetGraphFrameSize(), S_OK);
  ASSERT_EQ(m->StartGraph(), S_OK);
  ASSERT_TRUE(WaitForGrabberFrame());
  kscamera::CameraStats stats{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &stats));
  EXPECT_EQ(stats.format.width, 320);
  EXPECT_EQ(stats.format.height, 240);
  std::wstring path;
  ASSERT_EQ(m->TakePhoto(path), S_OK);
  const QImage photo(QString::fromStdString(Utf8(path)));
  EXPECT_EQ(photo.size(), QSize(320, 240));
}

}  // namespace
}  // namespace capturetest
