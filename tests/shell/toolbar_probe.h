// What the tool bar tests read of the effect manager and the graph object,
// behind a header free of media types (the media and user-interface headers
// are kept apart).
#pragma once

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

namespace toolbar_probe {

struct EffectState {
  int frame = -2;        // the frame layer's current index, 0xFFFF for none
  int cover = -2;        // the screen-cover layer's
  int horizontal = -1;   // flips
  int vertical = -1;
  int zoom = -1;         // percent
  int deepTone = -1;     // contrast mode
};

// The player manager's effect manager now; all fields stay at their "unread"
// values without one.
EffectState ReadEffects();
// The graph object's notification window (null without a graph object).
HWND GraphNotifyWindow();
// A notice of the effect manager's rules, posted as from the frame path.
void PostNotice(HRESULT code);

}  // namespace toolbar_probe
