// Stampix: an in-place transform filter that stamps every video sample with
// the graph's stream time at the moment it passes (start = stop = stream
// time), so that a writer behind it receives frames stamped by arrival.
// Audio passes untouched. Accepts video and audio streams only.
//
// Transform runs on the upstream filter's streaming thread and only reads
// the clock and writes the sample's times; IsVideo changes only while the
// pins connect, when no samples flow (it is atomic all the same, so that a
// reconnection on another thread is never a data race).
//
// The stream time is read without the filter lock: Stop holds that lock
// while it waits for the sample in flight, and a Transform waiting for it
// would never finish. The filter keeps its own reference to the clock and
// its own copy of the start time under a lock that only these take.
#pragma once

#include <atomic>
#include <mutex>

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
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  ~CEZrgb24() override;

  // 1 while the negotiated major type is video.
  int IsVideo() const { return m_IsVideo.load(std::memory_order_relaxed); }

 private:
  // The clock's time minus the run's start time; VFW_E_NO_CLOCK without a
  // clock, or the clock's failure.
  HRESULT ArrivalStreamTime(REFERENCE_TIME* streamTime);

  std::atomic<int> m_IsVideo{1};
  std::mutex m_timeLock;                    // guards the two members below
  IReferenceClock* m_pStampClock = nullptr;  // referenced
  REFERENCE_TIME m_tStampStart = 0;
};

// Registration data of the module (one filter, two video pins).
extern const AMOVIESETUP_FILTER g_StampixSetup;
