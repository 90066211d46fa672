// zorcam-regsvr: registers or unregisters an in-process server library
// (calls its DllRegisterServer or DllUnregisterServer), as the install, the
// package scripts and the build do for libstampix.so.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/server_registration.h"

namespace {

// Statuses 3 to 5 report the cause of the first library that failed.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;   // the library is missing or does not load
constexpr int kExitEntry = 4;  // the library lacks the entry point
constexpr int kExitCall = 5;   // the entry point reported a failure

const char kUsage[] =
    "Usage: zorcam-regsvr [options] LIBRARY...\n"
    "Registers the in-process server LIBRARY (its classes and filters) in the\n"
    "machine's registry hive, or removes the registration.\n"
    "\n"
    "Options:\n"
    "  -u, /u, --unregister  remove the registration instead\n"
    "  -s, /s, --silent      print nothing on success\n"
    "  -h, --help            show this help\n"
    "\n"
    "The machine hive is $ZORCAM_MACHINE_CONFIG_DIR/registry.reg when that is\n"
    "set, else machine-config/registry.reg beside this program when that\n"
    "folder exists, else /etc/xdg/zorcam/registry.reg.\n"
    "\n"
    "Exit status: 0 success, 2 bad command line, 3 library missing or not\n"
    "loadable, 4 entry point missing, 5 the library's registration failed.\n";

// Exits the process with 2 on the spot, so the argument loop never has to return a status.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "zorcam-regsvr: %s\nTry 'zorcam-regsvr --help'.\n", message.c_str());
  std::exit(kExitUsage);
}

// A short meaning for the failures a registration can report.
const char* Meaning(HRESULT hr) {
  // The cast makes the switch compare the unsigned bit pattern of the HRESULT, which is negative
  // as a signed value, with the hex literals.
  switch (static_cast<DWORD>(hr)) {
    case 0x800401F8u:
      return "the library file does not exist";
    case 0x800401F9u:
      return "the file is not a loadable library";
    case 0x8007007Fu:
      return "the library has no such entry point";
    case 0x80040201u:
      return "its class keys could not be written (is the registry hive writable?)";
    case 0x80070005u:
      return "access denied";
    case 0x80070002u:
      return "file not found";
    case 0x800703F2u:
      return "the registry hive is corrupt (it was kept aside)";
    // Any other code gets the generic text; the exact code is still printed next to it.
    default:
      return "registration failed";
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  std::vector<std::string> libraries;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Slash forms such as "/?", "/u" and "/S" are accepted beside the dash forms.
    if (arg == "-h" || arg == "--help" || arg == "/?") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "-u" || arg == "/u" || arg == "/U" || arg == "--unregister") {
      unregister = true;
    } else if (arg == "-s" || arg == "/s" || arg == "/S" || arg == "--silent") {
      silent = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      UsageError("unknown option " + arg);
    } else {
      libraries.push_back(arg);
    }
  }
  if (libraries.empty()) UsageError("no LIBRARY given");

  // The entry name only appears in messages. The action itself is chosen by the boolean passed to
  // RegisterServer.
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  int status = kExitOk;
  // Every library is attempted even after an earlier one fails.
  for (const std::string& library : libraries) {
    std::string detail;
    HRESULT hr = com::RegisterServer(library, !unregister, &detail);
    if (SUCCEEDED(hr)) {
      if (!silent) std::printf("%s in %s succeeded.\n", entry, library.c_str());
      continue;
    }
    std::fprintf(stderr, "zorcam-regsvr: %s in %s failed with code 0x%08X: %s (%s)\n", entry, library.c_str(),
                 static_cast<unsigned>(hr), Meaning(hr), detail.c_str());
    // Load failures map to 3, a missing entry point to 4, and everything else to 5.
    int code = hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL ? kExitLoad
               : hr == HRESULT_FROM_WIN32(com::ERROR_PROC_NOT_FOUND) ? kExitEntry
                                                                     : kExitCall;
    // The first failure's code is kept; later failures do not change it.
    if (status == kExitOk) status = code;
  }
  return status;
}
