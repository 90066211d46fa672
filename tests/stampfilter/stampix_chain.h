// Test parts for driving Stampix: a settable clock, a source filter that
// sends stamped samples, a sink filter that records what arrives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "com/object.h"
#include "dshow/media_types.h"
#include "stampfilter/stampix.h"

namespace stampix_test {

// One million reference-time units; tests stamp samples relative to this start.
constexpr REFERENCE_TIME kStart = 1'000'000;  // the graph's start time on the clock

// A clock the test sets; it can also fail.
class TestClock final : public com::Implements<IReferenceClock> {
 public:
  // Null output gives E_POINTER, and a set fail flag gives E_FAIL before the time is written.
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (time == nullptr) return E_POINTER;
    if (fail) return E_FAIL;
    *time = now;
    return S_OK;
  }
  // Atomic, so the test can change the time or the failure while other threads read them.
  std::atomic<REFERENCE_TIME> now{0};
  std::atomic<bool> fail{false};
};

// Holds a new filter with one reference.
struct FilterRef {
  // CreateInstance reports through hr, and the AddRef here is the one reference the destructor
  // gives back.
  FilterRef() {
    HRESULT hr = E_FAIL;
    filter = static_cast<CEZrgb24*>(CEZrgb24::CreateInstance(nullptr, &hr));
    EXPECT_EQ(S_OK, hr);
    filter->NonDelegatingAddRef();
  }
  ~FilterRef() { filter->NonDelegatingRelease(); }
  CEZrgb24* operator->() const { return filter; }
  CEZrgb24* filter;
};

// If GetTime fails, the check records it and the pair stays at -1, -1.
inline std::pair<REFERENCE_TIME, REFERENCE_TIME> TimesOf(IMediaSample* sample) {
  REFERENCE_TIME start = -1;
  REFERENCE_TIME stop = -1;
  EXPECT_EQ(S_OK, sample->GetTime(&start, &stop));
  return {start, stop};
}

class TestSource;

class SourcePin final : public CBaseOutputPin {
 public:
  SourcePin(CBaseFilter* filter, CCritSec* lock, const GUID& major)
      : CBaseOutputPin(L"source pin", filter, lock, &hr_, L"Out"), type_(&major) {}
  // Accepts only the one media type built from the major type given at construction.
  HRESULT CheckMediaType(const CMediaType* type) override { return *type == type_ ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = type_;
    return S_OK;
  }
  // Asks the allocator for two 64-byte buffers.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }

 private:
  HRESULT hr_ = S_OK;
  CMediaType type_;
};

class TestSource final : public CBaseFilter {
 public:
  explicit TestSource(const GUID& major) : CBaseFilter(L"source", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, major) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  // Sends one sample stamped [start, stop]; the result of the delivery.
  HRESULT Send(REFERENCE_TIME start, REFERENCE_TIME stop) {
    IMediaSample* sample = nullptr;
    HRESULT hr = pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    sample->SetTime(&start, &stop);
    hr = pin_.Deliver(sample);
    sample->Release();
    return hr;
  }
  SourcePin* Pin() { return &pin_; }

 private:
  CCritSec lock_;
  SourcePin pin_;
};

class SinkPin final : public CBaseInputPin {
 public:
  SinkPin(CBaseFilter* filter, CCritSec* lock) : CBaseInputPin(L"sink pin", filter, lock, &hr_, L"In") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  // The base Receive runs first, and only samples it accepts with S_OK are recorded.
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    std::lock_guard lock(receivedLock_);
    received_.push_back(TimesOf(sample));
    return S_OK;
  }
  // Returns a copy taken under the lock, so the caller can read it while samples keep arriving.
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> Received() {
    std::lock_guard lock(receivedLock_);
    return received_;
  }
  size_t Count() {
    std::lock_guard lock(receivedLock_);
    return received_.size();
  }

 private:
  HRESULT hr_ = S_OK;
  std::mutex receivedLock_;  // Receive runs on the streaming thread
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> received_;
};

class TestSink final : public CBaseFilter {
 public:
  TestSink() : CBaseFilter(L"sink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  SinkPin* Pin() { return &pin_; }

 private:
  CCritSec lock_;
  SinkPin pin_;
};

}  // namespace stampix_test
