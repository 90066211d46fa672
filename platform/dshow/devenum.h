// The system device enumerator's categories. Each category has one provider
// that lists its devices when a class enumerator is created; the device's
// moniker binds its filter through the entry's create function (a new filter
// object at every bind) and offers a property bag with "FriendlyName" and
// the entry's other properties.
//
// The video-input category is provided by RegisterSystemFilters (one camera
// source per kernel-model camera); the audio-input category by the audio
// capture layer. Filters registered through the filter mapper are written to
// the registry; they are created by class id, not enumerated.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com/moniker.h"
#include "dshow/interfaces.h"

namespace dshow {

struct DeviceEntry {
  std::wstring friendlyName;
  // Further property-bag values, e.g. "DevicePath" = the camera's device path.
  std::vector<com::Property> properties;
  // Creates the device's filter with one reference.
  std::function<HRESULT(IBaseFilter** filter)> create;
};

using DeviceCategoryProvider = std::function<std::vector<DeviceEntry>()>;

// Installs (or, with a null provider, removes) the provider of a category.
// May be called at any time from any thread; enumerations already created
// keep the entries they listed.
void RegisterDeviceCategoryProvider(REFCLSID category, DeviceCategoryProvider provider);

// The entries a category lists now (its provider's answer; none without one).
std::vector<DeviceEntry> ListDeviceCategory(REFCLSID category);

}  // namespace dshow
