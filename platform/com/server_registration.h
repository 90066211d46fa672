// Registering and unregistering an in-process server library: loads it and
// calls its DllRegisterServer or DllUnregisterServer (what a registration
// tool and test fixtures do). Registrations go to the machine hive (see
// classes_root.h; ZORCAM_MACHINE_CONFIG_DIR points it elsewhere).
#pragma once

#include <string>

#include "com/com.h"

namespace com {

// Failures: CO_E_DLLNOTFOUND (no such file), CO_E_ERRORINDLL (not a
// loadable library), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) (the entry
// point is missing); otherwise what the entry point returned. `detail`, when
// given, receives a one-line explanation of a failure.
HRESULT RegisterServer(const std::string& path, bool registering, std::string* detail = nullptr);

constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

}  // namespace com
