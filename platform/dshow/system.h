// The media layer's classes in the built-in class registry.
#pragma once

#include "dshow/interfaces.h"

namespace dshow {

// Registers, once per process (later calls do nothing and return S_OK):
// CLSID_FilterGraph, CLSID_CaptureGraphBuilder2, CLSID_SystemDeviceEnum,
// CLSID_FilterMapper2, CLSID_SystemClock, CLSID_SampleGrabber, CLSID_AVIDec,
// CLSID_MjpegDec, CLSID_SmartTee, CLSID_VideoRenderer; and the providers of
// the video-input category (one camera source per started kernel-model
// camera, listed afresh at every enumeration).
HRESULT RegisterSystemFilters();

}  // namespace dshow
