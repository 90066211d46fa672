#include "capturewnd/preview_surface.h"

namespace {
// Posted to the control when a new frame is waiting to be painted.
constexpr UINT kFrameArrived = 0x0400 + 0x120;  // WM_USER + 0x120
}  // namespace

CPreviewStatic::CPreviewStatic() {
  OnMessage(kFrameArrived, [this](WPARAM, LPARAM) -> LRESULT {
    if (store_) store_->repaintPending = false;
    Invalidate(FALSE);
    return 0;
  });
}

CPreviewStatic::~CPreviewStatic() {
  DetachSurface();
  if (GetSafeHwnd()) UnsubclassWindow();
}

void CPreviewStatic::AttachSurface() {
  if (!GetSafeHwnd()) return;
  DetachSurface();
  store_ = std::make_shared<PreviewFrameStore>();
  const HWND window = m_hWnd;
  store_->repaint = [window] { PostMessageW(window, kFrameArrived, 0, 0); };
  attached_ = window;
  preview_seam::Register(window, store_);
}

void CPreviewStatic::DetachSurface() {
  if (attached_) preview_seam::Unregister(attached_);
  attached_ = nullptr;
}

QImage CPreviewStatic::LatestFrame() const {
  if (!store_) return {};
  std::lock_guard<std::mutex> guard(store_->lock);
  return store_->frame;
}

unsigned CPreviewStatic::FramesPresented() const { return store_ ? store_->presented.load() : 0; }
unsigned CPreviewStatic::SurfaceRequests() const { return store_ ? store_->requests.load() : 0; }

void CPreviewStatic::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  const QImage frame = LatestFrame();
  if (frame.isNull()) dc.FillSolidRect(&client, 0x000000);
  else dc.DrawImage(frame, client);
}
