// What every windowed test of the controls needs: the Qt application
// (offscreen), the program's templates and resources registered with the
// user-interface layer, GDI+ started and the thumbnail loader running.
// Owner-drawn states are rendered by calling DrawItem on a DC over an image,
// so every state can be drawn on purpose.
#pragma once

#include <QImage>
#include <QString>

#include <string>

#include "ui/window.h"
#include "ui/controls.h"

namespace controls_test {

// Sets everything up once per process (idempotent).
void EnsureGuiEnvironment();

// A visible top-level window to put controls in (client = width x height).
class HostWindow : public CWnd {
 public:
  HostWindow(int width, int height);
  ~HostWindow() override;
};

// DrawItem of an owner-drawn button with the given ODS_* state, into an
// image of width x height over the tool bar's panel colour.
QImage RenderDrawItem(CButton& button, UINT itemState, int width, int height);

// The window's picture as it paints now (the layer's widget grabbed).
QImage Grab(CWnd& window);

// Writes the picture to the screenshot folder of the build tree as
// <name>.png; returns the path. The folder is ZORCAM_SCREENSHOT_DIR when set.
std::string SaveScreenshot(const QImage& image, const std::string& name);

// Dark pixels (sum of r, g, b below `threshold`) in a rectangle of the image.
int CountDark(const QImage& image, int x0, int y0, int x1, int y1, int threshold = 300);
// The first and last row holding a dark pixel within columns x0..x1; -1 when none.
std::pair<int, int> DarkRows(const QImage& image, int x0, int x1, int threshold = 300);

}  // namespace controls_test
