#pragma once
// The program's command line: one optional word, "autorun", which the log-on
// entry passes. Like the dialog program's usual parser, the first argument
// that is not an option ("-x", "/x") is the file name; options are ignored.

#include <string>
#include <vector>

namespace shell {

struct CommandLine {
  std::string fileName;  // first non-option argument, empty when none
  bool help = false;     // -h / --help
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// A log-on start ("autorun", compared case-sensitively) is suppressed when
// the user turned auto-start off (AutoRun 0).
bool LogOnStartSuppressed(int autoRun, const CommandLine& line);

extern const char kUsage[];

}  // namespace shell
