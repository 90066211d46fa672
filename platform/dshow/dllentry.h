// Entry points of an in-process filter module built on the base classes.
//
// The module defines the template table; compiling dllentry.cpp into the
// module (the dshow_dllentry object library) gives it DllGetClassObject and
// DllCanUnloadNow, and AMovieDllRegisterServer2 for its own
// DllRegisterServer / DllUnregisterServer.
#pragma once

#include "dshow/base.h"

// Defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Registration of every template of the module:
// - the COM server keys under the machine's classes
//   ("Software\Classes\CLSID\{clsid}": default value the template name,
//   "InprocServer32": default value the module's path, "ThreadingModel"
//   "Both");
// - through the filter mapper, the template's filter in the legacy filter
//   category (a previous registration is removed first; "file not found"
//   while removing counts as success).
// Unregistration removes both. Returns the first failure.
HRESULT AMovieDllRegisterServer2(BOOL registering);

extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
}
