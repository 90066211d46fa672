// The notification board and the frames page: key checks, subscriber order
// and uniqueness, nested publishing, no notification of a destroyed page,
// and the frames page's radios and list following the board on the virtual
// camera.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "config/settings.h"
#include "controls/thumbnail_loader.h"
#include "effect_pages_env.h"
#include "page_camera.h"
#include "res/resource_ids.h"
#include "settings/frames_page.h"
#include "settings/notification_board.h"

namespace {

namespace fp = res::frames;

struct Recorder {
  std::vector<std::string>* log;
  std::string name;
  static void Call(void* self) {
    auto* r = static_cast<Recorder*>(self);
    r->log->push_back(r->name);
  }
};

class BoardTest : public ::testing::Test {
 protected:
  void TearDown() override { NotificationBoard::Destroy(); }
  // A fresh board for each test.
  NotificationBoard& board = (NotificationBoard::Destroy(), NotificationBoard::Instance());
};

TEST_F(BoardTest, HoldsTheTwoKeysOnlyStartingAtMinusOne) {
  int value = 0;
  for (const wchar_t* key : {kFrameEffectKey, kCoverEffectKey}) {
    ASSERT_EQ(board.GetNotifiedValue(key, &value), 0);
    EXPECT_EQ(value, -1);
  }
  const std::wstring other = L"Effect/currentframeeffect";  // exact comparison
  EXPECT_EQ(board.Subscribe(other, Recorder::Call, nullptr), E_INVALIDARG);
  EXPECT_EQ(board.Unsubscribe(other, Recorder::Call, nullptr), E_INVALIDARG);
  EXPECT_EQ(board.Publish(other, 3), E_INVALIDARG);
  EXPECT_EQ(board.GetNotifiedValue(other, &value), E_INVALIDARG);
}

TEST_F(BoardTest, PublishCallsEachSubscriberOnceInOrder) {
  std::vector<std::string> log;
  Recorder a{&log, "a"}, b{&log, "b"};
  board.Subscribe(kFrameEffectKey, Recorder::Call, &a);
  board.Subscribe(kFrameEffectKey, Recorder::Call, &b);
  board.Subscribe(kFrameEffectKey, Recorder::Call, &a);  // same pair: not again
  board.Subscribe(kCoverEffectKey, Recorder::Call, &b);  // other key: not called
  ASSERT_EQ(board.Publish(kFrameEffectKey, 4), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  int value = 0;
  board.GetNotifiedValue(kFrameEffectKey, &value);
  EXPECT_EQ(value, 4);
  board.GetNotifiedValue(kCoverEffectKey, &value);
  EXPECT_EQ(value, -1);

  log.clear();
  board.Unsubscribe(kFrameEffectKey, Recorder::Call, &a);
  board.Publish(kFrameEffectKey, 5);
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));
}

// A subscriber that publishes again, and one that removes another during the
// round: the removed one is not called any more.
TEST_F(BoardTest, NestedPublishAndRemovalDuringTheRound) {
  static std::vector<int> seen;
  seen.clear();
  struct Nested {
    static void Call(void*) {
      int v = 0;
      NotificationBoard::Instance().GetNotifiedValue(kFrameEffectKey, &v);
      seen.push_back(v);
      if (v == 1) NotificationBoard::Instance().Publish(kFrameEffectKey, 2);
    }
  };
  std::vector<std::string> log;
  Recorder victim{&log, "victim"};
  struct Remover {
    static void Call(void* victim) { NotificationBoard::Instance().Unsubscribe(kCoverEffectKey, Recorder::Call, victim); }
  };
  board.Subscribe(kFrameEffectKey, Nested::Call, nullptr);
  board.Publish(kFrameEffectKey, 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  board.Subscribe(kCoverEffectKey, Remover::Call, &victim);
  board.Subscribe(kCoverEffectKey, Recorder::Call, &victim);
  board.Publish(kCoverEffectKey, 0);
  EXPECT_TRUE(log.empty());
}

class FramesPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pages_test::PrepareEffectPages(env_));
  }
  void TearDown() override {
    sheet_.reset();
    page_.reset();
    env_.TearDown();
    pages_test::UseBuiltPictureCollections(false);
    NotificationBoard::Destroy();
  }
  void Open(bool camera = true) {
    ASSERT_TRUE(env_.BringUp(camera));
    if (camera) {
      ASSERT_TRUE(env_.ChooseFirstCamera());
    }
    page_ = std::make_unique<CFramesProPage>(nullptr);
    sheet_ = std::make_unique<CPropertySheet>(L"effects");
    sheet_->AddPage(page_.get());
    ASSERT_TRUE(sheet_->Create());
    ASSERT_NE(page_->GetSafeHwnd(), nullptr);
  }
  bool Checked(int id) { return page_->IsDlgButtonChecked(id) == BST_CHECKED; }
  void Click(int id) {
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(page_->GetDlgItem(id)->GetSafeHwnd()));
  }
  int BoardValue() {
    int v = 0;
    NotificationBoard::Instance().GetNotifiedValue(kFrameEffectKey, &v);
    return v;
  }
  // The list as it paints once the first `count` pictures are in.
  QImage ListPicture(int count) {
    CNBEffectListCtrl& list = page_->EffectList();
    capturewnd_test::Grab(list);  // drawing queues the pictures
    EXPECT_TRUE(capturewnd_test::WaitFor([&] {
      for (int i = 0; i < count; ++i)
        if (list.ItemState(i) != kItemLoaded) return false;
      return true;
    }));
    return capturewnd_test::Grab(list);
  }
  // Points in the middle of the four sides of the selection frame's band of
  // item `index` (the item is drawn 7 pixels in from its bounds; the frame,
  // 8 pixels wide, runs 4 pixels inside that).
  std::vector<QPoint> FrameBand(int index) {
    CRect r;
    page_->EffectList().GetItemRect(index, &r, LVIR_BOUNDS);
    const int left = r.left + 7, right = r.right - 7, midX = (left + right) / 2, midY = (r.top + r.bottom) / 2;
    return {QPoint(left + 4, midY), QPoint(right - 5, midY), QPoint(midX, r.top + 4), QPoint(midX, r.bottom - 5)};
  }
  // True when item `index` of `marked` is item `index` of `plain` under half-
  // transparent blue at every point of its frame band.
  bool MarkedOver(const QImage& marked, const QImage& plain, int index) {
    for (const QPoint& p : FrameBand(index)) {
      const QRgb a = marked.pixel(p), b = plain.pixel(p);
      if (std::abs(qRed(a) - qRed(b) / 2) > 3 || std::abs(qGreen(a) - qGreen(b) / 2) > 3 ||
          std::abs(qBlue(a) - (qBlue(b) / 2 + 128)) > 3)
        return false;
    }
    return true;
  }
  bool SameBand(const QImage& one, const QImage& other, int index) {
    for (const QPoint& p : FrameBand(index))
      if (one.pixel(p) != other.pixel(p)) return false;
    return true;
  }

  capturewnd_test::CameraEnv env_;
  std::unique_ptr<CFramesProPage> page_;
  std::unique_ptr<CPropertySheet> sheet_;
};

TEST_F(FramesPageTest, DestroyedPageAndListAreNoLongerSubscribed) {
  Open(/*camera=*/false);
  // The page and its list.
  EXPECT_EQ(NotificationBoard::Instance().SubscriberCount(kFrameEffectKey), 2);
  sheet_.reset();
  page_.reset();
  EXPECT_EQ(NotificationBoard::Instance().SubscriberCount(kFrameEffectKey), 0);
  EXPECT_EQ(NotificationBoard::Instance().Publish(kFrameEffectKey, 1), 0);
}

TEST_F(FramesPageTest, StoredFrameIsPublishedOnOpening) {
  GetAppSettings().Effect.Frame = 2;
  Open();
  EXPECT_EQ(BoardValue(), 2);
  EXPECT_TRUE(Checked(fp::IDC_ON));
  EXPECT_FALSE(Checked(fp::IDC_OFF));
  EXPECT_EQ(page_->EffectList().AnnouncedItem(), 2);
  EXPECT_EQ(GetAppSettings().Effect.LastFrame, 2);

  // The list marks the current frame, and the mark follows the board.
  ASSERT_GE(page_->EffectList().GetItemCount(), 3);
  const QImage onTwo = ListPicture(3);
  NotificationBoard::Instance().Publish(kFrameEffectKey, 0);
  const QImage onZero = capturewnd_test::Grab(page_->EffectList());
  EXPECT_TRUE(MarkedOver(onTwo, onZero, 2)) << "item 2 carries the mark";
  EXPECT_TRUE(MarkedOver(onZero, onTwo, 0)) << "the mark moved to item 0";
  EXPECT_TRUE(SameBand(onTwo, onZero, 1)) << "item 1 never had it";
}

TEST_F(FramesPageTest, OffThenOnRestoresTheLastFrame) {
  GetAppSettings().Effect.Frame = 1;
  Open();
  ASSERT_GT(page_->EffectList().GetItemCount(), 1);
  Click(fp::IDC_OFF);
  EXPECT_EQ(BoardValue(), -1);
  EXPECT_TRUE(Checked(fp::IDC_OFF));
  EXPECT_EQ(GetAppSettings().Effect.Frame, -1);
  EXPECT_EQ(GetAppSettings().Effect.LastFrame, 1);
  Click(fp::IDC_ON);
  EXPECT_EQ(BoardValue(), 1);
  EXPECT_TRUE(Checked(fp::IDC_ON));
  ASSERT_EQ(GetAppSettings().LoadEffectSettings(), S_OK);
  EXPECT_EQ(GetAppSettings().Effect.Frame, 1);
}

TEST_F(FramesPageTest, OnWithALastFrameBeyondTheListSelectsTheFirst) {
  GetAppSettings().Effect.Frame = -1;
  GetAppSettings().Effect.LastFrame = -1;
  Open();
  Click(fp::IDC_ON);
  EXPECT_EQ(BoardValue(), 0);
  EXPECT_EQ(GetAppSettings().Effect.Frame, 0);
}

}  // namespace
