// Entry points of a filter module (compiled into the module itself).
#include "dshow/dllentry.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "com/classes_root.h"
#include "win32/text.h"

namespace dshow {
LONG ModuleLockCount();
}

namespace {

// Unregistering a filter that is not registered reports this code, and the code below treats it as
// success.
constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The path of the shared library this code is in.
bool ModulePath(std::wstring* path) {
  // dladdr on a function of this module finds the shared library file it was loaded from. realpath
  // makes that path absolute, and the raw name is used if realpath fails.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AMovieDllRegisterServer2), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  char resolved[PATH_MAX];
  const char* name = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  *path = win32::FromUtf8(name);
  return !path->empty();
}

// Writes the class name, the module path and ThreadingModel "Both". Any failed write gives
// SELFREG_E_CLASS.
HRESULT RegisterServerKeys(const CFactoryTemplate& templ, const std::wstring& path) {
  const std::wstring key = com::ClsidKeyPath(*templ.m_ClsID);
  if (com::ClassesRootSetString(key, nullptr, templ.m_Name) != ERROR_SUCCESS ||
      com::ClassesRootSetString(key + L"\\InprocServer32", nullptr, path) != ERROR_SUCCESS ||
      com::ClassesRootSetString(key + L"\\InprocServer32", L"ThreadingModel", L"Both") != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL registering) {
  std::wstring path;
  if (!ModulePath(&path)) return E_FAIL;
  HRESULT result = S_OK;
  if (registering) {
    // Stops at the first template that fails. Keys already written for earlier templates stay in
    // place.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(result); ++i) result = RegisterServerKeys(g_Templates[i], path);
    if (FAILED(result)) return result;
  }
  // The result is kept so that CoUninitialize runs only when this CoInitialize succeeded.
  const HRESULT init = CoInitialize(nullptr);
  IFilterMapper2* mapper = nullptr;
  result = dshow::CreateFilterMapper(&mapper);
  // The loop does not run if the mapper could not be created, and result then carries that error.
  // Each filter is unregistered before it is registered, so registering replaces any earlier
  // entry.
  for (int i = 0; i < g_cTemplates && SUCCEEDED(result); ++i) {
    const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
    if (setup == nullptr) continue;
    result = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
    if (result == kFileNotFound) result = S_OK;
    if (SUCCEEDED(result) && registering) {
      const REGFILTER2 data{1, setup->dwMerit, setup->nPins, setup->lpPin};
      result = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                      &data);
    }
  }
  if (mapper != nullptr) mapper->Release();
  CoFreeUnusedLibraries();
  if (SUCCEEDED(init)) CoUninitialize();
  // Class keys are removed only after the mapper entries. A missing key is not an error. Every key
  // is attempted, and the first error that occurs is the one reported.
  if (!registering) {
    for (int i = 0; i < g_cTemplates; ++i) {
      const LSTATUS status = com::ClassesRootDeleteKey(com::ClsidKeyPath(*g_Templates[i].m_ClsID));
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(result)) result = SELFREG_E_CLASS;
    }
  }
  return result;
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The class object is offered only as IUnknown or IClassFactory.
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (g_Templates[i].IsClassID(clsid)) return dshow::CreateClassFactory(&g_Templates[i], riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow() {
  // The module may unload only when no object is alive and no lock is held.
  return dshow::ModuleObjectCount() == 0 && dshow::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}
