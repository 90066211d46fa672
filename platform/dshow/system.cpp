// The layer's classes in the built-in class registry, and the video-input
// category (one camera source per kernel-model camera).
#include "dshow/system.h"

#include <mutex>

#include "dshow/devenum.h"
#include "dshow/internal.h"
#include "ntkernel/pnp.h"
#include "win32/devio.h"

namespace dshow {
namespace {

// Builds the video-input category's entries from the kernel's camera-class device interfaces. Each
// entry carries the device path and the camera-source class id as properties, plus a creator for
// the filter.
std::vector<DeviceEntry> ListCameras() {
  std::vector<DeviceEntry> entries;
  for (const win32::DeviceInterface& device : win32::ListDeviceInterfaces(ntkernel::kCameraClass)) {
    // Devices that are not started are left out, so they never appear in the enumeration.
    if (!device.started) continue;
    DeviceEntry entry;
    entry.friendlyName = device.friendlyName;
    entry.properties.push_back(com::Property{L"DevicePath", device.path});
    entry.properties.push_back(com::Property{L"CLSID", win32::FormatGuid(CLSID_ZorcamCameraSource)});
    // The id and name are copied into the lambda, so the creator stays valid after the device list
    // it came from is gone.
    const std::wstring id = device.instanceId;
    const std::wstring name = device.friendlyName;
    entry.create = [id, name](IBaseFilter** filter) { return CreateCameraSource(id, name, filter); };
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

HRESULT RegisterSystemFilters() {
  // call_once makes concurrent first callers wait until every registration is done. Later calls
  // skip straight to S_OK.
  static std::once_flag once;
  std::call_once(once, [] {
    com::RegisterBuiltinClass(CLSID_FilterGraph, CreateFilterGraph);
    com::RegisterBuiltinClass(CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder);
    com::RegisterBuiltinClass(CLSID_SystemDeviceEnum, CreateSystemDeviceEnum);
    com::RegisterBuiltinClass(CLSID_FilterMapper2, CreateFilterMapperObject);
    com::RegisterBuiltinClass(CLSID_SystemClock, CreateSystemClock);
    com::RegisterBuiltinClass(CLSID_SampleGrabber, CreateSampleGrabber);
    com::RegisterBuiltinClass(CLSID_AVIDec, CreateAviDecompressor);
    com::RegisterBuiltinClass(CLSID_MjpegDec, CreateMjpegDecompressor);
    com::RegisterBuiltinClass(CLSID_SmartTee, CreateSmartTee);
    com::RegisterBuiltinClass(CLSID_VideoRenderer, CreateVideoRenderer);
    RegisterDeviceCategoryProvider(CLSID_VideoInputDeviceCategory, ListCameras);
  });
  return S_OK;
}

}  // namespace dshow
