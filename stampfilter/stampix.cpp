/*
 * Implements the time-stamp filter: registration data for one video input pin and one video output
 * pin, COM creation, and the in-place transform that overwrites the times of video samples.
 * SetSyncSource and Run store the clock and the run's start time under m_timeLock.
 * ArrivalStreamTime copies both under that lock and then queries the clock outside it. Transform
 * uses the result to restamp each sample. SetMediaType records the negotiated major type, and
 * Transform checks it through IsVideo to decide whether to write.
 */
#include "stampfilter/stampix.h"

#include <new>

#include "dshow/media_types.h"

namespace {

const REGPINTYPES kPinTypes = {&MEDIATYPE_Video, nullptr};

const REGFILTERPINS kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPinTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPinTypes},
};

}  // namespace

const AMOVIESETUP_FILTER g_StampixSetup = {&CLSID_Stampix, L"NBStampix", MERIT_DO_NOT_USE, 2, kPins};

CEZrgb24::CEZrgb24(IUnknown* outer, HRESULT* phr) : CTransInPlaceFilter(nullptr, outer, CLSID_Stampix, phr, true) {}

CUnknown* CEZrgb24::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CEZrgb24(outer, phr);
  // E_OUTOFMEMORY is written only when allocation fails; on success *phr holds whatever the base
  // constructor wrote, and a null phr is tolerated on both paths.
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

HRESULT CEZrgb24::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEZrgb24::CheckInputType(const CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  // Audio passes this check although the registered pins list only video; Transform then leaves
  // audio samples unchanged.
  if (*mediaType->Type() == MEDIATYPE_Video || *mediaType->Type() == MEDIATYPE_Audio) return S_OK;
  return E_INVALIDARG;
}

HRESULT CEZrgb24::SetMediaType(PIN_DIRECTION direction, const CMediaType* mediaType) {
  HRESULT hr = CTransInPlaceFilter::SetMediaType(direction, mediaType);
  if (SUCCEEDED(hr) && mediaType != nullptr) {
    // A failed base call leaves the previous flag in place, so IsVideo keeps describing the last
    // type that was actually set.
    m_IsVideo.store(*mediaType->Type() == MEDIATYPE_Video ? 1 : 0, std::memory_order_relaxed);
  }
  return hr;
}

CEZrgb24::~CEZrgb24() {
  if (m_pStampClock != nullptr) m_pStampClock->Release();
}

HRESULT CEZrgb24::SetSyncSource(IReferenceClock* clock) {
  HRESULT hr = CTransInPlaceFilter::SetSyncSource(clock);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_timeLock);
  // AddRef comes before Release, so passing the clock already held never drops its count to zero
  // in between.
  if (clock != nullptr) clock->AddRef();
  if (m_pStampClock != nullptr) m_pStampClock->Release();
  m_pStampClock = clock;
  return hr;
}

HRESULT CEZrgb24::Run(REFERENCE_TIME tStart) {
  {
    // Before the pins run, so that the first sample already sees it.
    std::lock_guard lock(m_timeLock);
    m_tStampStart = tStart;
  }
  return CTransInPlaceFilter::Run(tStart);
}

HRESULT CEZrgb24::ArrivalStreamTime(REFERENCE_TIME* streamTime) {
  IReferenceClock* clock = nullptr;
  REFERENCE_TIME start = 0;
  {
    std::lock_guard lock(m_timeLock);
    // Returning here releases the lock through lock_guard and leaves streamTime unwritten.
    if (m_pStampClock == nullptr) return VFW_E_NO_CLOCK;
    clock = m_pStampClock;
    // A reference of its own keeps the clock alive if SetSyncSource swaps it while GetTime runs
    // outside the lock.
    clock->AddRef();
    start = m_tStampStart;
  }
  REFERENCE_TIME now = 0;
  HRESULT hr = clock->GetTime(&now);
  clock->Release();
  if (FAILED(hr)) return hr;
  *streamTime = now - start;
  return S_OK;
}

HRESULT CEZrgb24::Transform(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  REFERENCE_TIME now = 0;
  // No clock (or a clock that fails): the sample keeps its times.
  if (FAILED(ArrivalStreamTime(&now))) return S_OK;
  // Audio samples still pay for the clock read but are left as they came.
  if (IsVideo()) {
    REFERENCE_TIME start = now;
    REFERENCE_TIME stop = now;
    // Start equals stop, so each video sample gets a zero-length span at its arrival time.
    sample->SetTime(&start, &stop);
  }
  return S_OK;
}
