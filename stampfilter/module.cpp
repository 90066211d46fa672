// The module's entry points: one class factory template (the filter) and
// its registration. DllGetClassObject and DllCanUnloadNow come from the
// media layer's module entry code linked into this library.
#include "dshow/dllentry.h"
#include "stampfilter/stampix.h"

CFactoryTemplate g_Templates[] = {
    {L"Image Effects", &CLSID_Stampix, CEZrgb24::CreateInstance, nullptr, &g_StampixSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" {

__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

}  // extern "C"
