// Device monikers and their property bags, as the device enumerators hand
// them out: a moniker names one device, carries its properties
// ("FriendlyName", "DevicePath", "CLSID", ...) in a property bag, and binds
// to the device's object through a function of the enumerator.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "com/com.h"

namespace com {

// One property of a bag: text is read as VT_BSTR, a number as VT_I4.
struct Property {
  std::wstring name;
  std::variant<std::wstring, LONG> value;
};

// A property bag holding a copy of the properties (names compare exactly,
// as the callers spell them). Write replaces or adds a property.
HRESULT CreatePropertyBag(const std::vector<Property>& properties, IPropertyBag** out);

struct MonikerDescription {
  std::wstring displayName;         // what GetDisplayName returns
  std::vector<Property> properties;  // what BindToStorage(IID_IPropertyBag) reads
  // Creates the device's object for BindToObject. Empty: E_NOTIMPL.
  std::function<HRESULT(REFIID riid, void** ppv)> bind;
};

// A moniker over the description. BindToStorage answers IID_IPropertyBag
// with a new bag over a copy of the properties (E_NOINTERFACE otherwise).
HRESULT CreateDeviceMoniker(MonikerDescription description, IMoniker** out);

// An enumerator over the monikers (each AddRef'ed; the caller keeps its own
// references). Clone copies the position.
HRESULT CreateEnumMoniker(const std::vector<IMoniker*>& monikers, IEnumMoniker** out);

}  // namespace com
