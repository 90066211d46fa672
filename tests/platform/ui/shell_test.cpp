// The folder browser and file dialog through the modal seam, and opening
// files with their program.
#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/test_home.h"
#include "ui/shell_dialogs.h"
#include "ui_test_support.h"
#include "win32/text.h"

namespace {

class ShellTest : public uitest::UiTest {
 protected:
  // Resets the file opener before the base TearDown clears the modal seams, so a script set by one
  // test does not run in the next.
  void TearDown() override {
    ui::SetFileOpener("");
    uitest::UiTest::TearDown();
  }
};

TEST_F(ShellTest, FolderBrowserAnswersWithTheChosenExistingFolder) {
  auto dir = zorcam::testing::MakeTempDir("Pictures");
  struct Case {
    const char* name;
    INT_PTR answer;
    std::wstring path;
    bool chosen;
  };
  // Three answers: a real folder accepted, the same folder cancelled, and OK on a path that does
  // not exist; only the first yields an item list.
  const Case cases[] = {{"chosen", IDOK, dir.wstring(), true},
                        {"cancelled", IDCANCEL, dir.wstring(), false},
                        {"vanished folder", IDOK, (dir / "gone").wstring(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ModalRequest::Kind kind{};
    ui::SetModalAnswer([&](ui::ModalRequest& r) {
      kind = r.kind;
      // The callback plays the user's part: it writes the chosen path into the request and returns
      // the button pressed.
      r.path = c.path;
      return c.answer;
    });
    // The preset text shows that the display name buffer is written only on success, and then with
    // the folder's last component.
    wchar_t display[MAX_PATH] = L"unchanged";
    BROWSEINFOW bi;
    bi.pszDisplayName = display;
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_RETURNFSANCESTORS;
    LPITEMIDLIST pidl = SHBrowseForFolderW(&bi);
    EXPECT_EQ(kind, ui::ModalRequest::Kind::FolderBrowse);
    EXPECT_EQ(pidl != nullptr, c.chosen);
    if (pidl) {
      wchar_t path[MAX_PATH];
      // The returned item list must convert back to the full folder path.
      ASSERT_TRUE(SHGetPathFromIDListW(pidl, path));
      EXPECT_EQ(std::wstring(path), dir.wstring());
      EXPECT_EQ(std::wstring(display), L"Pictures");
      ILFree(pidl);
    } else {
      EXPECT_EQ(std::wstring(display), L"unchanged");
    }
  }
}

TEST_F(ShellTest, FileDialogKeepsOnlyExistingFilesWhenAskedTo) {
  auto dir = zorcam::testing::MakeTempDir("covers");
  zorcam::testing::WriteFile(dir / "cover.jpg", "x");
  std::wstring filterSeen;
  std::wstring answer = (dir / "cover.jpg").wstring();
  ui::SetModalAnswer([&](ui::ModalRequest& r) {
    filterSeen = r.filter;
    r.path = answer;
    return INT_PTR{IDOK};
  });
  // Pairs of description and pattern separated by '|' and ended by '||'; the test checks the
  // string reaches the request unchanged.
  const wchar_t* filter = L"jpg file (*.jpg)|*.jpg|jpeg file (*.jpeg)|*.jpeg||";
  CFileDialog dlg(TRUE, L"*.*", nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, filter);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), answer);
  EXPECT_EQ(dlg.GetFileName(), L"cover.jpg");
  EXPECT_EQ(filterSeen, filter);
  answer = (dir / "missing.jpg").wstring();
  // With OFN_FILEMUSTEXIST, an answer naming a missing file turns OK into IDCANCEL and leaves the
  // path empty.
  CFileDialog strict(TRUE, L"*.*", nullptr, OFN_FILEMUSTEXIST, filter);
  EXPECT_EQ(strict.DoModal(), IDCANCEL);
  EXPECT_TRUE(strict.GetPathName().empty());
}

TEST_F(ShellTest, OpensExistingFilesWithTheOpenerAndRefusesMissingOnes) {
  auto dir = zorcam::testing::MakeTempDir("open");
  auto log = dir / "opened.txt";
  auto script = dir / "opener.sh";
  // The opener writes its first argument to a temporary file and renames it, so the test never
  // reads a half-written log.
  zorcam::testing::WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + log.string() + ".tmp\" && mv \"" +
                                         log.string() + ".tmp\" \"" + log.string() + "\"\n");
  // owner_all includes the execute bit the opener needs.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ui::SetFileOpener(script.string());
  auto video = dir / "Video_00001.wmv";
  zorcam::testing::WriteFile(video, "asf");

  LPITEMIDLIST pidl = ILCreateFromPathW(video.wstring().c_str());
  ASSERT_NE(pidl, nullptr);
  SHELLEXECUTEINFOW sei;
  sei.fMask = SEE_MASK_IDLIST;
  sei.lpIDList = pidl;
  sei.nShow = SW_MAXIMIZE;
  EXPECT_TRUE(ShellExecuteExW(&sei));
  // An hInstApp above 32 means success, following the ShellExecute convention.
  EXPECT_GT(reinterpret_cast<std::intptr_t>(sei.hInstApp), 32);
  ILFree(pidl);
  // The opener runs detached; polling for the renamed log avoids a fixed sleep.
  ASSERT_TRUE(uitest::WaitUntil([&] { return std::filesystem::exists(log); }, std::chrono::seconds(10)));
  EXPECT_EQ(zorcam::testing::ReadFile(log), video.string());

  // A missing file has no item list, and launching it by name fails with SE_ERR_FNF.
  EXPECT_EQ(ILCreateFromPathW((dir / "deleted.wmv").wstring().c_str()), nullptr);
  SHELLEXECUTEINFOW missing;
  std::wstring gone = (dir / "deleted.wmv").wstring();
  missing.lpFile = gone.c_str();
  EXPECT_FALSE(ShellExecuteExW(&missing));
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(missing.hInstApp), SE_ERR_FNF);
}

}  // namespace
