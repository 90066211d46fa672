// Transform and in-place transform filters.
#include <cstring>

#include "dshow/base.h"

// --- Pins ------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, filter->FilterLock(), phr, name), m_pTransformFilter(filter) {}

// The filter's own check runs first. A failure there is returned without running the base pin's
// check.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

// The filter hears of the break before the base class's BreakConnect runs. The filter's result is
// ignored.
HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

// The filter may still refuse once the connection's type is settled. Its failure is returned
// without the base completion.
HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  const HRESULT hr = m_pTransformFilter->CheckInputType(type);
  // Any success code other than S_OK from CheckInputType counts as a refusal and becomes
  // VFW_E_TYPE_NOT_ACCEPTED. Failures pass through unchanged.
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  // With the output connected the new input must still produce its type.
  CTransformOutputPin* output = m_pTransformFilter->OutputPin();
  if (output != nullptr && output->IsConnected()) {
    return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
  }
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
  // The pin records the type first; the filter is told only when that succeeds.
  HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  // m_csReceive orders samples against EndOfStream and against Stop, which takes the same lock
  // around StopStreaming.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Anything but S_OK from the base class's checks is returned without reaching the filter's
  // Receive.
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  // An end of stream that arrives after Stop is refused rather than passed downstream.
  if (IsStopped()) return VFW_E_WRONG_STATE;
  return m_pTransformFilter->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
  // The base pin's BeginFlush runs before the filter passes the flush downstream, and its result
  // is ignored.
  CBaseInputPin::BeginFlush();
  return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  // This is the reverse order of BeginFlush: downstream ends its flush before the base pin's
  // EndFlush runs.
  m_pTransformFilter->EndFlush();
  return CBaseInputPin::EndFlush();
}

CTransformOutputPin::CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, filter->FilterLock(), phr, name), m_pTransformFilter(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The output's types are derived from the input's type, so the output can only connect after the
  // input has.
  if (!m_pTransformFilter->InputPin()->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
  CTransformInputPin* input = m_pTransformFilter->InputPin();
  // Without an input type there is nothing to check an output type against.
  if (!input->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  // The output offers no types until the input is connected, because GetMediaType builds them from
  // the input's type.
  if (!m_pTransformFilter->InputPin()->IsConnected()) return E_UNEXPECTED;
  return m_pTransformFilter->GetMediaType(position, type);
}

// Buffer sizing is left entirely to the filter, which knows how large its output samples are.
HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}

// --- CTransformFilter ----------------------------------------------------------------

CTransformFilter::CTransformFilter(LPCWSTR name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

// The filter owns both pins. They are null when no pin was ever asked for, and deleting null does
// nothing.
CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Called on first use from GetPin and FindPin rather than from the constructor. The two pins are
// always created together.
void CTransformFilter::CreatePins() {
  HRESULT hr = S_OK;
  m_pInput = new CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
  m_pOutput = new CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
}

CBasePin* CTransformFilter::GetPin(int n) {
  // A null m_pInput means the pins do not exist yet. Since both are made at once, m_pOutput is
  // then null too.
  if (m_pInput == nullptr) CreatePins();
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (m_pInput == nullptr) CreatePins();
  return CBaseFilter::FindPin(id, pin);
}

HRESULT CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  // Stopping twice does nothing, and the second call returns S_OK.
  if (m_State == State_Stopped) return S_OK;
  // Pause calls StartStreaming only when both pins are connected, so in this case nothing is
  // streaming and StopStreaming is skipped.
  if (m_pInput == nullptr || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = false;
    return S_OK;
  }
  // Deactivating the output first wakes a Receive waiting for a buffer;
  // taking the receive lock then waits for the sample in flight.
  m_pOutput->Inactive();
  // The input is deactivated only after the output, so the wake-up described above happens first.
  m_pInput->Inactive();
  HRESULT hr;
  {
    // StopStreaming runs under the receive lock, so no Receive is part-way through Transform when
    // streaming state is torn down.
    CAutoLock receive(&m_csReceive);
    hr = StopStreaming();
    m_State = State_Stopped;
  }
  // Cleared so that the next run may deliver its own end of stream.
  m_bEOSDelivered = false;
  return hr;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  // StartStreaming runs only when leaving Stopped with both pins connected, the same condition
  // Stop uses to call StopStreaming. If it fails, the filter stays in its current state.
  if (m_State == State_Stopped && m_pInput != nullptr && m_pInput->IsConnected() && m_pOutput->IsConnected()) {
    m_bEOSDelivered = false;
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CTransformFilter::Transform(IMediaSample* in, IMediaSample* out) {
  (void)in;
  (void)out;
  // Filters built on CTransformFilter must override this. Left as is, each sample fails here, and
  // Receive raises EC_ERRORABORT.
  return E_UNEXPECTED;
}

// The default hooks accept every type, connection and break. Derived filters override only the
// ones they need.
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  (void)direction;
  (void)type;
  return S_OK;
}

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION direction, IPin* pin) {
  (void)direction;
  (void)pin;
  return S_OK;
}

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION direction) {
  (void)direction;
  return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) {
  (void)direction;
  (void)receivePin;
  return S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
  *out = nullptr;
  // The buffer comes from the output pin's allocator. This is the wait that Stop's deactivation of
  // the output releases.
  HRESULT hr = m_pOutput->GetDeliveryBuffer(out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Both times are copied on S_OK, only the start on VFW_S_NO_STOP_TIME, and neither otherwise.
  hr = in->GetTime(&start, &stop);
  if (hr == S_OK) {
    (*out)->SetTime(&start, &stop);
  } else if (hr == VFW_S_NO_STOP_TIME) {
    (*out)->SetTime(&start, nullptr);
  }
  LONGLONG mediaStart = 0;
  LONGLONG mediaEnd = 0;
  // Media times are copied only when the input sample carries them.
  if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) (*out)->SetMediaTime(&mediaStart, &mediaEnd);
  (*out)->SetSyncPoint(in->IsSyncPoint() == S_OK);
  (*out)->SetDiscontinuity(in->IsDiscontinuity() == S_OK || m_bSampleSkipped);
  (*out)->SetPreroll(in->IsPreroll() == S_OK);
  // The skip flag is used once: only the first sample after a dropped one is marked as a
  // discontinuity.
  m_bSampleSkipped = false;
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  IMediaSample* out = nullptr;
  // If no output buffer can be had, the failure is returned upstream without an EC_ERRORABORT
  // notification.
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
  } else if (hr == S_FALSE) {
    // The derived filter dropped this sample: the next one is a discontinuity.
    m_bSampleSkipped = true;
    hr = S_OK;
  } else {
    // Any other result from Transform aborts the graph through EC_ERRORABORT and is also returned
    // upstream.
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  // Receive's own reference to the output sample is dropped on every path, whether it was
  // delivered, skipped or failed.
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  // With nothing connected downstream, end of stream and flushes are absorbed and return S_OK.
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  // Set before delivery, and cleared again by Stop and by Pause when streaming starts.
  m_bEOSDelivered = true;
  return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->DeliverEndFlush();
}

// --- CTransInPlaceFilter ---------------------------------------------------------------

namespace {

// The in-place output pin offers only the input's type, and checks the
// downstream pin against it.
class CTransInPlaceOutputPin : public CTransformOutputPin {
 public:
  CTransInPlaceOutputPin(CTransInPlaceFilter* filter, HRESULT* phr)
      : CTransformOutputPin(L"TransInPlace output pin", filter, phr, L"Output"), filter_(filter) {}
  // Connects only when the downstream type matches the input's type exactly, since samples pass
  // through unchanged.
  HRESULT CheckMediaType(const CMediaType* type) override {
    CTransformInputPin* input = filter_->InputPin();
    if (!input->IsConnected()) return E_INVALIDARG;
    return input->CurrentMediaType() == *type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers the upstream allocator downstream so samples pass without a copy.
  HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) override {
    // The upstream allocator is shared unless this filter writes into samples that upstream has
    // marked read-only. In that case it must copy into buffers of its own.
    IMemAllocator* upstream = filter_->InputPin()->Allocator();
    if (upstream != nullptr && !(filter_->ModifiesData() && filter_->InputPin()->IsReadOnly())) {
      // FALSE tells downstream the samples are not read-only. If downstream refuses the allocator,
      // the base class picks one as usual.
      if (SUCCEEDED(input->NotifyAllocator(upstream, FALSE))) {
        // The AddRef gives the caller the reference that *allocator carries out.
        upstream->AddRef();
        *allocator = upstream;
        return S_OK;
      }
    }
    return CTransformOutputPin::DecideAllocator(input, allocator);
  }
  // The shared allocator belongs to the upstream pin: it commits it.
  HRESULT Active() override {
    // When the allocator is shared, the output pin neither commits nor decommits it.
    if (m_pAllocator != nullptr && m_pAllocator == filter_->InputPin()->Allocator()) return S_OK;
    return CTransformOutputPin::Active();
  }
  HRESULT Inactive() override {
    if (m_pAllocator != nullptr && m_pAllocator == filter_->InputPin()->Allocator()) return S_OK;
    return CTransformOutputPin::Inactive();
  }

 private:
  CTransInPlaceFilter* filter_;
};

class CTransInPlaceInputPin : public CTransformInputPin {
 public:
  CTransInPlaceInputPin(CTransInPlaceFilter* filter, HRESULT* phr)
      : CTransformInputPin(L"TransInPlace input pin", filter, phr, L"Input"), filter_(filter) {}
  // The type passes through unchanged. So with the output connected, a new input type is accepted
  // only if the downstream pin also accepts it as is.
  HRESULT CheckMediaType(const CMediaType* type) override {
    HRESULT hr = filter_->CheckInputType(type);
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    CTransformOutputPin* output = filter_->OutputPin();
    if (output != nullptr && output->IsConnected()) {
      return output->GetConnected()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }
  // Before the output is connected, the input offers no types of its own.
  HRESULT GetMediaType(int position, CMediaType* type) override {
    (void)position;
    (void)type;
    return VFW_S_NO_MORE_ITEMS;
  }

 private:
  CTransInPlaceFilter* filter_;
};

}  // namespace

CTransInPlaceFilter::CTransInPlaceFilter(LPCWSTR name, IUnknown* outer, REFCLSID clsid, HRESULT* phr,
                                         bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_bModifiesData(modifiesData) {
  // Construction cannot fail, so *phr is always S_OK.
  if (phr != nullptr) *phr = S_OK;
}

void CTransInPlaceFilter::CreatePins() {
  HRESULT hr = S_OK;
  m_pInput = new CTransInPlaceInputPin(this, &hr);
  m_pOutput = new CTransInPlaceOutputPin(this, &hr);
}

HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  // An in-place filter never changes the type, so input and output types must be equal.
  return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Our own buffers (only when the upstream allocator could not be shared)
  // take the upstream buffer size.
  ALLOCATOR_PROPERTIES upstream{};
  // With no upstream allocator, the zero-initialised properties stand in and the fallbacks below
  // apply.
  if (m_pInput->Allocator() != nullptr) m_pInput->Allocator()->GetProperties(&upstream);
  // At least one buffer, and no fewer than upstream has. For example, a request for 0 against
  // upstream's 3 becomes 3.
  request->cBuffers = std::max<LONG>(request->cBuffers, std::max<LONG>(upstream.cBuffers, 1));
  LONG size = upstream.cbBuffer;
  // With no upstream size, the input type's sample size is used, and failing that 1. For example,
  // upstream 0 and sample size 0 give a buffer of 1 byte.
  if (size <= 0) size = static_cast<LONG>(m_pInput->CurrentMediaType().GetSampleSize());
  if (size <= 0) size = 1;
  request->cbBuffer = std::max(request->cbBuffer, size);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked. Buffers smaller than the request fail the connection.
  return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
}

HRESULT CTransInPlaceFilter::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  // Only one type is offered, at position 0. Negative positions are invalid.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  *type = m_pInput->CurrentMediaType();
  return S_OK;
}

HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) {
  (void)receivePin;
  // A new input type must travel on: reconnect the output.
  if (direction == PINDIR_INPUT && m_pOutput != nullptr && m_pOutput->IsConnected() &&
      !(m_pOutput->CurrentMediaType() == m_pInput->CurrentMediaType())) {
    IFilterGraph* graph = GetFilterGraph();
    // The output is reconnected so its type follows the new input type. With no graph, the
    // mismatch is left as is.
    if (graph != nullptr) return graph->Reconnect(m_pOutput);
  }
  return S_OK;
}

IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source) {
  IMediaSample* out = nullptr;
  // InitializeOutputSample supplies a fresh output buffer with the source's times and flags
  // already set.
  if (FAILED(InitializeOutputSample(source, &out))) return nullptr;
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  source->GetPointer(&from);
  out->GetPointer(&to);
  const LONG length = source->GetActualDataLength();
  // A source longer than the output buffer yields null, which Receive reports as E_UNEXPECTED.
  if (length > out->GetSize()) {
    out->Release();
    return nullptr;
  }
  std::memcpy(to, from, static_cast<size_t>(length));
  out->SetActualDataLength(length);
  AM_MEDIA_TYPE* type = nullptr;
  // The type the sample hands out is freed here with DeleteMediaType once it has been set on the
  // copy.
  if (source->GetMediaType(&type) == S_OK) {
    out->SetMediaType(type);
    DeleteMediaType(type);
  }
  return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  // The pins share an allocator only when DecideAllocator passed the upstream allocator
  // downstream.
  const bool shared = m_pOutput->Allocator() != nullptr && m_pOutput->Allocator() == m_pInput->Allocator();
  // A copy is made when the allocator is not shared, or when it is shared but this filter modifies
  // read-only samples. For example, shared and not modifying means no copy.
  const bool copy = !shared || (m_bModifiesData && m_pInput->IsReadOnly());
  IMediaSample* work = sample;
  if (copy) {
    work = Copy(sample);
    if (work == nullptr) return E_UNEXPECTED;
  } else {
    // The AddRef lets the single Release below balance both branches.
    work->AddRef();
  }
  // m_bPassThrough tells the derived Transform whether it is working in upstream's own buffer.
  m_bPassThrough = !copy;
  HRESULT hr = Transform(work);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(work);
  } else if (hr == S_FALSE) {
    // As in CTransformFilter::Receive, the next sample is marked as a discontinuity. Unlike there,
    // other failures return without EC_ERRORABORT.
    m_bSampleSkipped = true;
    hr = S_OK;
  }
  work->Release();
  return hr;
}
