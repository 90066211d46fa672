// The keys the program's main windows (the tool bar, the capture window and
// the settings sheets) treat alike, before the dialog's own handling: Escape
// and Return never close them, F1 opens the help.
#pragma once

#include "ui/types.h"

// True when the key was handled here and must go no further.
bool FilterWindowKey(HWND owner, const MSG* msg);
