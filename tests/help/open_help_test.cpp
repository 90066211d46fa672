// F1: which program OpenHelp starts for which files and programs, through a
// stand-in system (no desktop is touched), and then through the real one
// with a stand-in viewer on PATH and the application's message box recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "config/result_codes.h"
#include "config/result_message.h"
#include "help/open_help.h"
#include "support/test_home.h"
#include "win32/text.h"

namespace {

namespace fs = std::filesystem;
using help::HelpShown;

HWND FakeWindow(uintptr_t n) { return reinterpret_cast<HWND>(n); }

// The system as a table: files present, programs on PATH, what may start.
class FakeHelpSystem : public help::HelpSystem {
 public:
  std::set<std::wstring> files;
  std::map<std::wstring, std::wstring> programs;  // name -> path
  std::set<std::wstring> failing;                 // files whose start fails
  std::vector<std::pair<std::wstring, std::wstring>> started;
  std::vector<std::pair<HWND, HRESULT>> reported;

  std::wstring Folder() override { return L"/opt/zorcam"; }
  bool FileExists(const std::wstring& path) override { return files.count(path) != 0; }
  std::wstring FindProgram(const std::wstring& name) override {
    auto it = programs.find(name);
    return it == programs.end() ? std::wstring() : it->second;
  }
  bool Start(const std::wstring& file, const std::wstring& parameters) override {
    started.emplace_back(file, parameters);
    return failing.count(file) == 0;
  }
  void Report(HWND owner, HRESULT code) override { reported.emplace_back(owner, code); }
};

constexpr const wchar_t* kChm = L"/opt/zorcam/Zorcam Application help.chm";
constexpr const wchar_t* kPages = L"/opt/zorcam/help/index.html";
constexpr const wchar_t* kQuotedChm = L"\"/opt/zorcam/Zorcam Application help.chm\"";
constexpr const wchar_t* kKchm = L"/usr/bin/kchmviewer";
constexpr const wchar_t* kXchm = L"/usr/bin/xchm";

TEST(OpenHelp, ChoosesTheViewerThePagesOrTheDesktopAndReportsWhatFails) {
  using Starts = std::vector<std::pair<std::wstring, std::wstring>>;
  struct Case {
    const char* name;
    std::set<std::wstring> files;
    std::map<std::wstring, std::wstring> programs;
    std::set<std::wstring> failing;
    HelpShown shown;
    Starts started;
    HRESULT reported;  // 0: nothing reported
  } cases[] = {
      {"both viewers: the first of the list", {kChm, kPages}, {{L"kchmviewer", kKchm}, {L"xchm", kXchm}}, {},
       HelpShown::kChmViewer, {{kKchm, kQuotedChm}}, 0},
      {"the second viewer", {kChm, kPages}, {{L"xchm", kXchm}}, {}, HelpShown::kChmViewer, {{kXchm, kQuotedChm}}, 0},
      {"a viewer that cannot start: the next one", {kChm}, {{L"kchmviewer", kKchm}, {L"xchm", kXchm}}, {kKchm},
       HelpShown::kChmViewer, {{kKchm, kQuotedChm}, {kXchm, kQuotedChm}}, 0},
      {"no viewer: the pages in the browser", {kChm, kPages}, {}, {}, HelpShown::kPages, {{kPages, L""}}, 0},
      {"viewer fails: the pages", {kChm, kPages}, {{L"xchm", kXchm}}, {kXchm}, HelpShown::kPages,
       {{kXchm, kQuotedChm}, {kPages, L""}}, 0},
      {"pages only (no CHM compiled)", {kPages}, {{L"xchm", kXchm}}, {}, HelpShown::kPages, {{kPages, L""}}, 0},
      {"CHM only, no viewer: to the desktop", {kChm}, {}, {}, HelpShown::kDesktopChm, {{kChm, L""}}, 0},
      {"nothing installed", {}, {{L"xchm", kXchm}}, {}, HelpShown::kMissing, {}, NB_E_HELP_NOT_FOUND},
      {"nothing starts", {kChm, kPages}, {}, {kPages, kChm}, HelpShown::kCannotStart, {{kPages, L""}, {kChm, L""}},
       NB_E_HELP_CANNOT_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHelpSystem system;
    system.files = c.files;
    system.programs = c.programs;
    system.failing = c.failing;
    EXPECT_EQ(help::OpenHelp(FakeWindow(0x42), system), c.shown);
    EXPECT_EQ(system.started, c.started);
    if (c.reported == 0) {
      EXPECT_TRUE(system.reported.empty());
    } else {
      ASSERT_EQ(system.reported.size(), 1u);
      EXPECT_EQ(system.reported[0].first, FakeWindow(0x42));
      EXPECT_EQ(system.reported[0].second, c.reported);
    }
  }
}

TEST(OpenHelp, QuotesPathsForTheViewersCommandLine) {
  EXPECT_EQ(help::QuoteParameter(L"/a b/c.chm"), L"\"/a b/c.chm\"");
  EXPECT_EQ(help::QuoteParameter(L"/odd\"name"), L"\"/odd\"\"name\"");
}

// Records the application's message boxes.
class RecordingUi : public ResultMessageUi {
 public:
  std::vector<std::pair<HWND, std::wstring>> shown;
  HWND ToolBarWindow() override { return nullptr; }
  bool HasWindow(AppWindow) override { return false; }
  void EnableAppWindow(AppWindow, bool) override {}
  std::unique_ptr<IResultMessageBox> CreateMessageBox(HWND owner) override {
    return std::make_unique<Box>(*this, owner);
  }

 private:
  struct Box : IResultMessageBox {
    Box(RecordingUi& ui, HWND owner) : ui(ui), owner(owner) {}
    void RunModal(const std::wstring& text) override { ui.shown.emplace_back(owner, text); }
    RecordingUi& ui;
    HWND owner;
  };
};

// The real system in a program folder of the test's own, with a stand-in
// viewer on PATH that writes down its arguments.
class OpenHelpOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    folder_ = zorcam::testing::TestHome() / "program folder";
    bin_ = zorcam::testing::TestHome() / "bin";
    fs::create_directories(folder_);
    fs::create_directories(bin_);
    fs::current_path(folder_);
    // PATH holds only the stand-ins: no real viewer or xdg-open is reached.
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("ZORCAM_LANGUAGE_FILE", ZORCAM_LANGUAGE_FILE_PATH, 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    SetResultMessageUi(&ui_);
  }
  void TearDown() override {
    SetResultMessageUi(nullptr);
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::current_path(saved_cwd_);
  }
  // A program in bin/ that writes its arguments, one a line, to `name`.log.
  fs::path StandIn(const std::string& name) {
    fs::path program = bin_ / name;
    zorcam::testing::WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                                        "/bin/mv \"$0.tmp\" \"$0.log\"\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  // The stand-in runs detached: wait for its log to appear.
  std::string LogOf(const fs::path& program) {
    fs::path log = program.string() + ".log";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(log) ? zorcam::testing::ReadFile(log) : "(never started)";
  }
  RecordingUi ui_;
  fs::path folder_, bin_, saved_cwd_;
  std::string saved_path_;
};

TEST_F(OpenHelpOnDesktop, TheViewerGetsTheHelpFileAsOneArgument) {
  zorcam::testing::WriteFile(folder_ / "Zorcam Application help.chm", "ITSF");
  fs::path viewer = StandIn("xchm");
  EXPECT_EQ(help::OpenHelp(FakeWindow(0x7)), HelpShown::kChmViewer);
  EXPECT_EQ(LogOf(viewer), (folder_ / "Zorcam Application help.chm").string() + "\n");
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(OpenHelpOnDesktop, WithoutAViewerThePagesGoToTheDesktop) {
  zorcam::testing::WriteFile(folder_ / "Zorcam Application help.chm", "ITSF");
  zorcam::testing::WriteFile(folder_ / "help/index.html", "<html></html>");
  fs::path opener = StandIn("xdg-open");
  EXPECT_EQ(help::OpenHelp(FakeWindow(0x7)), HelpShown::kPages);
  EXPECT_EQ(LogOf(opener), (folder_ / "help/index.html").string() + "\n");
}

TEST_F(OpenHelpOnDesktop, MissingHelpAndNoWayToShowItGiveClearMessages) {
  // No files: the user is told the help is missing, in the box of the caller.
  EXPECT_EQ(help::OpenHelp(FakeWindow(0x7)), HelpShown::kMissing);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].first, FakeWindow(0x7));
  EXPECT_NE(ui_.shown[0].second.find(L"Zorcam Application help.chm"), std::wstring::npos)
      << win32::ToUtf8(ui_.shown[0].second);

  // The pages are there but nothing can open them (no xdg-open on PATH).
  // (The message's language reader made the test's folder current.)
  fs::current_path(folder_);
  zorcam::testing::WriteFile(folder_ / "help/index.html", "<html></html>");
  EXPECT_EQ(help::OpenHelp(FakeWindow(0x7)), HelpShown::kCannotStart);
  ASSERT_EQ(ui_.shown.size(), 2u);
  EXPECT_NE(ui_.shown[1].second.find(L"could not be opened"), std::wstring::npos)
      << win32::ToUtf8(ui_.shown[1].second);
}

}  // namespace
