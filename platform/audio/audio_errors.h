// Result codes of the audio layer beyond the common ones.
#pragma once

#include "win32/types.h"

constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);  // device gone
constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x88890010u); // no sound server
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);                    // no such device
