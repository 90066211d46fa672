// The thumbnail loader: item states when lists clear or delete items while
// they are queued or being loaded (nothing leaks, nothing is used after it is
// freed: this target also runs under the asan and tsan presets), the queue
// limit, and real thumbnails of JPEG, BMP and Windows Media files.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "config/result_codes.h"
#include "controls/thumbnail_list.h"
#include "controls/thumbnail_loader.h"
#include "gdiplus/gdiplus.h"
#include "gui_env.h"
#include "support/test_home.h"
#include "ui/app.h"

namespace {

using controls_test::EnsureGuiEnvironment;

// A maker the test controls: "hold" paths wait until released, "fail" paths
// give nothing, others give a small picture.
class GatedMaker {
 public:
  GatedMaker() {
    thumbnail_loader::SetMaker([this](const std::wstring& path, HRESULT* hr) { return Make(path, hr); });
  }
  // The loader may still be inside Make: let it finish before this goes.
  ~GatedMaker() {
    Release();
    EXPECT_TRUE(thumbnail_loader::WaitIdle(10000));
    thumbnail_loader::SetMaker({});
  }
  // Blocks until the loader has entered the maker for a "hold" path.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  int made() {
    std::lock_guard<std::mutex> lock(m_);
    return made_;
  }

 private:
  Gdiplus::Image* Make(const std::wstring& path, HRESULT* hr) {
    std::unique_lock<std::mutex> lock(m_);
    if (path.find(L"hold") != std::wstring::npos) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
    }
    if (path.find(L"fail") != std::wstring::npos) {
      *hr = E_FAIL;
      return nullptr;
    }
    ++made_;
    *hr = S_OK;
    return new Gdiplus::Bitmap(kThumbnailWidth, kThumbnailHeight);
  }
  std::mutex m_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = false;
  int made_ = 0;
};

class ThumbnailLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiEnvironment();
    ASSERT_TRUE(thumbnail_loader::WaitIdle(10000));
    baseline_ = thumbnail_loader::LiveItems();
  }
  void TearDown() override {
    EXPECT_TRUE(thumbnail_loader::WaitIdle(10000));
    EXPECT_EQ(thumbnail_loader::LiveItems(), baseline_) << "item records leaked";
  }
  // What a list does when it draws an item the first time.
  static void Draw(ThumbnailItem* item) {
    EnterCriticalSection(&item->lock);
    if (item->state == kItemNotLoaded) {
      item->state = kItemQueued;
      QueueThumbnailItem(item);
    }
    LeaveCriticalSection(&item->lock);
  }
  static int StateOf(ThumbnailItem* item) {
    EnterCriticalSection(&item->lock);
    int s = item->state;
    LeaveCriticalSection(&item->lock);
    return s;
  }
  long baseline_ = 0;
};

TEST_F(ThumbnailLoader, NewItemsShowThePlaceholder) {
  ThumbnailItem* item = CreateThumbnailItem(L"/x/a.jpg", nullptr, 3);
  EXPECT_EQ(item->state, kItemNotLoaded);
  EXPECT_NE(thumbnail_loader::Placeholder(), nullptr);
  EXPECT_EQ(item->picture, thumbnail_loader::Placeholder());
  EXPECT_EQ(item->index, 3);
  EXPECT_EQ(thumbnail_loader::LiveItems(), baseline_ + 1);
  ReleaseThumbnailItem(item);  // not queued: freed at once
  EXPECT_EQ(thumbnail_loader::LiveItems(), baseline_);
}

TEST_F(ThumbnailLoader, LoadedAndFailedItems) {
  GatedMaker maker;
  ThumbnailItem* good = CreateThumbnailItem(L"/x/good.jpg", nullptr, 0);
  ThumbnailItem* bad = CreateThumbnailItem(L"/x/fail.jpg", nullptr, 1);
  Draw(good);
  Draw(bad);
  ASSERT_TRUE(thumbnail_loader::WaitIdle(10000));
  EXPECT_EQ(StateOf(good), kItemLoaded);
  EXPECT_NE(good->picture, thumbnail_loader::Placeholder());
  EXPECT_EQ(StateOf(bad), kItemLoaded);  // failed: the placeholder stays, no retry
  EXPECT_EQ(bad->picture, thumbnail_loader::Placeholder());
  Draw(bad);
  ASSERT_TRUE(thumbnail_loader::WaitIdle(10000));
  EXPECT_EQ(maker.made(), 1);
  ReleaseThumbnailItem(good);  // frees its own picture
  ReleaseThumbnailItem(bad);   // keeps the shared placeholder
}

// Cleared while queued, and while its picture is being made: the loader
// frees both, and the picture made for the abandoned item with them.
TEST_F(ThumbnailLoader, ClearingWhileQueuedAbandonsToTheLoader) {
  GatedMaker maker;
  std::vector<ThumbnailItem*> items;
  items.push_back(CreateThumbnailItem(L"/x/hold.jpg", nullptr, 0));
  for (int i = 1; i < 10; ++i) items.push_back(CreateThumbnailItem(L"/x/" + std::to_wstring(i) + L".jpg", nullptr, i));
  for (ThumbnailItem* item : items) Draw(item);
  ASSERT_TRUE(maker.WaitHeld());  // item 0 is in the maker, 1..9 wait in the queue
  for (ThumbnailItem* item : items) {
    EXPECT_EQ(StateOf(item), kItemQueued);
    ReleaseThumbnailItem(item);
    EXPECT_EQ(StateOf(item), kItemAbandoned);  // still alive: the loader's now
  }
  EXPECT_EQ(thumbnail_loader::LiveItems(), baseline_ + 10);
  maker.Release();
  ASSERT_TRUE(thumbnail_loader::WaitIdle(10000));
  EXPECT_EQ(thumbnail_loader::LiveItems(), baseline_);
  EXPECT_EQ(maker.made(), 1);  // abandoned items in the queue are not loaded at all
}

// What a list's delete does to one item among others: the others load.
TEST_F(ThumbnailLoader, DeletingOneQueuedItemLeavesTheOthers) {
  GatedMaker maker;
  ThumbnailItem* first = CreateThumbnailItem(L"/x/hold.bmp", nullptr, 0);
  ThumbnailItem* gone = CreateThumbnailItem(L"/x/gone.bmp", nullptr, 1);
  ThumbnailItem* kept = CreateThumbnailItem(L"/x/kept.bmp", nullptr, 2);
  Draw(first);
  Draw(gone);
  Draw(kept);
  ASSERT_TRUE(maker.WaitHeld());
  ReleaseThumbnailItem(gone);
  maker.Release();
  ASSERT_TRUE(thumbnail_loader::WaitIdle(10000));
  EXPECT_EQ(StateOf(first), kItemLoaded);
  EXPECT_EQ(StateOf(kept), kItemLoaded);
  EXPECT_EQ(thumbnail_loader::LiveItems(), baseline_ + 2);
  ReleaseThumbnailItem(first);
  ReleaseThumbnailItem(kept);
}

TEST_F(ThumbnailLoader, QueueAcceptsAtMostItsLimit) {
  GatedMaker maker;
  std::vector<ThumbnailItem*> items;
  items.push_back(CreateThumbnailItem(L"/x/hold.jpg", nullptr, 0));
  Draw(items[0]);
  ASSERT_TRUE(maker.WaitHeld());
  for (int i = 1; i <= kThumbnailQueueLimit; ++i) {
    items.push_back(CreateThumbnailItem(L"/x/q.jpg", nullptr, i));
    Draw(items.back());
  }
  // The held item and 4095 queued ones are outstanding: the last was refused
  // and keeps its placeholder, the list's to free.
  ThumbnailItem* refused = items.back();
  EXPECT_EQ(StateOf(refused), kItemLoaded);
  EXPECT_EQ(refused->picture, thumbnail_loader::Placeholder());
  EXPECT_EQ(StateOf(items[items.size() - 2]), kItemQueued);
  for (ThumbnailItem* item : items) ReleaseThumbnailItem(item);
  maker.Release();
}

// Lists clearing and reloading over and over while the loader works (run it
// with --gtest_repeat and under tsan).
TEST_F(ThumbnailLoader, ReloadingWhileLoadingStress) {
  GatedMaker maker;
  maker.Release();  // nothing waits
  for (int round = 0; round < 50; ++round) {
    std::vector<ThumbnailItem*> items;
    for (int i = 0; i < 20; ++i) {
      items.push_back(CreateThumbnailItem(i % 5 == 0 ? L"/x/fail.jpg" : L"/x/ok.jpg", nullptr, i));
      if (i % 3 != 2) Draw(items.back());
    }
    for (ThumbnailItem* item : items) ReleaseThumbnailItem(item);
  }
}

TEST_F(ThumbnailLoader, FinishedPictureRedrawsItsItem) {
  GatedMaker maker;
  maker.Release();
  struct Recorder : CWnd {
    std::vector<std::pair<WPARAM, LPARAM>> redraws;
    Recorder() {
      OnMessage(LVM_REDRAWITEMS, [this](WPARAM w, LPARAM l) {
        redraws.emplace_back(w, l);
        return LRESULT{1};
      });
      CreateEx(0, WC_WINDOW, L"list", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0);
    }
    ~Recorder() override { DestroyWindow(); }
  } list;
  ThumbnailItem* item = CreateThumbnailItem(L"/x/a.jpg", list.m_hWnd, 7);
  Draw(item);
  ASSERT_TRUE(thumbnail_loader::WaitIdle(10000));
  ui::ProcessPendingMessages();
  ASSERT_EQ(list.redraws.size(), 1u);
  EXPECT_EQ(list.redraws[0].first, 7u);
  EXPECT_EQ(list.redraws[0].second, 7);
  ReleaseThumbnailItem(item);
}

// ---- Real files --------------------------------------------------------------

QColor CentreOf(Gdiplus::Image* image) { return image->GetQImage().pixelColor(40, 30); }

TEST_F(ThumbnailLoader, ThumbnailsOfPhotosAndVideos) {
  auto dir = zorcam::testing::MakeTempDir("files");
  QImage photo(640, 480, QImage::Format_RGB32);
  photo.fill(QColor(250, 20, 20));
  ASSERT_TRUE(photo.save(QString::fromStdString((dir / "Photo_00001.jpg").string()), "JPG"));
  photo.fill(QColor(20, 20, 250));
  ASSERT_TRUE(photo.save(QString::fromStdString((dir / "Photo_00002.BMP").string()), "BMP"));
  const std::string video = (dir / "Video_00001.wmv").string();
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=lime:size=320x240:rate=10:duration=0.5"
                          " -c:v wmv2 -f asf \"" + video + "\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  zorcam::testing::WriteFile(dir / "broken.jpg", "not a picture");
  photo.save(QString::fromStdString((dir / "picture.png").string()), "PNG");

  struct Case {
    std::string name;
    HRESULT hr;
    int r, g, b;  // centre colour; -1 when no picture
  };
  const Case cases[] = {
      {"Photo_00001.jpg", S_OK, 250, 20, 20},
      {"Photo_00002.BMP", S_OK, 20, 20, 250},
      {"Video_00001.wmv", S_OK, 0, 255, 0},
      {"picture.png", E_INVALIDARG, -1, -1, -1},
      {"broken.jpg", E_FAIL, -1, -1, -1},
      {"missing.jpg", E_FAIL, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = 1;
    Gdiplus::Image* thumb = MakeFileThumbnail((dir / c.name).wstring(), &hr);
    EXPECT_EQ(hr, c.hr);
    if (c.r < 0) {
      EXPECT_EQ(thumb, nullptr);
      continue;
    }
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->GetWidth(), 80u);
    EXPECT_EQ(thumb->GetHeight(), 60u);
    QColor centre = CentreOf(thumb);
    EXPECT_NEAR(centre.red(), c.r, 40);
    EXPECT_NEAR(centre.green(), c.g, 40);
    EXPECT_NEAR(centre.blue(), c.b, 40);
    delete thumb;
  }
}

TEST(ThumbnailFiles, ExtensionsAreComparedWithoutCase) {
  EXPECT_TRUE(HasExtension(L"/a/b.JPG", L"jpg"));
  EXPECT_TRUE(HasExtension(L"/a/b.Wmv", L"wmv"));
  EXPECT_TRUE(HasExtension(L"/a.b/c.jpeg", L"jpeg"));
  EXPECT_FALSE(HasExtension(L"/a/b.jpeg", L"jpg"));
  EXPECT_FALSE(HasExtension(L"/a.jpg/b", L"jpg"));  // after the last dot: "jpg/b"
  EXPECT_FALSE(HasExtension(L"/a/jpg", L"jpg"));
}

TEST(ThumbnailFiles, PreviewListingOfBothFolders) {
  auto photos = zorcam::testing::MakeTempDir("photos");
  auto videos = zorcam::testing::MakeTempDir("videos");
  for (const char* name : {"a.JPG", "b.jpeg", "c.bmp", "d.png", "e.wmv"}) zorcam::testing::WriteFile(photos / name, "x");
  for (const char* name : {"v.Wmv", "w.jpg"}) zorcam::testing::WriteFile(videos / name, "x");
  std::filesystem::create_directory(photos / "folder.jpg");

  std::vector<std::wstring> paths;
  ASSERT_EQ(CNBPreviewListCtrl::ListFolder(photos.wstring(), {L"jpeg", L"jpg", L"bmp"}, paths), S_OK);
  ASSERT_EQ(CNBPreviewListCtrl::ListFolder(videos.wstring() + L"/", {L"wmv"}, paths), S_OK);
  std::set<std::wstring> got(paths.begin(), paths.end());
  const std::set<std::wstring> want = {photos.wstring() + L"/a.JPG", photos.wstring() + L"/b.jpeg",
                                       photos.wstring() + L"/c.bmp", videos.wstring() + L"/v.Wmv"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(paths.size(), 4u);
  // Photos come first.
  EXPECT_EQ(paths.back(), videos.wstring() + L"/v.Wmv");

  std::vector<std::wstring> none;
  EXPECT_EQ(CNBPreviewListCtrl::ListFolder(L"/nonexistent/folder", {L"jpg"}, none), NBEM_E_DLL_PATH);
  EXPECT_TRUE(none.empty());
}

// The capture strip shows the photos by name, whatever order the file
// system keeps them in (created here out of order, as a user's folder
// fills over time and after deletions).
TEST(ThumbnailFiles, PreviewListingIsByName) {
  auto photos = zorcam::testing::MakeTempDir("photos");
  for (const char* name : {"Photo_00003.jpg", "Photo_00010.jpg", "photo_00002.jpg", "Photo_00001.jpg", "a.bmp",
                           "Photo_00007.jpg", "Photo_00004.jpg", "B.jpeg", "Photo_00009.jpg", "Photo_00005.jpg"}) {
    zorcam::testing::WriteFile(photos / name, "x");
  }
  std::vector<std::wstring> paths;
  ASSERT_EQ(CNBPreviewListCtrl::ListFolder(photos.wstring(), {L"jpeg", L"jpg", L"bmp"}, paths), S_OK);
  std::vector<std::wstring> names;
  for (const std::wstring& p : paths) names.push_back(std::filesystem::path(p).filename().wstring());
  const std::vector<std::wstring> want = {L"a.bmp",           L"B.jpeg",          L"Photo_00001.jpg", L"photo_00002.jpg",
                                          L"Photo_00003.jpg", L"Photo_00004.jpg", L"Photo_00005.jpg", L"Photo_00007.jpg",
                                          L"Photo_00009.jpg", L"Photo_00010.jpg"};
  EXPECT_EQ(names, want);
}

}  // namespace
