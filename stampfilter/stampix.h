// Stampix: an in-place transform filter that stamps every video sample with
// the graph's stream time at the moment it passes (start = stop = stream
// time), so that a writer behind it receives frames stamped by arrival.
// Audio passes untouched. Accepts video and audio streams only.
//
// Transform runs on the upstream filter's streaming thread and only reads
// the clock and writes the sample's times; IsVideo changes only while the
// pins connect, when no samples flow (it is atomic all the same, so that a
// reconnection on another thread is never a data race).
#pragma once

#include <atomic>

#include "dshow/base.h"
#include "stampfilter/stampix_ids.h"

class CEZrgb24 : public CTransInPlaceFilter {
 public:
  CEZrgb24(IUnknown* outer, HRESULT* phr);

  // The class factory's creation function: E_OUTOFMEMORY in *phr when the
  // object cannot be allocated.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckInputType(const CMediaType* mediaType) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mediaType) override;
  HRESULT Transform(IMediaSample* sample) override;

  // 1 while the negotiated major type is video.
  int IsVideo() const { return m_IsVideo.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> m_IsVideo{1};
};

// Registration data of the module (one filter, two video pins).
extern const AMOVIESETUP_FILTER g_StampixSetup;
