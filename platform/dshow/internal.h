// Creation functions of the layer's classes (the built-in class registry
// calls them; tests may call them directly). Each has the shape of a class
// factory's CreateInstance: outer unknown (aggregation is refused with
// CLASS_E_NOAGGREGATION), wanted interface, out pointer.
#pragma once

#include <string>

#include "dshow/base.h"

namespace dshow {

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSystemClock(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSampleGrabber(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateAviDecompressor(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMjpegDecompressor(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSmartTee(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFilterMapperObject(IUnknown* outer, REFIID riid, void** ppv);

// A camera source over the kernel-model camera "\\.\<instanceId>" (opened at
// creation: a camera that cannot be opened fails with its error).
HRESULT CreateCameraSource(const std::wstring& instanceId, const std::wstring& friendlyName, IBaseFilter** filter);

// Creates a CUnknown-derived object and hands out `riid` (the object is
// deleted when that fails).
template <class T, class... Args>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  T* object = new (std::nothrow) T(std::forward<Args>(args)..., &hr);
  if (object == nullptr) return E_OUTOFMEMORY;
  object->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow
