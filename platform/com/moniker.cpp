// Property bags, device monikers and moniker enumerators.
#include "com/moniker.h"

#include <cstring>
#include <mutex>
#include <new>

#include "com/object.h"

namespace com {
namespace {

// These are the integer types Read can fill from a stored LONG.
bool IsInteger(VARTYPE vt) { return vt == VT_I4 || vt == VT_UI4 || vt == VT_I8; }

class PropertyBag final : public Implements<IPropertyBag> {
 public:
  // The bag keeps its own copy, so Write never changes the caller's vector.
  explicit PropertyBag(std::vector<Property> properties) : properties_(std::move(properties)) {}

  HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) override {
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    std::lock_guard lock(lock_);
    const Property* found = Find(pszPropName);
    if (found == nullptr) return E_INVALIDARG;
    // The caller chooses the result type through pVar->vt; VT_EMPTY means the stored type's
    // default.
    VARTYPE wanted = pVar->vt;
    if (const auto* text = std::get_if<std::wstring>(&found->value)) {
      if (wanted != VT_EMPTY && wanted != VT_BSTR) return DISP_E_TYPEMISMATCH;
      // The copy is made before VariantClear, so an allocation failure leaves pVar unchanged.
      BSTR copy = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
      if (copy == nullptr) return E_OUTOFMEMORY;
      VariantClear(pVar);
      pVar->vt = VT_BSTR;
      pVar->bstrVal = copy;
      return S_OK;
    }
    LONG number = std::get<LONG>(found->value);
    if (wanted != VT_EMPTY && !IsInteger(wanted)) return DISP_E_TYPEMISMATCH;
    VariantClear(pVar);
    // With VT_EMPTY a number comes back as VT_I4. Asking for VT_UI4 on a stored -1 gives
    // 0xFFFFFFFF, and VT_I8 sign-extends it to 64 bits.
    pVar->vt = wanted == VT_EMPTY ? VT_I4 : wanted;
    if (pVar->vt == VT_I4) pVar->lVal = number;
    if (pVar->vt == VT_UI4) pVar->ulVal = static_cast<ULONG>(number);
    if (pVar->vt == VT_I8) pVar->llVal = number;
    return S_OK;
  }

  HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) override {
    if (pszPropName == nullptr || pVar == nullptr) return E_POINTER;
    // The LONG 0 is only a starting value; the switch replaces it or returns.
    Property p{pszPropName, LONG{0}};
    switch (pVar->vt) {
      case VT_BSTR:
        // A null BSTR is stored as an empty string, since SysStringLen returns 0 for it.
        p.value = std::wstring(pVar->bstrVal ? pVar->bstrVal : L"", SysStringLen(pVar->bstrVal));
        break;
      case VT_I4:
        p.value = pVar->lVal;
        break;
      case VT_UI4:
        // A VT_UI4 value above 0x7FFFFFFF is stored as a negative LONG, and Read with VT_UI4 gives
        // it back unchanged.
        p.value = static_cast<LONG>(pVar->ulVal);
        break;
      // VT_I8 is refused here even though Read can produce it.
      default:
        return DISP_E_TYPEMISMATCH;
    }
    std::lock_guard lock(lock_);
    // An exact name match replaces the value, so a name never appears twice.
    if (Property* existing = Find(pszPropName)) {
      existing->value = std::move(p.value);
    } else {
      properties_.push_back(std::move(p));
    }
    return S_OK;
  }

 private:
  // A linear, case-sensitive comparison; callers must hold lock_.
  Property* Find(LPCOLESTR name) {
    for (Property& p : properties_) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }

  std::mutex lock_;  // guards properties_
  std::vector<Property> properties_;
};

class DeviceMoniker final : public Implements<IMoniker> {
 public:
  explicit DeviceMoniker(MonikerDescription d) : d_(std::move(d)) {}

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    if (ppvResult == nullptr) return E_POINTER;
    *ppvResult = nullptr;
    // Without a bind function the moniker can describe a device but cannot create it.
    if (!d_.bind) return E_NOTIMPL;
    return d_.bind(riidResult, ppvResult);
  }

  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) override {
    if (ppvObj == nullptr) return E_POINTER;
    *ppvObj = nullptr;
    // Each call builds a fresh bag from d_.properties, so writes to one bag are not seen by later
    // bags.
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    IPropertyBag* bag = nullptr;
    HRESULT hr = CreatePropertyBag(d_.properties, &bag);
    if (SUCCEEDED(hr)) *ppvObj = bag;
    return hr;
  }

  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (ppszDisplayName == nullptr) return E_POINTER;
    // The count includes the terminator that c_str supplies. The caller owns the CoTaskMemAlloc
    // block.
    size_t bytes = (d_.displayName.size() + 1) * sizeof(OLECHAR);
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (text == nullptr) return E_OUTOFMEMORY;
    std::memcpy(text, d_.displayName.c_str(), bytes);
    *ppszDisplayName = text;
    return S_OK;
  }

 private:
  const MonikerDescription d_;
};

class EnumMoniker final : public Implements<IEnumMoniker> {
 public:
  // Null entries are dropped, and each kept moniker is AddRef'd and then released in the
  // destructor.
  EnumMoniker(const std::vector<IMoniker*>& monikers, size_t position) : position_(position) {
    for (IMoniker* m : monikers) {
      if (m == nullptr) continue;
      m->AddRef();
      monikers_.push_back(m);
    }
  }
  ~EnumMoniker() override {
    for (IMoniker* m : monikers_) m->Release();
  }

  HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    // pceltFetched may be null only when exactly one element is asked for.
    if (rgelt == nullptr || (pceltFetched == nullptr && celt != 1)) return E_POINTER;
    std::lock_guard lock(lock_);
    ULONG fetched = 0;
    while (fetched < celt && position_ < monikers_.size()) {
      IMoniker* m = monikers_[position_++];
      m->AddRef();
      rgelt[fetched++] = m;
    }
    if (pceltFetched) *pceltFetched = fetched;
    // With 3 monikers at position 2, Next(2) fetches one moniker and returns S_FALSE.
    return fetched == celt ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG celt) override {
    std::lock_guard lock(lock_);
    size_t left = monikers_.size() - position_;
    // Skip stops at the end rather than moving past it.
    position_ += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }

  HRESULT Reset() override {
    std::lock_guard lock(lock_);
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    std::lock_guard lock(lock_);
    *ppenum = new (std::nothrow) EnumMoniker(monikers_, position_);
    return *ppenum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::mutex lock_;  // guards position_
  std::vector<IMoniker*> monikers_;
  size_t position_;
};

}  // namespace

HRESULT CreatePropertyBag(const std::vector<Property>& properties, IPropertyBag** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Copying the properties can throw std::bad_alloc, which is turned into E_OUTOFMEMORY.
  try {
    *out = new PropertyBag(properties);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CreateDeviceMoniker(MonikerDescription description, IMoniker** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    *out = new DeviceMoniker(std::move(description));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CreateEnumMoniker(const std::vector<IMoniker*>& monikers, IEnumMoniker** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // A new enumerator starts at the first non-null moniker.
  try {
    *out = new EnumMoniker(monikers, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace com
