#include "controls/png_picture.h"

#include <QPainter>

#include <cstring>

#include "com/com.h"
#include "controls/resource_bytes.h"
#include "gdiplus/gdiplus.h"
#include "ui/window.h"  // before gdi.h, which uses CDC before declaring it
#include "ui/gdi.h"

Gdiplus::Image* LoadPngResource(UINT id) {
  const std::span<const std::byte> bytes = PngResourceBytes(id);
  if (bytes.empty()) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes.size());
  if (block == nullptr) return nullptr;
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // The stream frees the block when it is released; the image decodes the
  // whole stream when it is made, so the block need not outlive the stream.
  if (!SUCCEEDED(CreateStreamOnHGlobal(block, TRUE, &stream)) || stream == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  Gdiplus::Image* image = Gdiplus::Image::FromStream(stream);
  stream->Release();
  if (image != nullptr && image->GetLastStatus() != Gdiplus::Ok) {
    delete image;
    image = nullptr;
  }
  return image;
}

void DrawPicture(CDC* dc, Gdiplus::Image* image, int x, int y, int width, int height, double opacity) {
  if (dc == nullptr || image == nullptr || dc->Painter() == nullptr) return;
  QPainter* painter = dc->Painter();
  const double before = painter->opacity();
  painter->setOpacity(before * opacity);
  {
    Gdiplus::Graphics graphics(painter);
    graphics.DrawImage(image, x, y, width, height);
  }
  painter->setOpacity(before);
}

void DrawPictureFrame(CDC* dc, DWORD argb, float width, int x, int y, int w, int h) {
  if (dc == nullptr || dc->Painter() == nullptr) return;
  Gdiplus::Graphics graphics(dc->Painter());
  Gdiplus::Pen pen(Gdiplus::Color(argb), width);
  graphics.DrawRectangle(&pen, x, y, w, h);
}
