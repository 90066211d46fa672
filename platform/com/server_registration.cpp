/*
 * Loads a server library by its absolute path after checking it, finds the register or unregister
 * entry point, calls it and unloads the library again. Every failure returns an HRESULT and, when
 * `detail` is given, a one-line reason in it.
 */
#include "com/server_registration.h"

#include "com/library_check.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace com {

HRESULT RegisterServer(const std::string& path, bool registering, std::string* detail) {
  auto fail = [detail](HRESULT hr, const std::string& why) {
    if (detail) *detail = why;
    return hr;
  };
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail(CO_E_DLLNOTFOUND, "no such file: " + path);
  // The library records its own path in the registration, so load it by an
  // absolute name.
  char resolved[PATH_MAX];
  // When realpath fails, the path is used as given, since the stat above has already found it.
  std::string absolute = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  std::string why;
  if (!detail::CheckSharedLibrary(absolute, &why)) return fail(CO_E_ERRORINDLL, "cannot load: " + why);
  void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return fail(CO_E_ERRORINDLL, std::string("cannot load: ") + (error ? error : "unknown error"));
  }
  const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
  auto function = reinterpret_cast<DllRegisterServerFunction>(::dlsym(handle, entry));
  if (function == nullptr) {
    ::dlclose(handle);
    return fail(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), std::string("the library has no ") + entry);
  }
  // The library is unloaded right after the call, whether the call succeeded or not.
  HRESULT hr = function();
  ::dlclose(handle);
  if (FAILED(hr)) return fail(hr, std::string(entry) + " failed");
  // A success leaves no stale reason from an earlier call in *detail.
  if (detail) detail->clear();
  return hr;
}

}  // namespace com
