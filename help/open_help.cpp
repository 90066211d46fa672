/*
 * Finds and opens the program's help, trying three ways in a fixed order and telling the user
 * through a message when none works. OpenHelp asks a HelpSystem for the folder, which files exist,
 * where a CHM viewer is and whether each start succeeded, so the path it takes depends only on
 * those answers. DesktopHelpSystem gives those answers from the current directory, PATH,
 * ShellExecuteW and ShowResultMessage. Debug lines record each attempt and its outcome.
 */
#include "help/open_help.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "config/result_codes.h"
#include "config/result_message.h"
#include "win32/debug.h"
#include "win32/text.h"

namespace help {
namespace {

namespace fs = std::filesystem;

// Adds a slash only when the folder lacks one, so "/opt/z/" and "/opt/z" both give
// "/opt/z/help/index.html"; an empty folder leaves the name as it is.
std::wstring Join(const std::wstring& folder, const wchar_t* name) {
  if (folder.empty()) return name;
  return folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

void Debug(const std::wstring& line) { OutputDebugStringW((L"[Help] " + line + L"\n").c_str()); }

// The real system: the current directory, PATH, ShellExecuteW and the
// application's message box.
class DesktopHelpSystem final : public HelpSystem {
 public:
  std::wstring Folder() override {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // When the current directory cannot be read, "." is returned so the file checks still run
    // relative to it.
    return ec ? std::wstring(L".") : win32::FromUtf8(cwd.string());
  }

  bool FileExists(const std::wstring& path) override {
    std::error_code ec;
    return fs::is_regular_file(win32::ToUtf8(path), ec);
  }

  std::wstring FindProgram(const std::wstring& name) override {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    std::string program = win32::ToUtf8(name);
    // Walks PATH entry by entry: with "/usr/bin::/bin" it tries /usr/bin/name, skips the empty
    // entry, then tries /bin/name; the first regular file this process may execute wins.
    while (true) {
      size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      if (!dir.empty()) {
        std::string candidate = dir + "/" + program;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
          return win32::FromUtf8(candidate);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return {};
  }

  bool Start(const std::wstring& file, const std::wstring& parameters) override {
    HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                                     nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success with a value above 32; smaller values are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }

  void Report(HWND owner, HRESULT code) override { ShowResultMessage(owner, code); }
};

}  // namespace

std::wstring QuoteParameter(const std::wstring& path) {
  std::wstring quoted = L"\"";
  for (wchar_t c : path) {
    quoted.push_back(c);
    // Example: a"b becomes "a""b".
    if (c == L'"') quoted.push_back(L'"');  // a quote inside quotes is doubled
  }
  quoted.push_back(L'"');
  return quoted;
}

HelpShown OpenHelp(HWND owner) {
  DesktopHelpSystem system;
  return OpenHelp(owner, system);
}

HelpShown OpenHelp(HWND owner, HelpSystem& system) {
  const std::wstring folder = system.Folder();
  const std::wstring chm = Join(folder, kHelpFileName);
  const std::wstring pages = Join(folder, kHelpPagesIndex);
  const bool haveChm = system.FileExists(chm);
  const bool havePages = system.FileExists(pages);

  // 1. The compiled help in a CHM viewer of our list.
  if (haveChm) {
    for (const wchar_t* viewer : kChmViewers) {
      std::wstring program = system.FindProgram(viewer);
      if (program.empty()) continue;
      // A viewer that is found but cannot be started is logged, and the next name in kChmViewers
      // is tried.
      if (system.Start(program, QuoteParameter(chm))) {
        Debug(L"opened " + chm + L" with " + program);
        return HelpShown::kChmViewer;
      }
      Debug(L"cannot start " + program);
    }
  }
  // 2. The same pages as HTML in the desktop's browser.
  if (havePages) {
    if (system.Start(pages, {})) {
      Debug(L"opened " + pages);
      return HelpShown::kPages;
    }
    Debug(L"cannot open " + pages);
  }
  // 3. The CHM handed to the desktop: a viewer we do not know may be
  //    registered for it.
  if (haveChm) {
    if (system.Start(chm, {})) {
      Debug(L"handed " + chm + L" to the desktop");
      return HelpShown::kDesktopChm;
    }
    Debug(L"cannot open " + chm);
  }

  // The help is reported missing only when neither file exists; a file that is present but never
  // started gives the cannot-open message instead.
  if (!haveChm && !havePages) {
    Debug(L"no help in " + folder);
    system.Report(owner, NB_E_HELP_NOT_FOUND);
    return HelpShown::kMissing;
  }
  system.Report(owner, NB_E_HELP_CANNOT_OPEN);
  return HelpShown::kCannotStart;
}

}  // namespace help
