// CPreviewStatic: the capture window's preview control (control 1005). The
// camera graph's video renderer draws into it through the user-interface
// layer's media seams (ui::InstallMediaSeams, installed once at start-up):
// frames arrive on the renderer's streaming thread, the layer keeps the
// latest one as the control's window picture and paints it scaled over the
// control after the control's own paint. The control itself paints black,
// which is what shows before the first frame.
#pragma once

#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CPreviewStatic : public CStatic {
 public:
  CPreviewStatic() = default;
  ~CPreviewStatic() override;

  void OnPaint() override;
};
