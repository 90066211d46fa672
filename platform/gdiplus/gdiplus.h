// The imaging calls of the program: start-up tokens, images and bitmaps
// (from files, from streams, over the caller's pixel memory), drawing images
// and pen strokes, thumbnails, and saving through the encoders for JPEG, BMP
// and PNG. Carried by Qt Gui (QImage, QPainter, QImageReader/Writer).
//
// Rules the callers rely on:
// - GdiplusStartup must have succeeded (and not all tokens been shut down)
//   before images are created; otherwise objects carry the status
//   GdiplusNotInitialized and the flat functions return it.
// - An Image never shares mutable state with another Image; a Bitmap made
//   over the caller's memory (scan0 constructor) reads and writes that
//   memory directly, which must outlive the bitmap.
// - A Graphics draws into an image until it is deleted; the image must
//   outlive it.
// - Save writes a temporary file beside the target and renames it over the
//   target only when everything was written: a failed save (full disk,
//   unwritable folder) leaves no partial file and an earlier file intact.
// Objects may be used from any thread, one thread at a time per object.
#pragma once

#include <QImage>
#include <memory>

#include "com/com.h"
#include "win32/guid.h"
#include "win32/types.h"

class QPainter;

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,  // the file system refused (folder missing, no space, no access)
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;

constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat16bppRGB565 = 0x00021006;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;   // bytes blue, green, red
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;   // blue, green, red, unused
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;  // blue, green, red, alpha

// --- Start-up ---------------------------------------------------------------

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;             // only version 1 exists
  void* DebugEventCallback = nullptr;  // never called
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// Each successful start-up hands out its own token; the library is usable
// while at least one token is live. A token shut down twice, or one never
// handed out, is ignored.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// --- Small value types --------------------------------------------------------

struct Point {
  INT X = 0;
  INT Y = 0;
  Point() = default;
  Point(INT x, INT y) : X(x), Y(y) {}
};

struct Rect {
  INT X = 0;
  INT Y = 0;
  INT Width = 0;
  INT Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};

class Color {
 public:
  Color() = default;
  explicit Color(ARGB argb) : argb_(argb) {}
  Color(BYTE r, BYTE g, BYTE b) : Color(255, r, g, b) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b)
      : argb_((ARGB{a} << 24) | (ARGB{r} << 16) | (ARGB{g} << 8) | ARGB{b}) {}
  ARGB GetValue() const { return argb_; }
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }

 private:
  ARGB argb_ = 0xFF000000;  // opaque black
};

// A solid pen; the stroke is centred on the drawn line.
class Pen {
 public:
  explicit Pen(const Color& color, REAL width = 1.0f) : color_(color), width_(width) {}
  Color GetColor() const { return color_; }
  REAL GetWidth() const { return width_; }

 private:
  Color color_;
  REAL width_;
};

// --- Encoders -------------------------------------------------------------------

// One installed encoder. The strings live in the buffer that
// GetImageEncoders filled.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

// The encoders: "image/bmp", "image/jpeg", "image/png", in that order.
// `size` is the whole buffer GetImageEncoders needs (the array and its
// strings).
Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
// Fills `encoders` (a buffer of `size` bytes) when numEncoders and size are
// those reported; InvalidParameter otherwise.
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

inline constexpr CLSID CLSID_BmpEncoder = {0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr CLSID CLSID_JpegEncoder = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr CLSID CLSID_PngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Encoder parameters: only the JPEG quality (0..100, one ULONG value) is
// understood; other parameters are ignored.
inline constexpr GUID EncoderQuality = {0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};
constexpr ULONG EncoderParameterValueTypeLong = 4;

struct EncoderParameter {
  GUID Guid;
  ULONG NumberOfValues;
  ULONG Type;
  void* Value;
};
struct EncoderParameters {
  UINT Count;
  EncoderParameter Parameter[1];
};

// JPEG quality when no parameter sets one.
constexpr int kDefaultJpegQuality = 90;

// --- Images ---------------------------------------------------------------------

class Image {
 public:
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Decodes the whole file now (the file is not kept open). Never null: a
  // failure shows in GetLastStatus (FileNotFound, UnknownImageFormat, ...).
  static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  // Reads the stream from its current position to its end.
  static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

  // Status of construction or of the last failed call.
  Status GetLastStatus() const { return lastStatus_; }
  UINT GetWidth() const;
  UINT GetHeight() const;
  PixelFormat GetPixelFormat() const { return format_; }

  // The picture scaled to exactly thumbWidth x thumbHeight (the aspect
  // ratio is not kept), smoothly. Null when the size is 0 or the image is
  // unusable. The caller deletes the result.
  Image* GetThumbnailImage(UINT thumbWidth, UINT thumbHeight, void* callback = nullptr,
                           void* callbackData = nullptr);

  // Encodes with the encoder of `clsidEncoder` and writes the file (see the
  // header comment). InvalidParameter for a null or unknown encoder or path;
  // Win32Error when the file cannot be written; GenericError when the
  // encoder fails.
  Status Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* params = nullptr);

  // The pixels as Qt sees them, for the user-interface layer.
  const QImage& GetQImage() const { return image_; }

 protected:
  Image() = default;
  Status SetStatus(Status s) {
    if (s != Ok) lastStatus_ = s;
    return s;
  }

  QImage image_;
  PixelFormat format_ = PixelFormat32bppARGB;
  Status lastStatus_ = Ok;

  friend class Graphics;
  friend class Bitmap;
};

class Bitmap : public Image {
 public:
  // A new bitmap, filled with zeros (transparent for ARGB, black otherwise).
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // Over the caller's memory: rows of `stride` bytes (a positive multiple of
  // 4, at least width times the pixel size) from scan0. Drawing on the
  // bitmap writes that memory.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
  explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

  Status GetPixel(INT x, INT y, Color* color) const;

 private:
  Bitmap() = default;
  friend class Image;
};

// --- Drawing ---------------------------------------------------------------------

class Graphics {
 public:
  // Draws into the image (which must outlive the Graphics).
  explicit Graphics(Image* image);
  // Draws with a painter of the user-interface layer (not owned; it must
  // stay active while the Graphics is used).
  explicit Graphics(QPainter* painter);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  static Graphics* FromImage(Image* image);

  Status GetLastStatus() const { return lastStatus_; }

  Status Clear(const Color& color);
  Status DrawImage(Image* image, INT x, INT y);
  // Stretched into the rectangle.
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, const Rect& rect);
  // Into the parallelogram whose upper-left, upper-right and lower-left
  // corners are the three points (count must be 3): (0,h),(w,h),(0,0)
  // turns the picture upside down.
  Status DrawImage(Image* image, const Point* destPoints, INT count);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawRectangle(const Pen* pen, const Rect& rect);

 private:
  Status Begin();
  Status SetStatus(Status s) {
    if (s != Ok) lastStatus_ = s;
    return s;
  }

  Image* target_ = nullptr;
  std::unique_ptr<QPainter> own_;  // when drawing into an image
  QPainter* painter_ = nullptr;
  Status lastStatus_ = Ok;
};

// --- The flat functions the program calls by name ------------------------------

using GpStatus = Status;
using GpImage = Image;
using GpBitmap = Bitmap;
using GpGraphics = Graphics;
using GpPoint = Point;
using GetThumbnailImageAbort = BOOL (*)(void*);

GpStatus GdipGetImageEncodersSize(UINT* numEncoders, UINT* size);
GpStatus GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);
GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image);
GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                   GpBitmap** bitmap);
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus GdipDrawImagePointsI(GpGraphics* graphics, GpImage* image, const GpPoint* dstpoints, INT count);
GpStatus GdipGetImageThumbnail(GpImage* image, UINT thumbWidth, UINT thumbHeight, GpImage** thumbImage,
                               GetThumbnailImageAbort callback, void* callbackData);
GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* filename, const CLSID* clsidEncoder,
                             const EncoderParameters* encoderParams);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);

}  // namespace Gdiplus
