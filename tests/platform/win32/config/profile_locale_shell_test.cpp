// Profile strings, the user's language identifier, shell folders, file
// execution and free disk space.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "support/test_home.h"
#include "win32/config/locale.h"
#include "win32/config/profile.h"
#include "win32/config/shell.h"
#include "win32/text.h"

namespace fs = std::filesystem;
using zorcam::testing::TestHome;
using zorcam::testing::WriteFile;

namespace {

// The profile and shell calls take wide paths, so the narrow path goes through UTF-8.
std::wstring Wide(const fs::path& p) { return win32::FromUtf8(p.string()); }

std::wstring Read(const fs::path& file, const wchar_t* section, const wchar_t* key, DWORD size = 260,
                  const wchar_t* fallback = L"") {
  // One slot more than the size passed, filled with '#', so the check below sees whether the
  // terminator landed right after the returned count.
  std::vector<wchar_t> buffer(size + 1, L'#');
  DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, Wide(file).c_str());
  EXPECT_EQ(buffer[n], L'\0') << "terminator after the copied text";
  return std::wstring(buffer.data(), n);
}

TEST(ProfileString, ReadsUtf16SectionsAndKeysAsWindowsDoes) {
  fs::path file = TestHome() / "test.ini";
  // The lines cover a comment, a padded key and value, a quoted value, an empty value, a repeated
  // key, an '=' inside a value, a commented-out key, a Japanese value and a second [English]
  // section.
  std::wstring text = L"; comment\r\n[English]\r\nCAPTION=Camera\r\n  Spaced  =  padded value  \r\n"
                      L"QUOTED=\"  kept spaces \"\r\nEMPTY=\r\nTWICE=first\r\nTWICE=second\r\n"
                      L"EQUALS=a=b\r\n;HIDDEN=x\r\n[Japanese]\r\nCAPTION=カメラ\r\n"
                      L"[English]\r\nLATE=ignored: the first section wins\r\n";
  // The UTF-16LE byte-order mark ahead of the text marks the file as UTF-16.
  WriteFile(file, "\xFF\xFE" + win32::ToUtf16LE(text));
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
  } cases[] = {
      {L"English", L"CAPTION", L"Camera"},
      {L"english", L"caption", L"Camera"},
      {L"English", L"Spaced", L"padded value"},
      {L"English", L"QUOTED", L"  kept spaces "},
      {L"English", L"EMPTY", L""},
      {L"English", L"TWICE", L"first"},
      {L"English", L"EQUALS", L"a=b"},
      {L"English", L"HIDDEN", L""},
      {L"English", L"LATE", L""},
      {L"Japanese", L"CAPTION", L"カメラ"},
      {L"German", L"CAPTION", L""},
  };
  // Section and key match without regard to case, the first of a repeated key wins, and a repeated
  // section is not merged into the first.
  for (const Case& c : cases)
    EXPECT_EQ(Read(file, c.section, c.key), c.expected) << win32::ToUtf8(c.section) << "/" << win32::ToUtf8(c.key);

  // Cut to the buffer, the count says how much was copied.
  EXPECT_EQ(Read(file, L"English", L"CAPTION", 4), L"Cam");
  // A missing key returns the fallback; a missing file returns the empty fallback instead of
  // failing.
  EXPECT_EQ(Read(file, L"English", L"MISSING", 260, L"default"), L"default");
  EXPECT_EQ(Read(TestHome() / "missing.ini", L"English", L"CAPTION"), L"");

  // A changed file is read again.
  WriteFile(file, "\xFF\xFE" + win32::ToUtf16LE(L"[English]\r\nCAPTION=Webcam picture\r\n"));
  EXPECT_EQ(Read(file, L"English", L"CAPTION"), L"Webcam picture");
  // Also when the new text has the same size and the file time did not move.
  WriteFile(file, "\xFF\xFE" + win32::ToUtf16LE(L"[English]\r\nCAPTION=Webcam PICTURE\r\n"));
  EXPECT_EQ(Read(file, L"English", L"CAPTION"), L"Webcam PICTURE");
  // UTF-8 files are accepted too.
  WriteFile(file, "[English]\nCAPTION=Caméra\n");
  // Without a byte-order mark the bytes are read as UTF-8, so the accented letter survives.
  EXPECT_EQ(Read(file, L"English", L"CAPTION"), L"Caméra");
}

// Damaged language files (random edits of a valid one, odd byte counts,
// stray surrogates) never make a lookup overrun its buffer or crash.
TEST(ProfileString, DamagedFilesAreReadSafely) {
  fs::path file = TestHome() / "damaged.ini";
  // Two sections give the random edits both an early and a late lookup to damage.
  std::string valid = "\xFF\xFE" + win32::ToUtf16LE(L"[English]\r\nCAPTION=Camera\r\n[German]\r\nCAPTION=Kamera\r\n");
  // A fixed seed makes all 300 rounds repeat exactly, so a failure can be reproduced.
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = valid;
    // Each round makes one to six edits; about one in four deletes a byte, which can leave an odd
    // byte count, and the rest overwrite a byte with a random value.
    for (int edits = 1 + static_cast<int>(random() % 6); edits > 0; --edits) {
      size_t at = random() % bytes.size();
      if (random() % 4 == 0) {
        bytes.erase(at, 1);
      } else {
        bytes[at] = static_cast<char>(random() % 256);
      }
    }
    WriteFile(file, bytes);
    for (const wchar_t* section : {L"English", L"German"}) {
      wchar_t buffer[8];
      std::fill(std::begin(buffer), std::end(buffer), L'#');
      // Size 7 inside an 8-slot array: at most 6 characters plus a terminator may be written, and
      // the eighth slot must still hold '#'.
      DWORD n = GetPrivateProfileStringW(section, L"CAPTION", L"", buffer, 7, Wide(file).c_str());
      ASSERT_LE(n, 6u);
      ASSERT_EQ(buffer[n], L'\0');
      ASSERT_EQ(buffer[7], L'#') << "written past the buffer";
    }
  }
}

TEST(UserLanguage, LocaleNamesMapToLanguageIdentifiers) {
  // Region and @latin change the result for one language, while unknown names, C, POSIX and the
  // empty string all give 0x0409.
  const std::pair<const char*, LANGID> cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de", 0x0407},          {"zh_CN.UTF-8", 0x0804}, {"zh_SG.UTF-8", 0x1004},
      {"zh_TW.UTF-8", 0x0404}, {"zh_HK.UTF-8", 0x0c04}, {"hr_HR.UTF-8", 0x041a}, {"sr_RS.UTF-8", 0x0c1a},
      {"sr_RS@latin", 0x081a}, {"pt_BR.UTF-8", 0x0416}, {"pt_PT.UTF-8", 0x0816}, {"es_ES.UTF-8", 0x0c0a},
      {"es_MX.UTF-8", 0x080a}, {"en_GB.UTF-8", 0x0809}, {"fr_FR.UTF-8", 0x040c}, {"ja_JP.UTF-8", 0x0411},
      {"ko_KR.UTF-8", 0x0412}, {"ru_RU.UTF-8", 0x0419}, {"nb_NO.UTF-8", 0x0414}, {"he_IL.UTF-8", 0x040d},
      {"ar_EG.UTF-8", 0x0401}, {"sl_SI.UTF-8", 0x0424}, {"xx_YY", 0x0409},       {"C", 0x0409},
      {"POSIX", 0x0409},       {"", 0x0409},
  };
  for (auto [name, id] : cases) EXPECT_EQ(LangIdFromLocaleName(name), id) << name;
}

TEST(UserLanguage, EnvironmentPrecedence) {
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  ::setenv("LC_MESSAGES", "", 1);  // empty values are skipped
  ::unsetenv("LC_ALL");
  // LC_ALL is unset and LC_MESSAGES is empty, so LANG decides.
  EXPECT_EQ(GetUserDefaultLangID(), 0x040c);
  ::setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
  // A non-empty LC_MESSAGES takes precedence over LANG.
  EXPECT_EQ(GetUserDefaultLangID(), 0x0410);
  ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
  // LC_ALL takes precedence over both.
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LANG");
  // With none of the three set, the result is 0x0409.
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
}

TEST(ShellFolders, UserDirectoriesAndFallbacks) {
  wchar_t path[MAX_PATH];
  std::string home = TestHome().string();
  // With the create flag FALSE, the path under home is returned even though the folder does not
  // exist.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, FALSE));
  EXPECT_EQ(std::wstring(path), win32::FromUtf8(home + "/Pictures"));
  EXPECT_FALSE(fs::exists(home + "/Pictures")) << "resolving does not create";

  // A user-dirs.dirs entry wins; "created" makes the folder.
  WriteFile(TestHome() / ".config/user-dirs.dirs",
            "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_PICTURES_DIR=\"/srv/none\"\n");
  // TRUE asks for creation, so the folder exists afterwards; $HOME in the entry expands to the
  // test home.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYVIDEO, TRUE));
  EXPECT_EQ(std::wstring(path), win32::FromUtf8(home + "/Filme"));
  EXPECT_TRUE(fs::is_directory(home + "/Filme"));
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, FALSE));
  // An absolute entry is returned as written, without checking that it exists.
  EXPECT_EQ(std::wstring(path), L"/srv/none");

  fs::remove(TestHome() / ".config/user-dirs.dirs");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYVIDEO, FALSE));
  // Once the file is gone, the default folder name under home is used again.
  EXPECT_EQ(std::wstring(path), win32::FromUtf8(home + "/Videos"));

  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  // CSIDL_APPDATA resolves to the current XDG_DATA_HOME.
  EXPECT_EQ(std::wstring(path), win32::FromUtf8(std::getenv("XDG_DATA_HOME")));
  // An id with no folder mapped to it gives E_FAIL.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7f, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);

  // A path that does not fit MAX_PATH cannot be resolved.
  std::string deep = "/" + std::string(300, 'd');
  ::setenv("XDG_DATA_HOME", deep.c_str(), 1);
  // "/" plus 300 characters is 301, past MAX_PATH, so resolution fails.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE));
}

TEST(ShellExecute, FailuresAreReportedAndNothingBlocks) {
  // Turns the HINSTANCE result back into its number; 32 or less means an error.
  auto code = [](HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); };
  EXPECT_EQ(code(ShellExecuteW(nullptr, L"open", L"/no/such/file", nullptr, nullptr, SW_SHOWNORMAL)), SE_ERR_FNF);
  // "print" on a program has no association, reported as SE_ERR_NOASSOC.
  EXPECT_EQ(code(ShellExecuteW(nullptr, L"print", L"/bin/sh", nullptr, nullptr, SW_SHOWNORMAL)), SE_ERR_NOASSOC);

  // A long-running program is started without waiting for it.
  fs::path sleeper = TestHome() / "sleeper";
  // It lets go of the test's output at once, so the test run need not wait for it.
  WriteFile(sleeper, "#!/bin/sh\nexec >/dev/null 2>&1\nsleep 5\n");
  fs::permissions(sleeper, fs::perms::owner_all);
  auto start = std::chrono::steady_clock::now();
  EXPECT_GT(code(ShellExecuteW(nullptr, L"open", Wide(sleeper).c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
  // Returning well within the script's 5-second sleep shows the call does not wait for the child.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // A document without a desktop viewer on PATH: reported, not fatal.
  fs::path doc = TestHome() / "doc.chm";
  WriteFile(doc, "x");
  std::string savedPath = std::getenv("PATH");
  ::setenv("PATH", (TestHome() / "empty-bin").c_str(), 1);
  // With PATH on a folder holding no programs no viewer is found; an error code at or below 32
  // comes back, and PATH is restored afterwards.
  EXPECT_LE(code(ShellExecuteW(nullptr, L"open", Wide(doc).c_str(), nullptr, nullptr, SW_SHOWNORMAL)), 32);
  ::setenv("PATH", savedPath.c_str(), 1);
}

// Parameters split as a Windows command line is: a quoted path with spaces
// (the help file's name has them) reaches the program as one argument.
TEST(ShellExecute, QuotedParametersStayOneArgument) {
  fs::path out = TestHome() / "args.txt";
  fs::path printer = TestHome() / "print-args";
  // Prints each argument in brackets to a temporary file beside the script, then renames it onto
  // the output path.
  WriteFile(printer, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.tmp\"\nmv \"$0.tmp\" " +
                         out.string() + "\n");
  fs::permissions(printer, fs::perms::owner_all);
  // The parameters hold a quoted path with spaces, a double space, doubled quotes inside quotes
  // for a literal quote, and an empty quoted pair; the expected output has exactly four arguments.
  auto code = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", Wide(printer).c_str(), L"\"/a dir/Zorcam Application help.chm\"  plain \"say \"\"hi\"\"\" \"\"",
      nullptr, SW_SHOWNORMAL));
  ASSERT_GT(code, 32);
  // The program runs detached: wait for the file it renames into place.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls because the program runs detached.
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(zorcam::testing::ReadFile(out), "[/a dir/Zorcam Application help.chm][plain][say \"hi\"][]");
}

TEST(DiskSpace, ReportsTheVolumesNumbers) {
  ULONGLONG available = 0, total = 0, free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExW(Wide(TestHome()).c_str(), &available, &total, &free));
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, free);
  // For any volume, available ≤ free ≤ total must hold.
  EXPECT_LE(free, total);
  // A directory that does not exist makes the call fail.
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"/no/such/dir", &available, nullptr, nullptr));
}

TEST(ProgramPath, ModuleFileNameAndCurrentDirectory) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The full module path must match the target of /proc/self/exe.
  EXPECT_EQ(std::wstring(path, n), Wide(fs::read_symlink("/proc/self/exe")));
  // With room for 5 characters the path is cut and 4 is returned.
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 5), 4u);
  fs::path saved = fs::current_path();
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(TestHome()).c_str()));
  // The count returned is the copied length without the terminator.
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, path), TestHome().string().size());
  EXPECT_EQ(std::wstring(path), Wide(TestHome()));
  EXPECT_FALSE(SetCurrentDirectoryW(L"/no/such/dir"));
  // Restores the working directory so later tests see the original one.
  fs::current_path(saved);
}

}  // namespace
