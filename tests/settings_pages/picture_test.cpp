// The pages' effect on the picture, end to end: a camera application reads
// the virtual camera through the driver (camera -> NBEffect -> frame hook ->
// effect manager -> application) while a page is used as a person would.
// A frame chosen in the frames list is in the frames the application reads;
// a scene chosen on the scene page changes their brightness.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../capturewnd/camera_env.h"
#include "../capturewnd/window_env.h"
#include "capture/scene_presets.h"
#include "config/settings.h"
#include "effect_pages_env.h"
#include "page_camera.h"
#include "res/resource_ids.h"
#include "settings/frames_page.h"
#include "settings/general_pro_page.h"
#include "settings/notification_board.h"

namespace {

using capturewnd_test::WaitFor;
using Luma = std::vector<unsigned char>;

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pages_test::PrepareEffectPages(env_));
    ASSERT_TRUE(env_.BringUp(true));
    ASSERT_TRUE(env_.ChooseFirstCamera());
  }
  void TearDown() override {
    reader_.Stop();
    sheet_.reset();
    pages_.clear();
    env_.TearDown();
    pages_test::UseBuiltPictureCollections(false);
    NotificationBoard::Destroy();
  }
  template <class Page>
  Page& Open() {
    auto page = std::make_unique<Page>(nullptr);
    Page& ref = *page;
    pages_.push_back(std::move(page));
    sheet_ = std::make_unique<CPropertySheet>(L"pages");
    sheet_->AddPage(&ref);
    EXPECT_TRUE(sheet_->Create());
    return ref;
  }
  // The first frame read after this call that `accept` takes.
  bool NextFrame(const std::function<bool(const Luma&)>& accept, Luma* luma) {
    const unsigned from = reader_.Count();
    return WaitFor([&] { return reader_.Count() > from && reader_.Latest(luma) && accept(*luma); }, 10000);
  }

  capturewnd_test::CameraEnv env_;
  std::vector<std::unique_ptr<CPropertyPage>> pages_;
  std::unique_ptr<CPropertySheet> sheet_;
  pages_test::CameraReader reader_;
};

TEST_F(PictureTest, FrameChosenInTheListIsInTheApplicationsPicture) {
  GetAppSettings().Effect.Frame = -1;
  CFramesProPage& page = Open<CFramesProPage>();
  CNBEffectListCtrl& list = page.EffectList();
  ASSERT_GE(list.GetItemCount(), 3);
  ASSERT_TRUE(reader_.Start(640, 480));
  const int w = reader_.Width(), h = reader_.Height();
  const int chosen = 2;
  const std::wstring path = *list.ItemPath(chosen);

  Luma luma;
  ASSERT_TRUE(NextFrame([](const Luma&) { return true; }, &luma));
  const double before = pages_test::FrameMatch(path, luma, w, h);
  ASSERT_GE(before, 0) << "the frame's picture cannot be read";
  EXPECT_LT(before, 0.5) << "no frame is on yet";

  // A click on the item, as the list reports it to the page.
  NMITEMACTIVATE click{};
  click.hdr.hwndFrom = list.m_hWnd;
  click.hdr.idFrom = 1;
  click.hdr.code = NM_CLICK;
  click.iItem = chosen;
  page.SendMessage(WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(GetAppSettings().Effect.Frame, chosen);

  ASSERT_TRUE(NextFrame([&](const Luma& l) { return pages_test::FrameMatch(path, l, w, h) > 0.95; }, &luma))
      << "the chosen frame never reached the application";
  // It is that frame, not another one of the collection.
  for (int i = 0; i < list.GetItemCount(); ++i) {
    if (i == chosen) continue;
    EXPECT_LT(pages_test::FrameMatch(*list.ItemPath(i), luma, w, h), 0.9) << "frame " << i;
  }

  // Off takes it away again.
  page.SendMessage(WM_COMMAND, MAKEWPARAM(res::frames::IDC_OFF, BN_CLICKED),
                   reinterpret_cast<LPARAM>(page.GetDlgItem(res::frames::IDC_OFF)->m_hWnd));
  EXPECT_TRUE(NextFrame([&](const Luma& l) { return pages_test::FrameMatch(path, l, w, h) < 0.5; }, &luma));
}

TEST_F(PictureTest, SceneChangeChangesTheApplicationsBrightness) {
  BuildScenePresets();
  CGeneralProPage& page = Open<CGeneralProPage>();
  ASSERT_TRUE(reader_.Start(320, 240));
  // The picture moves: the brightness of a few frames is the reference.
  double reference = 0;
  for (int i = 0; i < 3; ++i) {
    Luma luma;
    ASSERT_TRUE(NextFrame([](const Luma&) { return true; }, &luma));
    reference += pages_test::MeanLuma(luma) / 3;
  }
  // The darkest scene lowers the brightness by 30 % of the camera's range.
  constexpr int kNightScene = 10;
  CWnd* scenes = page.GetDlgItem(res::general::IDC_SCENE);
  scenes->SendMessage(CB_SETCURSEL, kNightScene, 0);
  page.SendMessage(WM_COMMAND, MAKEWPARAM(res::general::IDC_SCENE, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(scenes->m_hWnd));
  Luma luma;
  EXPECT_TRUE(NextFrame([&](const Luma& l) { return pages_test::MeanLuma(l) < reference - 20; }, &luma))
      << "reference " << reference << ", last " << pages_test::MeanLuma(luma);

  // The first scene brings it back.
  scenes->SendMessage(CB_SETCURSEL, 0, 0);
  page.SendMessage(WM_COMMAND, MAKEWPARAM(res::general::IDC_SCENE, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(scenes->m_hWnd));
  EXPECT_TRUE(NextFrame([&](const Luma& l) { return std::abs(pages_test::MeanLuma(l) - reference) < 8; }, &luma))
      << "reference " << reference << ", last " << pages_test::MeanLuma(luma);
}

}  // namespace
