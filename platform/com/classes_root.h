// HKEY_CLASSES_ROOT: the class registrations of the user and of the machine
// seen as one tree, as on Windows.
//
// Reads look in the user's "Software\Classes" first and then in the
// machine's, key by key: a key present in the user's classes hides the
// machine's key of the same path. Writes and deletions go to the machine's
// "Software\Classes" (a registration is for every user of the machine, as a
// registration tool run by an administrator makes it), unless a scope says
// otherwise.
//
// The machine hive is the registry layer's (ZORCAM_MACHINE_CONFIG_DIR, else
// the program folder's "machine-config" when it exists, else /etc/xdg/zorcam).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32/config/registry.h"
#include "win32/guid.h"
#include "win32/types.h"

namespace com {

enum class ClassesScope { kMachine, kUser };

// Opens the key (user's first, then machine's). ERROR_FILE_NOT_FOUND when
// neither has it. The handle is an ordinary registry handle (RegCloseKey).
LSTATUS ClassesRootOpenKey(std::wstring_view subKey, REGSAM sam, HKEY* out);

// Reads a REG_SZ value (null or empty name: the default value) of the key as
// found by ClassesRootOpenKey. ERROR_FILE_NOT_FOUND when the key or value is
// missing, ERROR_INVALID_DATA (13) when it is not text.
LSTATUS ClassesRootQueryString(std::wstring_view subKey, LPCWSTR valueName, std::wstring* out);

// Creates the key (and its parents) in the scope's classes and stores a
// REG_SZ value (null name: the default value).
LSTATUS ClassesRootSetString(std::wstring_view subKey, LPCWSTR valueName, std::wstring_view value,
                             ClassesScope scope = ClassesScope::kMachine);

// Creates the key in the scope's classes.
LSTATUS ClassesRootCreateKey(std::wstring_view subKey, HKEY* out, ClassesScope scope = ClassesScope::kMachine);

// Deletes the key and everything below it from the scope's classes.
// ERROR_FILE_NOT_FOUND when it was not there.
LSTATUS ClassesRootDeleteKey(std::wstring_view subKey, ClassesScope scope = ClassesScope::kMachine);

// "CLSID\{XXXXXXXX-...}" for a class id.
std::wstring ClsidKeyPath(const GUID& clsid);

}  // namespace com
