// The class factory over a template and the filter mapper.
#include <cstring>
#include <vector>

#include "com/classes_root.h"
#include "dshow/base.h"

namespace dshow {
namespace {

// Module-wide count of LockServer(TRUE) calls not yet matched by LockServer(FALSE), read through
// ModuleLockCount. It is atomic because factories on any thread may change it.
std::atomic<LONG> g_locks{0};

// Creates objects through one template. The template pointer is held but not owned, so the
// module's template table must outlive every factory.
class CClassFactory : public CUnknown, public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* templ) : CUnknown(L"Class factory", nullptr), templ_(templ) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object may ask only for IUnknown, since what it must keep is the inner
    // object's non-delegating IUnknown.
    if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = templ_->CreateInstance(outer, &hr);
    // The template reports failure through hr. A null object with a successful hr is turned into
    // E_OUTOFMEMORY so the caller never gets success with nothing in *ppv.
    if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The temporary reference keeps the object alive during the query, and the Release frees it if
    // the query failed. When the template set a failure hr but still returned an object, the query
    // is skipped and the object is released here.
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
  }
  // Only adjusts the shared count and always returns S_OK.
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }

 private:
  const CFactoryTemplate* templ_;
};

// Filter data as stored in the registry: merit, pin count, then per pin its
// flags, media type count and the major/minor type pairs (GUID_NULL for a
// missing one), and the pin name (length-prefixed UTF-32 units).
std::vector<BYTE> SerializeFilterData(const REGFILTER2* data) {
  // Layout in host byte order: version, merit and pin count as 4 bytes each. Then, per pin: flags,
  // name length in characters, the name's bytes, media type count, and 32 bytes per major/minor
  // pair. Example: one pin "In" with one type gives 12 + 4 + 4 + 2*sizeof(WCHAR) + 4 + 32 bytes.
  std::vector<BYTE> out;
  auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const BYTE*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&data->dwVersion, 4);
  put(&data->dwMerit, 4);
  put(&data->cPins, 4);
  // With a null rgPins the declared cPins is still written, but no pin records follow it.
  for (ULONG i = 0; i < data->cPins && data->rgPins != nullptr; ++i) {
    const REGFILTERPINS& pin = data->rgPins[i];
    // Bit 1 is rendered, 2 is output, 4 is zero, 8 is many. An output pin that allows many
    // instances gives 2|8 = 10.
    const DWORD flags = (pin.bRendered ? 1u : 0u) | (pin.bOutput ? 2u : 0u) | (pin.bZero ? 4u : 0u) |
                        (pin.bMany ? 8u : 0u);
    put(&flags, 4);
    const DWORD name = pin.strName != nullptr ? static_cast<DWORD>(std::wcslen(pin.strName)) : 0u;
    put(&name, 4);
    if (name != 0) put(pin.strName, name * sizeof(WCHAR));
    put(&pin.nMediaTypes, 4);
    for (UINT t = 0; t < pin.nMediaTypes && pin.lpMediaType != nullptr; ++t) {
      // A null type pointer is written as GUID_NULL, so every type entry stays a fixed 32 bytes.
      const GUID major = pin.lpMediaType[t].clsMajorType != nullptr ? *pin.lpMediaType[t].clsMajorType : GUID_NULL;
      const GUID minor = pin.lpMediaType[t].clsMinorType != nullptr ? *pin.lpMediaType[t].clsMinorType : GUID_NULL;
      put(&major, sizeof major);
      put(&minor, sizeof minor);
    }
  }
  return out;
}

// Key path under the classes root is the category's CLSID key, then "\Instance\", then the
// instance name or, if there is none, the filter CLSID as text. A null category means the legacy
// filter category.
std::wstring InstanceKey(const CLSID* category, LPCWSTR instance, REFCLSID filter) {
  const GUID& cat = category != nullptr ? *category : CLSID_LegacyAmFilterCategory;
  std::wstring key = com::ClsidKeyPath(cat) + L"\\Instance\\";
  key += instance != nullptr ? std::wstring(instance) : win32::FormatGuid(filter);
  return key;
}

class CFilterMapper : public CUnknown, public IFilterMapper2 {
 public:
  CFilterMapper() : CUnknown(L"Filter mapper", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
    const std::wstring key = com::ClsidKeyPath(category);
    // FriendlyName is written first (empty for a null description), then Merit. The first failing
    // registry status stops the chain and is mapped to an HRESULT, with ERROR_SUCCESS giving S_OK.
    LSTATUS status = com::ClassesRootSetString(key, L"FriendlyName", description != nullptr ? description : L"");
    if (status == ERROR_SUCCESS) status = SetDword(key, L"Merit", merit);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }

  HRESULT UnregisterFilter(const CLSID* category, LPCWSTR instance, REFCLSID filter) override {
    // Deletes the whole instance key. Every registry status, including "file not found", is passed
    // through as an HRESULT.
    return HRESULT_FROM_WIN32(static_cast<DWORD>(com::ClassesRootDeleteKey(InstanceKey(category, instance, filter))));
  }

  HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category, LPCWSTR instance,
                         const REGFILTER2* data) override {
    if (name == nullptr || data == nullptr) return E_POINTER;
    // No moniker is produced; the out parameter is only cleared.
    if (moniker != nullptr) *moniker = nullptr;
    const std::wstring key = InstanceKey(category, instance, filter);
    // Values are written in the order FriendlyName, CLSID, Merit, FilterData. The first failure
    // skips the rest, which can leave a key holding only some of them.
    LSTATUS status = com::ClassesRootSetString(key, L"FriendlyName", name);
    if (status == ERROR_SUCCESS) status = com::ClassesRootSetString(key, L"CLSID", win32::FormatGuid(filter));
    if (status == ERROR_SUCCESS) status = SetDword(key, L"Merit", data->dwMerit);
    if (status == ERROR_SUCCESS) {
      HKEY handle = nullptr;
      // The key is opened again here because the string and DWORD helpers each open and close
      // their own handle.
      status = com::ClassesRootCreateKey(key, &handle);
      if (status == ERROR_SUCCESS) {
        const std::vector<BYTE> bytes = SerializeFilterData(data);
        status = RegSetValueExW(handle, L"FilterData", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
        RegCloseKey(handle);
      }
    }
    return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }

 private:
  // Creates or opens the key under the classes root, writes a 4-byte REG_DWORD, and closes the
  // handle whether or not the write succeeded.
  static LSTATUS SetDword(const std::wstring& key, LPCWSTR name, DWORD value) {
    HKEY handle = nullptr;
    LSTATUS status = com::ClassesRootCreateKey(key, &handle);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(handle);
    return status;
  }
};

}  // namespace

HRESULT CreateClassFactory(const CFactoryTemplate* templ, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // nothrow turns an allocation failure into E_OUTOFMEMORY instead of an exception.
  auto* factory = new (std::nothrow) CClassFactory(templ);
  if (factory == nullptr) return E_OUTOFMEMORY;
  // The same reference bracket as in CreateInstance: on success the caller's interface holds the
  // only reference, and on failure the Release frees the factory.
  factory->NonDelegatingAddRef();
  const HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
  factory->NonDelegatingRelease();
  return hr;
}

LONG ModuleLockCount() { return g_locks.load(); }

HRESULT CreateFilterMapper(IFilterMapper2** mapper) {
  if (mapper == nullptr) return E_POINTER;
  auto* object = new (std::nothrow) CFilterMapper();
  if (object == nullptr) return E_OUTOFMEMORY;
  object->NonDelegatingAddRef();
  // On success *mapper carries the caller's single reference to the new mapper.
  const HRESULT hr = object->NonDelegatingQueryInterface(IID_IFilterMapper2, reinterpret_cast<void**>(mapper));
  object->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow
