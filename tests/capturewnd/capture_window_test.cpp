// The capture window on the kernel model's cameras: opening with a live
// preview, frame sizes by mouse and keyboard with the debounce, photos and
// recordings appearing in the strip, deleting, the free-space checks, and
// closing. The window is driven through its controls' commands, as clicks
// would send them; the tool bar is a recording stand-in.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "camera_env.h"
#include "preview_probe.h"
#include "capturewnd/camera_link.h"
#include "capturewnd/capture_dlg.h"
#include "common/process_values.h"
#include "config/result_codes.h"
#include "config/settings.h"
#include "controls/thumbnail_loader.h"
#include "res/resource_ids.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/test_home.h"
#include "ui/dialog.h"
#include "ui/screen.h"
#include "win32/text.h"
#include "win32/time.h"
#include "window_env.h"

namespace {

namespace cap = res::capture;
using capturewnd_test::Text;
using capturewnd_test::WaitFor;

std::wstring SizeText(std::pair<int, int> size) {
  return std::to_wstring(size.first) + L"*" + std::to_wstring(size.second);
}

class CaptureWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(camera_.SetUp(&error)) << error;
    photoFolder_ = camera_.photoFolder;
    videoFolder_ = camera_.videoFolder;
    capturewnd_test::EnsureWindowEnvironment();
    capturewnd_test::InstallPreviewProbe();
    reader_ = std::make_unique<LanguageReader>();
    CCaptureDlg::SetSettleMilliseconds(50);
    CCaptureDlg::SetDiskFreeQuery(nullptr);
    ActionDebounce = GetTickCount() - 10000;
  }
  void TearDown() override {
    window_.reset();
    CCaptureDlg::SetDiskFreeQuery(nullptr);
    CCaptureDlg::SetSettleMilliseconds(1000);
    win32::testing::SetTickCountBias(0);
    camera_.TearDown();
  }
  void BringUp(bool virtualCamera = true) { ASSERT_TRUE(camera_.BringUp(virtualCamera)); }

  CCaptureDlg& Open() {
    if (!window_) {
      EXPECT_TRUE(camera_.ChooseFirstCamera());
      window_ = std::make_unique<CCaptureDlg>(reader_.get());
      window_->SetToolBar(&toolBar_);
    }
    EXPECT_TRUE(window_->Open());
    return *window_;
  }
  CCaptureDlg& W() { return *window_; }
  CWnd* Item(int id) { return W().GetDlgItem(id); }
  void Click(int id) {
    CWnd* control = Item(id);
    ASSERT_NE(control, nullptr) << id;
    W().SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control->m_hWnd));
  }
  static void Choose(CWnd& page, int id, int index) {
    CWnd* box = page.GetDlgItem(id);
    ASSERT_NE(box, nullptr);
    box->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index));
    page.SendMessage(WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box->m_hWnd));
  }
  // A mouse choice in the resolution box.
  void ChooseSize(int index) {
    CMyCombobox& box = W().ResolutionBox();
    box.SetCurSel(index);
    W().SendMessage(WM_COMMAND, MAKEWPARAM(cap::IDC_RESOLUTION, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box.m_hWnd));
  }
  // The clock moves on by `ms` (the debounce compares tick counts).
  void Advance(DWORD ms) {
    bias_ += ms;
    win32::testing::SetTickCountBias(bias_);
  }
  bool WaitForFrames(unsigned count, int timeoutMs = 15000) {
    const unsigned start = capturewnd_test::FramesPresented(W().Preview().m_hWnd);
    return WaitFor([&] { return capturewnd_test::FramesPresented(W().Preview().m_hWnd) >= start + count; },
                   timeoutMs);
  }
  CRect ControlRect(int id) {
    CRect r;
    Item(id)->GetWindowRect(&r);
    W().ScreenToClient(&r);
    return r;
  }
  int BandHeight() {
    MONITORINFO info;
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(W().m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
    return PreviewHeightForWorkArea(info.rcWork.bottom - info.rcWork.top);
  }
  int FindItem(const std::wstring& path) {
    CNBPreviewListCtrl* list = W().ThumbnailList();
    for (int i = 0; list && i < list->ItemRecordCount(); ++i)
      if (list->ItemPath(i) && *list->ItemPath(i) == path) return i;
    return -1;
  }
  void Record() {
    Advance(2500);
    Click(cap::IDC_RECORD);
  }

  capturewnd_test::CameraEnv camera_;
  std::wstring photoFolder_, videoFolder_;
  // Made in SetUp, once the language file is chosen.
  std::unique_ptr<LanguageReader> reader_;
  capturewnd_test::RecordingToolBar toolBar_;
  capturewnd_test::MessageRecorder messages_;
  std::unique_ptr<CCaptureDlg> window_;
  DWORD bias_ = 0;
};

TEST_F(CaptureWindowTest, OpensWithALivePreviewAtTheCamerasFirstSize) {
  BringUp();
  ASSERT_TRUE(camera_.ChooseFirstCamera());
  const std::vector<std::pair<int, int>> reported = camera_.ReportedSizes();
  ASSERT_FALSE(reported.empty());
  CCaptureDlg& w = Open();
  const int H = BandHeight();
  EXPECT_EQ(PreviewHeight.load(), H);
  EXPECT_EQ(w.GetWindowText(), Text(L"CAPTUREWND_CAP"));
  CRect client;
  w.GetClientRect(&client);
  EXPECT_EQ(client.Width(), 640);
  EXPECT_EQ(client.Height(), H + 59);
  EXPECT_EQ(w.CurrentSize(), reported.front());
  EXPECT_EQ(CurrentFrameSize.load(), (FrameSize{reported.front().first, reported.front().second}));

  // The box lists every size once, ascending, with the current one selected.
  CMyCombobox& box = w.ResolutionBox();
  ASSERT_EQ(box.GetCount(), static_cast<int>(reported.size()));
  auto sorted = reported;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < box.GetCount(); ++i) {
    std::wstring text;
    box.GetLBText(i, text);
    EXPECT_EQ(text, SizeText(sorted[static_cast<size_t>(i)])) << i;
  }
  std::wstring selected;
  box.GetLBText(box.GetCurSel(), selected);
  EXPECT_EQ(selected, SizeText(reported.front()));

  // Layout of the contracted window.
  EXPECT_EQ(ControlRect(cap::IDC_PREVIEW), PreviewPlacement(H, w.CurrentSize().first, w.CurrentSize().second));
  EXPECT_EQ(ControlRect(cap::IDC_CAPTURE), CRect(280, H + 19, 440, H + 59));
  EXPECT_EQ(ControlRect(cap::IDC_RECORD), CRect(440, H + 19, 600, H + 59));
  EXPECT_EQ(ControlRect(cap::IDC_SETTING).left, ControlRect(cap::IDC_RESOLUTION).Width());
  EXPECT_TRUE(Item(cap::IDC_EXTERNAL)->IsWindowVisible());
  EXPECT_FALSE(Item(cap::IDC_CONTRACT)->IsWindowVisible());
  EXPECT_FALSE(Item(cap::IDC_HIDDEN_1006)->IsWindowVisible());
  EXPECT_FALSE(Item(cap::IDC_HIDDEN_1024)->IsWindowVisible());
  EXPECT_EQ(w.Sheet()->GetPageCount(), 2);

  // The camera's picture arrives in the preview control at the chosen size.
  ASSERT_TRUE(WaitForFrames(3)) << "no frame reached the preview";
  const QImage frame = capturewnd_test::LatestFrame(w.Preview().m_hWnd);
  EXPECT_EQ(frame.width(), w.CurrentSize().first);
  EXPECT_EQ(frame.height(), w.CurrentSize().second);
  // The control shows it over its black background.
  const QImage shown = capturewnd_test::Grab(w.Preview()).convertToFormat(QImage::Format_Grayscale8);
  long sum = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) sum += qGray(shown.pixel(x, y));
  EXPECT_GT(sum / std::max(1LL, static_cast<long long>(shown.width()) * shown.height()), 30) << "the preview is black";
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(CaptureWindowTest, FirstOpeningSortsTheBoxAndLaterOpeningsKeepTheSize) {
  BringUp(false);
  ASSERT_TRUE(camera_.PlugLargeFirstCamera());
  CCaptureDlg& w = Open();
  EXPECT_EQ(w.CurrentSize(), std::make_pair(640, 480));
  ASSERT_EQ(w.ResolutionBox().GetCount(), 2);
  std::wstring first, second;
  w.ResolutionBox().GetLBText(0, first);
  w.ResolutionBox().GetLBText(1, second);
  EXPECT_EQ(first, L"320*240");
  EXPECT_EQ(second, L"640*480");
  EXPECT_EQ(w.ResolutionBox().GetCurSel(), 1);

  ChooseSize(0);
  EXPECT_EQ(w.CurrentSize(), std::make_pair(320, 240));
  w.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(w.GetSafeHwnd()) << "the close command destroys the window";
  EXPECT_EQ(w.Sheet()->GetPageCount(), 0) << "the pages leave the sheet with the window";

  Open();
  EXPECT_EQ(w.CurrentSize(), std::make_pair(320, 240));
  EXPECT_EQ(w.ResolutionBox().GetCount(), 2) << "no size is listed twice";
  EXPECT_EQ(w.ResolutionBox().GetCurSel(), 0);
  EXPECT_EQ(w.Sheet()->GetPageCount(), 2);
  EXPECT_EQ(w.IsContracted(), 1);
  ASSERT_TRUE(WaitForFrames(2));
  EXPECT_EQ(capturewnd_test::LatestFrame(w.Preview().m_hWnd).width(), 320);
}

TEST_F(CaptureWindowTest, SizeChoiceByMouseAndKeyboard) {
  BringUp(false);
  ASSERT_TRUE(camera_.PlugLargeFirstCamera());
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(1));
  const unsigned starts = capturewnd_test::SurfaceRequests(w.Preview().m_hWnd);

  // The size already shown, by mouse: nothing happens.
  Advance(2500);
  ChooseSize(1);
  EXPECT_EQ(capturewnd_test::SurfaceRequests(w.Preview().m_hWnd), starts);

  // Within 2000 ms of that action another size snaps back.
  ChooseSize(0);
  EXPECT_EQ(w.ResolutionBox().GetCurSel(), 1);
  EXPECT_EQ(w.CurrentSize(), std::make_pair(640, 480));
  EXPECT_EQ(capturewnd_test::SurfaceRequests(w.Preview().m_hWnd), starts);

  // Later it restarts the preview at the new size.
  Advance(2500);
  ChooseSize(0);
  EXPECT_EQ(w.CurrentSize(), std::make_pair(320, 240));
  EXPECT_EQ(CurrentFrameSize.load(), (FrameSize{320, 240}));
  EXPECT_EQ(capturewnd_test::SurfaceRequests(w.Preview().m_hWnd), starts + 1);
  EXPECT_EQ(ControlRect(cap::IDC_PREVIEW), PreviewPlacement(PreviewHeight.load(), 320, 240));
  ASSERT_TRUE(WaitFor([&] { return capturewnd_test::LatestFrame(w.Preview().m_hWnd).width() == 320; }));

  // The same size from the keyboard (Space opens, Return confirms): the
  // preview restarts all the same, with no debounce.
  CMyCombobox& box = w.ResolutionBox();
  PostMessageW(box.m_hWnd, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageW(box.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(WaitFor([&] { return capturewnd_test::SurfaceRequests(w.Preview().m_hWnd) == starts + 2; }));
  EXPECT_EQ(w.CurrentSize(), std::make_pair(320, 240));

  // Keyboard: Space, Down, Return moves to the larger size.
  PostMessageW(box.m_hWnd, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageW(box.m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(box.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(WaitFor([&] { return w.CurrentSize() == std::make_pair(640, 480); }));
  EXPECT_EQ(capturewnd_test::SurfaceRequests(w.Preview().m_hWnd), starts + 3);
}

TEST_F(CaptureWindowTest, PhotoAppearsInTheStripAndRubbishDeletesIt) {
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(2));
  Click(cap::IDC_EXTERNAL);
  EXPECT_EQ(w.IsContracted(), 0);
  CRect client;
  w.GetClientRect(&client);
  EXPECT_EQ(client.Width(), 800);
  EXPECT_TRUE(Item(cap::IDC_CONTRACT)->IsWindowVisible());
  EXPECT_FALSE(Item(cap::IDC_EXTERNAL)->IsWindowVisible());
  CNBPreviewListCtrl* list = w.ThumbnailList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->PhotoFolder(), photoFolder_);
  EXPECT_EQ(list->ItemRecordCount(), 0);

  Click(cap::IDC_CAPTURE);
  const std::wstring photo = GetAppSettings().GetCurrentPhotoPath();
  ASSERT_FALSE(photo.empty());
  ASSERT_TRUE(std::filesystem::exists(photo));
  const int index = FindItem(photo);
  ASSERT_GE(index, 0) << "the photo is in the strip";
  capturewnd_test::Grab(*list);  // the list draws and queues the picture
  ASSERT_TRUE(WaitFor([&] { return list->ItemState(index) == kItemLoaded; }));

  // Select it as a click would (the list takes the focused item as its
  // selection when it draws), then Rubbish.
  w.SetForegroundWindow();
  list->SetFocus();
  list->SetItemState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  capturewnd_test::Grab(*list);
  ASSERT_TRUE(WaitFor([&] { return list->GetSelectedIndex() == index; }));
  Click(cap::IDC_RUBBISH);
  EXPECT_FALSE(std::filesystem::exists(photo));
  EXPECT_EQ(FindItem(photo), -1);
}

TEST_F(CaptureWindowTest, FileDeletedBehindTheProgramsBackIsDroppedOnDoubleClick) {
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(2));
  Click(cap::IDC_CAPTURE);
  Click(cap::IDC_CAPTURE);
  const std::wstring last = GetAppSettings().GetCurrentPhotoPath();
  Click(cap::IDC_EXTERNAL);
  CNBPreviewListCtrl* list = w.ThumbnailList();
  ASSERT_EQ(list->ItemRecordCount(), 2);
  const int index = FindItem(last);
  ASSERT_GE(index, 0);
  std::filesystem::remove(last);
  NMITEMACTIVATE activate{};
  activate.hdr.hwndFrom = list->m_hWnd;
  activate.hdr.idFrom = cap::IDC_THUMBNAILS;
  activate.hdr.code = NM_DBLCLK;
  activate.iItem = index;
  w.SendMessage(WM_NOTIFY, cap::IDC_THUMBNAILS, reinterpret_cast<LPARAM>(&activate));
  EXPECT_EQ(list->ItemRecordCount(), 1);
  EXPECT_EQ(FindItem(last), -1);
}

TEST_F(CaptureWindowTest, RecordingWithDebounceEndsInTheStripWithTheVideoBadge) {
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(2));
  Record();
  ASSERT_EQ(IsRecording.load(), 1) << "recording did not start";
  EXPECT_EQ(w.IsBusy(), 1);
  EXPECT_TRUE(w.TimerRunning());
  EXPECT_TRUE(w.RecordButton().IsTwoStateMode());
  EXPECT_TRUE(toolBar_.recordingIndicator);
  EXPECT_FALSE(toolBar_.cameraButtonEnabled);
  EXPECT_EQ(toolBar_.sheetHidden, 1);
  for (int id : {cap::IDC_SETTING, cap::IDC_CAPTURE, cap::IDC_EXTERNAL, cap::IDC_RUBBISH, cap::IDC_CONTRACT,
                 cap::IDC_RESOLUTION})
    EXPECT_FALSE(Item(id)->IsWindowEnabled()) << id;
  EXPECT_TRUE(Item(cap::IDC_RECORD)->IsWindowEnabled());
  ASSERT_TRUE(WaitForFrames(15)) << "the recording graph shows no preview";

  // Close is ignored while recording.
  w.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(w.GetSafeHwnd());

  // A click 1500 ms after the last action is ignored and moves the window
  // forward: another one 1000 ms later is still inside it.
  ActionDebounce = GetTickCount() - 1500;
  Click(cap::IDC_RECORD);
  EXPECT_EQ(IsRecording.load(), 1);
  Advance(1000);
  Click(cap::IDC_RECORD);
  EXPECT_EQ(IsRecording.load(), 1);

  // The timer blinks the Record button.
  const bool on = w.RecordButton().IsTwoStateOn();
  w.SendMessage(WM_TIMER, 1, 0);
  EXPECT_NE(w.RecordButton().IsTwoStateOn(), on);

  Advance(2100);
  Click(cap::IDC_RECORD);
  ASSERT_EQ(IsRecording.load(), 0);
  EXPECT_EQ(w.IsBusy(), 0);
  EXPECT_FALSE(w.TimerRunning());
  EXPECT_FALSE(w.RecordButton().IsTwoStateMode());
  EXPECT_FALSE(toolBar_.recordingIndicator);
  EXPECT_TRUE(toolBar_.cameraButtonEnabled);
  EXPECT_TRUE(Item(cap::IDC_RESOLUTION)->IsWindowEnabled());

  std::wstring video;
  ASSERT_EQ(GetAppSettings().GetCurrentRecordingPath(video), S_OK);
  EXPECT_EQ(video.substr(0, videoFolder_.size()), videoFolder_);
  EXPECT_GE(FindItem(video), 0) << "the recording is in the strip";
  const auto probed = zorcam::testing::ProbeMedia(win32::ToUtf8(video));
  ASSERT_TRUE(probed.ok) << probed.output;
  ASSERT_NE(probed.Find("video"), nullptr);
  EXPECT_GT(probed.Find("video")->frames, 0);

  // Shown in the strip, its thumbnail is the video's first frame under the badge.
  Click(cap::IDC_EXTERNAL);
  CNBPreviewListCtrl* list = w.ThumbnailList();
  const int index = FindItem(video);
  ASSERT_GE(index, 0);
  capturewnd_test::Grab(*list);
  ASSERT_TRUE(WaitFor([&] { return list->ItemState(index) == kItemLoaded; }));
  EXPECT_TRUE(HasExtension(*list->ItemPath(index), L"wmv"));
  EXPECT_NE(thumbnail_loader::VideoBadge(), nullptr);
}

// With a microphone (a private sound server's sine source), a recording
// made from the window has sound: the window adds the microphones for the
// recording, names the first one as the current audio device, and removes
// them again when the recording ends.
TEST_F(CaptureWindowTest, RecordingWithAMicrophoneHasSound) {
  zorcam::testing::PulseServer pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.error();
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(2));
  Record();
  ASSERT_EQ(IsRecording.load(), 1) << "recording did not start";
  EXPECT_FALSE(GetAppSettings().GetCurrentAudioDevice().empty()) << "the microphone is the current audio device";
  // The sine source hands out its sound in blocks of two seconds: record
  // about three seconds of pictures (30 a second; fewer on a loaded or
  // instrumented build, hence the generous limit).
  ASSERT_TRUE(WaitForFrames(90, 120000)) << "the recording graph shows no preview";
  Advance(2500);
  Click(cap::IDC_RECORD);
  ASSERT_EQ(IsRecording.load(), 0);
  EXPECT_EQ(GetAppSettings().GetCurrentAudioDevice(), L"");

  std::wstring video;
  ASSERT_EQ(GetAppSettings().GetCurrentRecordingPath(video), S_OK);
  EXPECT_GE(FindItem(video), 0) << "the recording is in the strip";
  const auto probed = zorcam::testing::ProbeMedia(win32::ToUtf8(video));
  ASSERT_TRUE(probed.ok) << probed.output;
  const auto* audio = probed.Find("audio");
  ASSERT_NE(audio, nullptr) << "no sound stream: " << probed.output;
  EXPECT_EQ(audio->codec, "wmav2");
  EXPECT_GT(audio->frames, 0) << "the sound stream is empty";
  ASSERT_NE(probed.Find("video"), nullptr);
  EXPECT_GT(probed.Find("video")->frames, 0);
  (void)w;
}

TEST_F(CaptureWindowTest, FreeSpaceBeforeRecording) {
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(1));
  struct Case {
    BOOL answers;
    ULONGLONG freeKB;
    bool records;
    const wchar_t* messageKey;
  } const cases[] = {
      {TRUE, 102399, false, L"NB_MSG_SHORTAGE_OF_FREESPACE"},
      {FALSE, 0, false, L"NB_PLAYER_E_RECORD"},
      {TRUE, 102400, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeKB);
    std::wstring asked;
    CCaptureDlg::SetDiskFreeQuery([&](const std::wstring& path, ULONGLONG* kb) {
      asked = path;
      *kb = c.freeKB;
      return c.answers;
    });
    messages_.shown.clear();
    Record();
    EXPECT_EQ(asked, videoFolder_);
    EXPECT_EQ(IsRecording.load(), c.records ? 1 : 0);
    if (c.messageKey) {
      ASSERT_EQ(messages_.shown.size(), 1u);
      EXPECT_EQ(messages_.shown[0], Text(c.messageKey));
    } else {
      EXPECT_TRUE(messages_.shown.empty());
    }
    if (IsRecording.load()) Record();
    EXPECT_EQ(IsRecording.load(), 0);
  }
  EXPECT_TRUE(w.GetSafeHwnd());
}

TEST_F(CaptureWindowTest, ShortageDuringRecordingStopsItWhileTheMessageIsShown) {
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(1));
  ULONGLONG freeKB = 500000;
  CCaptureDlg::SetDiskFreeQuery([&](const std::wstring&, ULONGLONG* kb) {
    *kb = freeKB;
    return TRUE;
  });
  Record();
  ASSERT_EQ(IsRecording.load(), 1);
  // No events run from here to the fifth tick, so the window's own
  // one-second timer cannot add ticks of its own.
  Advance(2500);
  freeKB = 102399;
  bool stoppedWhileShown = false;
  messages_.whileShown = [&] { stoppedWhileShown = WaitFor([] { return IsRecording.load() == 0; }); };
  for (int tick = 0; tick < 4; ++tick) w.SendMessage(WM_TIMER, 1, 0);
  EXPECT_TRUE(messages_.shown.empty()) << "the check runs every fifth tick";
  w.SendMessage(WM_TIMER, 1, 0);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], Text(L"NB_MSG_SHORTAGE_OF_FREESPACE"));
  EXPECT_TRUE(stoppedWhileShown);
  std::wstring video;
  ASSERT_EQ(GetAppSettings().GetCurrentRecordingPath(video), S_OK);
  EXPECT_GE(FindItem(video), 0);
}

TEST_F(CaptureWindowTest, ApplyWithNewFoldersReloadsTheStrip) {
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(2));
  Click(cap::IDC_CAPTURE);
  Click(cap::IDC_EXTERNAL);
  ASSERT_EQ(w.ThumbnailList()->ItemRecordCount(), 1);
  const std::wstring newVideos = zorcam::testing::MakeTempDir("new-videos").wstring();
  zorcam::testing::WriteFile(std::filesystem::path(newVideos) / "Video_00007.wmv", "not really a video");
  ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
    if (r.kind == ui::ModalRequest::Kind::FolderBrowse) {
      r.path = newVideos;
      return IDOK;
    }
    auto* sheet = static_cast<CSpecialSheet*>(r.window);
    sheet->GetActivePage()->SendMessage(WM_COMMAND, MAKEWPARAM(res::captureset::IDC_VIDEO_BROWSE, BN_CLICKED), 0);
    sheet->BottomButton(res::sheet::IDC_APPLY)->SendMessage(BM_CLICK);
    EXPECT_EQ(w.ThumbnailList()->VideoFolder(), newVideos) << "Apply makes the window check its folders";
    EXPECT_EQ(w.ThumbnailList()->ItemRecordCount(), 2);
    EXPECT_EQ(ModalDialogOpen.load(), 1);
    sheet->BottomButton(IDOK)->SendMessage(BM_CLICK);
    return ui::kModalKeepOpen;
  });
  Click(cap::IDC_SETTING);
  ui::SetModalAnswer(nullptr);
  EXPECT_EQ(ModalDialogOpen.load(), 0);
  EXPECT_EQ(GetAppSettings().CaptureWndBasic.VideoFolder, newVideos);
}

TEST_F(CaptureWindowTest, ClosingWhileTheSheetRunsEndsTheSheetFirst) {
  BringUp();
  CCaptureDlg& w = Open();
  GetAppSettings().CaptureWndBasic.PhotoFormat = 0;
  ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
    if (r.kind != ui::ModalRequest::Kind::PropertySheet) return IDCANCEL;
    Choose(*static_cast<CSpecialSheet*>(r.window)->GetActivePage(), res::captureset::IDC_FORMAT, 1);
    w.PostMessage(WM_CLOSE);
    return ui::kModalKeepOpen;
  });
  Click(cap::IDC_SETTING);
  ui::SetModalAnswer(nullptr);
  EXPECT_FALSE(w.GetSafeHwnd());
  EXPECT_FALSE(w.Sheet()->GetSafeHwnd());
  EXPECT_EQ(w.Sheet()->GetPageCount(), 0);
  EXPECT_EQ(GetAppSettings().CaptureWndBasic.PhotoFormat, 0) << "the sheet ended as by its close box";
  EXPECT_EQ(ModalDialogOpen.load(), 0);
}

// Once for real: a small file system that fills during a recording stops
// it through the free-space check, and what was written stays playable.
TEST_F(CaptureWindowTest, FillingFileSystemStopsTheRecordingAndKeepsTheFilePlayable) {
  const std::filesystem::path mountPoint = zorcam::testing::MakeTempDir("small-volume");
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=110m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct Unmount {
    std::filesystem::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  // Leave a little more than the 102400 KB the window needs.
  {
    ULONGLONG freeKB = 0;
    ASSERT_TRUE(GetDiskFreeKB(mountPoint.wstring(), &freeKB));
    const ULONGLONG fillKB = freeKB - 102400 - 64;
    std::ofstream fill(mountPoint / "fill", std::ios::binary);
    std::string block(1024, 'x');
    for (ULONGLONG i = 0; i < fillKB; ++i) fill.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  GetAppSettings().CaptureWndBasic.VideoFolder = mountPoint.wstring();
  BringUp();
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(1));
  Record();
  ASSERT_EQ(IsRecording.load(), 1);
  // Let the recording write more than the margin, then let the timer check.
  std::wstring video;
  ASSERT_EQ(GetAppSettings().GetCurrentRecordingPath(video), S_OK);
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return std::filesystem::file_size(video, ec) > 200 * 1024 && !ec;
  }, 60000)) << "the recording wrote too little";
  Advance(2500);
  ASSERT_TRUE(WaitFor([] { return IsRecording.load() == 0; }, 20000)) << "the free-space check did not stop it";
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], Text(L"NB_MSG_SHORTAGE_OF_FREESPACE"));
  const auto probed = zorcam::testing::ProbeMedia(win32::ToUtf8(video));
  ASSERT_TRUE(probed.ok) << probed.output;
  ASSERT_NE(probed.Find("video"), nullptr);
  EXPECT_GT(probed.Find("video")->frames, 0);
  EXPECT_TRUE(w.GetSafeHwnd());
}

// ---- Failure paths ----------------------------------------------------------------

// Without a camera there is no player manager: the window says so, lists no
// size, shows no picture, and a Record click changes nothing.
TEST_F(CaptureWindowTest, WithoutAPlayerManagerItSaysThereIsNoCamera) {
  BringUp(false);
  window_ = std::make_unique<CCaptureDlg>(reader_.get());
  window_->SetToolBar(&toolBar_);
  ASSERT_TRUE(window_->Open());
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], Text(L"NB_PLAYER_E_DUMPDEVICE"));
  EXPECT_TRUE(W().SizeList().empty());
  EXPECT_EQ(W().ResolutionBox().GetCount(), 0);
  EXPECT_FALSE(camera_link::GraphRunning());

  CCaptureDlg::SetDiskFreeQuery([](const std::wstring&, ULONGLONG* kb) {
    *kb = 1ull << 30;
    return TRUE;
  });
  messages_.shown.clear();
  Record();
  EXPECT_EQ(IsRecording.load(), 0) << "no recording runs, so none may be thought to";
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], Text(L"NB_PLAYER_E_DUMPDEVICE"));
  EXPECT_FALSE(toolBar_.recordingIndicator);
  EXPECT_EQ(W().IsBusy(), 0);
}

// The chosen camera went away before the window opened: its sizes cannot
// be listed, the window says there is no camera and closes itself.
TEST_F(CaptureWindowTest, ACameraWhoseSizesCannotBeListedClosesTheWindow) {
  BringUp(false);
  ASSERT_TRUE(camera_.PlugRefusingCamera());
  ASSERT_TRUE(camera_.ChooseFirstCamera());
  ASSERT_TRUE(camera_.UnplugLastCamera());
  window_ = std::make_unique<CCaptureDlg>(reader_.get());
  window_->SetToolBar(&toolBar_);
  window_->Open();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], Text(L"NB_PLAYER_E_DUMPDEVICE"));
  EXPECT_TRUE(WaitFor([&] { return W().GetSafeHwnd() == nullptr; })) << "the window stays open";
  EXPECT_FALSE(camera_link::GraphRunning());
}

// A camera that will not stream: the window says the preview failed and
// closes itself; opened again once the camera streams, it shows the picture.
TEST_F(CaptureWindowTest, APreviewThatFailsClosesTheWindowAndALaterOpeningWorks) {
  BringUp(false);
  ASSERT_TRUE(camera_.PlugRefusingCamera());
  camera_.RefuseStreams(1000);
  Open();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], Text(L"NB_PLAYER_E_PREVIEW"));
  EXPECT_FALSE(W().SizeList().empty()) << "the sizes were listed before the preview failed";
  EXPECT_TRUE(WaitFor([&] { return W().GetSafeHwnd() == nullptr; })) << "the window stays open";
  EXPECT_FALSE(camera_link::GraphRunning());

  camera_.RefuseStreams(0);
  messages_.shown.clear();
  Open();
  EXPECT_TRUE(WaitForFrames(2)) << "no picture after the camera came back";
  EXPECT_TRUE(messages_.shown.empty());
}

// The recording graph cannot start: the window says so, nothing counts as
// recording, and the preview runs again.
TEST_F(CaptureWindowTest, ARecordingThatFailsSaysSoAndThePreviewRestarts) {
  BringUp(false);
  ASSERT_TRUE(camera_.PlugRefusingCamera());
  CCaptureDlg& w = Open();
  ASSERT_TRUE(WaitForFrames(2));
  CCaptureDlg::SetDiskFreeQuery([](const std::wstring&, ULONGLONG* kb) {
    *kb = 1ull << 30;
    return TRUE;
  });
  camera_.RefuseStreams(1);  // the recording's start
  Record();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0], Text(L"NB_PLAYER_E_RECORD"));
  EXPECT_EQ(IsRecording.load(), 0);
  EXPECT_FALSE(toolBar_.recordingIndicator);
  EXPECT_TRUE(toolBar_.cameraButtonEnabled);
  EXPECT_EQ(w.IsBusy(), 0);
  EXPECT_FALSE(w.TimerRunning());
  EXPECT_TRUE(Item(cap::IDC_CAPTURE)->IsWindowEnabled());
  EXPECT_TRUE(camera_link::GraphRunning());
  EXPECT_TRUE(WaitForFrames(3)) << "the preview did not come back";
  EXPECT_TRUE(w.GetSafeHwnd());
}

}  // namespace
