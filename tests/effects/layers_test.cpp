// Effect layers and user screen covers: the pair scan and its order, ids
// across program and user covers, selection, reload and delete, and making a
// cover from a picture file.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "capture/data_folders.h"
#include "config/result_codes.h"
#include "effects/effect_layers.h"
#include "effects/effect_mgr.h"
#include "manager_fixture.h"
#include "support/test_home.h"
#include "win32/text.h"

namespace zorcam::testing {
namespace {

namespace fs = std::filesystem;

// Converts through path.string() and FromUtf8, the same route the comparisons below use for paths
// the layers build, so expected and actual wide strings are formed alike.
std::wstring W(const fs::path& p) { return win32::FromUtf8(p.string()); }

// Keeps only each pair's picture file name, so the order check does not depend on where the test
// home lies.
std::vector<std::string> Names(const std::vector<PicturePair>& pairs) {
  std::vector<std::string> names;
  for (const PicturePair& p : pairs) names.push_back(fs::path(win32::ToUtf8(p.picture)).filename().string());
  return names;
}

TEST_F(ManagerTest, PairScanMatchesBaseNamesExactlyInCaseInsensitiveOrder) {
  const fs::path root = programFolder;
  WriteFile(root / "Effect/Frame/Wood.png", "p");
  WriteFile(root / "Thumbnail/Frame/Wood.bmp", "b");
  WriteFile(root / "Effect/Frame/Stone.png", "p");
  WriteFile(root / "Thumbnail/Frame/stone.bmp", "b");  // differs in case: no pair
  WriteFile(root / "Effect/Frame/lonely.png", "p");    // no preview
  WriteFile(root / "Thumbnail/Frame/orphan.bmp", "b"); // no picture
  WriteFile(root / "Effect/Frame/apple.PNG", "p");     // extensions match in any case
  WriteFile(root / "Thumbnail/Frame/apple.bmp", "b");
  WriteFile(root / "Effect/Frame/Banana.png", "p");
  WriteFile(root / "Thumbnail/Frame/Banana.bmp", "b");
  // Neither a file with another extension nor a folder whose name ends in .png may form a pair, as
  // the three-name result below requires.
  WriteFile(root / "Effect/Frame/notes.txt", "x");
  fs::create_directories(root / "Effect/Frame/folder.png");
  std::vector<PicturePair> pairs;
  // The root is passed with a trailing slash and the two folders relative to it. The expected
  // order apple, Banana, Wood is case-insensitive; plain byte order would put Banana and Wood
  // before apple.
  PairScan(W(root) + L"/", L"Effect/Frame", L"Thumbnail/Frame", pairs);
  EXPECT_EQ((std::vector<std::string>{"apple.PNG", "Banana.png", "Wood.png"}), Names(pairs));
  ASSERT_EQ(3u, pairs.size());
  // Wood sorts last, so pairs[2] holds it, and its preview is the full path under the root, not
  // just the name.
  EXPECT_EQ(W(root / "Thumbnail/Frame/Wood.bmp"), pairs[2].preview);
}

TEST_F(ManagerTest, FolderSearchReportsMissingAndEmptyFolders) {
  std::vector<std::wstring> paths{L"stale"};
  // A missing folder and an empty one give the same code, and the stale entry shows the output
  // list is cleared rather than appended to.
  EXPECT_EQ(NBEM_E_DLL_PATH, FindFiles(W(programFolder / "missing"), L"png", paths));
  EXPECT_TRUE(paths.empty());
  fs::create_directories(programFolder / "empty");
  EXPECT_EQ(NBEM_E_DLL_PATH, FindFiles(W(programFolder / "empty"), L"png", paths));
  std::vector<PicturePair> pairs;
  // Missing folders in a pair scan yield no pairs rather than stale or partial ones.
  PairScan(W(programFolder) + L"/", L"missing", L"also-missing", pairs);
  EXPECT_TRUE(pairs.empty());
}

TEST_F(ManagerTest, UserCoversFollowProgramCoversAndCountOn) {
  for (const char* n : {"One", "Two", "Three"}) AddPair(programFolder, "ScreenCover", n, 0x101010);
  for (const char* n : {"USERSC100", "USERSC200"}) AddPair(UserDataFolder(), "ScreenCover", n, 0x202020);
  CNBScreenCoverLayer covers;
  ASSERT_EQ(S_OK, covers.Load());
  ASSERT_EQ(5u, covers.Count());
  // The three program covers take ids 0x40000 to 0x40002, so the user covers continue at 0x40003
  // and 0x40004 in scan order.
  EXPECT_EQ(0x40003, covers.EffectAt(3)->GetId());
  EXPECT_EQ(0x40004, covers.EffectAt(4)->GetId());
  EXPECT_EQ(W(UserDataFolder() / "Effect/ScreenCover/USERSC200.png"), covers.EffectAt(4)->GetImagePath());
  // A second Load is refused with NBEM_E_REINITED and leaves the list as it was; Reload is the way
  // to rescan.
  EXPECT_EQ(NBEM_E_REINITED, covers.Load());
  EXPECT_EQ(5u, covers.Count());
  // A new user cover appears after a reload.
  AddPair(UserDataFolder(), "ScreenCover", "USERSC300", 0x303030);
  EXPECT_EQ(S_OK, covers.Reload());
  EXPECT_EQ(6u, covers.Count());
}

TEST_F(ManagerTest, SelectPastTheEndSelectsNone) {
  for (const char* n : {"A", "B", "C"}) AddPair(programFolder, "Frame", n, 0x445566, 8);
  CNBFrameLayer frames;
  ASSERT_EQ(S_OK, frames.Load());
  // Frame ids are 0x20000 plus the index, so 0x20001 selects index 1 and Select returns 0.
  EXPECT_EQ(0, frames.Select(0x20001));
  EXPECT_EQ(1, frames.Current());
  EXPECT_EQ(1, frames.IsActive());
  // Three frames occupy 0x20000 to 0x20002; 0x20005 is past the end, so the selection becomes
  // 0xFFFF and the layer reports inactive, yet Select still returns 0 and IsInPlace stays 1.
  EXPECT_EQ(0, frames.Select(0x20005));
  EXPECT_EQ(0xFFFF, frames.Current());
  EXPECT_EQ(0, frames.IsActive());
  EXPECT_EQ(1, frames.IsInPlace());
}

TEST_F(ManagerTest, DeletingACoverRemovesItsFilesAndKeepsTheCurrentNumber) {
  for (const char* n : {"A", "B", "C"}) AddPair(UserDataFolder(), "ScreenCover", n, 0x808080);
  CNBScreenCoverLayer covers;
  ASSERT_EQ(S_OK, covers.Load());
  // Index 2 is selected so that deleting index 1 leaves Current pointing one past the last cover.
  covers.Select(0x40002);
  EXPECT_EQ(E_INVALIDARG, covers.Delete(3));
  EXPECT_EQ(E_INVALIDARG, covers.Delete(-1));
  EXPECT_EQ(3u, covers.Count());

  // Both files of B go, and C moves down to index 1 and takes id 0x40001: ids follow positions,
  // not files.
  EXPECT_EQ(S_OK, covers.Delete(1));
  EXPECT_FALSE(fs::exists(UserDataFolder() / "Effect/ScreenCover/B.png"));
  EXPECT_FALSE(fs::exists(UserDataFolder() / "Thumbnail/ScreenCover/B.bmp"));
  ASSERT_EQ(2u, covers.Count());
  EXPECT_EQ(W(UserDataFolder() / "Effect/ScreenCover/C.png"), covers.EffectAt(1)->GetImagePath());
  EXPECT_EQ(0x40001, covers.EffectAt(1)->GetId());
  // Current is still 2, now past the end: the next Apply draws nothing and
  // clears it.
  EXPECT_EQ(2, covers.Current());
  Yuy2Frame frame(64, 48);
  const std::vector<BYTE> before = frame.bytes;
  // The strides of 128 bytes equal 64 pixels times two bytes per pixel.
  covers.Apply(nullptr, 128, frame.bytes.data(), 128, 64, 48);
  EXPECT_EQ(before, frame.bytes);
  EXPECT_EQ(0xFFFF, covers.Current());
}

TEST_F(ManagerTest, DeleteScreenCoverOfTheManagerAlwaysSucceeds) {
  AddPair(UserDataFolder(), "ScreenCover", "Only", 0x808080);
  NBEffectMgr mgr;
  ASSERT_EQ(S_OK, mgr.Start());
  // Index 7 does not exist with one cover, yet the manager still returns S_OK and removes nothing.
  EXPECT_EQ(S_OK, mgr.DeleteScreenCover(7));
  EXPECT_EQ(1u, mgr.Covers().Count());
  EXPECT_EQ(S_OK, mgr.DeleteScreenCover(0));
  EXPECT_EQ(0u, mgr.Covers().Count());
}

TEST_F(ManagerTest, AddScreenCoverMakesAPreviewAndA640By480Picture) {
  // The program cover sits at index 0, so the two user covers added below are entries 1 and 2.
  AddPair(programFolder, "ScreenCover", "Program", 0x111111);
  const fs::path source = MakeTempDir("mine") / "holiday.jpg";
  QImage photo(1000, 300, QImage::Format_RGB32);
  photo.fill(QColor(200, 40, 40));
  ASSERT_TRUE(photo.save(QString::fromStdString(source.string()), "JPG"));

  NBEffectMgr mgr;
  ASSERT_EQ(S_OK, mgr.Start());
  ASSERT_EQ(S_OK, mgr.AddScreenCover(W(source)));
  ASSERT_EQ(S_OK, mgr.AddScreenCover(W(source)));  // same second: a second cover, not a replacement
  ASSERT_EQ(3u, mgr.Covers().Count());
  std::vector<EffectListEntry> list;
  ASSERT_EQ(S_OK, mgr.GetEffectList(L"Thumbnail\\ScreenCover", list));
  ASSERT_EQ(3u, list.size());
  // Two adds within the same second must still give distinct file names, or the second would
  // overwrite the first.
  EXPECT_NE(list[1].thumbnailPath, list[2].thumbnailPath);
  for (int i : {1, 2}) {
    const std::string preview = win32::ToUtf8(list[i].thumbnailPath);
    EXPECT_EQ(0u, fs::path(preview).filename().string().rfind("USERSC", 0));
    EXPECT_EQ(".bmp", fs::path(preview).extension().string());
    const QImage small(QString::fromStdString(preview));
    EXPECT_EQ(QSize(80, 60), small.size());
    const std::string picture = win32::ToUtf8(mgr.Covers().EffectAt(i)->GetImagePath());
    EXPECT_EQ(".png", fs::path(picture).extension().string());
    const QImage big(QString::fromStdString(picture));
    EXPECT_EQ(QSize(640, 480), big.size());
    // The source is 1000 by 300 in red 200; the saved picture is forced to 640 by 480, and the
    // tolerance of 8 allows for JPEG loss.
    EXPECT_NEAR(qRed(big.pixel(320, 240)), 200, 8);
  }
}

// A photo of a current phone (39 megapixels, beyond what the picture reader
// allocates for a whole decoded image) becomes a cover like any other: left
// half red, right half blue, as in the photo.
TEST_F(ManagerTest, AddScreenCoverTakesAPhotoLargerThanTheReaderWouldDecodeWhole) {
  const fs::path source = MakeTempDir("phone") / "IMG_0001.jpg";
  // 7200 by 5400 is 38,880,000 pixels, the 39 megapixels of the test name.
  constexpr int kWidth = 7200;
  constexpr int kHeight = 5400;
  {
    FILE* out = std::fopen(source.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality 50 keeps the file small; the colours still land well within the tolerances checked
    // below.
    jpeg_set_quality(&cinfo, 50, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(kWidth) * 3);
    for (int x = 0; x < kWidth; ++x) {
      const bool left = x < kWidth / 2;
      row[3 * x] = left ? 220 : 20;
      row[3 * x + 1] = 20;
      row[3 * x + 2] = left ? 20 : 220;
    }
    // One row buffer serves every scanline, so the test never holds the whole image in memory and
    // the photo is a plain left red, right blue split.
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
  }

  NBEffectMgr mgr;
  ASSERT_EQ(S_OK, mgr.Start());
  ASSERT_EQ(S_OK, mgr.AddScreenCover(W(source)));
  ASSERT_EQ(1u, mgr.Covers().Count());
  const QImage big(QString::fromStdString(win32::ToUtf8(mgr.Covers().EffectAt(0)->GetImagePath())));
  ASSERT_EQ(QSize(640, 480), big.size());
  // Column 100 of 640 falls in the left half and 540 in the right; 12 allows for two JPEG codings
  // and the downscale.
  EXPECT_NEAR(qRed(big.pixel(100, 240)), 220, 12);
  EXPECT_NEAR(qBlue(big.pixel(100, 240)), 20, 12);
  EXPECT_NEAR(qRed(big.pixel(540, 240)), 20, 12);
  EXPECT_NEAR(qBlue(big.pixel(540, 240)), 220, 12);
  const QImage small(QString::fromStdString(win32::ToUtf8(mgr.Covers().EffectAt(0)->GetThumbnailPath())));
  EXPECT_EQ(QSize(80, 60), small.size());
}

// A user cover whose file names are not UTF-8 (Latin-1 "café"): listed,
// its picture opened and drawn, and deleted as exactly those files.
TEST_F(ManagerTest, CoverFilesWithNamesThatAreNotUtf8AreListedOpenedAndDeleted) {
  // \xE9 is é in Latin-1 and an invalid lone byte in UTF-8.
  const std::string name = "caf\xE9";
  // The pair is made under an ASCII name and then renamed, so only the final names carry the
  // non-UTF-8 byte.
  AddPair(UserDataFolder(), "ScreenCover", "cafe", 0x2040C0);
  const fs::path picture = UserDataFolder() / "Effect/ScreenCover" / (name + ".png");
  const fs::path preview = UserDataFolder() / "Thumbnail/ScreenCover" / (name + ".bmp");
  fs::rename(UserDataFolder() / "Effect/ScreenCover/cafe.png", picture);
  fs::rename(UserDataFolder() / "Thumbnail/ScreenCover/cafe.bmp", preview);
  ASSERT_TRUE(fs::exists(picture));

  std::vector<std::wstring> listed;
  ASSERT_EQ(S_OK, FindFiles(W(UserDataFolder() / "Effect/ScreenCover"), L"png", listed));
  ASSERT_EQ(1u, listed.size());
  // Converting the listed name back must give exactly the original bytes, or the later open and
  // delete would miss the file.
  EXPECT_EQ(win32::ToUtf8(listed[0]), picture.string());

  NBEffectMgr mgr;
  ASSERT_EQ(S_OK, mgr.Start());
  ASSERT_EQ(1u, mgr.Covers().Count());
  IStillImageEffect* cover = mgr.Covers().EffectAt(0);
  EXPECT_EQ(win32::ToUtf8(cover->GetImagePath()), picture.string());
  EXPECT_EQ(win32::ToUtf8(cover->GetThumbnailPath()), preview.string());
  // The picture was opened: the cover paints the frame in its colour.
  constexpr int kW = 64, kH = 48;
  std::vector<BYTE> frame(kW * kH * 2, 0x10);
  std::vector<BYTE> out(frame.size(), 0);
  // The frame is filled with 0x10 and output goes to a separate buffer; a differing buffer shows
  // the picture was decoded and drawn.
  cover->Apply(out.data(), kW * 2, frame.data(), kW * 2, kW, kH);
  EXPECT_NE(out, frame);

  EXPECT_EQ(S_OK, mgr.DeleteScreenCover(0));
  EXPECT_EQ(0u, mgr.Covers().Count());
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_FALSE(fs::exists(preview));
}

TEST_F(ManagerTest, AddScreenCoverOfAnUnreadableFileFailsAndAddsNothing) {
  NBEffectMgr mgr;
  ASSERT_EQ(S_OK, mgr.Start());
  const fs::path junk = MakeTempDir("junk") / "broken.jpg";
  WriteFile(junk, "this is not a picture");
  // Undecodable data and a path that does not exist both give NBEM_E_FAIL.
  EXPECT_EQ(NBEM_E_FAIL, mgr.AddScreenCover(W(junk)));
  EXPECT_EQ(NBEM_E_FAIL, mgr.AddScreenCover(L"/no/such/file.png"));
  EXPECT_EQ(0u, mgr.Covers().Count());
  // The cover folder may exist from Start, but it must hold no file left over from the failed
  // adds.
  EXPECT_FALSE(fs::exists(UserDataFolder() / "Effect/ScreenCover") &&
               !fs::is_empty(UserDataFolder() / "Effect/ScreenCover"));
}

}  // namespace
}  // namespace zorcam::testing
