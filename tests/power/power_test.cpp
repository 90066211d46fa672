// The tool bar's power, session and graph events end to end: a stand-in
// logind on a private system bus sends the signals, the session layer turns
// them into window messages, a tool bar window forwards them to the handlers,
// and the handlers drive the player manager on the kernel model's cameras.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "kscamera/camera.h"
#include "logind_bus.h"
#include "shell/power_events.h"
#include "support/media_probe.h"
#include "ui/session_events.h"
#include "wait.h"
#include "win32/text.h"
// The media graph's headers declare RECT, SIZE and WS_CHILD/WS_CLIP* as the
// window layer does, without its guards.
#ifndef ZORCAM_RECT_DEFINED
#define ZORCAM_RECT_DEFINED
#define ZORCAM_SIZE_DEFINED
#define ZORCAM_WS_CHILD_DEFINED
#endif
#include "ui/app.h"
#include "ui/media_seams.h"
#include "ui/window.h"

namespace powertest {
namespace {

using capturetest::StillSource;
using std::chrono::milliseconds;

// The tool bar as the power handling sees it: its window forwards the four
// messages, and a second window stands in for the capture window.
class ToolBarStandIn : public CWnd, public shell::ToolBarPowerLink {
 public:
  // CaptureEnabled reads this window's enabled state.
  CWnd capture;
  int recordingEnded = 0;
  // Counts every WM_POWERBROADCAST, including those the handler acts on without logging, so tests
  // can wait for ignored messages.
  int powerMessages = 0;
  // Counts only S3S4_TIMER ticks.
  int s3s4Timers = 0;
  // Because it runs inside the message handler, tests use it to sample the inhibitor count and the
  // recording file before the handling returns.
  std::function<void()> afterSuspend;  // runs when the PBT_APMSUSPEND handling is done

  // False if either window cannot be created; the three handlers go on the tool bar window only.
  bool Make() {
    if (!CreateEx(0, WC_WINDOW, L"", WS_POPUP, RECT{0, 0, 255, 500}, nullptr, 0)) return false;
    if (!capture.CreateEx(0, WC_WINDOW, L"", WS_POPUP, RECT{300, 0, 940, 480}, nullptr, 0)) return false;
    // The handler's result is returned unchanged; afterSuspend runs only for PBT_APMSUSPEND, after
    // the handling.
    OnMessage(WM_POWERBROADCAST, [this](WPARAM w, LPARAM l) {
      ++powerMessages;
      const LRESULT r = shell::OnPowerBroadcast(*this, w, l);
      if (w == PBT_APMSUSPEND && afterSuspend) afterSuspend();
      return r;
    });
    OnMessage(WM_WTSSESSION_CHANGE, [this](WPARAM w, LPARAM l) { return shell::OnSessionChange(*this, w, l); });
    OnMessage(shell::kGraphEventMessage, [this](WPARAM w, LPARAM l) { return shell::OnGraphEvent(*this, w, l); });
    return true;
  }
  // Any other timer id is ignored.
  void OnTimer(UINT_PTR id) override {
    if (id == shell::S3S4_TIMER) {
      ++s3s4Timers;
      shell::OnS3S4Timer(*this);
    }
  }
  HWND ToolBarWindow() override { return m_hWnd; }
  HWND CaptureWindow() override { return capture.GetSafeHwnd(); }
  // Clears IsRecording, which the recording test expects to read 0 after the suspend.
  void CaptureRecordingEnded() override {
    ++recordingEnded;
    IsRecording = 0;
  }
};

class PowerTest : public capturetest::CaptureTest {
 protected:
  // The bus starts before StartPowerEvents so that the session layer connects to the private bus
  // through DBUS_SYSTEM_BUS_ADDRESS. The fast timings shorten the resume timer to 50 ms and record
  // each pause in pauses_ instead of sleeping. Waiting for SessionEventsReady keeps the first
  // signal a test sends from being lost.
  void SetUp() override {
    CaptureTest::SetUp();
    // The last argument 0 keeps a QT_QPA_PLATFORM already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::EnsureApplication();
    ui::InstallMediaSeams();
    ASSERT_TRUE(bus_.Start()) << bus_.error();
    ASSERT_TRUE(toolBar_.Make());
    shell::PowerTimings fast;
    fast.resumeTimerMs = 50;
    fast.sleep = [this](DWORD ms) { pauses_.push_back(ms); };
    shell::SetPowerTimings(fast);
    shell::StartPowerEvents(toolBar_);
    ASSERT_TRUE(WaitUntil([] { return ui::SessionEventsReady(); }));
  }
  // Power and session events stop before the timings are reset and the windows destroyed; the bus
  // goes last, killing both processes and clearing the bus address.
  void TearDown() override {
    shell::StopPowerEvents(toolBar_);
    ui::StopSessionEvents();
    shell::SetPowerTimings({});
    CaptureTest::TearDown();
    toolBar_.capture.DestroyWindow();
    toolBar_.DestroyWindow();
    bus_.Stop();
  }

  // The preview running with the tool bar as the graph's notify window.
  void StartPreview(const std::wstring& camera = L"") {
    ASSERT_NE(Manager(camera), nullptr);
    // A frame size chosen by the test, any with a nonzero width, is applied before the graph
    // starts.
    if (CurrentFrameSize.load().cx != 0) {
      ASSERT_EQ(manager_->SetGraphFrameSize(), S_OK);
    }
    // Graph notifications go to the tool bar window, whose kGraphEventMessage handler forwards
    // them.
    manager_->graph->notifyWindow = toolBar_.GetSafeHwnd();
    manager_->graph->videoWindow = toolBar_.capture.GetSafeHwnd();
    ASSERT_EQ(manager_->StartGraph(), S_OK);
    ASSERT_EQ(manager_->graph->GraphState, kGraphPreview);
    ASSERT_TRUE(WaitForGrabberFrame());
  }
  bool Logged(const wchar_t* line) const { return debug_.Contains(line); }
  // The lines in `lines` appear in this order (others may come between).
  bool LoggedInOrder(const std::vector<std::wstring>& lines) const {
    size_t next = 0;
    for (const std::wstring& l : debug_.Lines())
      if (next < lines.size() && l == lines[next]) ++next;
    return next == lines.size();
  }
  bool CaptureEnabled() { return IsWindowEnabled(toolBar_.capture.GetSafeHwnd()) != FALSE; }
  bool Suspend() {
    // Waits for both state and the final log line, so the suspend handling has finished, not just
    // begun.
    return bus_.EmitSleep(true) && WaitUntil([&] {
             return SuspendState.load() == kSuspendSystemSuspended && Logged(L"[Timer] PBT_APMSUSPEND EnterS3S4Proc out");
           });
  }
  // The default of 20 s leaves room for the real 5000 ms timer.
  bool ResumeDone(milliseconds timeout = milliseconds(20000)) {
    return WaitUntil([&] { return Logged(L"[Timer] ResumeS3S4Proc") && CaptureEnabled(); }, timeout);
  }

  win32::DebugCapture debug_;
  LogindBus bus_;
  ToolBarStandIn toolBar_;
  // Each pause the power handling asked for, in order, recorded instead of waited.
  std::vector<DWORD> pauses_;
};

TEST_F(PowerTest, SuspendDuringPreviewDisablesTheCaptureWindowForFiveSecondsThenPreviewsAgain) {
  shell::SetPowerTimings({});  // the real timer: id 3, 5000 ms
  BringUp();
  StartPreview();
  // Opening the camera takes one inhibitor.
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 1; })) << "the open camera holds the inhibitor";
  int heldAfterWork = -1;
  toolBar_.afterSuspend = [&] { heldAfterWork = bus_.Inhibitors(); };

  ASSERT_TRUE(Suspend());
  EXPECT_TRUE(LoggedInOrder({L"[Timer] KillTimer S3S4_TIMER", L"[Timer] PBT_APMSUSPEND",
                             L"[Timer] PBT_APMSUSPEND Status_Preview", L"[Timer] PBT_APMSUSPEND Status_Preview stopPlayer",
                             L"[Timer] PBT_APMSUSPEND EnterS3S4Proc out"}));
  EXPECT_EQ(manager_->graph->GraphState, kGraphReleased);
  EXPECT_TRUE(manager_->devices.empty()) << "the camera records are released";
  EXPECT_EQ(heldAfterWork, 1) << "logind waits until the suspend work is done";
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 0; }));

  ASSERT_TRUE(bus_.EmitSleep(false));
  // The capture window stays disabled from the resume until the timer fires.
  ASSERT_TRUE(WaitUntil([&] { return SuspendState.load() == kSuspendRunning && !CaptureEnabled(); }));
  // Taken only after the disabled window is seen, so the measured interval is at most the timer's
  // real period; 4750 is 95 % of 5000.
  const auto resumed = std::chrono::steady_clock::now();
  EXPECT_TRUE(LoggedInOrder({L"[Timer] PBT_APMRESUMESUSPEND", L"[Timer] setTimer S3S4_TIMER"}));
  ASSERT_TRUE(ResumeDone());
  // Qt may fire a coarse timer up to 5 % early.
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - resumed).count(), 4750);
  // One tick only: the timer is killed before ResumeS3S4Proc runs.
  EXPECT_EQ(toolBar_.s3s4Timers, 1);
  EXPECT_TRUE(LoggedInOrder({L"[Timer] KillTimer S3S4_TIMER", L"[Timer] ResumeS3S4Proc",
                             L"[Timer] onPlayerStatusUpdated updateHook HOOK_UPDATE"}));
  EXPECT_EQ(manager_->graph->GraphState, kGraphPreview);
  EXPECT_TRUE(WaitForGrabberFrame());
  EXPECT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 1; })) << "the reopened camera holds it again";
}

TEST_F(PowerTest, LockThenSuspendIgnoresTheSuspendAndUnlockBringsTheCameraBack) {
  BringUp(false);
  Plug(std::make_unique<StillSource>());
  // Set before StartPreview so the 320 × 240 size is applied to the graph.
  CurrentFrameSize = FrameSize{320, 240};
  StartPreview();
  ASSERT_TRUE(bus_.Lock());
  ASSERT_TRUE(WaitUntil([&] {
    return SuspendState.load() == kSuspendSessionLocked && Logged(L"[Timer] PBT_APMSUSPEND EnterS3S4Proc out");
  }));
  EXPECT_TRUE(Logged(L"OnSessionChange WTS_SESSION_LOCK"));
  EXPECT_EQ(manager_->graph->GraphState, kGraphReleased);

  ASSERT_TRUE(bus_.EmitSleep(true));
  ASSERT_TRUE(bus_.EmitSleep(false));
  // Ignored messages log nothing, so the wait is on the message count: one per EmitSleep.
  ASSERT_TRUE(WaitUntil([&] { return toolBar_.powerMessages == 2; }));
  EXPECT_EQ(SuspendState.load(), kSuspendSessionLocked);
  EXPECT_FALSE(Logged(L"[Timer] PBT_APMSUSPEND"));
  EXPECT_FALSE(Logged(L"[Timer] setTimer S3S4_TIMER"));
  EXPECT_TRUE(CaptureEnabled());

  // The unlock re-applies the stored view effects: a mirrored picture shows it.
  GetAppSettings().FilterAdvanced.IsFlipHorizontal = 1;
  ASSERT_TRUE(bus_.Unlock());
  ASSERT_TRUE(WaitUntil([&] { return SuspendState.load() == kSuspendRunning && Logged(L"[Timer] ResumeS3S4Proc"); }));
  EXPECT_TRUE(Logged(L"OnSessionChange WTS_SESSION_UNLOCK"));
  EXPECT_EQ(manager_->graph->GraphState, kGraphPreview);
  // The still camera's ramp runs dark to bright from left to right; mirrored,
  // the left end of a middle row is the bright one.
  bool mirrored = false;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<BYTE> frame = GrabberFrame();
    const size_t width = 320;
    // An RGB32 frame of 307200 bytes gives 4 bytes per pixel and a middle row at 153600; the
    // samples are channel 1 of pixel 2 (offset 9) and pixel 317 (offset 1269).
    const size_t bytes = frame.size() / (320u * 240u);  // per pixel: RGB24 or RGB32
    // An empty frame or one whose size is not a whole number of 320 × 240 pixels is retried.
    if (frame.empty() || frame.size() % (320u * 240u) != 0 || bytes < 3) return false;
    const size_t row = 120 * width * bytes;
    const int left = frame[row + 2 * bytes + 1];
    const int right = frame[row + (width - 3) * bytes + 1];
    // Mirrored when the left sample is brighter by more than 100.
    mirrored = left > right + 100;
    return mirrored;
  })) << "the frame keeps its unmirrored look";
}

TEST_F(PowerTest, TwoResumesInARowStartTheTimerOnce) {
  BringUp();
  StartPreview();
  ASSERT_TRUE(Suspend());
  ASSERT_TRUE(bus_.EmitSleep(false));
  ASSERT_TRUE(bus_.EmitSleep(false));
  // One suspend and two resumes give three messages; the second resume must start no second timer.
  ASSERT_TRUE(WaitUntil([&] { return toolBar_.powerMessages == 3; }));
  ASSERT_TRUE(ResumeDone());
  EXPECT_EQ(debug_.Count(L"[Timer] PBT_APMRESUMESUSPEND"), 1u);
  EXPECT_EQ(debug_.Count(L"[Timer] setTimer S3S4_TIMER"), 1u);
  EXPECT_EQ(toolBar_.s3s4Timers, 1);
  EXPECT_EQ(debug_.Count(L"[Timer] ResumeS3S4Proc"), 1u);
  EXPECT_EQ(manager_->graph->GraphState, kGraphPreview);
}

TEST_F(PowerTest, ResumeAt1280x720RestartsThePreviewASecondTimeAfterTwoSeconds) {
  BringUp();
  CurrentFrameSize = FrameSize{1280, 720};
  StartPreview();
  ASSERT_TRUE(Suspend());
  ASSERT_TRUE(bus_.EmitSleep(false));
  ASSERT_TRUE(ResumeDone());
  // Exactly one pause of 2000 ms before the second start.
  EXPECT_EQ(pauses_, std::vector<DWORD>{2000u});
  EXPECT_TRUE(LoggedInOrder({L"[Camera]1280*720 restart once.", L"[Timer] ResumeS3S4Proc"}));
  EXPECT_EQ(debug_.Count(L"[Camera]1280*720 restart once."), 1u) << "the camera check passed at once";
  EXPECT_EQ(manager_->graph->GraphState, kGraphPreview);
  EXPECT_TRUE(WaitForGrabberFrame());
}

struct LateCase {
  const char* name;
  // Compared with pauses_.size() after the push, so 3 means during the third pause.
  int backAfterPauses;  // the camera is plugged again in this pause; 0 never
  size_t retries;       // "[Camera]1280*720 restart once." lines
  int stateAfter;
};

class LateCamera : public PowerTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateCamera, ResumeRetriesEverySecondUntilTheCameraIsBackOrThirtyAttempts) {
  BringUp(false);
  std::wstring id = Plug(std::make_unique<StillSource>());
  StartPreview();
  ASSERT_TRUE(Suspend());
  // Unplugged after the suspend, so the resume finds no camera.
  ASSERT_EQ(kscamera::UnplugCamera(id, true), STATUS_SUCCESS);
  // Replaces the fixture's timings: the pause lambda here also plugs the camera back, reassigning
  // id.
  shell::PowerTimings timings;
  timings.resumeTimerMs = 50;
  timings.sleep = [&](DWORD ms) {
    pauses_.push_back(ms);
    if (static_cast<int>(pauses_.size()) == GetParam().backAfterPauses) id = Plug(std::make_unique<StillSource>());
  };
  shell::SetPowerTimings(timings);
  ASSERT_TRUE(bus_.EmitSleep(false));
  ASSERT_TRUE(ResumeDone());
  EXPECT_EQ(debug_.Count(L"[Camera]1280*720 restart once."), GetParam().retries);
  // One 1000 ms pause per check.
  EXPECT_EQ(pauses_, std::vector<DWORD>(GetParam().retries, 1000u)) << "one second between the checks";
  EXPECT_EQ(manager_->graph->GraphState, GetParam().stateAfter);
  if (GetParam().stateAfter == kGraphPreview) {
    EXPECT_TRUE(WaitForGrabberFrame());
  }
}

INSTANTIATE_TEST_SUITE_P(Cameras, LateCamera,
                         // The camera list of a check is made before its pause:
                         // a camera back during the third pause is found by the
                         // fifth check, after the fourth pause.
                         ::testing::Values(LateCase{"BackDuringTheThirdPause", 3, 4, kGraphPreview},
                                           LateCase{"NeverBack", 0, 30, kGraphReleased}),
                         [](const auto& info) { return std::string(info.param.name); });

struct GraphEventCase {
  const char* name;
  LONG code;
  // For EC_DEVICE_LOST, 0 means the device was removed and 1 that it is available again.
  LONG_PTR param2;
  int state;          // GraphState when the event comes
  bool stops;
  const wchar_t* line;  // the failure line, or null
};

class GraphEvents : public PowerTest, public ::testing::WithParamInterface<GraphEventCase> {};

TEST_P(GraphEvents, DrainedEventsStopTheGraphUnlessItWasReleased) {
  BringUp();
  StartPreview();
  // Forced before the event, so the handler sees this state.
  manager_->graph->GraphState = GetParam().state;
  IMediaEventSink* sink = nullptr;
  ASSERT_EQ(manager_->graph->filterGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  ASSERT_EQ(sink->Notify(GetParam().code, 0, GetParam().param2), S_OK);
  sink->Release();
  wchar_t codeLine[64];
  // EC_DEVICE_LOST formats as "Event Code: 1F"; swprintf truncates to the 64-character buffer.
  std::swprintf(codeLine, 64, L"[Nimbo][Player] :Event Code: %02X\r\n", static_cast<unsigned>(GetParam().code));
  ASSERT_TRUE(WaitUntil([&] { return Logged(codeLine); }));
  if (GetParam().line != nullptr) EXPECT_TRUE(Logged(GetParam().line));
  else EXPECT_FALSE(Logged(L"[Nimbo][Player][Failed] :Play device was removed!\r\n"));
  // A stopping event leaves the graph idle; otherwise the forced state stays, and a released graph
  // stays released even when the error is logged.
  EXPECT_EQ(manager_->graph->GraphState, GetParam().stops ? kGraphIdle : GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(
    Events, GraphEvents,
    ::testing::Values(
        GraphEventCase{"DeviceLost", EC_DEVICE_LOST, 0, kGraphPreview, true,
                       L"[Nimbo][Player][Failed] :Play device was removed!\r\n"},
        GraphEventCase{"DeviceBack", EC_DEVICE_LOST, 1, kGraphPreview, false, nullptr},
        GraphEventCase{"ErrorAbort", EC_ERRORABORT, 0, kGraphPreview, true,
                       L"[Nimbo][Player][Failed] :An operation was aborted because of an error!\r\n"},
        GraphEventCase{"ErrorAbortAfterSuspend", EC_ERRORABORT, 0, kGraphReleased, false,
                       L"[Nimbo][Player][Failed] :An operation was aborted because of an error!\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerTest, UnpluggingTheCameraDuringPreviewStopsTheGraph) {
  BringUp();
  StartPreview();
  // Unplugging the virtual camera makes the graph report device loss itself, code 1F.
  ASSERT_EQ(kscamera::UnplugCamera(VirtualCameraInstance(), true), STATUS_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return Logged(L"[Nimbo][Player][Failed] :Play device was removed!\r\n"); }));
  EXPECT_TRUE(Logged(L"[Nimbo][Player] :Event Code: 1F\r\n"));
  EXPECT_EQ(manager_->graph->GraphState, kGraphIdle);
  EXPECT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 0; })) << "a stopped camera holds no inhibitor";
}

TEST_F(PowerTest, RecordingCutBySuspendIsACompleteFileBeforeTheMachineSleeps) {
  BringUp();
  StartPreview();
  kscamera::CameraStats before{};
  ASSERT_TRUE(kscamera::QueryCameraStats(VirtualCameraInstance(), &before));
  IsRecording = 1;
  // The restart with IsRecording set builds the recording graph; the path is read after it.
  ASSERT_EQ(manager_->RestartGraph(), S_OK);
  std::wstring path;
  ASSERT_EQ(GetAppSettings().GetCurrentRecordingPath(path), S_OK);
  // At least 30 more delivered frames give the file content to check.
  ASSERT_TRUE(WaitUntil([&] {
    kscamera::CameraStats now{};
    return kscamera::QueryCameraStats(VirtualCameraInstance(), &now) && now.framesDelivered >= before.framesDelivered + 30;
  }));
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 1; }));
  int heldAfterWork = -1;
  zorcam::testing::ProbedMedia atRelease;
  toolBar_.afterSuspend = [&] {
    heldAfterWork = bus_.Inhibitors();
    atRelease = zorcam::testing::ProbeMedia(win32::ToUtf8(path));
  };

  ASSERT_TRUE(Suspend());
  EXPECT_TRUE(LoggedInOrder({L"[Timer] PBT_APMSUSPEND getRecordStatus", L"[Timer] PBT_APMSUSPEND getRecordStatus stopPlayer"}));
  EXPECT_EQ(toolBar_.recordingEnded, 1);
  EXPECT_EQ(IsRecording.load(), 0);
  EXPECT_EQ(manager_->graph->GraphState, kGraphReleased);
  EXPECT_EQ(heldAfterWork, 1);
  // The file as it was while logind still waited: complete and playable.
  ASSERT_TRUE(atRelease.ok) << atRelease.output;
  // A complete recording probes as an ASF container with a video stream of at least one frame.
  EXPECT_EQ(atRelease.format, "asf");
  const zorcam::testing::ProbedStream* video = atRelease.Find("video");
  ASSERT_NE(video, nullptr) << atRelease.output;
  EXPECT_GT(video->frames, 0);
  ASSERT_TRUE(WaitUntil([&] { return bus_.Inhibitors() == 0; }));

  // The recording is not resumed: the preview comes back.
  ASSERT_TRUE(bus_.EmitSleep(false));
  ASSERT_TRUE(ResumeDone());
  EXPECT_EQ(manager_->graph->GraphState, kGraphPreview);
  EXPECT_TRUE(WaitForGrabberFrame());
}

}  // namespace
}  // namespace powertest
