// Playback of WAVE sounds through the sound server.
//
// PlaySoundW plays a RIFF WAVE (PCM, 8 or 16 bits, 1 or 2 channels) from a
// resource (SND_RESOURCE with MAKEINTRESOURCEW(id)), from memory (SND_MEMORY)
// or from a file (SND_FILENAME). SND_ASYNC returns at once and plays on a
// background thread; a new sound, or PlaySoundW(nullptr, ...), stops a sound
// that is still playing. Synchronous playback returns when the sound has
// been played. Without a reachable sound server every call returns at once
// with FALSE (nothing is started; the server is never spawned).
#pragma once

#include "ui/types.h"

BOOL PlaySoundW(LPCWSTR sound, HMODULE module, DWORD flags);

namespace ui {
// How many sounds were played to the end since start (tests).
unsigned CompletedSoundCount();
}  // namespace ui
