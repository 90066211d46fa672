// GUIDs in their registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". The
// structure itself lives in the base part that the kernel model shares.
#pragma once

#include <string>
#include <string_view>

#include "base/guid.h"

namespace win32 {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case).
// The braces are required; anything else, including trailing text, fails.
bool ParseGuid(std::wstring_view text, GUID* out);

// Formats in upper case with braces, as the registry stores class ids.
std::wstring FormatGuid(const GUID& guid);

}  // namespace win32
