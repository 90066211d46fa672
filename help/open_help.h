// F1 help: the tool bar, the capture window and the settings sheets call
// OpenHelp, which shows the help shipped in the program folder:
//   "Zorcam Application help.chm"  the compiled help, opened with a CHM
//                                  viewer when one is installed;
//   "help/index.html"              the same pages as plain HTML, opened with
//                                  the desktop's web browser (xdg-open) when no
//                                  CHM viewer is installed;
// and, when neither can be shown, tells the user why through
// ShowResultMessage. Names are relative to the current directory, which the
// LanguageReader has made the program folder.
#pragma once

#include <string>

#include "win32/config/shell.h"
#include "win32/types.h"

namespace help {

inline constexpr const wchar_t* kHelpFileName = L"Zorcam Application help.chm";
inline constexpr const wchar_t* kHelpPagesIndex = L"help/index.html";

// The CHM viewers tried in this order (programs searched in PATH).
inline constexpr const wchar_t* kChmViewers[] = {L"kchmviewer", L"xchm"};

// How the help was shown, or why it was not.
enum class HelpShown {
  kChmViewer,     // the CHM in an installed CHM viewer
  kPages,         // the HTML pages with the desktop's browser
  kDesktopChm,    // the CHM handed to the desktop (xdg-open) as a last try
  kMissing,       // neither the CHM nor the pages are there: message shown
  kCannotStart,   // files there, but nothing could be started: message shown
};

// What OpenHelp needs from the system; tests give their own and touch no
// real desktop.
class HelpSystem {
 public:
  virtual ~HelpSystem() = default;
  // The folder holding the help (the current directory).
  virtual std::wstring Folder() = 0;
  virtual bool FileExists(const std::wstring& path) = 0;
  // The full path of a program found in PATH, "" when there is none.
  virtual std::wstring FindProgram(const std::wstring& name) = 0;
  // ShellExecuteW("open", file, parameters): an executable is started with
  // the parameters, any other file goes to xdg-open. True when it started.
  virtual bool Start(const std::wstring& file, const std::wstring& parameters) = 0;
  // ShowResultMessage(owner, code).
  virtual void Report(HWND owner, HRESULT code) = 0;
};

// The F1 handler of every window: `owner` is the calling window (the message
// box's owner when the tool bar does not exist). Never blocks on the viewer.
HelpShown OpenHelp(HWND owner);
HelpShown OpenHelp(HWND owner, HelpSystem& system);

// One parameter for ShellExecuteW: the path in double quotes, so that the
// spaces of the help file's name do not split it.
std::wstring QuoteParameter(const std::wstring& path);

}  // namespace help
