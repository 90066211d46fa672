// A minimal in-process server: one class, a class factory, and an unload
// answer that follows its live objects and server locks.
#include <atomic>
#include <new>

#include "com/object.h"
#include "test_server.h"

namespace {

// DllCanUnloadNow reads both counters, which are atomic because objects may be created and
// unloading asked for on different threads.
std::atomic<int> g_live{0};   // objects and factories alive
std::atomic<int> g_locks{0};  // LockServer(TRUE) minus LockServer(FALSE)

class TestValue final : public com::Implements<ITestValue> {
 public:
  TestValue() { g_live++; }
  ~TestValue() override { g_live--; }
  int Value() override { return 42; }
};

class Factory final : public com::Implements<IClassFactory> {
 public:
  Factory() { g_live++; }
  ~Factory() override { g_live--; }
  // The caller gets its reference from QueryInterface and the creation reference is dropped, so a
  // refused query destroys the object and leaves *ppv null.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) TestValue;
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    // TRUE adds one and FALSE takes one away; the library may unload only at zero.
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

}  // namespace

// Visible by name so the loader can find it. Only CLSID_TestValue is served, with a new factory on
// each call.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_TestValue) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // S_OK only with no object, no factory and no lock left.
  return g_live == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
