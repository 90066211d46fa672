// The system device enumerator and its category providers.
#include "dshow/devenum.h"

#include <map>
#include <mutex>

#include "dshow/internal.h"

namespace dshow {
namespace {

// Only touched while g_lock is held. The map is allocated once and never deleted, so it stays
// usable during static destruction.
std::mutex g_lock;
std::map<GUID, DeviceCategoryProvider>& Providers() {  // guarded by g_lock
  static auto* providers = new std::map<GUID, DeviceCategoryProvider>();
  return *providers;
}

// The display name is "@device:" followed by the friendly name. "FriendlyName" is added before the
// entry's own properties.
HRESULT MonikerFor(const DeviceEntry& entry, IMoniker** moniker) {
  com::MonikerDescription description;
  description.displayName = L"@device:" + entry.friendlyName;
  description.properties.push_back(com::Property{L"FriendlyName", entry.friendlyName});
  for (const com::Property& p : entry.properties) description.properties.push_back(p);
  // The create function is copied into the bind lambda so that the moniker can still bind after
  // the listed entries are gone.
  auto create = entry.create;
  description.bind = [create](REFIID riid, void** ppv) -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!create) return E_NOTIMPL;
    IBaseFilter* filter = nullptr;
    HRESULT hr = create(&filter);
    if (FAILED(hr)) return hr;
    // A provider that reports success but hands back no filter is treated as a failure.
    if (filter == nullptr) return E_FAIL;
    hr = filter->QueryInterface(riid, ppv);
    // QueryInterface takes its own reference for the caller. The reference that create returned is
    // dropped whether the query succeeded or not.
    filter->Release();
    return hr;
  };
  return com::CreateDeviceMoniker(std::move(description), moniker);
}

class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
 public:
  explicit CSystemDeviceEnum(HRESULT* phr) : CUnknown(L"System device enumerator", nullptr) { (void)phr; }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) override {
    (void)flags;
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    const std::vector<DeviceEntry> entries = ListDeviceCategory(category);
    // An empty or unprovided category answers S_FALSE and leaves the enumerator null.
    if (entries.empty()) return S_FALSE;
    std::vector<IMoniker*> monikers;
    HRESULT hr = S_OK;
    for (const DeviceEntry& entry : entries) {
      IMoniker* moniker = nullptr;
      hr = MonikerFor(entry, &moniker);
      // The first moniker that cannot be made stops the loop. The ones already made are still
      // released below.
      if (FAILED(hr)) break;
      monikers.push_back(moniker);
    }
    if (SUCCEEDED(hr)) hr = com::CreateEnumMoniker(monikers, enumerator);
    // The local references are dropped on both the success and the failure path.
    for (IMoniker* m : monikers) m->Release();
    return hr;
  }
};

}  // namespace

void RegisterDeviceCategoryProvider(REFCLSID category, DeviceCategoryProvider provider) {
  std::lock_guard<std::mutex> guard(g_lock);
  // An empty std::function removes the category instead of storing a provider that cannot be
  // called.
  if (provider) {
    Providers()[category] = std::move(provider);
  } else {
    Providers().erase(category);
  }
}

std::vector<DeviceEntry> ListDeviceCategory(REFCLSID category) {
  DeviceCategoryProvider provider;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Providers().find(category);
    if (it == Providers().end()) return {};
    // The provider is copied and called after the lock is released. A provider that registers
    // another category would otherwise deadlock on the non-recursive mutex, and a slow provider
    // would block every other caller.
    provider = it->second;
  }
  return provider();
}

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CSystemDeviceEnum>(outer, riid, ppv);
}

}  // namespace dshow
