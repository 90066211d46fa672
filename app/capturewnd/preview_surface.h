// CPreviewStatic: the capture window's preview control (control 1005). The
// camera graph's video renderer draws into it through the media layer's
// surface seam: frames arrive on the renderer's streaming thread, are copied
// into the control's latest picture under a small lock, and a repaint is
// posted to the control; the control paints the latest picture in its paint
// handler on the user-interface thread.
#pragma once

#include <QImage>

#include <memory>

#include "capturewnd/preview_seam.h"
#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CPreviewStatic : public CStatic {
 public:
  CPreviewStatic();
  ~CPreviewStatic() override;

  // Offers (or withdraws) this control's window as a drawing surface of the
  // video renderer. Attach after the control is bound to its window.
  void AttachSurface();
  void DetachSurface();

  void OnPaint() override;

  // The latest frame shown (a null image before the first one) and how many
  // frames have arrived since the surface was last attached.
  QImage LatestFrame() const;
  unsigned FramesPresented() const;
  // How many times a renderer has asked for this surface: once per graph
  // built for the preview (so every graph start counts one).
  unsigned SurfaceRequests() const;


 private:
  std::shared_ptr<PreviewFrameStore> store_;  // a new one per attachment
  HWND attached_ = nullptr;
};
