/*
 * Holds the usage text, turns the argument list into a CommandLine, and decides whether a log-on
 * start should end at once.
 */
#include "shell/command_line.h"

namespace shell {

const char kUsage[] =
    "Usage: zorcam [autorun]\n"
    "Starts the Zorcam tool bar. A second start shows the running tool bar and exits.\n"
    "\n"
    "  autorun     the log-on start: does nothing when auto-start is turned off\n"
    "              in the tool bar's menu\n"
    "  -h, --help  show this help\n";

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    // The help flags are recorded before the option skip below, which would otherwise drop them.
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      continue;
    }
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) continue;
    // Later non-option words are ignored: for {"x", "autorun"} the file name is x, so the start is
    // not treated as a log-on start.
    if (line.fileName.empty()) line.fileName = arg;
  }
  return line;
}

bool LogOnStartSuppressed(int autoRun, const CommandLine& line) { return autoRun == 0 && line.fileName == "autorun"; }

}  // namespace shell
