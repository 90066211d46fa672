// The two camera decoders: YUY2 (libswscale) and MJPEG (libjpeg-turbo) to
// bottom-up RGB32 or RGB24 of the same size.
//
// The conversion is chosen once, when the output type is agreed; the frame
// path only runs it. A frame that cannot be decoded (truncated, corrupt,
// another size than agreed) is dropped: Transform answers S_FALSE, the next
// delivered frame carries the discontinuity flag.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libswscale/swscale.h>
}

#include "dshow/internal.h"

namespace dshow {
namespace {

// Output types offered for an input picture of width x height.
HRESULT RgbType(int position, const BITMAPINFOHEADER& in, REFERENCE_TIME interval, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  const WORD bits = position == 0 ? 32 : 24;
  CMediaType t(&MEDIATYPE_Video);
  t.SetSubtype(bits == 32 ? &MEDIASUBTYPE_RGB32 : &MEDIASUBTYPE_RGB24);
  t.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(t.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (vih == nullptr) return E_OUTOFMEMORY;
  const LONG height = in.biHeight < 0 ? -in.biHeight : in.biHeight;
  vih->rcSource = RECT{0, 0, in.biWidth, height};
  vih->rcTarget = vih->rcSource;
  vih->AvgTimePerFrame = interval;
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = in.biWidth;
  bmi.biHeight = height;  // bottom-up
  bmi.biPlanes = 1;
  bmi.biBitCount = bits;
  bmi.biCompression = BI_RGB;
  bmi.biSizeImage = DIBSIZE(bmi);
  vih->dwBitRate = static_cast<DWORD>(std::min<LONGLONG>(
      static_cast<LONGLONG>(bmi.biSizeImage) * 8 * UNITS / std::max<REFERENCE_TIME>(interval, 1), 0xFFFFFFFF));
  t.SetSampleSize(bmi.biSizeImage);
  t.SetTemporalCompression(FALSE);
  *type = t;
  return S_OK;
}

bool IsRgbOutput(const CMediaType& type) {
  return type.majortype == MEDIATYPE_Video &&
         (type.subtype == MEDIASUBTYPE_RGB32 || type.subtype == MEDIASUBTYPE_RGB24) && BitmapHeader(type) != nullptr;
}

// Common part: one video input of `subtype`, RGB output of the same size.
class CRgbDecoder : public CTransformFilter {
 public:
  CRgbDecoder(LPCWSTR name, REFCLSID clsid, const GUID& subtype) : CTransformFilter(name, nullptr, clsid), subtype_(subtype) {}

  HRESULT CheckInputType(const CMediaType* in) override {
    if (in->majortype != MEDIATYPE_Video || in->subtype != subtype_) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* bmi = BitmapHeader(*in);
    if (bmi == nullptr || bmi->biWidth <= 0 || bmi->biHeight == 0 || bmi->biWidth > 16384 ||
        bmi->biHeight > 16384 || bmi->biHeight < -16384) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (subtype_ == MEDIASUBTYPE_YUY2 && (bmi->biWidth % 2) != 0) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (CheckInputType(in) != S_OK || !IsRgbOutput(*out)) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* a = BitmapHeader(*in);
    const BITMAPINFOHEADER* b = BitmapHeader(*out);
    const LONG ha = a->biHeight < 0 ? -a->biHeight : a->biHeight;
    if (b->biWidth != a->biWidth || b->biHeight != ha) return VFW_E_TYPE_NOT_ACCEPTED;  // bottom-up, same size
    return S_OK;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    const BITMAPINFOHEADER* bmi = BitmapHeader(m_pInput->CurrentMediaType());
    if (bmi == nullptr) return E_UNEXPECTED;
    return RgbType(position, *bmi, FrameInterval(m_pInput->CurrentMediaType()), type);
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const BITMAPINFOHEADER* bmi = BitmapHeader(m_pOutput->CurrentMediaType());
    if (bmi == nullptr) return E_UNEXPECTED;
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(DIBSIZE(*bmi)));
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
  }
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override {
    if (direction == PINDIR_OUTPUT) {
      const BITMAPINFOHEADER* bmi = BitmapHeader(*type);
      width_ = bmi->biWidth;
      height_ = bmi->biHeight;
      bytesPerPixel_ = bmi->biBitCount / 8;
      stride_ = static_cast<LONG>(DIBSIZE(*bmi) / static_cast<DWORD>(height_));
      return OutputChosen();
    }
    return S_OK;
  }

  // Frames dropped because they could not be decoded.
  LONG Dropped() const { return dropped_; }

 protected:
  virtual HRESULT OutputChosen() { return S_OK; }
  // The first byte of the picture's top row in the bottom-up output and the
  // step from one picture row to the next (negative).
  BYTE* TopRow(BYTE* out) const { return out + static_cast<size_t>(stride_) * (height_ - 1); }

  GUID subtype_;
  LONG width_ = 0;
  LONG height_ = 0;
  LONG stride_ = 0;
  int bytesPerPixel_ = 4;
  std::atomic<LONG> dropped_{0};
};

// --- YUY2 -> RGB through libswscale -------------------------------------------
//
// Two unscaled steps: YUY2 to 4:2:2 planes, then planes to RGB. libswscale has
// fast converters for both, while the one-step YUY2 to RGB conversion goes
// through its general scaler and costs about twice as much per frame. The
// fast converters write whole blocks of pixels: with a width that is not a
// multiple of 16 they write past the end of a row (into the row stored
// before it, as the rows are written bottom-up). Such widths take the one
// step in libswscale's exact C code, which writes each row's pixels only.

class CAviDecompressor : public CRgbDecoder {
 public:
  explicit CAviDecompressor(HRESULT* phr) : CRgbDecoder(L"AVI Decompressor", CLSID_AVIDec, MEDIASUBTYPE_YUY2) {
    (void)phr;
  }
  ~CAviDecompressor() override { FreeContexts(); }

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const LONG needed = width_ * 2 * height_;
    if (toRgb_ == nullptr || in->GetActualDataLength() < needed) {
      ++dropped_;
      return S_FALSE;
    }
    const uint8_t* packed[1] = {src};
    const int packedStride[1] = {width_ * 2};
    uint8_t* rows[1] = {TopRow(dst)};
    const int rowStride[1] = {-stride_};
    if (toPlanes_ == nullptr) {
      sws_scale(toRgb_, packed, packedStride, 0, height_, rows, rowStride);
      out->SetActualDataLength(stride_ * height_);
      return S_OK;
    }
    uint8_t* planes[3] = {planes_.data(), planes_.data() + width_ * height_,
                          planes_.data() + width_ * height_ + (width_ / 2) * height_};
    const int planeStrides[3] = {width_, width_ / 2, width_ / 2};
    sws_scale(toPlanes_, packed, packedStride, 0, height_, planes, planeStrides);
    const uint8_t* constPlanes[3] = {planes[0], planes[1], planes[2]};
    sws_scale(toRgb_, constPlanes, planeStrides, 0, height_, rows, rowStride);
    out->SetActualDataLength(stride_ * height_);
    return S_OK;
  }

 protected:
  HRESULT OutputChosen() override {
    FreeContexts();
    const AVPixelFormat rgb = bytesPerPixel_ == 4 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    if (width_ % 16 != 0) {
      planes_.clear();
      toRgb_ = sws_getContext(width_, height_, AV_PIX_FMT_YUYV422, width_, height_, rgb,
                              SWS_POINT | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
      return toRgb_ != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    planes_.assign(static_cast<size_t>(width_) * height_ * 2, 0);
    toPlanes_ = sws_getContext(width_, height_, AV_PIX_FMT_YUYV422, width_, height_, AV_PIX_FMT_YUV422P, SWS_POINT,
                               nullptr, nullptr, nullptr);
    toRgb_ = sws_getContext(width_, height_, AV_PIX_FMT_YUV422P, width_, height_, rgb, SWS_POINT, nullptr, nullptr,
                            nullptr);
    return toPlanes_ != nullptr && toRgb_ != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  void FreeContexts() {
    sws_freeContext(toPlanes_);
    sws_freeContext(toRgb_);
    toPlanes_ = toRgb_ = nullptr;
  }
  SwsContext* toPlanes_ = nullptr;
  SwsContext* toRgb_ = nullptr;
  std::vector<uint8_t> planes_;  // Y, then Cb and Cr at half width
};

// --- MJPEG -> RGB through libjpeg-turbo ------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;  // first member: libjpeg sees only this
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Messages stay off the terminal, but a warning (level -1: the data ended
// early, a bad code in the scan data) is counted as the library's own
// handler counts it: the frame is damaged.
void JpegCountWarnings(j_common_ptr info, int level) {
  if (level < 0) ++info->err->num_warnings;
}

// Decodes one JPEG of exactly width x height into the bottom-up rows of
// `top` (the picture's top row) going `step` bytes per row. False for any
// error (nothing outside the output rows is written); the setjmp stays in
// this function, which owns no object with a destructor.
bool DecodeJpeg(const BYTE* data, ULONG length, JDIMENSION width, JDIMENSION height, J_COLOR_SPACE space, BYTE* top,
                long step) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  error.manager.emit_message = JpegCountWarnings;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, length);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != width || info.image_height != height) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = space;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = top + step * static_cast<long>(info.output_scanline);
    jpeg_read_scanlines(&info, &row, 1);
  }
  // A truncated stream is padded by libjpeg with a warning, and so is one
  // whose end-of-image marker is missing (found by finishing): both are bad.
  jpeg_finish_decompress(&info);
  const bool clean = error.manager.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return clean;
}

class CMjpegDecompressor : public CRgbDecoder {
 public:
  explicit CMjpegDecompressor(HRESULT* phr)
      : CRgbDecoder(L"MJPEG Decompressor", CLSID_MjpegDec, MEDIASUBTYPE_MJPG) {
    (void)phr;
  }

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const LONG length = in->GetActualDataLength();
    if (length < 4 || !DecodeJpeg(src, static_cast<ULONG>(length), static_cast<JDIMENSION>(width_),
                                  static_cast<JDIMENSION>(height_), bytesPerPixel_ == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR,
                                  TopRow(dst), -static_cast<long>(stride_))) {
      ++dropped_;
      return S_FALSE;
    }
    out->SetActualDataLength(stride_ * height_);
    return S_OK;
  }
};

}  // namespace

HRESULT CreateAviDecompressor(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CAviDecompressor>(outer, riid, ppv);
}

HRESULT CreateMjpegDecompressor(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CMjpegDecompressor>(outer, riid, ppv);
}

}  // namespace dshow
