// Initialisation, built-in classes and in-process server libraries.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "com/classes_root.h"
#include "com/library_check.h"
#include "com/com.h"
#include "com/object.h"
#include "win32/debug.h"
#include "win32/guid.h"
#include "win32/text.h"

namespace {

// Every diagnostic of this file goes through here so that each line carries the "[COM] " prefix.
void Debug(const std::wstring& line) { OutputDebugStringW((L"[COM] " + line + L"\n").c_str()); }

// --- Per-thread initialisation ----------------------------------------------

std::atomic<int> g_initializedThreads{0};  // threads with a count above 0

void FreeUnusedLibraries();

// Counts the nested initialisations of one thread and the concurrency model fixed by its first
// one.
struct ThreadState {
  int count = 0;
  DWORD model = COINIT_MULTITHREADED;
  // A thread that ends without uninitialising no longer counts.
  ~ThreadState() {
    // Runs at thread exit, so a thread that never balanced its calls still stops counting toward
    // ComUsable.
    if (count > 0) g_initializedThreads.fetch_sub(1);
  }
};
thread_local ThreadState t_state;

// True when this thread or any other thread is initialised, so a thread that never called
// CoInitializeEx may still create objects while another thread is.
bool ComUsable() { return t_state.count > 0 || g_initializedThreads.load() > 0; }

// --- Built-in classes ------------------------------------------------------------

std::mutex g_builtinLock;  // guards g_builtin
std::map<GUID, std::shared_ptr<com::ClassFactoryFunction>>& Builtins() {
  // Allocated once and never destroyed, so the map stays valid even for calls made during static
  // destruction.
  static auto* classes = new std::map<GUID, std::shared_ptr<com::ClassFactoryFunction>>;
  return *classes;
}

// Returns a shared copy, so the function survives an unregistration or replacement that happens
// while it runs outside the lock.
std::shared_ptr<com::ClassFactoryFunction> FindBuiltin(REFCLSID clsid) {
  std::lock_guard lock(g_builtinLock);
  auto it = Builtins().find(clsid);
  return it == Builtins().end() ? nullptr : it->second;
}

class BuiltinFactory final : public com::Implements<IClassFactory> {
 public:
  explicit BuiltinFactory(std::shared_ptr<com::ClassFactoryFunction> create) : create_(std::move(create)) {}
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = (*create_)(pUnkOuter, riid, ppvObject);
    // Forces the out pointer back to null whatever the creation function left there on failure.
    if (FAILED(hr)) *ppvObject = nullptr;
    return hr;
  }
  // Built-in classes are never unloaded, so there is nothing to lock.
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<com::ClassFactoryFunction> create_;
};

// --- Server libraries ------------------------------------------------------------

struct ServerModule {
  void* handle = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;  // null: never unloaded
  int busy = 0;  // calls into the library in progress; it is not unloaded meanwhile
};

std::mutex g_modulesLock;  // guards g_modules and every ServerModule::busy
std::map<std::string, ServerModule>& Modules() {
  static auto* modules = new std::map<std::string, ServerModule>;
  return *modules;
}

// Loads (or finds) the library and marks it busy. On success the caller
// calls ReleaseModule when done with getClassObject.
HRESULT AcquireModule(const std::string& path, const std::wstring& what, ServerModule** out) {
  std::lock_guard lock(g_modulesLock);
  auto it = Modules().find(path);
  if (it == Modules().end()) {
    struct stat st;
    // Only paths containing a slash are checked with stat and CheckSharedLibrary; a bare name such
    // as "libfoo.so" is left to dlopen's own search.
    if (path.find('/') != std::string::npos && ::stat(path.c_str(), &st) != 0) {
      Debug(what + L": server library " + win32::FromUtf8(path) + L" does not exist");
      return CO_E_DLLNOTFOUND;
    }
    std::string why;
    if (path.find('/') != std::string::npos && !com::detail::CheckSharedLibrary(path, &why)) {
      Debug(what + L": cannot load " + win32::FromUtf8(path) + L": " + win32::FromUtf8(why));
      return CO_E_ERRORINDLL;
    }
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather than at
    // a later call; RTLD_LOCAL keeps the library's symbols from resolving other libraries'
    // references.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      Debug(what + L": cannot load " + win32::FromUtf8(path) + L": " + win32::FromUtf8(error ? error : "?"));
      // A bare name that dlopen cannot find counts as missing; a slash path already passed stat,
      // so it exists and failed to load.
      return path.find('/') == std::string::npos ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
    }
    ServerModule module;
    module.handle = handle;
    module.getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
    module.canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow"));
    // DllCanUnloadNow is optional, but DllGetClassObject is required; without it the handle is
    // closed again and nothing is recorded.
    if (module.getClassObject == nullptr) {
      Debug(what + L": " + win32::FromUtf8(path) + L" does not export DllGetClassObject");
      ::dlclose(handle);
      return CO_E_ERRORINDLL;
    }
    it = Modules().emplace(path, module).first;
  }
  // Counted under the lock, so FreeUnusedLibraries skips this library while getClassObject runs
  // outside the lock.
  it->second.busy++;
  *out = &it->second;  // std::map nodes stay put
  return S_OK;
}

void ReleaseModule(ServerModule* module) {
  std::lock_guard lock(g_modulesLock);
  module->busy--;
}

void FreeUnusedLibraries() {
  std::lock_guard lock(g_modulesLock);
  for (auto it = Modules().begin(); it != Modules().end();) {
    ServerModule& m = it->second;
    // A busy library or one without DllCanUnloadNow stays loaded; the export is called while
    // g_modulesLock is held.
    if (m.busy == 0 && m.canUnloadNow != nullptr && m.canUnloadNow() == S_OK) {
      ::dlclose(m.handle);
      it = Modules().erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT RegisteredServerPath(REFCLSID clsid, const std::wstring& what, std::string* path) {
  std::wstring text;
  // The default value (null name) of the class's InprocServer32 key holds the library path.
  LSTATUS status = com::ClassesRootQueryString(com::ClsidKeyPath(clsid) + L"\\InprocServer32", nullptr, &text);
  if (status == ERROR_FILE_NOT_FOUND) {
    Debug(what + L": class not registered");
    return REGDB_E_CLASSNOTREG;
  }
  if (status != ERROR_SUCCESS) {
    Debug(what + L": class registration unreadable (error " + std::to_wstring(status) + L")");
    return REGDB_E_READREGDB;
  }
  if (text.empty()) {
    Debug(what + L": registration names no server library");
    return CO_E_DLLNOTFOUND;
  }
  *path = win32::ToUtf8(text);
  return S_OK;
}

}  // namespace

// --- Initialisation ----------------------------------------------------------------

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  // Only the apartment bit is kept, so COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE (0x6)
  // becomes 0x2 and the other flags are ignored.
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_state.count > 0) {
    // A call with the other model fails without changing the count, so the caller must not balance
    // it with CoUninitialize.
    if (model != t_state.model) return RPC_E_CHANGED_MODE;
    t_state.count++;
    return S_FALSE;
  }
  t_state.count = 1;
  t_state.model = model;
  g_initializedThreads.fetch_add(1);
  return S_OK;
}

void CoUninitialize() {
  if (t_state.count == 0) return;
  if (--t_state.count > 0) return;
  // fetch_sub returns the previous value, so 1 means this was the last initialised thread of the
  // process.
  if (g_initializedThreads.fetch_sub(1) == 1) FreeUnusedLibraries();
}

// --- Object creation -----------------------------------------------------------------

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pvReserved != nullptr) return E_INVALIDARG;
  std::wstring what = L"class " + win32::FormatGuid(rclsid);
  if (!ComUsable()) {
    Debug(what + L": COM is not initialised");
    return CO_E_NOTINITIALIZED;
  }
  // Either in-process bit is enough; a context with neither finds no class.
  if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) {
    Debug(what + L": only in-process servers exist");
    return REGDB_E_CLASSNOTREG;
  }
  if (auto builtin = FindBuiltin(rclsid)) {
    // A new factory object wraps the shared function on each call; the Release below gives up this
    // function's own reference once the query has run.
    auto* factory = new (std::nothrow) BuiltinFactory(std::move(builtin));
    if (factory == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  std::string path;
  HRESULT hr = RegisteredServerPath(rclsid, what, &path);
  if (FAILED(hr)) return hr;
  ServerModule* module = nullptr;
  hr = AcquireModule(path, what, &module);
  if (FAILED(hr)) return hr;
  hr = module->getClassObject(rclsid, riid, ppv);
  // Released as soon as DllGetClassObject returns; from then on, whether the library stays loaded
  // depends only on its DllCanUnloadNow answer.
  ReleaseModule(module);
  if (FAILED(hr)) {
    *ppv = nullptr;
    Debug(what + L": DllGetClassObject of " + win32::FromUtf8(path) + L" failed");
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Checked before any lookup, so an aggregation request for another interface fails without
  // touching the registry or loading a library.
  if (pUnkOuter != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (factory == nullptr) return E_UNEXPECTED;  // a library that claimed success without an object
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  // Clears the out pointer on any failure of CreateInstance.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() { FreeUnusedLibraries(); }

namespace com {

void RegisterBuiltinClass(REFCLSID clsid, ClassFactoryFunction factory) {
  // The shared function is built before the lock is taken; a replaced entry stays alive in any
  // copy that FindBuiltin has already handed out.
  auto shared = std::make_shared<ClassFactoryFunction>(std::move(factory));
  std::lock_guard lock(g_builtinLock);
  Builtins()[clsid] = std::move(shared);
}

bool UnregisterBuiltinClass(REFCLSID clsid) {
  std::lock_guard lock(g_builtinLock);
  // erase returns the number of entries removed, which is 0 or 1 for a map.
  return Builtins().erase(clsid) > 0;
}

// Counts the libraries recorded in the map; a library that failed to load was never added.
size_t LoadedServerCount() {
  std::lock_guard lock(g_modulesLock);
  return Modules().size();
}

}  // namespace com
