// What the video renderer showed in a window, for the window tests: the
// probe sits between the renderer and the surface provider installed before
// it (the user-interface layer's media seams), passes everything on, and
// counts per window the surfaces asked for (one per graph built) and the
// frames presented, keeping a copy of the latest. Kept apart from the window
// headers because the media headers cannot meet them in one file.
#pragma once

#include <QImage>

struct HWND__;
using HWND = HWND__*;

namespace capturewnd_test {

// Installs the probe over the provider installed now (install the user-
// interface layer's seams first). Calling it again changes nothing, unless
// the seams were installed again meanwhile: then it wraps them anew.
void InstallPreviewProbe();
// For `window`: surfaces the renderer asked for, frames it presented, and
// the latest frame (null before the first).
unsigned SurfaceRequests(HWND window);
unsigned FramesPresented(HWND window);
QImage LatestFrame(HWND window);

}  // namespace capturewnd_test
