/*
 * Two fake filters and a media-type builder let tests feed a graph and watch what comes out of it.
 * PushSource has one output pin that offers only the type it was built with, and it delivers the
 * test's bytes on the calling thread. RecordingSink has one input pin that copies each accepted
 * sample into a list under a mutex. A condition variable wakes WaitFor and WaitUntil when samples
 * arrive, and lets Hold park the streaming thread inside Record until Let.
 */
#include "dshow_fakes.h"

#include <chrono>

namespace dshowtest {

CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bits) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // This is the frame interval in 100-ns units: 333333 is 33.3 ms, about 30 frames a second.
  vih->AvgTimePerFrame = 333333;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  // The first 32 bits of the subtype GUID are used as the compression code.
  vih->bmiHeader.biCompression = subtype.Data1;
  // This is the unpadded frame size. For example, 16 x 8 at 16 bits gives 16*8*16/8 = 256 bytes,
  // and that becomes the sample size DecideBufferSize asks for.
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * bits / 8);
  type.SetSampleSize(vih->bmiHeader.biSizeImage);
  return type;
}

class PushSource::Pin : public CBaseOutputPin {
 public:
  Pin(PushSource* filter, CCritSec* lock, const CMediaType& type, const GUID& category)
      : CBaseOutputPin(L"Push pin", filter, lock, nullptr, L"Out"), type_(type) {
    if (category != GUID_NULL) SetCategory(category);
  }
  // Only a type equal to the one given at construction is accepted, so a connection can never
  // agree on another format.
  HRESULT CheckMediaType(const CMediaType* type) override { return *type == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = type_;
    return S_OK;
  }
  // The request is raised to at least three buffers, each at least the sample size. For example, a
  // request for 1 buffer of 0 bytes becomes 3 x 256 for a 16 x 8 YUY2 type. The allocator's actual
  // properties are not checked.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max<LONG>(request->cBuffers, 3);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(type_.lSampleSize));
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }

 private:
  CMediaType type_;
};

PushSource::PushSource(const CMediaType& type, const GUID& category)
    : CBaseFilter(L"Push source", nullptr, &lock_, GUID_NULL), pin_(new Pin(this, &lock_, type, category)) {}
PushSource::~PushSource() {
  Stop();
  delete pin_;
}
CBasePin* PushSource::GetPin(int n) { return n == 0 ? pin_ : nullptr; }
IPin* PushSource::Output() { return pin_; }

// A free buffer is taken from the committed allocator, filled and delivered. Once the graph has
// stopped, GetDeliveryBuffer fails and its error is returned with nothing delivered.
HRESULT PushSource::Push(const std::vector<BYTE>& bytes, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  IMediaSample* sample = nullptr;
  HRESULT hr = pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // Input longer than the buffer is cut to the buffer's size. Shorter input sets a shorter actual
  // length.
  std::memcpy(data, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(sample->GetSize())));
  sample->SetActualDataLength(static_cast<LONG>(std::min<size_t>(bytes.size(), static_cast<size_t>(sample->GetSize()))));
  sample->SetTime(start, stop);
  // Deliver's result is what Push returns, such as S_FALSE from a filter that ended the stream.
  hr = pin_->Deliver(sample);
  sample->Release();
  return hr;
}

class RecordingSink::Pin : public CBaseInputPin {
 public:
  Pin(RecordingSink* filter, CCritSec* lock, const GUID& major)
      : CBaseInputPin(L"Recording pin", filter, lock, nullptr, L"In"), sink_(filter), major_(major) {}
  HRESULT CheckMediaType(const CMediaType* type) override {
    return major_ == GUID_NULL || type->majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* sample) override {
    // The base class rejects samples while the filter is stopped or flushing, and only an S_OK
    // from it leads to recording.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    sink_->Record(sample);
    return S_OK;
  }
  HRESULT EndOfStream() override {
    std::lock_guard<std::mutex> guard(sink_->mutex_);
    ++sink_->eos_;
    sink_->changed_.notify_all();
    return S_OK;
  }

 private:
  RecordingSink* sink_;
  GUID major_;
};

RecordingSink::RecordingSink(const GUID& major)
    : CBaseFilter(L"Recording sink", nullptr, &lock_, GUID_NULL), pin_(new Pin(this, &lock_, major)) {}
RecordingSink::~RecordingSink() {
  // Let comes first so that a streaming thread parked in Record can return before the filter
  // stops.
  Let();
  Stop();
  delete pin_;
}
CBasePin* RecordingSink::GetPin(int n) { return n == 0 ? pin_ : nullptr; }
IPin* RecordingSink::Input() { return pin_; }

void RecordingSink::Record(IMediaSample* sample) {
  Received r{};
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // The bytes are copied before the mutex is taken, so the record does not depend on the sample's
  // buffer.
  r.bytes.assign(data, data + sample->GetActualDataLength());
  r.timeResult = sample->GetTime(&r.start, &r.stop);
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  std::unique_lock<std::mutex> guard(mutex_);
  samples_.push_back(std::move(r));
  // This wakes any waiters. The streaming thread then stays blocked while Hold is in effect, until
  // Let's notify_all.
  changed_.notify_all();
  changed_.wait(guard, [this] { return !held_; });
}

void RecordingSink::Hold() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_ = true;
}

void RecordingSink::Let() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_ = false;
  changed_.notify_all();
}

bool RecordingSink::WaitFor(size_t count) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Returns false if fewer than count samples have arrived within 5 seconds. A count that is
  // already met returns true at once.
  return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return samples_.size() >= count; });
}

std::vector<Received> RecordingSink::Samples() {
  std::lock_guard<std::mutex> guard(mutex_);
  return samples_;
}

size_t RecordingSink::EndOfStreams() {
  std::lock_guard<std::mutex> guard(mutex_);
  return eos_;
}

}  // namespace dshowtest
