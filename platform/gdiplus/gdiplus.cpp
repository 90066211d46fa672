// Images, drawing and encoders on Qt Gui.
#include "gdiplus/gdiplus.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTransform>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

namespace Gdiplus {
namespace {

// --- Start-up tokens ----------------------------------------------------------

std::mutex g_tokensLock;  // guards g_tokens and g_nextToken
// Tokens from GdiplusStartup not yet shut down. The library counts as started while any remains,
// so each start-up needs its own shutdown.
std::set<ULONG_PTR> g_tokens;
// Tokens start at 1 and only grow, so the 0 written on a failed start-up is never a live token.
ULONG_PTR g_nextToken = 1;

// The Bitmap and Graphics constructors and Image::Save check this first and fail with
// GdiplusNotInitialized when no token is live.
bool Started() {
  std::lock_guard lock(g_tokensLock);
  return !g_tokens.empty();
}

// --- Pixel formats ---------------------------------------------------------------

struct FormatInfo {
  PixelFormat format;
  QImage::Format qt;
  int bytesPerPixel;
};
// Only these five pixel formats can make bitmaps; any other makes the constructors fail with
// InvalidParameter. bytesPerPixel feeds the stride check.
constexpr FormatInfo kFormats[] = {
    {PixelFormat16bppRGB555, QImage::Format_RGB555, 2}, {PixelFormat16bppRGB565, QImage::Format_RGB16, 2},
    {PixelFormat24bppRGB, QImage::Format_BGR888, 3},    {PixelFormat32bppRGB, QImage::Format_RGB32, 4},
    {PixelFormat32bppARGB, QImage::Format_ARGB32, 4},
};

const FormatInfo* FindFormat(PixelFormat format) {
  for (const FormatInfo& f : kFormats) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

// --- Encoders ------------------------------------------------------------------------

struct EncoderEntry {
  CLSID clsid;
  GUID formatId;
  const wchar_t* name;
  const wchar_t* description;
  const wchar_t* extensions;
  const wchar_t* mime;
  const char* qtFormat;
};
// Each entry pairs a class and format identifier with the texts GetImageEncoders copies out and
// the Qt format name Save writes with.
constexpr EncoderEntry kEncoders[] = {
    {CLSID_BmpEncoder, {0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}}, L"BMP encoder",
     L"BMP", L"*.BMP;*.DIB", L"image/bmp", "bmp"},
    {CLSID_JpegEncoder, {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}},
     L"JPEG encoder", L"JPEG", L"*.JPG;*.JPEG;*.JPE;*.JFIF", L"image/jpeg", "jpeg"},
    {CLSID_PngEncoder, {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}}, L"PNG encoder",
     L"PNG", L"*.PNG", L"image/png", "png"},
};
constexpr UINT kEncoderCount = sizeof(kEncoders) / sizeof(kEncoders[0]);
constexpr DWORD kCodecFlags = 0x1 /* encoder */ | 0x4 /* bitmap */ | 0x10000 /* built in */;

size_t TextBytes(const wchar_t* s) { return (std::wcslen(s) + 1) * sizeof(WCHAR); }

// The ImageCodecInfo array followed by every string with its terminator. The empty DLL name still
// takes one WCHAR.
UINT EncoderBufferSize() {
  size_t size = kEncoderCount * sizeof(ImageCodecInfo);
  for (const EncoderEntry& e : kEncoders) {
    size += TextBytes(e.name) + TextBytes(L"") + TextBytes(e.description) + TextBytes(e.extensions) +
            TextBytes(e.mime);
  }
  return static_cast<UINT>(size);
}

const EncoderEntry* FindEncoder(const CLSID* clsid) {
  // A null or unknown class identifier gives nullptr, which Save reports as InvalidParameter.
  if (clsid == nullptr) return nullptr;
  for (const EncoderEntry& e : kEncoders) {
    if (e.clsid == *clsid) return &e;
  }
  return nullptr;
}

// The JPEG quality asked for by the parameters, or -1 for none.
int QualityOf(const EncoderParameters* params) {
  if (params == nullptr) return -1;
  for (UINT i = 0; i < params->Count; ++i) {
    const EncoderParameter& p = params->Parameter[i];
    // The first Long quality parameter with a value wins, and entries of other types are skipped.
    if (p.Guid == EncoderQuality && p.NumberOfValues >= 1 && p.Type == EncoderParameterValueTypeLong &&
        p.Value != nullptr) {
      ULONG q = *static_cast<const ULONG*>(p.Value);
      // Values over 100 are clamped, e.g. 150 becomes 100.
      return q > 100 ? 100 : static_cast<int>(q);
    }
  }
  return -1;
}

QString ToQString(const WCHAR* text) { return QString::fromWCharArray(text); }

}  // namespace

// --- Start-up ---------------------------------------------------------------------

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  *token = 0;
  // Only version 1 is accepted; *token stays 0 on this failure.
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (output != nullptr) *output = GdiplusStartupOutput{};
  std::lock_guard lock(g_tokensLock);
  *token = g_nextToken++;
  g_tokens.insert(*token);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard lock(g_tokensLock);
  // An unknown or already released token is ignored. Once the last token goes, Started() turns
  // false and new objects fail.
  g_tokens.erase(token);
}

// --- Encoders -------------------------------------------------------------------------

Status GetImageEncodersSize(UINT* numEncoders, UINT* size) {
  if (numEncoders == nullptr || size == nullptr) return InvalidParameter;
  *numEncoders = kEncoderCount;
  *size = EncoderBufferSize();
  return Ok;
}

Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders) {
  // The count and size must match GetImageEncodersSize exactly, since the strings are packed right
  // after the array.
  if (encoders == nullptr || numEncoders != kEncoderCount || size != EncoderBufferSize()) return InvalidParameter;
  // Strings are placed in the same order EncoderBufferSize counts them, and each ImageCodecInfo
  // points into this tail, so those pointers stay valid only while the caller's buffer lives.
  auto* text = reinterpret_cast<BYTE*>(encoders + kEncoderCount);
  // Copies a string with its terminator to the cursor, moves the cursor past it and returns where
  // it landed.
  auto put = [&text](const wchar_t* s) {
    size_t bytes = TextBytes(s);
    std::memcpy(text, s, bytes);
    const auto* placed = reinterpret_cast<const WCHAR*>(text);
    text += bytes;
    return placed;
  };
  for (UINT i = 0; i < kEncoderCount; ++i) {
    const EncoderEntry& e = kEncoders[i];
    ImageCodecInfo& info = encoders[i];
    // Fields not set below stay zero.
    std::memset(&info, 0, sizeof(info));
    info.Clsid = e.clsid;
    info.FormatID = e.formatId;
    info.CodecName = put(e.name);
    info.DllName = put(L"");
    info.FormatDescription = put(e.description);
    info.FilenameExtension = put(e.extensions);
    info.MimeType = put(e.mime);
    info.Flags = kCodecFlags;
    info.Version = 1;
  }
  return Ok;
}

// --- Images ---------------------------------------------------------------------------

Image::~Image() = default;

// A null image reports 0 for both sides.
UINT Image::GetWidth() const { return image_.isNull() ? 0 : static_cast<UINT>(image_.width()); }
UINT Image::GetHeight() const { return image_.isNull() ? 0 : static_cast<UINT>(image_.height()); }

namespace {

// Decodes from a reader into the bitmap, with a status for every failure.
Status Decode(QImageReader& reader, QImage* out, PixelFormat* format) {
  QImage decoded;
  if (!reader.read(&decoded)) {
    // A missing file gives FileNotFound and a device error Win32Error. Anything else, including
    // data no reader understands, gives UnknownImageFormat.
    switch (reader.error()) {
      case QImageReader::FileNotFoundError:
        return FileNotFound;
      case QImageReader::DeviceError:
        return Win32Error;
      default:
        return UnknownImageFormat;
    }
  }
  bool alpha = decoded.hasAlphaChannel();
  *out = decoded.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (out->isNull()) return OutOfMemory;
  *format = alpha ? PixelFormat32bppARGB : PixelFormat32bppRGB;
  return Ok;
}

}  // namespace

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  format_ = format;
  if (!Started()) {
    SetStatus(GdiplusNotInitialized);
    return;
  }
  const FormatInfo* f = FindFormat(format);
  if (f == nullptr || width <= 0 || height <= 0) {
    SetStatus(InvalidParameter);
    return;
  }
  image_ = QImage(width, height, f->qt);
  if (image_.isNull()) {
    SetStatus(OutOfMemory);
    return;
  }
  // New pixels are zero, which for ARGB is transparent black.
  image_.fill(0);
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  format_ = format;
  if (!Started()) {
    SetStatus(GdiplusNotInitialized);
    return;
  }
  const FormatInfo* f = FindFormat(format);
  // The stride must be positive, a multiple of 4 and at least width times bytes per pixel, e.g. 10
  // pixels at 24 bits need at least 30, so 32.
  if (f == nullptr || width <= 0 || height <= 0 || scan0 == nullptr || stride <= 0 || stride % 4 != 0 ||
      static_cast<long long>(stride) < static_cast<long long>(width) * f->bytesPerPixel) {
    SetStatus(InvalidParameter);
    return;
  }
  // QImage uses scan0 in place without copying. The caller's buffer must outlive the bitmap, and
  // drawing into the bitmap writes into that buffer.
  image_ = QImage(scan0, width, height, stride, f->qt);
  if (image_.isNull()) SetStatus(OutOfMemory);
}

Bitmap::Bitmap(const WCHAR* filename, BOOL) {
  if (!Started()) {
    SetStatus(GdiplusNotInitialized);
    return;
  }
  if (filename == nullptr) {
    SetStatus(InvalidParameter);
    return;
  }
  QImageReader reader(ToQString(filename));
  SetStatus(Decode(reader, &image_, &format_));
}

Bitmap::Bitmap(IStream* stream, BOOL) {
  if (!Started()) {
    SetStatus(GdiplusNotInitialized);
    return;
  }
  if (stream == nullptr) {
    SetStatus(InvalidParameter);
    return;
  }
  QByteArray bytes;
  char chunk[64 * 1024];
  // Reads 64 KiB pieces until one comes back shorter, and decodes whatever was read up to then.
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) {
      // A failed Read leaves the bitmap null with Win32Error.
      SetStatus(Win32Error);
      return;
    }
    bytes.append(chunk, static_cast<qsizetype>(got));
    if (got < sizeof chunk) break;
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  SetStatus(Decode(reader, &image_, &format_));
}

// These factories return the object even when loading failed, so the caller must check
// GetLastStatus.
Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL embedded) { return new Bitmap(filename, embedded); }
Bitmap* Bitmap::FromStream(IStream* stream, BOOL embedded) { return new Bitmap(stream, embedded); }
Image* Image::FromFile(const WCHAR* filename, BOOL embedded) { return new Bitmap(filename, embedded); }
Image* Image::FromStream(IStream* stream, BOOL embedded) { return new Bitmap(stream, embedded); }

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (color == nullptr || image_.isNull() || x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) {
    return InvalidParameter;
  }
  *color = Color(static_cast<ARGB>(image_.pixel(x, y)));
  return Ok;
}

Image* Image::GetThumbnailImage(UINT thumbWidth, UINT thumbHeight, void*, void*) {
  // Either side 0 or above 0x7FFF is rejected.
  if (image_.isNull() || thumbWidth == 0 || thumbHeight == 0 || thumbWidth > 0x7FFF || thumbHeight > 0x7FFF) {
    SetStatus(InvalidParameter);
    return nullptr;
  }
  auto* thumb = new (std::nothrow) Bitmap();
  if (thumb == nullptr) return nullptr;
  // The aspect ratio is not kept, e.g. 640x480 asked as 100x100 is squeezed to fit. The thumbnail
  // takes the source's pixel format.
  thumb->image_ = image_.scaled(static_cast<int>(thumbWidth), static_cast<int>(thumbHeight), Qt::IgnoreAspectRatio,
                                Qt::SmoothTransformation);
  thumb->format_ = format_;
  if (thumb->image_.isNull()) {
    delete thumb;
    SetStatus(OutOfMemory);
    return nullptr;
  }
  return thumb;
}

Status Image::Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* params) {
  // Checks run in order: not started, then a bad encoder or empty name (InvalidParameter), then a
  // null image (WrongState). Each failure is also stored as the last status.
  if (!Started()) return SetStatus(GdiplusNotInitialized);
  const EncoderEntry* encoder = FindEncoder(clsidEncoder);
  if (encoder == nullptr || filename == nullptr || *filename == L'\0') return SetStatus(InvalidParameter);
  if (image_.isNull()) return SetStatus(WrongState);
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves any existing file as it was.
  QSaveFile file(ToQString(filename));
  if (!file.open(QIODevice::WriteOnly)) return SetStatus(Win32Error);
  QImageWriter writer(&file, encoder->qtFormat);
  // Only JPEG takes a quality; without a usable parameter kDefaultJpegQuality applies.
  if (std::strcmp(encoder->qtFormat, "jpeg") == 0) {
    int quality = QualityOf(params);
    writer.setQuality(quality < 0 ? kDefaultJpegQuality : quality);
  }
  if (!writer.write(image_)) {
    // A writer device error or any file error counts as Win32Error; any other encoder failure is
    // GenericError.
    bool device = writer.error() == QImageWriter::DeviceError || file.error() != QFileDevice::NoError;
    file.cancelWriting();
    return SetStatus(device ? Win32Error : GenericError);
  }
  // The data reaches the disk (and a full disk shows) only here.
  if (!file.commit()) return SetStatus(Win32Error);
  return Ok;
}

// --- Drawing ---------------------------------------------------------------------------

Graphics::Graphics(Image* image) : target_(image) {
  if (!Started()) {
    SetStatus(GdiplusNotInitialized);
    return;
  }
  if (image == nullptr || image->image_.isNull()) {
    SetStatus(InvalidParameter);
    return;
  }
  // The painter is begun on the image's own pixels and ended only in the destructor, so the image
  // is being painted until the Graphics is deleted.
  own_ = std::make_unique<QPainter>();
  if (!own_->begin(&image->image_)) {
    own_.reset();
    SetStatus(GenericError);
    return;
  }
  painter_ = own_.get();
}

// Wraps a painter begun elsewhere. It must be active, and this Graphics never ends it because own_
// stays empty.
Graphics::Graphics(QPainter* painter) : painter_(painter) {
  if (!Started()) {
    painter_ = nullptr;
    SetStatus(GdiplusNotInitialized);
  } else if (painter == nullptr || !painter->isActive()) {
    painter_ = nullptr;
    SetStatus(InvalidParameter);
  }
}

Graphics::~Graphics() {
  if (own_) own_->end();
}

Graphics* Graphics::FromImage(Image* image) { return new Graphics(image); }

// Every drawing call starts here. Without a painter it returns the failure the constructor stored,
// or WrongState when none was stored.
Status Graphics::Begin() {
  if (painter_ != nullptr) return Ok;
  return lastStatus_ != Ok ? lastStatus_ : WrongState;
}

Status Graphics::Clear(const Color& color) {
  if (Status s = Begin(); s != Ok) return s;
  painter_->save();
  // Fills the whole window regardless of transform. Source composition replaces pixels, alpha
  // included, instead of blending; the painter's state is restored afterwards.
  painter_->resetTransform();
  painter_->setCompositionMode(QPainter::CompositionMode_Source);
  painter_->fillRect(painter_->window(), QColor::fromRgba(color.GetValue()));
  painter_->restore();
  return Ok;
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  if (image == nullptr) return SetStatus(InvalidParameter);
  return DrawImage(image, x, y, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}

Status Graphics::DrawImage(Image* image, const Rect& rect) {
  return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  if (image == nullptr || image->image_.isNull()) return SetStatus(InvalidParameter);
  // The rectangle becomes three corners, e.g. (10, 20, 100, 50) gives (10,20), (110,20) and
  // (10,70).
  const Point points[3] = {{x, y}, {x + width, y}, {x, y + height}};
  return DrawImage(image, points, 3);
}

Status Graphics::DrawImage(Image* image, const Point* destPoints, INT count) {
  if (Status s = Begin(); s != Ok) return s;
  if (image == nullptr || image->image_.isNull() || destPoints == nullptr || count != 3) {
    return SetStatus(InvalidParameter);
  }
  if (image == target_) return SetStatus(ObjectBusy);  // an image cannot be drawn into itself
  const double w = image->image_.width();
  const double h = image->image_.height();
  const Point& p0 = destPoints[0];
  const Point& p1 = destPoints[1];
  const Point& p2 = destPoints[2];
  // Maps the source rectangle onto the parallelogram p0 (upper left),
  // p1 (upper right), p2 (lower left).
  QTransform map((p1.X - p0.X) / w, (p1.Y - p0.Y) / w, (p2.X - p0.X) / h, (p2.Y - p0.Y) / h, p0.X, p0.Y);
  if (!map.isInvertible()) return Ok;  // a degenerate target draws nothing
  // Mirrors and moves copy pixels exactly; anything else is filtered.
  bool exact = map.type() <= QTransform::TxScale && std::fabs(std::fabs(map.m11()) - 1.0) < 1e-9 &&
               std::fabs(std::fabs(map.m22()) - 1.0) < 1e-9;
  painter_->save();
  // Combined with the painter's existing transform, not replacing it.
  painter_->setTransform(map, true);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, !exact);
  painter_->drawImage(QPointF(0, 0), image->image_);
  painter_->restore();
  return Ok;
}

namespace {

QPen ToQPen(const Pen* pen) {
  QPen q(QColor::fromRgba(pen->GetColor().GetValue()));
  // A width of zero or less draws one unit wide. Joins are mitred and ends flat.
  q.setWidthF(pen->GetWidth() <= 0 ? 1.0 : pen->GetWidth());
  q.setJoinStyle(Qt::MiterJoin);
  q.setCapStyle(Qt::FlatCap);
  return q;
}

}  // namespace

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  if (Status s = Begin(); s != Ok) return s;
  if (pen == nullptr) return SetStatus(InvalidParameter);
  painter_->save();
  painter_->setPen(ToQPen(pen));
  painter_->drawLine(QPointF(x1, y1), QPointF(x2, y2));
  painter_->restore();
  return Ok;
}

Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
  if (Status s = Begin(); s != Ok) return s;
  // Negative sizes are rejected, while zero is allowed.
  if (pen == nullptr || width < 0 || height < 0) return SetStatus(InvalidParameter);
  painter_->save();
  painter_->setPen(ToQPen(pen));
  painter_->setBrush(Qt::NoBrush);
  painter_->drawRect(QRectF(x, y, width, height));
  painter_->restore();
  return Ok;
}

Status Graphics::DrawRectangle(const Pen* pen, const Rect& rect) {
  return DrawRectangle(pen, rect.X, rect.Y, rect.Width, rect.Height);
}

// --- Flat functions ----------------------------------------------------------------------

GpStatus GdipGetImageEncodersSize(UINT* numEncoders, UINT* size) { return GetImageEncodersSize(numEncoders, size); }

GpStatus GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders) {
  return GetImageEncoders(numEncoders, size, encoders);
}

namespace {

// Hands out a new object when its construction succeeded, else deletes it.
template <class T, class U>
GpStatus HandOut(T* object, U** out) {
  // A null object means the nothrow allocation failed, reported as OutOfMemory. On any other
  // failure the object is deleted and *out keeps the null its caller wrote.
  if (object == nullptr) return OutOfMemory;
  Status s = object->GetLastStatus();
  if (s != Ok) {
    delete object;
    return s;
  }
  *out = object;
  return Ok;
}

}  // namespace

GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  // With nothrow, a failed allocation reaches HandOut as null instead of throwing.
  return HandOut(new (std::nothrow) Bitmap(filename), image);
}

GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image) {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  return HandOut(new (std::nothrow) Bitmap(stream), image);
}

GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                   GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  // A null scan0 asks for a bitmap of its own.
  Bitmap* b = scan0 == nullptr ? new (std::nothrow) Bitmap(width, height, format)
                               : new (std::nothrow) Bitmap(width, height, stride, format, scan0);
  return HandOut(b, bitmap);
}

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (graphics == nullptr) return InvalidParameter;
  *graphics = nullptr;
  if (image == nullptr) return InvalidParameter;
  return HandOut(new (std::nothrow) Graphics(image), graphics);
}

GpStatus GdipDrawImagePointsI(GpGraphics* graphics, GpImage* image, const GpPoint* dstpoints, INT count) {
  if (graphics == nullptr) return InvalidParameter;
  return graphics->DrawImage(image, dstpoints, count);
}

GpStatus GdipGetImageThumbnail(GpImage* image, UINT thumbWidth, UINT thumbHeight, GpImage** thumbImage,
                               GetThumbnailImageAbort, void*) {
  if (image == nullptr || thumbImage == nullptr) return InvalidParameter;
  *thumbImage = image->GetThumbnailImage(thumbWidth, thumbHeight);
  // A null thumbnail reports the status the image stored, or OutOfMemory when none was stored,
  // since a failed allocation of the thumbnail sets no status.
  if (*thumbImage == nullptr) return image->GetLastStatus() != Ok ? image->GetLastStatus() : OutOfMemory;
  return Ok;
}

GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* clsidEncoder,
                             const EncoderParameters* encoderParams) {
  if (image == nullptr) return InvalidParameter;
  return image->Save(filename, clsidEncoder, encoderParams);
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  if (image == nullptr || width == nullptr) return InvalidParameter;
  *width = image->GetWidth();
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  if (image == nullptr || height == nullptr) return InvalidParameter;
  *height = image->GetHeight();
  return Ok;
}

GpStatus GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  delete image;
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (graphics == nullptr) return InvalidParameter;
  delete graphics;
  return Ok;
}

}  // namespace Gdiplus
