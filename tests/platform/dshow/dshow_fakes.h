// Small filters for driving the media graph from a test: a push source that
// delivers the samples the test gives it, and a sink that records what
// arrives (and can hold the streaming thread until the test lets it go).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "dshow/base.h"

namespace dshowtest {

// A YUY2 (or any) video type of width x height, video-info format.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bits = 16);

class PushSource : public CBaseFilter {
 public:
  // `category`: GUID_NULL for none.
  PushSource(const CMediaType& type, const GUID& category = GUID_NULL);
  ~PushSource() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* Output();
  // Delivers one sample (on the calling thread); `start` null: no times.
  HRESULT Push(const std::vector<BYTE>& bytes, REFERENCE_TIME* start = nullptr, REFERENCE_TIME* stop = nullptr);

 private:
  class Pin;
  CCritSec lock_;
  Pin* pin_;
};

struct Received {
  std::vector<BYTE> bytes;
  HRESULT timeResult;
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool discontinuity;
};

class RecordingSink : public CBaseFilter {
 public:
  // Accepts types whose major type is `major` (GUID_NULL: any).
  explicit RecordingSink(const GUID& major = GUID_NULL);
  ~RecordingSink() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* Input();

  // While held, Receive blocks (after recording the sample) until Release.
  void Hold();
  void Let();
  // Waits until `count` samples arrived (false after 5 s).
  bool WaitFor(size_t count);
  // Waits until `done` holds for the samples so far (false after 5 s).
  template <class Pred>
  bool WaitUntil(Pred done) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return !samples_.empty() && done(samples_); });
  }
  std::vector<Received> Samples();
  size_t EndOfStreams();

 private:
  class Pin;
  friend class Pin;
  void Record(IMediaSample* sample);
  CCritSec lock_;
  Pin* pin_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> samples_;
  size_t eos_ = 0;
  bool held_ = false;
};

// Creates a filter with one reference (the test releases it).
template <class T, class... Args>
T* Make(Args&&... args) {
  T* filter = new T(std::forward<Args>(args)...);
  filter->NonDelegatingAddRef();
  return filter;
}

}  // namespace dshowtest
