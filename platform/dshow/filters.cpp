// Smart Tee, Sample Grabber and the video renderer.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow/internal.h"
#include "dshow/seams.h"

namespace dshow {
namespace {

// --- Smart Tee ----------------------------------------------------------------------
//
// One input, a capture output and a preview output, both of the input's
// type. The capture output gets every sample, on the upstream thread, with
// its times. The preview output gets samples without times from a thread of
// its own through a one-place mailbox: when the preview is still busy with
// the last sample, the waiting one is replaced by the newer and counted as
// dropped, so a slow preview never holds up the capture.

class CSmartTee;

// Accepts any type that has a major type. Both outputs then mirror whatever type this pin connects
// with.
class CTeeInput : public CBaseInputPin {
 public:
  CTeeInput(CSmartTee* tee, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->majortype != GUID_NULL ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 private:
  CSmartTee* tee_;
};

class CTeeOutput : public CBaseOutputPin {
 public:
  CTeeOutput(CSmartTee* tee, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& category);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CheckConnect(IPin* pin) override;

 private:
  CSmartTee* tee_;
};

// All three pins share the filter's lock_, so pin state changes and filter state changes serialize
// on one critical section.
class CSmartTee : public CBaseFilter {
 public:
  explicit CSmartTee(HRESULT* phr) : CBaseFilter(L"Smart Tee", nullptr, &lock_, CLSID_SmartTee) {
    input_ = new CTeeInput(this, &lock_, phr);
    capture_ = new CTeeOutput(this, &lock_, phr, L"Capture", PIN_CATEGORY_CAPTURE);
    preview_ = new CTeeOutput(this, &lock_, phr, L"Preview", PIN_CATEGORY_PREVIEW);
  }
  ~CSmartTee() override {
    // Stopping first joins the preview thread and releases any sample left in the mailbox before
    // the pins it uses are deleted.
    Stop();
    delete input_;
    delete capture_;
    delete preview_;
  }
  // The pin order is fixed: 0 is the input, 1 is capture, 2 is preview. CTeeInput::CompleteConnect
  // depends on outputs being at 1 and 2.
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    switch (n) {
      case 0: return input_;
      case 1: return capture_;
      case 2: return preview_;
      default: return nullptr;
    }
  }

  HRESULT Pause() override {
    CAutoLock lock(&lock_);
    // The preview thread starts only on the stopped-to-paused step. Pausing from running keeps the
    // existing thread, and StartPreviewThread is a no-op while running_ is set.
    if (m_State == State_Stopped) StartPreviewThread();
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&lock_);
    // The base Stop runs first so that a preview Deliver blocked on downstream returns; otherwise
    // the join inside StopPreviewThread could wait on it.
    const HRESULT hr = CBaseFilter::Stop();  // decommits: a waiting delivery returns
    StopPreviewThread();
    return hr;
  }

  CTeeInput* Input() { return input_; }

  HRESULT Receive(IMediaSample* sample) {
    HRESULT result = S_OK;
    // Capture goes first and synchronously, and only its result reaches upstream. Preview problems
    // never fail Receive, and any success code from capture, such as S_FALSE, is reported as S_OK.
    if (capture_->IsConnected()) {
      IMediaSample* copy = nullptr;
      // A copy is needed because the sample belongs to the upstream allocator. Flags 0 make this
      // wait for a free capture buffer, so a slow capture consumer does slow the source.
      HRESULT hr = CopyFor(capture_, sample, &copy, 0);
      if (SUCCEEDED(hr)) {
        hr = capture_->Deliver(copy);
        copy->Release();
      }
      result = hr;
    }
    if (preview_->IsConnected()) Offer(sample);
    return FAILED(result) ? result : S_OK;
  }

  HRESULT EndOfStream() {
    if (capture_->IsConnected()) capture_->DeliverEndOfStream();
    if (preview_->IsConnected()) preview_->DeliverEndOfStream();
    return S_OK;
  }

  // Counts preview samples lost for any reason: no free preview buffer, replaced while waiting in
  // the mailbox, or offered while the preview thread was not running.
  LONG PreviewDropped() const { return dropped_; }

 private:
  // A copy on `pin`'s allocator, with the times and flags of `sample`.
  static HRESULT CopyFor(CTeeOutput* pin, IMediaSample* sample, IMediaSample** out, DWORD flags) {
    HRESULT hr = pin->GetDeliveryBuffer(out, nullptr, nullptr, flags);
    if (FAILED(hr)) return hr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&from);
    (*out)->GetPointer(&to);
    // The length is clipped to the destination buffer. An 8000-byte sample into a 6000-byte buffer
    // copies 6000 bytes and sets the length to 6000. DecideBufferSize asks for buffers at least as
    // large as upstream's.
    const LONG length = std::min(sample->GetActualDataLength(), (*out)->GetSize());
    std::memcpy(to, from, static_cast<size_t>(length));
    (*out)->SetActualDataLength(length);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // S_OK carries both times and VFW_S_NO_STOP_TIME carries only the start. Any other result
    // leaves the copy without a time.
    hr = sample->GetTime(&start, &stop);
    if (hr == S_OK) {
      (*out)->SetTime(&start, &stop);
    } else if (hr == VFW_S_NO_STOP_TIME) {
      (*out)->SetTime(&start, nullptr);
    }
    LONGLONG ms = 0;
    LONGLONG me = 0;
    if (sample->GetMediaTime(&ms, &me) == S_OK) (*out)->SetMediaTime(&ms, &me);
    (*out)->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    (*out)->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    return S_OK;
  }

  // Puts a time-less copy in the mailbox (replacing a waiting one).
  void Offer(IMediaSample* sample) {
    IMediaSample* copy = nullptr;
    // AM_GBF_NOWAIT keeps the upstream thread from ever blocking on the preview allocator.
    if (FAILED(CopyFor(preview_, sample, &copy, AM_GBF_NOWAIT))) {
      ++dropped_;  // every preview buffer is still in use downstream
      return;
    }
    // With no times on it, the preview sample is presented on arrival instead of being scheduled
    // against the clock.
    copy->SetTime(nullptr, nullptr);
    copy->SetMediaTime(nullptr, nullptr);
    IMediaSample* replaced = nullptr;
    {
      std::lock_guard<std::mutex> guard(mailLock_);
      // When the preview thread is not running, the new copy itself is treated as replaced, so it
      // is counted and released below, outside the lock.
      if (!running_) {
        replaced = copy;
      } else {
        // The older, undelivered sample is swapped out and released after the lock is dropped,
        // keeping Release calls out of the critical section.
        replaced = mailbox_;
        mailbox_ = copy;
        mailArrived_.notify_one();
      }
    }
    if (replaced != nullptr) {
      ++dropped_;
      replaced->Release();
    }
  }

  // Called from Pause with the filter lock held. mailLock_ guards running_ against a concurrent
  // StopPreviewThread and against Offer.
  void StartPreviewThread() {
    std::lock_guard<std::mutex> guard(mailLock_);
    if (running_) return;
    running_ = true;
    worker_ = std::thread([this] { PreviewLoop(); });
  }

  // running_ is cleared and the loop is woken under mailLock_. The join happens outside mailLock_,
  // because the loop needs that lock to see the flag. A sample still in the mailbox after the
  // thread exits is released here.
  void StopPreviewThread() {
    {
      std::lock_guard<std::mutex> guard(mailLock_);
      if (!running_) return;
      running_ = false;
      mailArrived_.notify_one();
    }
    worker_.join();
    std::lock_guard<std::mutex> guard(mailLock_);
    if (mailbox_ != nullptr) {
      mailbox_->Release();
      mailbox_ = nullptr;
    }
  }

  void PreviewLoop() {
    for (;;) {
      IMediaSample* sample = nullptr;
      {
        std::unique_lock<std::mutex> guard(mailLock_);
        // Wakes on stop or on a new sample. Stop wins even if a sample is waiting; that sample is
        // then released by StopPreviewThread.
        mailArrived_.wait(guard, [this] { return !running_ || mailbox_ != nullptr; });
        if (!running_) return;
        sample = mailbox_;
        mailbox_ = nullptr;
      }
      // Delivery runs outside mailLock_, so Offer can keep replacing the mailbox meanwhile. At
      // most one sample ever waits behind the one being delivered.
      preview_->Deliver(sample);
      sample->Release();
    }
  }

  CCritSec lock_;
  CTeeInput* input_ = nullptr;
  CTeeOutput* capture_ = nullptr;
  CTeeOutput* preview_ = nullptr;
  std::mutex mailLock_;
  std::condition_variable mailArrived_;
  IMediaSample* mailbox_ = nullptr;  // guarded by mailLock_
  bool running_ = false;             // guarded by mailLock_
  std::thread worker_;
  // Atomic because Offer increments it on the upstream thread while PreviewDropped may read it
  // from another thread.
  std::atomic<LONG> dropped_{0};
};

CTeeInput::CTeeInput(CSmartTee* tee, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Smart Tee input", tee, lock, phr, L"Input"), tee_(tee) {}

HRESULT CTeeInput::CompleteConnect(IPin* receivePin) {
  (void)receivePin;
  // Outputs connected before keep the type only if it is still the same.
  for (int i = 1; i <= 2; ++i) {
    CBasePin* out = tee_->GetPin(i);
    // m_mt is the type the input has just agreed on. Reconnect needs the filter to have joined a
    // graph; otherwise mismatched outputs stay as they are.
    if (out->IsConnected() && !(out->CurrentMediaType() == m_mt) && tee_->GetFilterGraph() != nullptr) {
      tee_->GetFilterGraph()->Reconnect(out);
    }
  }
  return S_OK;
}

HRESULT CTeeInput::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  // The base Receive refuses samples when the filter is not streaming or is flushing. Any result
  // other than S_OK, including S_FALSE, returns without delivering.
  if (hr != S_OK) return hr;
  return tee_->Receive(sample);
}

HRESULT CTeeInput::EndOfStream() { return tee_->EndOfStream(); }

CTeeOutput::CTeeOutput(CSmartTee* tee, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& category)
    : CBaseOutputPin(L"Smart Tee output", tee, lock, phr, name), tee_(tee) {
  SetCategory(category);
}

HRESULT CTeeOutput::CheckConnect(IPin* pin) {
  // An output can connect only after the input, because the input's type is the only one it offers
  // or accepts.
  if (!tee_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTeeOutput::CheckMediaType(const CMediaType* type) {
  if (!tee_->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return tee_->Input()->CurrentMediaType() == *type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTeeOutput::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  // Exactly one type is offered, at position 0, and only while the input is connected.
  if (position > 0 || !tee_->Input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *type = tee_->Input()->CurrentMediaType();
  return S_OK;
}

// Asks for at least 3 buffers, each at least the upstream buffer size, or the type's sample size
// (minimum 1) when upstream reports none. Example: upstream 614400-byte buffers and a request of
// 1×0 give 3×614400. Smaller granted buffers fail; fewer granted buffers are accepted.
HRESULT CTeeOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES upstream{};
  IMemAllocator* in = tee_->Input()->Allocator();
  if (in != nullptr) in->GetProperties(&upstream);
  LONG size = upstream.cbBuffer;
  if (size <= 0) size = static_cast<LONG>(std::max<ULONG>(m_mt.lSampleSize, 1));
  request->cBuffers = std::max<LONG>(request->cBuffers, 3);
  request->cbBuffer = std::max(request->cbBuffer, size);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
}

// --- Sample Grabber -----------------------------------------------------------------
//
// An in-place filter that does not change the samples: it keeps a copy of
// the latest sample (buffering on), calls the callback, and in one-shot mode
// ends the stream after the first sample. Its output may stay unconnected.

class CSampleGrabber : public CTransInPlaceFilter, public ISampleGrabber {
 public:
  explicit CSampleGrabber(HRESULT* phr) : CTransInPlaceFilter(L"Sample Grabber", nullptr, CLSID_SampleGrabber, phr, false) {}
  // Stop runs before the callback reference is dropped, so streaming has ended by then.
  ~CSampleGrabber() override {
    Stop();
    if (callback_ != nullptr) callback_->Release();
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_ISampleGrabber) return GetInterface(static_cast<ISampleGrabber*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckInputType(const CMediaType* in) override {
    std::lock_guard<std::mutex> guard(lock_);
    // The pattern set through SetMediaType is matched partially, and it is checked only when a
    // connection is made.
    if (hasPattern_ && !in->MatchesPartial(&pattern_)) return VFW_E_TYPE_NOT_ACCEPTED;
    return in->majortype != GUID_NULL ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT StartStreaming() override {
    std::lock_guard<std::mutex> guard(lock_);
    // Each start of streaming re-arms one-shot mode.
    shotTaken_ = false;
    return S_OK;
  }

  HRESULT Receive(IMediaSample* sample) override {
    bool oneShotDone = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Once the shot has been taken, later samples are refused with S_FALSE, without buffering or
      // a callback.
      if (oneShot_ && shotTaken_) return S_FALSE;
    }
    HRESULT hr;
    // With a connected output, the base Receive runs Transform and delivers downstream.
    // Unconnected, only Transform runs, so the grabber can end a chain, and S_FALSE from Transform
    // is reported as S_OK.
    if (m_pOutput->IsConnected()) {
      hr = CTransInPlaceFilter::Receive(sample);
    } else {
      hr = Transform(sample);
      if (hr == S_FALSE) hr = S_OK;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The lock is not held during delivery, so shotTaken_ is checked again here. Only the
      // Receive that sets it sends end of stream and returns S_FALSE.
      if (oneShot_ && !shotTaken_) oneShotDone = shotTaken_ = true;
    }
    if (oneShotDone) {
      if (m_pOutput->IsConnected()) m_pOutput->DeliverEndOfStream();
      return S_FALSE;  // asks upstream to stop sending
    }
    return hr;
  }

  HRESULT Transform(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // Start time in 100-ns units divided by UNITS gives seconds: a start of 20,000,000 gives 2.0.
    // A sample without a time reports 0.0.
    const double seconds = SUCCEEDED(sample->GetTime(&start, &stop)) ? static_cast<double>(start) / UNITS : 0.0;
    ISampleGrabberCB* callback = nullptr;
    LONG which = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (buffering_) {
        // Copies only the actual data length, and each sample replaces the previous copy.
        buffer_.assign(data, data + length);
        hasBuffer_ = true;
      }
      callback = callback_;
      which = which_;
      // A reference is taken under the lock so that SetCallback may replace the callback
      // concurrently. The call then runs without the lock, so the callback can call back into the
      // grabber.
      if (callback != nullptr) callback->AddRef();
    }
    if (callback != nullptr) {
      // which_ 0 calls SampleCB with the sample; which_ 1 calls BufferCB with the raw bytes.
      // SetCallback admits only these two values, and the callback's result is ignored.
      if (which == 0) {
        callback->SampleCB(seconds, sample);
      } else {
        callback->BufferCB(seconds, data, length);
      }
      callback->Release();
    }
    return S_OK;
  }

  // ISampleGrabber
  HRESULT SetOneShot(BOOL oneShot) override {
    std::lock_guard<std::mutex> guard(lock_);
    oneShot_ = oneShot != FALSE;
    // Changing the mode re-arms the shot.
    shotTaken_ = false;
    return S_OK;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Null removes the pattern, so any type with a major type is accepted at the next connection;
    // a current connection is not affected.
    if (type == nullptr) {
      hasPattern_ = false;
      pattern_ = CMediaType();
    } else {
      pattern_ = *type;
      hasPattern_ = true;
    }
    return S_OK;
  }
  using CTransInPlaceFilter::SetMediaType;
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return InputPin()->ConnectionMediaType(type);
  }
  HRESULT SetBufferSamples(BOOL buffer) override {
    std::lock_guard<std::mutex> guard(lock_);
    buffering_ = buffer != FALSE;
    if (!buffering_) {
      hasBuffer_ = false;
      buffer_.clear();
    }
    return S_OK;
  }
  // Meant for two calls. A null buffer returns the byte count in *size; a second call with at
  // least that many bytes copies them. A smaller *size gives E_OUTOFMEMORY and leaves *size
  // unchanged. VFW_E_WRONG_STATE means buffering is off or no sample has arrived yet.
  HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) override {
    if (size == nullptr) return E_POINTER;
    if (!InputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffering_ || !hasBuffer_) return VFW_E_WRONG_STATE;
    const LONG bytes = static_cast<LONG>(buffer_.size());
    if (buffer == nullptr) {
      *size = bytes;
      return S_OK;
    }
    if (*size < bytes) return E_OUTOFMEMORY;
    std::memcpy(buffer, buffer_.data(), buffer_.size());
    *size = bytes;
    return S_OK;
  }
  HRESULT GetCurrentSample(IMediaSample** sample) override {
    (void)sample;
    return E_NOTIMPL;  // samples are not kept, only their bytes
  }
  HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethod) override {
    // AddRef on the new callback comes before Release of the old, so passing the same callback
    // again cannot free it. A null callback clears it.
    if (whichMethod != 0 && whichMethod != 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    if (callback != nullptr) callback->AddRef();
    if (callback_ != nullptr) callback_->Release();
    callback_ = callback;
    which_ = whichMethod;
    return S_OK;
  }

 private:
  std::mutex lock_;  // everything below
  CMediaType pattern_;
  bool hasPattern_ = false;
  bool oneShot_ = false;
  bool shotTaken_ = false;
  bool buffering_ = false;
  bool hasBuffer_ = false;
  std::vector<BYTE> buffer_;
  ISampleGrabberCB* callback_ = nullptr;
  LONG which_ = 0;
};

// --- Video renderer ---------------------------------------------------------------------
//
// Shows RGB32/RGB24 frames on the drawing surface of its owner window, as
// they arrive (no waiting for presentation times: the graph is live). The
// window handle is opaque; the surface comes from the seam. Frames that
// cannot be shown (no owner, no surface, hidden) are counted as dropped.

class CVideoRenderer;

class CRendererInput : public CBaseInputPin {
 public:
  CRendererInput(CVideoRenderer* renderer, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* type) override {
    if (!IsRgbVideo(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  // A negative biHeight, meaning top-down rows, is accepted; only zero height or non-positive
  // width is refused.
  static bool IsRgbVideo(const AM_MEDIA_TYPE& type) {
    const BITMAPINFOHEADER* bmi = BitmapHeader(type);
    return type.majortype == MEDIATYPE_Video &&
           (type.subtype == MEDIASUBTYPE_RGB32 || type.subtype == MEDIASUBTYPE_RGB24) && bmi != nullptr &&
           bmi->biWidth > 0 && bmi->biHeight != 0;
  }

 private:
  CVideoRenderer* renderer_;
};

class CVideoRenderer : public CBaseFilter, public IVideoWindow, public IQualProp {
 public:
  explicit CVideoRenderer(HRESULT* phr) : CBaseFilter(L"Video Renderer", nullptr, &lock_, CLSID_VideoRenderer) {
    input_ = new CRendererInput(this, &lock_, phr);
  }
  ~CVideoRenderer() override {
    Stop();
    delete input_;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    if (riid == IID_IQualProp) return GetInterface(static_cast<IQualProp*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? input_ : nullptr; }

  // The surface and position are copied under windowLock_, and presentation happens outside it.
  // The shared_ptr keeps the surface alive if put_Owner replaces it meanwhile. A hidden renderer
  // gets a null surface, so its frames count as dropped.
  void Show(IMediaSample* sample) {
    std::shared_ptr<VideoSurface> surface;
    RECT target{};
    {
      std::lock_guard<std::mutex> guard(windowLock_);
      if (visible_) surface = surface_;
      target = position_;
    }
    const CMediaType& type = input_->CurrentMediaType();
    const BITMAPINFOHEADER* bmi = BitmapHeader(type);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    // DIBSIZE pads each row to 4 bytes, so dividing by the height gives the padded stride. RGB24
    // at 641×480: 641×3 = 1923, padded to 1924; DIBSIZE is 923520 and the stride is 1924.
    const LONG stride = static_cast<LONG>(DIBSIZE(*bmi) / static_cast<DWORD>(height));
    // A sample shorter than a full frame is dropped rather than read past its end.
    if (surface == nullptr || sample->GetActualDataLength() < stride * height) {
      ++dropped_;
      return;
    }
    // An empty or inverted position falls back to the frame's own size at the origin. The default
    // all-zero position gives {0, 0, width, height}.
    if (target.right <= target.left || target.bottom <= target.top) target = RECT{0, 0, bmi->biWidth, height};
    // The bottom-up flag follows biHeight > 0. Bytes per pixel come out as 4 for RGB32 and 3 for
    // RGB24.
    const VideoFrameView view{data, bmi->biWidth, height, stride, bmi->biHeight > 0, bmi->biBitCount / 8};
    surface->Present(view, target);
    ++drawn_;
  }

  void OnEndOfStream() {
    // EC_COMPLETE is raised only while running; end of stream while paused or stopped raises no
    // event. The filter itself goes as the second parameter.
    if (m_State == State_Running) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  }

  // IVideoWindow
  HRESULT put_Owner(OAHWND owner) override {
    // The surface is looked up before taking the lock and may be null, in which case frames are
    // dropped. The old surface is hidden outside the lock, and only if it differs from the new
    // one.
    std::shared_ptr<VideoSurface> surface = SurfaceFor(owner);
    std::shared_ptr<VideoSurface> old;
    {
      std::lock_guard<std::mutex> guard(windowLock_);
      owner_ = owner;
      old = std::exchange(surface_, surface);
    }
    if (old != nullptr && old != surface) old->Hide();
    return S_OK;
  }
  HRESULT get_Owner(OAHWND* owner) override {
    if (owner == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(windowLock_);
    *owner = owner_;
    return S_OK;
  }
  HRESULT put_WindowStyle(LONG style) override {
    std::lock_guard<std::mutex> guard(windowLock_);
    style_ = style;
    return S_OK;
  }
  HRESULT get_WindowStyle(LONG* style) override {
    if (style == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(windowLock_);
    *style = style_;
    return S_OK;
  }
  HRESULT put_Visible(LONG visible) override {
    if (visible != OATRUE && visible != OAFALSE) return E_INVALIDARG;
    std::shared_ptr<VideoSurface> surface;
    {
      std::lock_guard<std::mutex> guard(windowLock_);
      visible_ = visible == OATRUE;
      // Becoming visible retries the surface lookup for the current owner.
      if (visible_ && surface_ == nullptr && owner_ != 0) {
        surface_ = SurfaceFor(owner_);  // the window may have got its surface since
      }
      // Hiding takes the current surface so it can be hidden outside the lock.
      if (!visible_) surface = surface_;
    }
    if (surface != nullptr) surface->Hide();
    return S_OK;
  }
  HRESULT get_Visible(LONG* visible) override {
    if (visible == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(windowLock_);
    *visible = visible_ ? OATRUE : OAFALSE;
    return S_OK;
  }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    // Zero width or height is allowed; Show treats an empty position as "use the frame's size".
    if (width < 0 || height < 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(windowLock_);
    position_ = RECT{left, top, left + width, top + height};
    return S_OK;
  }
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(windowLock_);
    *left = position_.left;
    *top = position_.top;
    *width = position_.right - position_.left;
    *height = position_.bottom - position_.top;
    return S_OK;
  }

  // IQualProp
  HRESULT get_FramesDroppedInRenderer(int* frames) override {
    if (frames == nullptr) return E_POINTER;
    *frames = dropped_;
    return S_OK;
  }
  HRESULT get_FramesDrawn(int* frames) override {
    if (frames == nullptr) return E_POINTER;
    *frames = drawn_;
    return S_OK;
  }

 private:
  CCritSec lock_;
  CRendererInput* input_ = nullptr;
  std::mutex windowLock_;  // owner, surface, style, visibility, position
  OAHWND owner_ = 0;
  std::shared_ptr<VideoSurface> surface_;
  LONG style_ = 0;
  // Renderers start visible.
  bool visible_ = true;
  RECT position_{};
  std::atomic<int> drawn_{0};
  std::atomic<int> dropped_{0};
};

CRendererInput::CRendererInput(CVideoRenderer* renderer, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Video renderer input", renderer, lock, phr, L"Input"), renderer_(renderer) {}

HRESULT CRendererInput::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  // A sample refused by the base Receive (stopped or flushing) is neither shown nor counted.
  if (hr != S_OK) return hr;
  renderer_->Show(sample);
  return S_OK;
}

HRESULT CRendererInput::EndOfStream() {
  renderer_->OnEndOfStream();
  return S_OK;
}

}  // namespace

HRESULT CreateSmartTee(IUnknown* outer, REFIID riid, void** ppv) { return CreateObject<CSmartTee>(outer, riid, ppv); }

HRESULT CreateSampleGrabber(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CSampleGrabber>(outer, riid, ppv);
}

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateObject<CVideoRenderer>(outer, riid, ppv);
}

}  // namespace dshow
