// Test seams of the NBEffect driver (null in normal operation).
#pragma once

#include <atomic>

#include "win32/types.h"

struct FilterExtension;

// Called by the frame delivery between taking a waiting frame and taking the
// GET it is paired with (both locks released), so that tests can cancel the
// GET exactly there.
extern std::atomic<void (*)(FilterExtension* Ext)> g_NbDeliverBetweenLocksHook;

// Called after a completed camera read was put into the waiting frames, with
// the number of frames waiting then (the trim included), so that tests can
// see how many frames are ever held.
extern std::atomic<void (*)(FilterExtension* Ext, ULONG Waiting)> g_NbFrameHeldHook;

// Called when a GET is answered with a frame, with the status its reply
// carries (HOOK_STATUS_OK or HOOK_STATUS_SIZE_MISMATCH), so that tests can
// count the size mismatches a client goes through.
extern std::atomic<void (*)(FilterExtension* Ext, ULONG Status)> g_NbGetAnsweredHook;
