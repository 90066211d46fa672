// The audio capture filter: one per sound-server source that is not a
// monitor. Its output pin "Capture" (PIN_CATEGORY_CAPTURE) delivers 16-bit
// PCM with stream times and offers IAMStreamConfig; its input pin (never
// connected; it stands for the source's input line) offers
// IAMAudioInputMixer.
//
// Streaming: sound is captured from the first Pause; packets that arrive
// while running are queued by the sound server's thread and delivered by the
// filter's own thread, so a slow downstream never blocks the sound server's
// thread (a queue over three seconds drops its oldest packet and marks the
// next sample as a discontinuity). Sample times continue gaplessly from the
// first delivered packet, whose time is its capture time in stream time.
//
// Mixer: put_Enable(FALSE) turns the delivered sound into silence (the
// source itself is left alone, other programs may use it); put_MixLevel sets
// the source's volume, unless the level already matches the source's volume
// step, so a volume above the normal level is not cut back.
//
// When the source goes away the filter posts EC_DEVICE_LOST (second
// parameter 0) once and delivers nothing more; the graph stays stoppable.
#pragma once

#include <string>
#include <vector>

#include "dshow/base.h"
#include "dshow/devenum.h"

namespace wmf {

// A new capture filter for the source `sourceName` (one reference on
// IBaseFilter). The filter's name is `friendlyName`.
HRESULT CreateAudioCaptureFilter(const std::string& sourceName, const std::wstring& friendlyName,
                                 IBaseFilter** filter);

// The audio-input category's devices now: one entry per source that is not
// a monitor ("FriendlyName" = its description, "DevicePath" = its name);
// none when no sound server answers.
std::vector<dshow::DeviceEntry> AudioCaptureDevices();

}  // namespace wmf
