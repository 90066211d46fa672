// Still capture: the grabber's current frame, turned upright and saved with
// the encoder of the photo format.
#include <cstdio>
#include <vector>

#include "capture/filter_graph.h"
#include "capture/graph_rules.h"
#include "config/result_codes.h"
#include "gdiplus/gdiplus.h"
#include "win32/debug.h"

using namespace Gdiplus;

namespace {

// One grabber subtype the still path can read: its bytes per pixel, the matching GDI+ pixel format
// and the debug line written when it is used.
struct GrabberFormat {
  const GUID& subtype;
  int bytesPerPixel;
  PixelFormat pixelFormat;
  const wchar_t* line;
};

const GrabberFormat kGrabberFormats[] = {
    {MEDIASUBTYPE_RGB24, 3, PixelFormat24bppRGB, L"[capture] MEDIASUBTYPE_RGB24"},
    {MEDIASUBTYPE_RGB32, 4, PixelFormat32bppRGB, L"[capture] MEDIASUBTYPE_RGB32"},
    {MEDIASUBTYPE_RGB565, 2, PixelFormat16bppRGB565, L"[capture] MEDIASUBTYPE_RGB565"},
    {MEDIASUBTYPE_RGB555, 2, PixelFormat16bppRGB555, L"[capture] MEDIASUBTYPE_RGB555"},
};

// The encoder whose MIME type is `mime` (first match), or false.
bool FindEncoder(const wchar_t* mime, CLSID* clsid) {
  UINT count = 0;
  UINT size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Ok || size == 0) return false;
  // The codec records and the strings they point to share one block of `size` bytes, so the array
  // is carved out of a byte buffer rather than allocated as count ImageCodecInfo records.
  std::vector<BYTE> storage(size);
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(storage.data());
  if (GdipGetImageEncoders(count, size, encoders) != Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (encoders[i].MimeType != nullptr && std::wcscmp(encoders[i].MimeType, mime) == 0) {
      *clsid = encoders[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

// Copies the grabber's current frame, turns it upright into a 32-bit bitmap and saves it to
// photoPath. Each failing step releases what it took and returns its HRESULT or PLAYER_E_FAIL.
HRESULT NBFilterGraph::GrabStill() {
  if (sampleGrabber == nullptr) return PLAYER_E_FAIL;
  ISampleGrabber* grabber = nullptr;
  HRESULT hr = sampleGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber));
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE type{};
  hr = grabber->GetConnectedMediaType(&type);
  if (FAILED(hr)) {
    grabber->Release();
    return hr;
  }
  const GrabberFormat* format = nullptr;
  for (const GrabberFormat& f : kGrabberFormats) {
    // The table's subtypes are distinct, so at most one entry matches.
    if (type.subtype == f.subtype) format = &f;
  }
  if (format == nullptr) {
    // The fourth value: the first four bytes of the GUID's last part.
    const GUID& s = type.subtype;
    const unsigned fourth = (unsigned{s.Data4[0]} << 24) | (unsigned{s.Data4[1]} << 16) |
                            (unsigned{s.Data4[2]} << 8) | unsigned{s.Data4[3]};
    wchar_t line[96];
    std::swprintf(line, 96, L"[capture] unknown Subtype, %x, %x, %x, %x", static_cast<unsigned>(s.Data1),
                  static_cast<unsigned>(s.Data2), static_cast<unsigned>(s.Data3), fourth);
    OutputDebugStringW(line);
    FreeMediaType(type);
    grabber->Release();
    return PLAYER_E_FAIL;
  }
  OutputDebugStringW(format->line);

  LONG size = 0;
  // The first call, with a null buffer, only reports the frame's byte count; the second call fills
  // a buffer of that size.
  hr = grabber->GetCurrentBuffer(&size, nullptr);
  if (FAILED(hr)) {
    OutputDebugStringW(L"[capture] GetCurrentBuffer size failed");
    FreeMediaType(type);
    grabber->Release();
    return hr;
  }
  std::vector<BYTE> buffer(static_cast<size_t>(size > 0 ? size : 0));
  hr = grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(buffer.data()));
  // The grabber and the media type are released here, before the checks below, because from now on
  // only the copied bytes are used.
  grabber->Release();
  FreeMediaType(type);
  if (FAILED(hr)) {
    OutputDebugStringW(L"[capture] GetCurrentBuffer failed");
    return hr;
  }

  const INT w = width;
  // The height may be stored negative; its magnitude is used.
  const INT h = height < 0 ? -height : height;
  const INT stride = GrabberStride(format->bytesPerPixel, w);
  // The frame is wrapped as stride x height bytes: a buffer that holds fewer
  // (a frame of another size than the graph asked for) is never read past.
  if (w <= 0 || h <= 0 || static_cast<long long>(stride) * h > static_cast<long long>(size)) {
    OutputDebugStringW(L"[capture] GetCurrentBuffer too small for the frame size");
    return PLAYER_E_FAIL;
  }
  GpBitmap* source = nullptr;
  GpBitmap* target = nullptr;
  GpGraphics* graphics = nullptr;
  // Each step runs only while the steps before it returned Ok. source draws from buffer's memory,
  // which outlives it because source is disposed before the function returns.
  Status status = GdipCreateBitmapFromScan0(w, h, stride, format->pixelFormat, buffer.data(), &source);
  if (status == Ok) status = GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppRGB, nullptr, &target);
  if (status == Ok) status = GdipGetImageGraphicsContext(target, &graphics);
  if (status == Ok) {
    // The grabber's RGB rows run bottom-up: drawing onto these three points
    // turns them over.
    const GpPoint points[3] = {GpPoint(0, h), GpPoint(w, h), GpPoint(0, 0)};
    // The points are the destinations of the source's upper-left, upper-right and lower-left
    // corners, so source row 0 lands at y = h and the last row lands at y = 0.
    status = GdipDrawImagePointsI(graphics, source, points, 3);
  }
  CLSID encoder{};
  const CLSID* encoderId = nullptr;
  // photoFormat 0 saves JPEG and 1 saves BMP. Any other value, or an encoder that is not found,
  // leaves encoderId null for GdipSaveImageToFile.
  if (photoFormat == 0 || photoFormat == 1) {
    if (FindEncoder(photoFormat == 0 ? L"image/jpeg" : L"image/bmp", &encoder)) encoderId = &encoder;
  }
  if (status == Ok) status = GdipSaveImageToFile(target, photoPath.c_str(), encoderId, nullptr);
  if (status == Ok) {
    OutputDebugStringW(L"[capture] Save OK");
    hr = S_OK;
  } else {
    OutputDebugStringW(L"[capture] Save Failed");
    hr = PLAYER_E_FAIL;
  }
  // Released in reverse order of creation, each only if it was made.
  if (graphics != nullptr) GdipDeleteGraphics(graphics);
  if (target != nullptr) GdipDisposeImage(target);
  if (source != nullptr) GdipDisposeImage(source);
  return hr;
}
