// The screen-cover page: which covers are the user's own, timer 2 of the tool
// bar following the board, and adding covers from the user's files (a JPEG,
// a file that is no picture, a cancelled dialog) on the virtual camera.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "common/process_values.h"
#include "config/settings.h"
#include "effect_pages_env.h"
#include "page_camera.h"
#include "res/resource_ids.h"
#include "settings/cover_page.h"
#include "settings/notification_board.h"
#include "support/test_home.h"
#include "ui/dialog.h"

namespace {

namespace cp = res::cover;

// The rule is a case-sensitive "USERSC" prefix on the file-name part only, with either separator.
// A folder named USERSC does not count, nor does the shorter "USERS", nor an empty path.
TEST(CoverNames, OnlyFileNamesStartingWithUserscAreTheUsers) {
  const struct {
    const wchar_t* path;
    bool user;
  } cases[] = {
      {L"C:\\Covers\\USERSC1239935866.bmp", true}, {L"/data/Thumbnail/ScreenCover/USERSC1.bmp", true},
      {L"USERSC", true},                           {L"C:\\Covers\\usersc1239935866.bmp", false},
      {L"C:\\USERSC\\Ocean.bmp", false},           {L"Sunset.bmp", false},
      {L"USERS.bmp", false},                       {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CCoverProPage::IsUserCover(c.path), c.user) << std::filesystem::path(c.path);
}

// A top-level window of the program (the tool bar, the capture window).
class ToolBarWindow : public CWnd {
 public:
  // A visible popup with no owner, standing in for a top-level window that the page disables while
  // its file dialog is open.
  explicit ToolBarWindow(const wchar_t* title = L"tool bar") {
    CreateEx(0, WC_WINDOW, title, WS_POPUP | WS_VISIBLE, CRect(0, 0, 100, 40), nullptr, 0);
  }
  ~ToolBarWindow() override {
    if (GetSafeHwnd()) DestroyWindow();
  }
  // Whether timer 2 runs (the probe restarts it as it was).
  bool ReminderRunning() {
    // KillTimer fails when timer 2 is not set, which answers the question. When the timer was
    // running, it is set again with the page's period, though its countdown restarts.
    if (!KillTimer(CCoverProPage::kReminderTimer)) return false;
    SetTimer(CCoverProPage::kReminderTimer, CCoverProPage::kReminderPeriodMs);
    return true;
  }
};

// Each test starts with the effect pages prepared and two windows that the recording tool bar
// points at. TearDown clears the scripted dialog answer and destroys the sheet before the page and
// the windows before the environment. It also destroys the notification board, so the next test
// gets a fresh one.
class CoverPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pages_test::PrepareEffectPages(env_));
    toolBarWindow_ = std::make_unique<ToolBarWindow>();
    toolBar_.window = toolBarWindow_.get();
    captureWindow_ = std::make_unique<ToolBarWindow>(L"capture window");
    toolBar_.captureWindow = captureWindow_.get();
  }
  void TearDown() override {
    ui::SetModalAnswer({});
    sheet_.reset();
    page_.reset();
    toolBarWindow_.reset();
    captureWindow_.reset();
    env_.TearDown();
    pages_test::UseBuiltPictureCollections(false);
    NotificationBoard::Destroy();
  }
  void Open() {
    ASSERT_TRUE(env_.BringUp(true));
    ASSERT_TRUE(env_.ChooseFirstCamera());
    page_ = std::make_unique<CCoverProPage>(nullptr);
    // The tool bar is given before the sheet creates the page's window.
    page_->SetToolBar(&toolBar_);
    sheet_ = std::make_unique<CPropertySheet>(L"effects");
    sheet_->AddPage(page_.get());
    ASSERT_TRUE(sheet_->Create());
    ASSERT_NE(page_->GetSafeHwnd(), nullptr);
  }
  // Unlike a user's click, this leaves the check state alone; the page must set its own radios, as
  // the tests then check.
  void Click(int id) {
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(page_->GetDlgItem(id)->GetSafeHwnd()));
  }
  // The file dialog answers with `path` (empty: Cancel), checking what the
  // user sees while it is open.
  void AnswerFileDialog(const std::wstring& path) {
    // The path is captured by value because the callback runs later, inside the page's click
    // handler. Requests other than a file-open are cancelled and not counted.
    ui::SetModalAnswer([this, path](ui::ModalRequest& r) -> INT_PTR {
      if (r.kind != ui::ModalRequest::Kind::FileOpen) return IDCANCEL;
      ++dialogs_;
      EXPECT_EQ(r.filter, L"jpg file (*.jpg)|*.jpg|jpeg file (*.jpeg)|*.jpeg||");
      // While the dialog is open, both windows must be disabled and the modal flag must be set.
      EXPECT_FALSE(toolBarWindow_->IsWindowEnabled());
      EXPECT_FALSE(captureWindow_->IsWindowEnabled()) << "the capture window takes no clicks meanwhile";
      EXPECT_TRUE(ModalDialogOpen.load());
      if (path.empty()) return IDCANCEL;
      r.path = path;
      return IDOK;
    });
  }
  // Items without a path are skipped rather than counted.
  int UserCovers() {
    int n = 0;
    for (int i = 0; i < page_->EffectList().GetItemCount(); ++i) {
      const std::wstring* p = page_->EffectList().ItemPath(i);
      if (p && CCoverProPage::IsUserCover(*p)) ++n;
    }
    return n;
  }
  // Whatever the dialog's outcome, both windows must come back enabled and the modal flag must
  // clear.
  void ExpectWindowsBack() {
    EXPECT_TRUE(toolBarWindow_->IsWindowEnabled());
    EXPECT_TRUE(captureWindow_->IsWindowEnabled());
    EXPECT_FALSE(ModalDialogOpen.load());
  }

  capturewnd_test::CameraEnv env_;
  capturewnd_test::RecordingToolBar toolBar_;
  std::unique_ptr<ToolBarWindow> toolBarWindow_;
  std::unique_ptr<ToolBarWindow> captureWindow_;
  std::unique_ptr<CCoverProPage> page_;
  std::unique_ptr<CPropertySheet> sheet_;
  int dialogs_ = 0;
};

TEST_F(CoverPageTest, ReminderTimerRunsWhileACoverIsOn) {
  // -1 means no cover is on: the reminder is off and Delete is disabled before any click.
  GetAppSettings().Effect.ScreenCover = -1;
  Open();
  EXPECT_FALSE(toolBarWindow_->ReminderRunning());
  EXPECT_FALSE(page_->GetDlgItem(cp::IDC_DELETE)->IsWindowEnabled());
  Click(cp::IDC_ON);
  int value = -1;
  // After On, the board carries a cover index of 0 or more.
  NotificationBoard::Instance().GetNotifiedValue(kCoverEffectKey, &value);
  EXPECT_GE(value, 0);
  EXPECT_TRUE(toolBarWindow_->ReminderRunning());
  EXPECT_EQ(page_->IsDlgButtonChecked(cp::IDC_ON), BST_CHECKED);
  Click(cp::IDC_OFF);
  EXPECT_FALSE(toolBarWindow_->ReminderRunning());
  EXPECT_EQ(page_->IsDlgButtonChecked(cp::IDC_OFF), BST_CHECKED);
}

TEST_F(CoverPageTest, AddingAJpegMakesAUserCover) {
  Open();
  const auto folder = zorcam::testing::MakeTempDir("my-pictures");
  const std::string jpeg = (folder / "holiday.jpg").string();
  // A solid 64 by 48 image saved as a real JPEG, so the page accepts it as a picture.
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(0x3366CC);
  ASSERT_TRUE(image.save(QString::fromStdString(jpeg), "JPG"));
  const int before = page_->EffectList().GetItemCount();
  const int usersBefore = UserCovers();
  AnswerFileDialog(std::filesystem::path(jpeg).wstring());
  Click(cp::IDC_ADD);
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(page_->EffectList().GetItemCount(), before + 1);
  EXPECT_EQ(UserCovers(), usersBefore + 1);
  ExpectWindowsBack();
}

// Delete is enabled for the user's own cover only.
TEST_F(CoverPageTest, DeleteOnlyForTheUsersOwnCover) {
  Open();
  const auto folder = zorcam::testing::MakeTempDir("my-pictures");
  const std::string jpeg = (folder / "mine.jpg").string();
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(0xCC6633);
  ASSERT_TRUE(image.save(QString::fromStdString(jpeg), "JPG"));
  AnswerFileDialog(std::filesystem::path(jpeg).wstring());
  Click(cp::IDC_ADD);
  ASSERT_EQ(UserCovers(), 1);
  CNBEffectListCtrl& list = page_->EffectList();
  int user = -1;
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (CCoverProPage::IsUserCover(*list.ItemPath(i))) user = i;
  ASSERT_GE(user, 0);

  // Publishing another item's index (1 when the user's cover is first) disables Delete. The user's
  // own index enables it and moves the stored ScreenCover along with it, and -1 disables it again.
  NotificationBoard::Instance().Publish(kCoverEffectKey, user == 0 ? 1 : 0);
  EXPECT_FALSE(page_->GetDlgItem(cp::IDC_DELETE)->IsWindowEnabled());
  NotificationBoard::Instance().Publish(kCoverEffectKey, user);
  EXPECT_TRUE(page_->GetDlgItem(cp::IDC_DELETE)->IsWindowEnabled());
  EXPECT_EQ(GetAppSettings().Effect.ScreenCover, user);
  NotificationBoard::Instance().Publish(kCoverEffectKey, -1);
  EXPECT_FALSE(page_->GetDlgItem(cp::IDC_DELETE)->IsWindowEnabled());
}

TEST_F(CoverPageTest, NoPictureOrCancelAddsNothing) {
  Open();
  const auto folder = zorcam::testing::MakeTempDir("my-pictures");
  // Plain text under a .jpg name shows that the name alone does not make a cover.
  const auto text = folder / "notes.jpg";
  std::ofstream(text) << "this is not a picture at all";
  const int before = page_->EffectList().GetItemCount();
  // The two answers are a non-picture and then a cancel. Both open the dialog, so it is counted
  // twice, and neither adds an item.
  for (const std::wstring& answer : {text.wstring(), std::wstring()}) {
    SCOPED_TRACE(std::filesystem::path(answer));
    AnswerFileDialog(answer);
    Click(cp::IDC_ADD);
    EXPECT_EQ(page_->EffectList().GetItemCount(), before);
    ExpectWindowsBack();
  }
  EXPECT_EQ(dialogs_, 2);
}

// Delete pressed on the user's only cover, chosen in the list: the board
// hears -1 while the cover is still there, then the cover goes, nothing stays
// selected and the reminder stops.
TEST_F(CoverPageTest, DeletingTheLastUserCoverPublishesMinusOneFirst) {
  Open();
  const auto folder = zorcam::testing::MakeTempDir("my-pictures");
  const std::string jpeg = (folder / "only.jpg").string();
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(0x33CC66);
  ASSERT_TRUE(image.save(QString::fromStdString(jpeg), "JPG"));
  AnswerFileDialog(std::filesystem::path(jpeg).wstring());
  Click(cp::IDC_ADD);
  ASSERT_EQ(UserCovers(), 1);
  CNBEffectListCtrl& list = page_->EffectList();
  const int before = list.GetItemCount();
  int user = -1;
  for (int i = 0; i < before; ++i)
    if (CCoverProPage::IsUserCover(*list.ItemPath(i))) user = i;
  ASSERT_GE(user, 0);
  const std::wstring cover = *list.ItemPath(user);

  // The user clicks it in the list.
  NMITEMACTIVATE click{};
  // A zero-filled NM_CLICK notice from the list naming the user's row, sent as WM_NOTIFY so the
  // page selects the row as a mouse click would.
  click.hdr.hwndFrom = list.m_hWnd;
  click.hdr.idFrom = cp::IDC_LIST;
  click.hdr.code = NM_CLICK;
  click.iItem = user;
  page_->SendMessage(WM_NOTIFY, cp::IDC_LIST, reinterpret_cast<LPARAM>(&click));
  ASSERT_EQ(GetAppSettings().Effect.ScreenCover, user);
  ASSERT_TRUE(page_->GetDlgItem(cp::IDC_DELETE)->IsWindowEnabled());
  ASSERT_TRUE(toolBarWindow_->ReminderRunning());

  // What the board announces, and whether the cover was still there then.
  struct Heard {
    std::wstring cover;
    std::vector<std::pair<int, bool>> values;
    // Each board callback records the value published at that moment and whether the cover file
    // still existed then. This is what lets the test check the order of the two.
    static void Call(void* self) {
      auto* h = static_cast<Heard*>(self);
      int v = 0;
      NotificationBoard::Instance().GetNotifiedValue(kCoverEffectKey, &v);
      h->values.emplace_back(v, std::filesystem::exists(h->cover));
    }
  } heard{cover, {}};
  // The subscription covers only the click. It is removed before heard, a local, goes out of
  // scope.
  NotificationBoard::Instance().Subscribe(kCoverEffectKey, Heard::Call, &heard);
  // BM_CLICK makes the button raise its own click, so the page's Delete handler runs as it would
  // for a mouse press.
  page_->GetDlgItem(cp::IDC_DELETE)->SendMessage(BM_CLICK);
  NotificationBoard::Instance().Unsubscribe(kCoverEffectKey, Heard::Call, &heard);

  ASSERT_FALSE(heard.values.empty());
  // The first value must be -1 with the file still present: the board hears that no cover is on
  // before the file is removed.
  EXPECT_EQ(heard.values.front(), std::make_pair(-1, true)) << "-1 is published before the cover goes";
  // No other cover index may be announced at any point during the delete.
  for (const auto& [value, present] : heard.values) EXPECT_EQ(value, -1);
  EXPECT_FALSE(std::filesystem::exists(cover));
  EXPECT_EQ(UserCovers(), 0);
  EXPECT_EQ(list.GetItemCount(), before - 1);
  EXPECT_EQ(GetAppSettings().Effect.ScreenCover, -1);
  EXPECT_EQ(page_->IsDlgButtonChecked(cp::IDC_OFF), BST_CHECKED);
  EXPECT_FALSE(page_->GetDlgItem(cp::IDC_DELETE)->IsWindowEnabled());
  EXPECT_FALSE(toolBarWindow_->ReminderRunning());
}

}  // namespace
