// HKEY_CLASSES_ROOT over the user's and the machine's "Software\Classes".
#include "com/classes_root.h"

#include "win32/guid.h"
#include "win32/text.h"

namespace com {
namespace {

// Returned by ClassesRootQueryString when the value exists but is neither REG_SZ nor
// REG_EXPAND_SZ.
constexpr DWORD kErrorInvalidData = 13;

// An empty subKey gives "Software\Classes" with no trailing separator; "CLSID\{...}" gives
// "Software\Classes\CLSID\{...}".
std::wstring Under(std::wstring_view subKey) {
  std::wstring path = L"Software\\Classes";
  if (!subKey.empty()) {
    path += L'\\';
    path += subKey;
  }
  return path;
}

HKEY RootOf(ClassesScope scope) { return scope == ClassesScope::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

}  // namespace

std::wstring ClsidKeyPath(const GUID& clsid) { return L"CLSID\\" + win32::FormatGuid(clsid); }

LSTATUS ClassesRootOpenKey(std::wstring_view subKey, REGSAM sam, HKEY* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::wstring path = Under(subKey);
  // The user's key is tried first, so when both hives have the path, the user's key hides the
  // machine's.
  LSTATUS user = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, sam, out);
  if (user == ERROR_SUCCESS) return user;
  LSTATUS machine = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, out);
  if (machine == ERROR_SUCCESS) return machine;
  // A damaged hive is worth reporting over a plain absence.
  return machine != ERROR_FILE_NOT_FOUND ? machine : user;
}

LSTATUS ClassesRootQueryString(std::wstring_view subKey, LPCWSTR valueName, std::wstring* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  out->clear();
  HKEY key = nullptr;
  LSTATUS status = ClassesRootOpenKey(subKey, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer to learn the byte size; the second reads into a buffer of
  // that size, and size is then trimmed to the count actually written.
  status = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  std::string bytes;
  if (status == ERROR_SUCCESS) {
    // REG_EXPAND_SZ is accepted but returned as stored; nothing here expands it.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      status = kErrorInvalidData;
    } else {
      bytes.resize(size);
      status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
      bytes.resize(size);
    }
  }
  // Closed on every path once the open succeeded, before the bytes are converted.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return status;
  std::wstring text = win32::FromUtf16LE(bytes);
  // Stored strings end with a zero unit; keep only the text before it.
  size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  *out = std::move(text);
  return ERROR_SUCCESS;
}

LSTATUS ClassesRootCreateKey(std::wstring_view subKey, HKEY* out, ClassesScope scope) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  std::wstring path = Under(subKey);
  // Creates any missing parent keys; the caller closes the returned full-access handle with
  // RegCloseKey.
  return RegCreateKeyExW(RootOf(scope), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         out, nullptr);
}

LSTATUS ClassesRootSetString(std::wstring_view subKey, LPCWSTR valueName, std::wstring_view value,
                             ClassesScope scope) {
  HKEY key = nullptr;
  LSTATUS status = ClassesRootCreateKey(subKey, &key, scope);
  if (status != ERROR_SUCCESS) return status;
  std::string bytes = win32::ToUtf16LE(value);
  // Two zero bytes add one UTF-16 terminator unit, which is included in the stored size;
  // ClassesRootQueryString cuts the text at the first zero unit when reading it back.
  bytes.append(2, '\0');
  status = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return status;
}

LSTATUS ClassesRootDeleteKey(std::wstring_view subKey, ClassesScope scope) {
  if (subKey.empty()) return ERROR_INVALID_PARAMETER;  // never the whole classes tree
  std::wstring path = Under(subKey);
  return SHDeleteKeyW(RootOf(scope), path.c_str());
}

}  // namespace com
