// Media type helpers and CMediaType.
#include "dshow/media_types.h"

#include <cstring>

#include "com/com.h"

// Copies the whole structure first, then gives the target its own format block, so the two never
// share pbFormat.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (target == nullptr || source == nullptr) return E_POINTER;
  *target = *source;
  // A block is copied only when both length and pointer are set; a nonzero length with a null
  // pointer ends up as an empty format (pbFormat null, cbFormat 0).
  if (source->cbFormat != 0 && source->pbFormat != nullptr) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    // pUnk was copied without an AddRef, so it is cleared here; a later FreeMediaType then
    // releases nothing it never took.
    if (target->pbFormat == nullptr) {
      target->cbFormat = 0;
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->pbFormat = nullptr;
    target->cbFormat = 0;
  }
  // The AddRef happens only after the copy succeeds, giving the target the one reference that
  // FreeMediaType releases.
  if (target->pUnk != nullptr) target->pUnk->AddRef();
  return S_OK;
}

// The fields are nulled and zeroed, so a second call finds nothing to free or release.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk != nullptr) type.pUnk->Release();
  type.pUnk = nullptr;
}

// The structure itself comes from CoTaskMemAlloc, which is why DeleteMediaType frees it with
// CoTaskMemFree.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return nullptr;
  // A failed copy leaves no block and no pUnk reference, so freeing the bare structure is enough.
  if (FAILED(CopyMediaType(type, source))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

namespace dshow {

// The size check keeps bmiHeader reads inside the block. For example, a FORMAT_VideoInfo block of
// 80 bytes is shorter than 88, so the result is nullptr.
BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE& type) {
  if (type.pbFormat == nullptr) return nullptr;
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return &reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  }
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return &reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  }
  return nullptr;
}

REFERENCE_TIME FrameInterval(const AM_MEDIA_TYPE& type) {
  if (type.pbFormat == nullptr) return 0;
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
  }
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat)->AvgTimePerFrame;
  }
  return 0;
}

// Example: a pattern of MEDIATYPE_Video with GUID_NULL subtype and format type matches any video
// candidate, whatever its subtype.
bool MatchesPartial(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE& pattern) {
  if (pattern.majortype != GUID_NULL && pattern.majortype != candidate.majortype) return false;
  if (pattern.subtype != GUID_NULL && pattern.subtype != candidate.subtype) return false;
  if (pattern.formattype != GUID_NULL) {
    if (pattern.formattype != candidate.formattype) return false;
    if (pattern.cbFormat != 0) {
      if (pattern.cbFormat != candidate.cbFormat) return false;
      // The candidate's length was checked just above, so both blocks are read for exactly
      // pattern.cbFormat bytes.
      if (std::memcmp(pattern.pbFormat, candidate.pbFormat, pattern.cbFormat) != 0) return false;
    }
  }
  return true;
}

}  // namespace dshow

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) {
  InitMediaType();
  majortype = *majorType;
}

// The base is value-initialized to zeros, so a failed copy starts from a clean structure before
// InitMediaType sets defaults.
CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE() {
  if (FAILED(CopyMediaType(this, &other))) InitMediaType();
}

CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE() {
  if (FAILED(CopyMediaType(this, &other))) InitMediaType();
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  // Without this check, self-assignment would free the block before copying from it.
  if (&other != this) {
    FreeMediaType(*this);
    if (FAILED(CopyMediaType(this, &other))) InitMediaType();
  }
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
  return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

// pUnk and the sample-size fields are ignored; block bytes are compared only when both lengths are
// equal and nonzero.
bool CMediaType::operator==(const CMediaType& other) const {
  return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
         cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG size) {
  // Size 0 marks variable-size samples and leaves lSampleSize as it was; GetSampleSize then
  // reports 0.
  if (size == 0) {
    bFixedSizeSamples = FALSE;
  } else {
    lSampleSize = size;
    bFixedSizeSamples = TRUE;
  }
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
  // AllocFormatBuffer drops the old block first, so on failure the type is left with no format at
  // all.
  BYTE* block = AllocFormatBuffer(length);
  if (block == nullptr && length != 0) return false;
  if (length != 0) std::memcpy(block, format, length);
  return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  ResetFormatBuffer();
  // Length 0 leaves an empty format and returns nullptr, which SetFormat accepts as success.
  if (length == 0) return nullptr;
  pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pbFormat == nullptr) return nullptr;
  std::memset(pbFormat, 0, length);
  cbFormat = length;
  return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat != nullptr) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

bool CMediaType::IsPartiallySpecified() const {
  // All three GUIDs being set still counts as partial when no format block is present.
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL || pbFormat == nullptr;
}

void CMediaType::InitMediaType() {
  // The structure is overwritten without freeing anything, so any block or pUnk must already be
  // released.
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  // The defaults are fixed-size samples of 1 byte.
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}
