// The imaging layer: start-up, encoders, bitmaps over grabber memory, the
// upright copy of a bottom-up frame, drawing, thumbnails, loading and saving.
#include "gdiplus/gdiplus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_home.h"

namespace {

using namespace Gdiplus;
using zorcam::testing::MakeTempDir;
using zorcam::testing::ReadFile;
using zorcam::testing::WriteFile;
namespace fs = std::filesystem;

// Starts the library on construction and shuts it down on destruction, so each test that holds one
// has its own startup token for its whole lifetime.
class Started {
 public:
  Started() {
    GdiplusStartupInput input;
    // A failed startup is only an EXPECT, so the test goes on; later calls would then report
    // GdiplusNotInitialized.
    EXPECT_EQ(Ok, GdiplusStartup(&token_, &input, nullptr));
  }
  ~Started() { GdiplusShutdown(token_); }

 private:
  ULONG_PTR token_ = 0;
};

class GdiplusTest : public ::testing::Test {
 protected:
  // As a member, this is constructed before each test body runs and destroyed after it, so every
  // TEST_F runs with the library started.
  Started started_;
};

// The first encoder whose MIME type is `mime`, as the photo code finds it.
bool FindEncoder(const wchar_t* mime, CLSID* clsid) {
  UINT count = 0;
  UINT size = 0;
  // The encoder list is read in two calls: first the count and the total byte size, then the fill
  // into a buffer of that size. A size of zero means there is nothing to search.
  if (GdipGetImageEncodersSize(&count, &size) != Ok || size == 0) return false;
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  // The buffer holds the ImageCodecInfo array followed by the strings it points to, so it must
  // stay alive while MimeType is compared.
  if (GdipGetImageEncoders(count, size, codecs) != Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    // Matching is exact and case-sensitive; the first encoder that matches wins.
    if (std::wcscmp(codecs[i].MimeType, mime) == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

// Reads the file back through Qt rather than the library under test, so a saved file is judged by
// an independent decoder.
QImage Load(const fs::path& path) { return QImage(QString::fromStdString(path.string())); }

// Startup is reference-counted by token: the library stays usable while any valid token is
// outstanding and stops when the last one is shut down.
TEST(GdiplusStartup, TokensKeepTheLibraryUsable) {
  GdiplusStartupInput wrong;
  wrong.GdiplusVersion = 2;
  ULONG_PTR token = 99;
  EXPECT_EQ(UnsupportedGdiplusVersion, GdiplusStartup(&token, &wrong, nullptr));
  // A refused startup writes 0 into the token, so the earlier 99 must not survive.
  EXPECT_EQ(0u, token);
  EXPECT_EQ(InvalidParameter, GdiplusStartup(nullptr, &wrong, nullptr));

  Bitmap before(4, 4);
  // A bitmap made before any startup records the failure in its last status instead of throwing.
  EXPECT_EQ(GdiplusNotInitialized, before.GetLastStatus());

  GdiplusStartupInput input;
  ULONG_PTR a = 0;
  ULONG_PTR b = 0;
  ASSERT_EQ(Ok, GdiplusStartup(&a, &input, nullptr));
  ASSERT_EQ(Ok, GdiplusStartup(&b, &input, nullptr));
  // Each successful startup hands out a distinct token.
  EXPECT_NE(a, b);
  GdiplusShutdown(a);
  GdiplusShutdown(a);  // twice: ignored, b still holds the library
  Bitmap during(4, 4);
  EXPECT_EQ(Ok, during.GetLastStatus());
  GdiplusShutdown(b);
  Bitmap after(4, 4);
  EXPECT_EQ(GdiplusNotInitialized, after.GetLastStatus());
  GpBitmap* flat = nullptr;
  // The flat API refuses in the same way and leaves the out pointer null.
  EXPECT_EQ(GdiplusNotInitialized, GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppRGB, nullptr, &flat));
  EXPECT_EQ(nullptr, flat);
}

TEST_F(GdiplusTest, EncoderListHasJpegBmpAndPngInOneBuffer) {
  UINT count = 0;
  UINT size = 0;
  ASSERT_EQ(Ok, GdipGetImageEncodersSize(&count, &size));
  // Exactly three encoders exist: JPEG, BMP and PNG.
  ASSERT_EQ(3u, count);
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  // A buffer one byte smaller than the reported size is refused, not partly filled.
  EXPECT_EQ(InvalidParameter, GdipGetImageEncoders(count, size - 1, codecs));
  ASSERT_EQ(Ok, GdipGetImageEncoders(count, size, codecs));
  const BYTE* end = buffer.data() + size;
  for (UINT i = 0; i < count; ++i) {
    const auto* mime = reinterpret_cast<const BYTE*>(codecs[i].MimeType);
    // Every MimeType pointer must land inside the caller's buffer, so the strings need no separate
    // freeing.
    EXPECT_TRUE(mime >= buffer.data() && mime < end) << "strings live in the caller's buffer";
  }
  CLSID jpeg;
  CLSID bmp;
  CLSID png;
  ASSERT_TRUE(FindEncoder(L"image/jpeg", &jpeg));
  ASSERT_TRUE(FindEncoder(L"image/bmp", &bmp));
  ASSERT_TRUE(FindEncoder(L"image/png", &png));
  EXPECT_EQ(CLSID_JpegEncoder, jpeg);
  EXPECT_EQ(CLSID_BmpEncoder, bmp);
  EXPECT_EQ(CLSID_PngEncoder, png);
  CLSID none;
  // A MIME type with no encoder makes FindEncoder return false and leaves the CLSID unwritten.
  EXPECT_FALSE(FindEncoder(L"image/gif", &none));
}

// A grabber frame: bottom-up rows of `bpp` bytes per pixel; row r (in memory)
// is picture row height-1-r. Each pixel's colour encodes its picture row.
struct GrabCase {
  const char* name;
  PixelFormat format;
  int bpp;
  int width;
  int expectedStride;
};

// Writes an opaque colour in the layout of the format.
void PutPixel(BYTE* p, PixelFormat format, BYTE r, BYTE g, BYTE b) {
  switch (format) {
    case PixelFormat24bppRGB:
      p[0] = b, p[1] = g, p[2] = r;
      break;
    case PixelFormat32bppRGB:
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0;  // the fourth byte is not alpha
      break;
    case PixelFormat16bppRGB565: {
      // RGB565 keeps the top 5, 6 and 5 bits of red, green and blue. For example, r = 200 gives
      // 200 >> 3 = 25 in bits 11 to 15.
      uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
      std::memcpy(p, &v, 2);
      break;
    }
    case PixelFormat16bppRGB555: {
      // RGB555 keeps 5 bits per channel and leaves the top bit zero.
      uint16_t v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      std::memcpy(p, &v, 2);
      break;
    }
  }
}

// Combines the started-library fixture with one GrabCase per instantiation.
class GrabTest : public GdiplusTest, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(GrabTest, BottomUpFrameIsTurnedUprightExactly) {
  const GrabCase& c = GetParam();
  const int height = 6;
  // Rows are padded to a multiple of 4 bytes. For example, 642 × 3 = 1926, plus 3 gives 1929,
  // masked to 1928; 641 × 2 = 1282 rounds up to 1284.
  const int stride = (c.bpp * c.width + 3) & ~3;
  ASSERT_EQ(c.expectedStride, stride);
  // The padding bytes are left as 0xEE, so a copy that stepped by the wrong stride would bring
  // visibly wrong colours into the checked pixels.
  std::vector<BYTE> frame(static_cast<size_t>(stride) * height, 0xEE);
  for (int r = 0; r < height; ++r) {
    int pictureRow = height - 1 - r;
    for (int x = 0; x < c.width; ++x) {
      // Red carries the picture row (0 to 200 in steps of 40), green cycles with the column (0 to
      // 224), and blue is a constant 200.
      PutPixel(&frame[r * stride + x * c.bpp], c.format, static_cast<BYTE>(pictureRow * 40), static_cast<BYTE>(x % 8 * 32),
               200);
    }
  }
  GpBitmap* source = nullptr;
  ASSERT_EQ(Ok, GdipCreateBitmapFromScan0(c.width, height, stride, c.format, frame.data(), &source));
  Bitmap target(c.width, height, PixelFormat32bppRGB);
  ASSERT_EQ(Ok, target.GetLastStatus());
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(Ok, GdipGetImageGraphicsContext(&target, &graphics));
  // The three points are the destination's upper-left, upper-right and lower-left corners. Putting
  // the source's top at y = height and its bottom at 0 flips it vertically, so memory row 0
  // (picture row 5) lands on target row 5.
  const GpPoint points[3] = {{0, height}, {c.width, height}, {0, 0}};
  ASSERT_EQ(Ok, GdipDrawImagePointsI(graphics, source, points, 3));
  GdipDeleteGraphics(graphics);

  for (int y = 0; y < height; ++y) {
    // The first, middle and last columns are checked; the last sits next to the row padding.
    for (int x : {0, c.width / 2, c.width - 1}) {
      Color got;
      ASSERT_EQ(Ok, target.GetPixel(x, y, &got));
      // 16-bit channels come back with their high bits repeated.
      const int tolerance = c.bpp == 2 ? 7 : 0;
      // After the flip, target row y must hold picture row y, so red is y × 40.
      EXPECT_NEAR(y * 40, got.GetR(), tolerance) << "row " << y << " column " << x;
      EXPECT_NEAR(x % 8 * 32, got.GetG(), tolerance) << "row " << y << " column " << x;
      EXPECT_NEAR(200, got.GetB(), tolerance);
    }
  }
  GdipDisposeImage(source);
}

// Each case is named after its name field. Widths of 642 and 641 force padded strides, while 640
// at 24 bits needs none.
INSTANTIATE_TEST_SUITE_P(GrabberFormats, GrabTest,
                         ::testing::Values(GrabCase{"Rgb24At640", PixelFormat24bppRGB, 3, 640, 1920},
                                           GrabCase{"Rgb24At642", PixelFormat24bppRGB, 3, 642, 1928},
                                           GrabCase{"Rgb32", PixelFormat32bppRGB, 4, 642, 2568},
                                           GrabCase{"Rgb565", PixelFormat16bppRGB565, 2, 642, 1284},
                                           GrabCase{"Rgb555", PixelFormat16bppRGB555, 2, 641, 1284}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GdiplusTest, BadBitmapParametersAreRefused) {
  std::vector<BYTE> memory(64 * 64 * 4);
  struct Case {
    INT width, height, stride;
    PixelFormat format;
    BYTE* scan0;
  };
  // A 24-bit row of width 10 is 30 bytes, so 32 is the only valid stride here. Each case must be
  // refused with InvalidParameter.
  const Case cases[] = {
      {10, 10, 30, PixelFormat24bppRGB, memory.data()},   // stride not a multiple of 4
      {10, 10, 28, PixelFormat24bppRGB, memory.data()},   // stride shorter than a row
      {10, 10, -32, PixelFormat24bppRGB, memory.data()},  // negative stride
      {0, 10, 32, PixelFormat24bppRGB, memory.data()},
      {10, -1, 32, PixelFormat24bppRGB, memory.data()},
      {10, 10, 32, 0x12345, memory.data()},  // unknown format
  };
  for (const Case& c : cases) {
    // The out pointer starts as a non-null sentinel, so the check that follows proves a failed
    // call clears it.
    GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_EQ(InvalidParameter, GdipCreateBitmapFromScan0(c.width, c.height, c.stride, c.format, c.scan0, &b))
        << c.width << "x" << c.height << " stride " << c.stride;
    EXPECT_EQ(nullptr, b);
  }
  Bitmap b(8, 8);
  Graphics g(&b);
  // A null point array is refused, as is a point count other than three.
  EXPECT_EQ(InvalidParameter, g.DrawImage(&b, static_cast<const Point*>(nullptr), 3));
  const Point four[4] = {};
  Bitmap other(2, 2);
  EXPECT_EQ(InvalidParameter, g.DrawImage(&other, four, 4));
  // Drawing a bitmap into a Graphics that targets that same bitmap is refused with ObjectBusy.
  EXPECT_EQ(ObjectBusy, g.DrawImage(&b, 0, 0));
}

TEST_F(GdiplusTest, DrawingOnAScan0BitmapWritesTheCallersMemory) {
  std::vector<BYTE> memory(4 * 4 * 4, 0);
  // The bitmap wraps the caller's memory with a stride of 16 bytes (4 pixels × 4 bytes) and does
  // not copy it.
  Bitmap b(4, 4, 16, PixelFormat32bppARGB, memory.data());
  ASSERT_EQ(Ok, b.GetLastStatus());
  {
    Graphics g(&b);
    // The Graphics is scoped so it is destroyed before the memory is inspected.
    ASSERT_EQ(Ok, g.Clear(Color(255, 10, 20, 30)));
  }
  EXPECT_EQ(30, memory[0]);  // blue, green, red, alpha
  EXPECT_EQ(20, memory[1]);
  EXPECT_EQ(10, memory[2]);
  EXPECT_EQ(255, memory[3]);
  // The first byte of the last pixel shows the clear reached the end of the buffer.
  EXPECT_EQ(30, memory[memory.size() - 4]);
}

TEST_F(GdiplusTest, HalfTransparentWidePenFrameBlendsOverThePicture) {
  // The thumbnail list's selection: a rectangle inset by 4 with a pen of
  // ARGB 0x800000FF and width 8 over a white picture.
  Bitmap b(80, 60, PixelFormat32bppRGB);
  Graphics g(&b);
  g.Clear(Color(255, 255, 255));
  Pen pen(Color(0x800000FF), 8);
  // The rectangle edges lie at x = 4 and 76 and at y = 4 and 56. The 8-wide stroke therefore
  // covers x from 0 to 8 on the left edge.
  ASSERT_EQ(Ok, g.DrawRectangle(&pen, 4, 4, 72, 52));
  Color c;
  b.GetPixel(4, 30, &c);  // on the left edge of the stroke
  // Alpha 0x80 blends half of pure blue over white: red and green drop to about 127, and blue
  // stays at 255.
  EXPECT_NEAR(127, c.GetR(), 2);
  EXPECT_NEAR(127, c.GetG(), 2);
  EXPECT_EQ(255, c.GetB());
  b.GetPixel(40, 30, &c);  // inside: untouched
  EXPECT_EQ(0xFFFFFFFFu, c.GetValue());
  // The stroke is centred on the line: 4 pixels each side.
  b.GetPixel(40, 0, &c);
  EXPECT_EQ(255, c.GetB());
  EXPECT_NEAR(127, c.GetR(), 2);
  b.GetPixel(40, 7, &c);
  EXPECT_NEAR(127, c.GetR(), 2);
  // Row 7 still lies within the stroke (rows 0 to 8); row 10 is beyond it.
  b.GetPixel(40, 10, &c);
  EXPECT_EQ(0xFFFFFFFFu, c.GetValue());
  // A null pen is refused.
  EXPECT_EQ(InvalidParameter, g.DrawRectangle(nullptr, 0, 0, 1, 1));
}

TEST_F(GdiplusTest, SavedFilesReadBackWithTheirPixels) {
  fs::path dir = MakeTempDir("save");
  Bitmap b(64, 48, PixelFormat32bppRGB);
  {
    Graphics g(&b);
    g.Clear(Color(255, 200, 40, 10));
  }
  CLSID bmp;
  CLSID jpeg;
  CLSID png;
  ASSERT_TRUE(FindEncoder(L"image/bmp", &bmp));
  ASSERT_TRUE(FindEncoder(L"image/jpeg", &jpeg));
  ASSERT_TRUE(FindEncoder(L"image/png", &png));

  ASSERT_EQ(Ok, GdipSaveImageToFile(&b, (dir / "Photo_00001.bmp").wstring().c_str(), &bmp, nullptr));
  ASSERT_EQ(Ok, GdipSaveImageToFile(&b, (dir / "Photo_00002.jpg").wstring().c_str(), &jpeg, nullptr));
  ASSERT_EQ(Ok, GdipSaveImageToFile(&b, (dir / "cover.png").wstring().c_str(), &png, nullptr));
  EXPECT_EQ("BM", ReadFile(dir / "Photo_00001.bmp").substr(0, 2));
  EXPECT_EQ("\xFF\xD8", ReadFile(dir / "Photo_00002.jpg").substr(0, 2));
  EXPECT_EQ("\x89PNG", ReadFile(dir / "cover.png").substr(0, 4));
  for (const char* name : {"Photo_00001.bmp", "cover.png", "Photo_00002.jpg"}) {
    QImage back = Load(dir / name);
    ASSERT_EQ(QSize(64, 48), back.size()) << name;
    QRgb p = back.pixel(30, 20);
    // Only JPEG is lossy, so only it gets a tolerance; BMP and PNG must give the exact colour
    // back.
    int tolerance = std::string(name).ends_with(".jpg") ? 4 : 0;
    EXPECT_NEAR(200, qRed(p), tolerance) << name;
    EXPECT_NEAR(40, qGreen(p), tolerance) << name;
    EXPECT_NEAR(10, qBlue(p), tolerance) << name;
  }
  // Only the three files: no temporary file is left behind.
  EXPECT_EQ(3, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(GdiplusTest, JpegQualityParameterChangesTheEncoding) {
  fs::path dir = MakeTempDir("quality");
  // A noisy picture, so that quality matters to the size.
  Bitmap b(128, 128, PixelFormat32bppRGB);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      // Pixels are written straight into the bitmap's QImage. The channel formulas give a busy
      // pattern that compresses poorly at low quality.
      const_cast<QImage&>(b.GetQImage()).setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) * 2 & 255));
    }
  }
  auto save = [&](const char* name, ULONG quality) {
    EncoderParameters params;
    params.Count = 1;
    // One parameter whose single Long value is the quality from 0 to 100; its address is passed
    // and stays valid during Save.
    params.Parameter[0] = {EncoderQuality, 1, EncoderParameterValueTypeLong, &quality};
    EXPECT_EQ(Ok, b.Save((dir / name).wstring().c_str(), &CLSID_JpegEncoder, &params));
    return fs::file_size(dir / name);
  };
  auto low = save("low.jpg", 10);
  auto high = save("high.jpg", 95);
  // Quality 10 must give a file less than half the size of quality 95.
  EXPECT_LT(low * 2, high);
}

TEST_F(GdiplusTest, FailedSavesSayWhyAndLeaveNoPartialFile) {
  fs::path dir = MakeTempDir("fail");
  Bitmap b(16, 16, PixelFormat32bppRGB);
  // A CLSID that matches no encoder.
  CLSID unknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(InvalidParameter, b.Save((dir / "a.bmp").wstring().c_str(), &unknown));
  EXPECT_EQ(InvalidParameter, b.Save((dir / "a.bmp").wstring().c_str(), nullptr));
  // An empty file name is refused as a parameter, before any file system call.
  EXPECT_EQ(InvalidParameter, b.Save(L"", &CLSID_BmpEncoder));
  EXPECT_EQ(Win32Error, b.Save((dir / "no-such-folder" / "a.bmp").wstring().c_str(), &CLSID_BmpEncoder));
  WriteFile(dir / "a-file", "x");
  // A path that runs through a regular file as though it were a folder fails at the file system
  // and reports Win32Error.
  EXPECT_EQ(Win32Error, b.Save((dir / "a-file" / "a.bmp").wstring().c_str(), &CLSID_BmpEncoder));
  // The failed Save also leaves its status as the bitmap's last status.
  EXPECT_EQ(Win32Error, b.GetLastStatus());
  EXPECT_FALSE(fs::exists(dir / "a.bmp"));
}

TEST_F(GdiplusTest, FullDiskLeavesTheEarlierFileIntact) {
  // A file-size limit makes writes fail as a full disk would (no root
  // needed); SIGXFSZ is ignored so that the write reports EFBIG instead.
  fs::path dir = MakeTempDir("full");
  const fs::path target = dir / "Photo_00001.bmp";
  WriteFile(target, "earlier photo");
  Bitmap big(400, 400, PixelFormat32bppRGB);
  ASSERT_EQ(Ok, big.GetLastStatus());
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // A 400 × 400 32-bit BMP needs about 640,000 bytes, well beyond the 4096-byte limit, so the
  // write must fail partway.
  small.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  Status s = big.Save(target.wstring().c_str(), &CLSID_BmpEncoder);
  // The limit and the signal disposition are restored before the expectations run, so later tests
  // write normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(Win32Error, s);
  // The earlier content surviving shows a failed save does not truncate or overwrite the existing
  // target.
  EXPECT_EQ("earlier photo", ReadFile(target));
  // Only the original file is left, so no temporary or partial file stays behind.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(GdiplusTest, LoadsFromFilesAndStreamsWithClearFailures) {
  fs::path dir = MakeTempDir("load");
  QImage picture(30, 20, QImage::Format_ARGB32);
  picture.fill(qRgba(1, 2, 3, 128));
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "icon.png").string())));
  // A JPEG signature followed by junk is rejected by decoding, not by the file extension.
  WriteFile(dir / "broken.jpg", "\xFF\xD8\xFF\xE0 not really a jpeg");

  Image* image = Image::FromFile((dir / "icon.png").wstring().c_str());
  ASSERT_EQ(Ok, image->GetLastStatus());
  EXPECT_EQ(30u, image->GetWidth());
  EXPECT_EQ(20u, image->GetHeight());
  EXPECT_EQ(PixelFormat32bppARGB, image->GetPixelFormat());
  delete image;

  struct Case {
    const char* name;
    Status expected;
  };
  // A missing file reports FileNotFound, and undecodable content reports UnknownImageFormat; both
  // leave the out pointer null.
  for (Case c : {Case{"missing.png", FileNotFound}, Case{"broken.jpg", UnknownImageFormat}}) {
    GpImage* failed = reinterpret_cast<GpImage*>(1);
    EXPECT_EQ(c.expected, GdipLoadImageFromFile((dir / c.name).wstring().c_str(), &failed)) << c.name;
    EXPECT_EQ(nullptr, failed);
  }

  // A PNG resource: bytes copied into a global block, a stream on it.
  std::string bytes = ReadFile(dir / "icon.png");
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // With TRUE, releasing the stream also frees the global block, so the block is not freed
  // separately.
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(block, TRUE, &stream));
  Bitmap fromStream(stream);
  ASSERT_EQ(Ok, fromStream.GetLastStatus());
  Color c;
  fromStream.GetPixel(29, 19, &c);
  // The colour comes back unpremultiplied: alpha 128 with blue still 3.
  EXPECT_EQ(128, c.GetA());
  EXPECT_EQ(3, c.GetB());
  stream->Release();

  // A stream of garbage, and no stream at all.
  IStream* junk = SHCreateMemStream(reinterpret_cast<const BYTE*>("junk"), 4);
  Bitmap fromJunk(junk);
  EXPECT_EQ(UnknownImageFormat, fromJunk.GetLastStatus());
  // A bitmap that failed to load reports zero width.
  EXPECT_EQ(0u, fromJunk.GetWidth());
  junk->Release();
  Bitmap fromNull(static_cast<IStream*>(nullptr));
  // A null stream is refused with InvalidParameter.
  EXPECT_EQ(InvalidParameter, fromNull.GetLastStatus());
}

TEST_F(GdiplusTest, ThumbnailsHaveExactlyTheAskedSize) {
  Bitmap photo(640, 480, PixelFormat32bppRGB);
  {
    Graphics g(&photo);
    g.Clear(Color(255, 0, 128, 0));
  }
  GpImage* thumb = nullptr;
  ASSERT_EQ(Ok, GdipGetImageThumbnail(&photo, 80, 60, &thumb, nullptr, nullptr));
  EXPECT_EQ(80u, thumb->GetWidth());
  EXPECT_EQ(60u, thumb->GetHeight());
  // The thumbnail's centre pixel keeps the source's solid green.
  EXPECT_EQ(qRgb(0, 128, 0), thumb->GetQImage().pixel(40, 30));
  GdipDisposeImage(thumb);

  // The aspect ratio is not kept: a square picture becomes 640 x 480.
  Bitmap square(100, 100);
  Image* stretched = square.GetThumbnailImage(640, 480);
  ASSERT_NE(nullptr, stretched);
  EXPECT_EQ(640u, stretched->GetWidth());
  EXPECT_EQ(480u, stretched->GetHeight());
  delete stretched;

  // A zero width yields null and records InvalidParameter on the source bitmap.
  EXPECT_EQ(nullptr, square.GetThumbnailImage(0, 60));
  EXPECT_EQ(InvalidParameter, square.GetLastStatus());
}

TEST_F(GdiplusTest, StretchedDrawFillsTheRectangle) {
  Bitmap small(2, 2, PixelFormat32bppRGB);
  {
    Graphics g(&small);
    g.Clear(Color(255, 255, 0, 0));
  }
  Bitmap canvas(20, 20, PixelFormat32bppRGB);
  Graphics g(&canvas);
  g.Clear(Color(255, 0, 0, 0));
  // The 2 × 2 source is stretched over x and y from 5 to 14. Pixel (10, 10) falls inside, while
  // (2, 2) and (16, 16) stay black.
  ASSERT_EQ(Ok, g.DrawImage(&small, Rect(5, 5, 10, 10)));
  Color c;
  canvas.GetPixel(10, 10, &c);
  EXPECT_EQ(255, c.GetR());
  canvas.GetPixel(2, 2, &c);
  EXPECT_EQ(0, c.GetR());
  canvas.GetPixel(16, 16, &c);
  EXPECT_EQ(0, c.GetR());
}

}  // namespace
