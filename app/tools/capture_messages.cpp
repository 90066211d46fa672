/*
 * Turns a result code into one line of text: it looks the code up, reads the code's English
 * message from the language file when the code has a message key, and appends the code's name and
 * its hexadecimal value.
 */
#include "tools/capture_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "config/result_codes.h"
#include "win32/config/profile.h"
#include "win32/config/shell.h"
#include "win32/text.h"

namespace zorcam::capture {

std::string ResultText(HRESULT code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  const ResultCodeInfo* info = FindResultCode(code);
  if (info == nullptr) return std::string("error ") + hex;
  std::string text;
  if (info->messageKey != nullptr) {
    wchar_t file[260] = {};
    GetModuleFileNameW(nullptr, file, 260);
    std::wstring path = file;
    const size_t slash = path.rfind(L'/');
    // The folder is cut at the last '/'; a module path with no '/' makes the language file be
    // looked for in the current folder.
    path = (slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash)) + L"/Zorcam.ini";
    if (const char* other = std::getenv("ZORCAM_LANGUAGE_FILE"); other != nullptr && *other != '\0') {
      path = win32::FromUtf8(other);
    }
    wchar_t buffer[260] = {};
    if (GetPrivateProfileStringW(L"English", info->messageKey, L"", buffer, 260, path.c_str()) > 0) {
      text = win32::ToUtf8(buffer);
    }
  }
  const std::string name = info->name;
  // A known code whose message is missing or empty comes out as, for example, "NAME (0x00000001)".
  return text.empty() ? name + " (" + hex + ")" : text + " (" + name + ", " + hex + ")";
}

}  // namespace zorcam::capture
