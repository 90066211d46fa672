/*
 * Registers the ASF writer class and the audio-input category provider, at most once per process
 * however often called.
 */
#include <mutex>

#include "com/com.h"
#include "dshow/devenum.h"
#include "dshow/wmf/asf_writer_filter.h"
#include "dshow/wmf/audio_capture_filter.h"
#include "dshow/wmf/wmf.h"

namespace wmf {

HRESULT RegisterWmfFilters() {
  static std::once_flag once;
  std::call_once(once, [] {
    com::RegisterBuiltinClass(CLSID_WMAsfWriter, CreateAsfWriterFilter);
    dshow::RegisterDeviceCategoryProvider(CLSID_AudioInputDeviceCategory, AudioCaptureDevices);
  });
  return S_OK;
}

}  // namespace wmf
