// Real cameras through V4L2, against scripted stand-in devices answering the
// real system calls: discovery and the camera switch, formats as data
// ranges, frames (bad ones dropped, cut-short MJPEG among them, padded rows
// packed), drivers that adjust the size or answer a zero interval, the UVC
// controls both ways (missing, disabled, menus with holes), hot plug and
// unplug while streaming, a busy camera and a bus without bandwidth.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fake_v4l2.h"
#include "kscamera/camera_app.h"
#include "kscamera/v4l2_cameras.h"
#include "kscamera/v4l2_source.h"
#include "support/test_home.h"
#include "win32/debug.h"
#include "win32/handles.h"
#include "win32/text.h"

namespace {

using kscamera::CameraApp;
using kscamera::CameraEntry;
using kscamera::VideoFormat;

constexpr REFERENCE_TIME k30fps = 333333;
constexpr REFERENCE_TIME k15fps = 666667;

fakev4l2::Camera UvcCamera(const std::string& card = "HD Webcam") { return fakev4l2::UvcCamera(card); }

VideoFormat Yuy2(LONG w, LONG h, REFERENCE_TIME t = k30fps) { return {MEDIASUBTYPE_YUY2, w, h, t}; }
VideoFormat Mjpg(LONG w, LONG h, REFERENCE_TIME t = k30fps) { return {MEDIASUBTYPE_MJPG, w, h, t}; }

bool SameFormat(const VideoFormat& a, const VideoFormat& b) {
  return a.subtype == b.subtype && a.width == b.width && a.height == b.height && a.interval == b.interval;
}

// Waits (polling observable state, bounded) until `done` holds.
template <class Pred>
bool WaitFor(Pred done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Frames a camera application received. The state is shared with the
// callback, so a reader that outlives the test body never writes freed memory.
class Received {
 public:
  struct State {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<BYTE>> frames;
    std::vector<NTSTATUS> failures;
  };

  CameraApp::FrameCallback Callback() {
    return [state = state_](const kscamera::Frame& f) {
      std::lock_guard<std::mutex> guard(state->lock);
      if (NT_SUCCESS(f.status)) {
        state->frames.emplace_back(f.data, f.data + f.used);
      } else {
        state->failures.push_back(f.status);
      }
      state->arrived.notify_all();
    };
  }
  bool WaitFrames(size_t n) {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->arrived.wait_for(guard, std::chrono::seconds(10), [&] { return state_->frames.size() >= n; });
  }
  bool WaitFailure(NTSTATUS status) {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->arrived.wait_for(guard, std::chrono::seconds(10), [&] {
      return std::find(state_->failures.begin(), state_->failures.end(), status) != state_->failures.end();
    });
  }
  // Copies of what arrived.
  std::vector<std::vector<BYTE>> Frames() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->frames;
  }
  std::vector<NTSTATUS> Failures() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->failures;
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class V4l2Test : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zorcam::testing::MakeTempDir("dev").string(); }
  void TearDown() override {
    app_.Close();
    kscamera::UnplugCameras();
    ntkernel::ResetForTesting();
    fakev4l2::Reset();
  }
  std::string Node(int n) const { return dir_ + "/video" + std::to_string(n); }
  void Plug(kscamera::CameraSwitch which = kscamera::CameraSwitch::kReal) {
    kscamera::CameraSetup setup;
    setup.deviceFolder = dir_;
    setup.virtualOptions.speed = 4.0;
    ASSERT_EQ(kscamera::PlugCameras(which, setup), STATUS_SUCCESS);
  }
  const CameraEntry* Entry(const std::vector<CameraEntry>& list, const std::string& path) {
    for (const CameraEntry& e : list) {
      if (e.devicePath == path) return &e;
    }
    return nullptr;
  }
  std::wstring IdOf(const std::string& path) {
    auto list = kscamera::ListCameras();
    const CameraEntry* e = Entry(list, path);
    return e != nullptr ? e->instanceId : L"";
  }
  bool StackExists(const std::wstring& id) {
    for (const auto& d : ntkernel::ListDevices()) {
      if (d.instanceId == id) return true;
    }
    return false;
  }

  std::string dir_;
  CameraApp app_;
};

TEST_F(V4l2Test, CaptureNodesAreListedUnderTheirCardNamesBeforeTheVirtualCamera) {
  fakev4l2::Add(Node(0), UvcCamera());
  fakev4l2::Camera metadata = UvcCamera();
  metadata.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  fakev4l2::Add(Node(1), metadata);
  zorcam::testing::WriteFile(Node(2), "");  // a node that answers no V4L2 request
  fakev4l2::Add(Node(10), UvcCamera());     // the same model twice
  win32::DebugCapture debug;
  Plug(kscamera::CameraSwitch::kAll);

  const std::vector<CameraEntry> list = kscamera::ListCameras();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].friendlyName, L"HD Webcam");
  EXPECT_EQ(list[0].devicePath, Node(0));
  EXPECT_EQ(list[1].friendlyName, L"HD Webcam");
  EXPECT_EQ(list[1].devicePath, Node(10));
  EXPECT_NE(list[0].instanceId, list[1].instanceId);
  EXPECT_EQ(list[2].friendlyName, L"Zorcam Virtual Camera");
  EXPECT_TRUE(list[2].devicePath.empty());
  for (const CameraEntry& e : list) EXPECT_FALSE(e.busy) << e.devicePath;
  ASSERT_EQ(list[0].formats.size(), 2u);
  EXPECT_TRUE(SameFormat(list[0].formats[0], Yuy2(640, 480)));
  EXPECT_TRUE(SameFormat(list[0].formats[1], Mjpg(1280, 720)));

  // The kernel model lists the same stacks in the same order.
  const auto devices = ntkernel::ListDevices();
  ASSERT_EQ(devices.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(devices[i].instanceId, list[i].instanceId);

  bool metadataSkipped = false;
  for (const std::wstring& line : debug.Lines()) {
    if (line.find(win32::FromUtf8(Node(1))) != std::wstring::npos && line.find(L"metadata") != std::wstring::npos) {
      metadataSkipped = true;
    }
  }
  EXPECT_TRUE(metadataSkipped);

  // Every format, size and interval is a data range of the camera.
  ASSERT_TRUE(app_.OpenInstance(list[0].instanceId));
  std::vector<std::tuple<GUID, LONG, LONG, REFERENCE_TIME>> ranges;
  for (const auto& r : app_.DataRanges()) {
    ranges.emplace_back(r.DataFormat.SubFormat, r.VideoInfoHeader.bmiHeader.biWidth,
                        r.VideoInfoHeader.bmiHeader.biHeight, r.VideoInfoHeader.AvgTimePerFrame);
  }
  const std::vector<std::tuple<GUID, LONG, LONG, REFERENCE_TIME>> expected = {
      {MEDIASUBTYPE_YUY2, 640, 480, k30fps}, {MEDIASUBTYPE_YUY2, 640, 480, k15fps}, {MEDIASUBTYPE_MJPG, 1280, 720, k30fps}};
  EXPECT_EQ(ranges, expected);
  // Both topology nodes, as every camera of the model offers them.
  std::vector<GUID> nodes;
  ASSERT_TRUE(app_.TopologyNodes(&nodes));
  EXPECT_EQ(nodes, (std::vector<GUID>{KSNODETYPE_VIDEO_CAMERA_TERMINAL, KSNODETYPE_VIDEO_PROCESSING}));
}

TEST_F(V4l2Test, CameraSwitchChoosesRealVirtualOrBoth) {
  struct Case {
    const char* text;
    bool valid;
    kscamera::CameraSwitch which;
  };
  const Case cases[] = {{"", true, kscamera::CameraSwitch::kAll},
                        {"all", true, kscamera::CameraSwitch::kAll},
                        {"real", true, kscamera::CameraSwitch::kReal},
                        {"virtual", true, kscamera::CameraSwitch::kVirtual},
                        {"Real", false, kscamera::CameraSwitch::kAll},
                        {"none", false, kscamera::CameraSwitch::kAll}};
  for (const Case& c : cases) {
    setenv("ZORCAM_CAMERAS", c.text, 1);
    kscamera::CameraSwitch which = kscamera::CameraSwitch::kAll;
    std::string error;
    EXPECT_EQ(kscamera::CameraSwitchFromEnvironment(&which, &error), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(which, c.which) << c.text;
    } else {
      EXPECT_NE(error.find("all"), std::string::npos) << error;
    }
  }
  unsetenv("ZORCAM_CAMERAS");
  kscamera::CameraSwitch which = kscamera::CameraSwitch::kReal;
  ASSERT_TRUE(kscamera::CameraSwitchFromEnvironment(&which, nullptr));
  EXPECT_EQ(which, kscamera::CameraSwitch::kAll);

  fakev4l2::Add(Node(0), UvcCamera());
  const std::pair<kscamera::CameraSwitch, std::vector<std::wstring>> plugs[] = {
      {kscamera::CameraSwitch::kReal, {L"HD Webcam"}},
      {kscamera::CameraSwitch::kVirtual, {L"Zorcam Virtual Camera"}},
      {kscamera::CameraSwitch::kAll, {L"HD Webcam", L"Zorcam Virtual Camera"}}};
  for (const auto& [choice, names] : plugs) {
    Plug(choice);
    std::vector<std::wstring> listed;
    for (const CameraEntry& e : kscamera::ListCameras()) listed.push_back(e.friendlyName);
    EXPECT_EQ(listed, names);
    kscamera::UnplugCameras();
    EXPECT_TRUE(ntkernel::ListDevices().empty());
  }
}

TEST_F(V4l2Test, FormatQuirksBecomeTheOfferedFormatsAndIntervals) {
  fakev4l2::Camera mjpgOnly = UvcCamera();
  mjpgOnly.formats.erase(mjpgOnly.formats.begin());
  mjpgOnly.formats[0].sizes.push_back({320, 240, {{1, 30}}, false});

  fakev4l2::Camera stepwiseIntervals = UvcCamera();
  stepwiseIntervals.formats.resize(1);
  // 1/30 s to 1/5 s: the usual rates in between.
  stepwiseIntervals.formats[0].sizes = {{640, 480, {{1, 30}, {1, 5}, {1, 30}}, true}};

  fakev4l2::Camera stepwiseSizes = UvcCamera();
  stepwiseSizes.formats.resize(1);
  fakev4l2::Format& f = stepwiseSizes.formats[0];
  f.stepwiseSizes = true;
  f.minWidth = 160, f.maxWidth = 1280, f.stepWidth = 160;
  f.minHeight = 120, f.maxHeight = 720, f.stepHeight = 120;
  f.sizes = {{0, 0, {{1, 30}}, false}};

  fakev4l2::Camera otherFormatsOnly = UvcCamera();
  otherFormatsOnly.formats.resize(1);
  otherFormatsOnly.formats[0].fourcc = V4L2_PIX_FMT_H264;

  struct Case {
    const char* name;
    fakev4l2::Camera camera;
    std::vector<VideoFormat> formats;
    std::vector<REFERENCE_TIME> intervals;  // of the first format
  };
  const std::vector<Case> cases = {
      {"MJPG only", mjpgOnly, {Mjpg(1280, 720), Mjpg(320, 240)}, {k30fps}},
      {"stepwise intervals", stepwiseIntervals, {Yuy2(640, 480)},
       {k30fps, 400000, 500000, k15fps, 1000000, 1250000, 2000000}},
      {"stepwise sizes", stepwiseSizes, {Yuy2(160, 120), Yuy2(320, 240), Yuy2(640, 360), Yuy2(640, 480), Yuy2(800, 600), Yuy2(1280, 720)}, {k30fps}},
      {"neither YUYV nor MJPG", otherFormatsOnly, {}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Node(n++);
    fakev4l2::Add(path, c.camera);
    std::unique_ptr<kscamera::V4l2Source> source;
    std::wstring why;
    const kscamera::V4l2OpenResult result = kscamera::V4l2Source::Open(path, &source, &why);
    if (c.formats.empty()) {
      EXPECT_EQ(result, kscamera::V4l2OpenResult::kNotCamera) << c.name;
      EXPECT_NE(why.find(L"neither YUYV nor MJPG"), std::wstring::npos) << c.name;
      continue;
    }
    ASSERT_EQ(result, kscamera::V4l2OpenResult::kCamera) << c.name;
    const std::vector<VideoFormat> formats = source->Formats();
    ASSERT_EQ(formats.size(), c.formats.size()) << c.name;
    for (size_t i = 0; i < formats.size(); ++i) EXPECT_TRUE(SameFormat(formats[i], c.formats[i])) << c.name << " " << i;
    EXPECT_EQ(source->IntervalsOf(formats[0]), c.intervals) << c.name;
  }
}

TEST_F(V4l2Test, FramesArriveAtTheChosenFormatWithBadFramesDroppedAndRowsPacked) {
  fakev4l2::Camera camera = UvcCamera();
  camera.errorEvery = 3;   // the driver flags every third frame
  camera.emptyEvery = 5;   // and sends every fifth without bytes
  camera.bytesPerLinePad = 64;
  fakev4l2::Add(Node(0), camera);
  Plug();
  ASSERT_TRUE(app_.OpenInstance(IdOf(Node(0))));
  KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
  ASSERT_TRUE(app_.Negotiate(Yuy2(640, 480, k15fps), &negotiated));
  Received received;
  ASSERT_TRUE(app_.Start(received.Callback()));
  ASSERT_TRUE(received.WaitFrames(12));
  app_.Stop();

  const fakev4l2::Stats stats = fakev4l2::Query(Node(0));
  EXPECT_EQ(stats.fourcc, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(stats.width, 640u);
  EXPECT_EQ(stats.height, 480u);
  EXPECT_EQ(stats.intervalNumerator * 15u, stats.intervalDenominator);  // 1/15 s
  EXPECT_FALSE(stats.streaming);
  const std::vector<NTSTATUS> failures = received.Failures();
  for (const auto& frame : received.Frames()) {
    ASSERT_EQ(frame.size(), 640u * 480u * 2u);
    uint32_t sequence;
    std::memcpy(&sequence, frame.data(), 4);
    EXPECT_NE((sequence + 1) % 3, 0u) << sequence;  // flagged frames never delivered
    EXPECT_NE((sequence + 1) % 5, 0u) << sequence;  // empty frames never delivered
    // Row 1 is the luma ramp, packed: no padding bytes between rows.
    const BYTE* row = frame.data() + 640 * 2;
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[639 * 2], 255);
    EXPECT_EQ(frame[640 * 2 * 2 - 2], 255);  // last pixel of row 1
    EXPECT_EQ(frame[640 * 2 * 2], 0);        // first pixel of row 2
  }
  EXPECT_TRUE(std::all_of(failures.begin(), failures.end(), [](NTSTATUS s) { return s == STATUS_CANCELLED; }));
}

TEST_F(V4l2Test, UvcControlsMapBothWays) {
  fakev4l2::Camera camera = UvcCamera();
  camera.controls[5].failGet = true;  // gamma: EIO on get
  camera.controls[9].failSet = true;  // gain: EIO on set
  fakev4l2::Add(Node(0), camera);
  Plug();
  ASSERT_TRUE(app_.OpenInstance(IdOf(Node(0))));

  struct ProcAmp {
    ULONG property;
    uint32_t id;
    kscamera::ControlRange range;  // step 0: unsupported
    LONG set;                      // value to set
    LONG kept;                     // what the device keeps
    LONG fromDevice;               // a value the device changes to by itself
  };
  const ProcAmp table[] = {
      {0, V4L2_CID_BRIGHTNESS, {-64, 64, 1, 0}, -20, -20, 7},
      {1, V4L2_CID_CONTRAST, {0, 64, 1, 32}, 40, 40, 12},
      {2, V4L2_CID_HUE, {-40, 40, 1, 0}, 10, 10, -3},
      {3, V4L2_CID_SATURATION, {0, 128, 1, 64}, 100, 100, 90},
      {4, V4L2_CID_SHARPNESS, {0, 6, 2, 2}, 3, 4, 6},  // step 2: 3 is kept as 4
      {5, V4L2_CID_GAMMA, {0, 0, 0, 0}, 0, 0, 0},       // unreadable: unsupported
      {6, 0, {0, 0, 0, 0}, 0, 0, 0},                    // colour enable: none
      {7, V4L2_CID_WHITE_BALANCE_TEMPERATURE, {2800, 6500, 10, 4600}, 5000, 5000, 3000},
      {8, V4L2_CID_BACKLIGHT_COMPENSATION, {0, 2, 1, 1}, 2, 2, 0},
      {9, V4L2_CID_GAIN, {0, 0, 0, 0}, 0, 0, 0},        // unwritable: unsupported
  };
  for (const ProcAmp& p : table) {
    SCOPED_TRACE(p.property);
    kscamera::ControlRange range{};
    if (p.range.step == 0) {
      EXPECT_FALSE(app_.GetProcAmpRange(p.property, &range));
      LONG value;
      EXPECT_FALSE(app_.GetProcAmp(p.property, &value));
      EXPECT_FALSE(app_.SetProcAmp(p.property, 1));
      continue;
    }
    ASSERT_TRUE(app_.GetProcAmpRange(p.property, &range));
    EXPECT_EQ(range.minimum, p.range.minimum);
    EXPECT_EQ(range.maximum, p.range.maximum);
    EXPECT_EQ(range.step, p.range.step);
    EXPECT_EQ(range.defaultValue, p.range.defaultValue);
    LONG value = 0;
    ASSERT_TRUE(app_.GetProcAmp(p.property, &value));
    EXPECT_EQ(value, p.range.defaultValue);
    ASSERT_TRUE(app_.SetProcAmp(p.property, p.set));
    EXPECT_EQ(fakev4l2::Query(Node(0)).lastSetId, p.id);
    EXPECT_EQ(fakev4l2::ControlValue(Node(0), p.id), p.kept);
    ASSERT_TRUE(app_.GetProcAmp(p.property, &value));
    EXPECT_EQ(value, p.kept);
    fakev4l2::SetControlValue(Node(0), p.id, p.fromDevice);
    ASSERT_TRUE(app_.GetProcAmp(p.property, &value));
    EXPECT_EQ(value, p.fromDevice);
    // Outside the range: refused before the device.
    EXPECT_FALSE(app_.SetProcAmp(p.property, p.range.maximum + 1));
  }

  // White balance: the automatic switch is its auto flag.
  fakev4l2::SetControlValue(Node(0), V4L2_CID_AUTO_WHITE_BALANCE, 1);
  LONG value = 0;
  ULONG flags = 0;
  ASSERT_TRUE(app_.GetProcAmp(7, &value, &flags));
  EXPECT_EQ(flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO);
  ASSERT_TRUE(app_.SetProcAmp(7, 5200, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL));
  EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_AUTO_WHITE_BALANCE), 0);
  EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5200);
  ASSERT_TRUE(app_.GetProcAmp(7, &value, &flags));
  EXPECT_EQ(flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);

  // Focus on the camera terminal: automatic at first, then manual at 1.
  ASSERT_TRUE(app_.GetFocus(&value, &flags));
  EXPECT_EQ(flags, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO);
  ASSERT_TRUE(app_.SetFocus(1, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
  EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_FOCUS_AUTO), 0);
  EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_FOCUS_ABSOLUTE), 1);
  ASSERT_TRUE(app_.SetFocus(1, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO));
  EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_FOCUS_AUTO), 1);

  // Power-line frequency on the processing unit: 1 = 50 Hz, 2 = 60 Hz.
  ASSERT_TRUE(app_.GetPowerLineFrequency(&value, &flags));
  EXPECT_EQ(value, 1);
  kscamera::ControlRange range{};
  ASSERT_TRUE(app_.GetPowerLineFrequencyRange(&range));
  EXPECT_EQ(range.defaultValue, 1);
  ASSERT_TRUE(app_.SetPowerLineFrequency(2));
  EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_POWER_LINE_FREQUENCY), 2);

  // Night mode: auto-exposure priority.
  ASSERT_TRUE(app_.GetAutoExposurePriority(&value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(app_.SetAutoExposurePriority(1));
  EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_EXPOSURE_AUTO_PRIORITY), 1);
}

TEST_F(V4l2Test, ACameraWithoutControlsStillOffersBothNodesAndReportsThemUnsupported) {
  fakev4l2::Camera camera = UvcCamera();
  camera.controls.clear();
  fakev4l2::Add(Node(0), camera);
  Plug();
  ASSERT_TRUE(app_.OpenInstance(IdOf(Node(0))));
  std::vector<GUID> nodes;
  ASSERT_TRUE(app_.TopologyNodes(&nodes));
  EXPECT_EQ(nodes.size(), 2u);
  LONG value;
  ULONG flags;
  kscamera::ControlRange range;
  for (ULONG p = 0; p < 10; ++p) EXPECT_FALSE(app_.GetProcAmpRange(p, &range)) << p;
  EXPECT_FALSE(app_.GetFocus(&value, &flags));
  EXPECT_EQ(GetLastError(), 1168u);  // ERROR_NOT_FOUND
  EXPECT_FALSE(app_.GetPowerLineFrequency(&value, &flags));
  EXPECT_FALSE(app_.GetAutoExposurePriority(&value));
}

TEST_F(V4l2Test, UnplugWhileStreamingEndsTheReaderRemovesTheStackAndReplugGivesANewOne) {
  fakev4l2::Add(Node(0), UvcCamera());
  Plug();
  const std::wstring first = IdOf(Node(0));
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(app_.OpenInstance(first));
  Received received;
  ASSERT_TRUE(app_.Start(received.Callback()));
  ASSERT_TRUE(received.WaitFrames(3));

  win32::DebugCapture debug;
  fakev4l2::Unplug(Node(0));
  EXPECT_TRUE(received.WaitFailure(STATUS_DEVICE_REMOVED)) << [&] {
    std::string lines;
    for (const std::wstring& line : debug.Lines()) lines += win32::ToUtf8(line);
    for (NTSTATUS s : received.Failures()) lines += "failure " + std::to_string(s) + "\n";
    return lines;
  }();
  EXPECT_TRUE(WaitFor([&] { return kscamera::ListCameras().empty(); }));
  app_.Stop();
  app_.Close();  // the last handle: the stack goes
  EXPECT_TRUE(WaitFor([&] { return !StackExists(first); }));
  // The stack lets go of the device as its removal finishes.
  EXPECT_TRUE(WaitFor([&] { return fakev4l2::Query(Node(0)).openDescriptors == 0; }));
  EXPECT_EQ(fakev4l2::Query(Node(0)).mappings, 0);

  fakev4l2::Add(Node(0), UvcCamera());
  std::wstring second;
  ASSERT_TRUE(WaitFor([&] { return !(second = IdOf(Node(0))).empty(); }));
  EXPECT_NE(second, first);
  ASSERT_TRUE(app_.OpenInstance(second));
  Received again;
  ASSERT_TRUE(app_.Start(again.Callback()));
  EXPECT_TRUE(again.WaitFrames(3));
  app_.Stop();
}

TEST_F(V4l2Test, HotPlugAddsAndRemovesIdleCameras) {
  Plug(kscamera::CameraSwitch::kAll);
  ASSERT_EQ(kscamera::ListCameras().size(), 1u);  // the virtual camera
  fakev4l2::Add(Node(3), UvcCamera("Late Camera"));
  std::wstring id;
  ASSERT_TRUE(WaitFor([&] { return !(id = IdOf(Node(3))).empty(); }));
  EXPECT_TRUE(StackExists(id));
  fakev4l2::Unplug(Node(3));
  EXPECT_TRUE(WaitFor([&] { return !StackExists(id); }));
  EXPECT_TRUE(WaitFor([&] { return fakev4l2::Query(Node(3)).openDescriptors == 0; }));
  EXPECT_EQ(kscamera::ListCameras().size(), 1u);
}

TEST_F(V4l2Test, ABusyCameraIsListedAsBusyAndRefusedWhileTheOthersWork) {
  fakev4l2::Camera busy = UvcCamera("Busy Camera");
  busy.busy = true;
  fakev4l2::Add(Node(0), busy);
  fakev4l2::Camera locked = UvcCamera("Locked Camera");
  locked.busyOnOpen = true;  // a driver that allows one open only
  fakev4l2::Add(Node(1), locked);
  fakev4l2::Add(Node(2), UvcCamera("Free Camera"));
  Plug();

  win32::DebugCapture debug;
  const std::vector<CameraEntry> list = kscamera::ListCameras();
  ASSERT_EQ(list.size(), 3u);
  const CameraEntry* entry = Entry(list, Node(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->busy);
  const CameraEntry* lockedEntry = Entry(list, Node(1));
  ASSERT_NE(lockedEntry, nullptr);
  EXPECT_TRUE(lockedEntry->busy);
  EXPECT_TRUE(lockedEntry->instanceId.empty());  // nothing to open until it is free
  EXPECT_FALSE(Entry(list, Node(2))->busy);
  bool named = false;
  for (const std::wstring& line : debug.Lines()) {
    if (line.find(win32::FromUtf8(Node(0))) != std::wstring::npos && line.find(L"busy") != std::wstring::npos) {
      named = true;
    }
  }
  EXPECT_TRUE(named);

  ASSERT_TRUE(app_.OpenInstance(entry->instanceId));
  Received refused;
  EXPECT_FALSE(app_.Start(refused.Callback()));
  EXPECT_NE(kscamera::CameraProblem(entry->instanceId).find(L"in use by another program"), std::wstring::npos);
  app_.Stop();
  app_.Close();

  ASSERT_TRUE(app_.OpenInstance(Entry(list, Node(2))->instanceId));
  Received received;
  ASSERT_TRUE(app_.Start(received.Callback()));
  EXPECT_TRUE(received.WaitFrames(3));
  app_.Stop();
}

TEST_F(V4l2Test, NoBandwidthForTheSizeSaysToChooseASmallerSizeOrMjpg) {
  fakev4l2::Camera camera = UvcCamera();
  camera.bandwidthPixels = 320 * 240;
  fakev4l2::Add(Node(0), camera);
  Plug();
  const std::wstring id = IdOf(Node(0));
  ASSERT_TRUE(app_.OpenInstance(id));
  ASSERT_TRUE(app_.Negotiate(Yuy2(640, 480), nullptr));
  Received refused;
  EXPECT_FALSE(app_.Start(refused.Callback()));
  EXPECT_EQ(GetLastError(), 1450u);  // ERROR_NO_SYSTEM_RESOURCES
  const std::wstring problem = kscamera::CameraProblem(id);
  EXPECT_NE(problem.find(L"smaller size or MJPG"), std::wstring::npos) << win32::ToUtf8(problem);
  EXPECT_NE(problem.find(L"640x480"), std::wstring::npos);
  app_.Stop();
  EXPECT_EQ(fakev4l2::Query(Node(0)).mappings, 0);  // the failed start gave its buffers back

  ASSERT_TRUE(app_.Negotiate(Mjpg(1280, 720), nullptr));
  Received received;
  ASSERT_TRUE(app_.Start(received.Callback()));
  ASSERT_TRUE(received.WaitFrames(2));
  EXPECT_TRUE(kscamera::CameraProblem(id).empty());
  app_.Stop();
  const std::vector<std::vector<BYTE>> frames = received.Frames();
  EXPECT_EQ(frames[0][0], 0xFF);  // the device's JPEG, as it sent it
  EXPECT_EQ(frames[0][1], 0xD8);
}

// MJPEG frames as a USB camera sends them after a bus hiccup: cut short (no
// end-of-image marker), a few bytes, or none. They never reach the
// application; the next whole frame does. A frame padded with zeros after
// its end marker is whole.
TEST_F(V4l2Test, CutShortAndEmptyMjpegFramesAreDroppedAtTheSource) {
  auto padded = [](uint32_t, uint32_t, uint32_t, uint32_t sequence, uint8_t* data, uint32_t capacity) -> uint32_t {
    static const uint8_t kHead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    if (capacity < sizeof kHead + 6 + 32) return 0;
    std::memcpy(data, kHead, sizeof kHead);
    std::memcpy(data + sizeof kHead, &sequence, 4);
    data[sizeof kHead + 4] = 0xFF;
    data[sizeof kHead + 5] = 0xD9;
    std::memset(data + sizeof kHead + 6, 0, 32);
    return sizeof kHead + 6 + 32;
  };
  struct Case {
    const char* what;
    uint32_t cutEvery, cutTo, emptyEvery;
    bool padded;
  } cases[] = {
      {"cut to half", 2, 0, 0, false},
      {"cut to three bytes", 3, 3, 0, false},
      {"empty", 0, 0, 2, false},
      {"cut short, the others padded after their end marker", 2, 25, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakev4l2::Camera camera = UvcCamera();
    camera.formats.erase(camera.formats.begin());  // MJPG only
    camera.cutEvery = c.cutEvery;
    camera.cutTo = c.cutTo;
    camera.emptyEvery = c.emptyEvery;
    if (c.padded) camera.frame = padded;
    const std::string node = Node(n++);
    fakev4l2::Add(node, camera);
    Plug();
    ASSERT_TRUE(app_.OpenInstance(IdOf(node)));
    ASSERT_TRUE(app_.Negotiate(Mjpg(1280, 720), nullptr));
    Received received;
    ASSERT_TRUE(app_.Start(received.Callback()));
    ASSERT_TRUE(received.WaitFrames(6));
    app_.Stop();
    app_.Close();
    const uint32_t every = c.cutEvery != 0 ? c.cutEvery : c.emptyEvery;
    for (const auto& frame : received.Frames()) {
      ASSERT_GE(frame.size(), 26u);
      EXPECT_EQ(frame[0], 0xFF);
      EXPECT_EQ(frame[1], 0xD8);
      uint32_t sequence;
      std::memcpy(&sequence, frame.data() + 20, 4);
      EXPECT_NE((sequence + 1) % every, 0u) << "a damaged frame arrived: " << sequence;
      EXPECT_EQ(frame[24], 0xFF);
      EXPECT_EQ(frame[25], 0xD9);
    }
    kscamera::UnplugCameras();
  }
}

// Drivers that answer a size request with another size. Each listed size is
// tried first: a size the driver answers with another listed size is offered
// as that one, a size answered with one it does not list is not offered. A
// driver that only adjusts when the stream is set up refuses the stream with
// a message that says so (not that another program uses the camera). Rows
// and images larger than the picture are taken as the driver gives them.
TEST_F(V4l2Test, ADriverThatAdjustsTheSizeIsFollowedOrRefusedWithASizeMessage) {
  fakev4l2::Camera camera = UvcCamera();
  camera.formats[0].sizes = {{640, 480, {{1, 30}}, false}, {800, 600, {{1, 30}}, false}, {1024, 768, {{1, 30}}, false}};
  camera.adjust = {{800, 600, 640, 480}, {1024, 768, 1024, 770}};
  camera.bytesPerLinePad = 128;
  camera.sizeImageExtra = 4096;
  fakev4l2::Add(Node(0), camera);
  fakev4l2::Camera late = camera;
  late.adjustOnSetOnly = true;  // its size check agrees, its stream set-up does not
  late.card = "Late Camera";
  fakev4l2::Add(Node(1), late);

  std::unique_ptr<kscamera::V4l2Source> source;
  std::wstring why;
  ASSERT_EQ(kscamera::V4l2Source::Open(Node(0), &source, &why), kscamera::V4l2OpenResult::kCamera);
  const std::vector<VideoFormat> formats = source->Formats();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_TRUE(SameFormat(formats[0], Yuy2(640, 480)));  // 800x600 is 640x480, 1024x768 not offered
  EXPECT_TRUE(SameFormat(formats[1], Mjpg(1280, 720)));
  source.reset();

  Plug();
  // Padded rows and a larger image size: the frames arrive packed.
  ASSERT_TRUE(app_.OpenInstance(IdOf(Node(0))));
  ASSERT_TRUE(app_.Negotiate(Yuy2(640, 480), nullptr));
  Received received;
  ASSERT_TRUE(app_.Start(received.Callback()));
  ASSERT_TRUE(received.WaitFrames(3));
  app_.Stop();
  app_.Close();
  for (const auto& frame : received.Frames()) {
    ASSERT_EQ(frame.size(), 640u * 480u * 2u);
    EXPECT_EQ(frame[640 * 2 * 2 - 2], 255);  // last pixel of row 1
    EXPECT_EQ(frame[640 * 2 * 2], 0);        // first pixel of row 2
  }

  const std::wstring id = IdOf(Node(1));
  ASSERT_TRUE(app_.OpenInstance(id));
  ASSERT_TRUE(app_.Negotiate(Yuy2(800, 600), nullptr));
  Received refused;
  EXPECT_FALSE(app_.Start(refused.Callback()));
  const std::wstring problem = kscamera::CameraProblem(id);
  EXPECT_NE(problem.find(L"refused the frame size YUYV 800x600"), std::wstring::npos) << win32::ToUtf8(problem);
  EXPECT_NE(problem.find(L"640x480"), std::wstring::npos) << win32::ToUtf8(problem);
  EXPECT_EQ(problem.find(L"in use"), std::wstring::npos) << win32::ToUtf8(problem);
  app_.Stop();
  EXPECT_EQ(fakev4l2::Query(Node(1)).mappings, 0);
  // The sizes it gives still work.
  ASSERT_TRUE(app_.Negotiate(Yuy2(640, 480), nullptr));
  Received again;
  ASSERT_TRUE(app_.Start(again.Callback()));
  EXPECT_TRUE(again.WaitFrames(2));
  EXPECT_TRUE(kscamera::CameraProblem(id).empty());
  app_.Stop();
}

// A driver whose S_PARM answers a time per frame of 0/0: the stream runs at
// the interval agreed, and frames arrive.
TEST_F(V4l2Test, AZeroIntervalAnswerKeepsTheAgreedInterval) {
  fakev4l2::Camera camera = UvcCamera();
  camera.zeroIntervalAnswer = true;
  fakev4l2::Add(Node(0), camera);
  Plug();
  const std::wstring id = IdOf(Node(0));
  ASSERT_TRUE(app_.OpenInstance(id));
  ASSERT_TRUE(app_.Negotiate(Yuy2(640, 480, k15fps), nullptr));
  Received received;
  ASSERT_TRUE(app_.Start(received.Callback()));
  ASSERT_TRUE(received.WaitFrames(3));
  kscamera::CameraStats stats;
  ASSERT_TRUE(kscamera::QueryCameraStats(id, &stats));
  EXPECT_EQ(stats.format.interval, k15fps);
  app_.Stop();
  EXPECT_EQ(fakev4l2::Query(Node(0)).intervalNumerator * 15u, fakev4l2::Query(Node(0)).intervalDenominator);
}

// Controls as cameras have them: no hue, a control flagged disabled, a power
// line menu whose items have a hole (no 60 Hz). The missing and disabled
// ones are unsupported, the others work; the hole is refused before it
// reaches the device, the items around it are set.
TEST_F(V4l2Test, MissingDisabledAndMenuControlsWithHoles) {
  fakev4l2::Camera camera = UvcCamera();
  camera.controls.erase(camera.controls.begin() + 2);  // hue
  for (fakev4l2::Control& c : camera.controls) {
    if (c.id == V4L2_CID_GAMMA) c.disabled = true;
    if (c.id == V4L2_CID_POWER_LINE_FREQUENCY) {
      c.maximum = 3;  // off, 50 Hz, (60 Hz missing), automatic
      c.menuHoles = {2};
    }
  }
  fakev4l2::Camera emptyMenu = UvcCamera();
  for (fakev4l2::Control& c : emptyMenu.controls) {
    if (c.id == V4L2_CID_POWER_LINE_FREQUENCY) c.menuHoles = {0, 1, 2};
  }
  fakev4l2::Add(Node(0), camera);
  fakev4l2::Add(Node(1), emptyMenu);
  Plug();
  ASSERT_TRUE(app_.OpenInstance(IdOf(Node(0))));
  kscamera::ControlRange range{};
  const struct {
    ULONG property;
    bool supported;
  } procAmps[] = {{0, true}, {1, true}, {2, false}, {3, true}, {4, true}, {5, false}};
  for (const auto& p : procAmps) {
    EXPECT_EQ(app_.GetProcAmpRange(p.property, &range), p.supported) << p.property;
    EXPECT_EQ(app_.SetProcAmp(p.property, 4), p.supported) << p.property;
  }
  ASSERT_TRUE(app_.GetPowerLineFrequencyRange(&range));
  EXPECT_EQ(range.minimum, 0);
  EXPECT_EQ(range.maximum, 3);
  const uint32_t setsBefore = fakev4l2::Query(Node(0)).setCalls;
  EXPECT_FALSE(app_.SetPowerLineFrequency(2));
  EXPECT_EQ(fakev4l2::Query(Node(0)).setCalls, setsBefore) << "the hole reached the device";
  for (LONG item : {3, 1, 0}) {
    EXPECT_TRUE(app_.SetPowerLineFrequency(item)) << item;
    EXPECT_EQ(fakev4l2::ControlValue(Node(0), V4L2_CID_POWER_LINE_FREQUENCY), item);
  }
  app_.Close();

  // A menu without a single item is no control.
  ASSERT_TRUE(app_.OpenInstance(IdOf(Node(1))));
  EXPECT_FALSE(app_.GetPowerLineFrequencyRange(&range));
  EXPECT_TRUE(app_.GetProcAmpRange(2, &range));
}

}  // namespace
