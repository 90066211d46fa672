// A camera filter for tests and benchmarks of the media layer: one output
// pin "Capture" offering YUY2 frames of a fixed size at 30 frames per second.
// The caller pushes frames (a pattern that moves with the time, or its own
// bytes) with their times, on its own thread.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "dshow/base.h"

namespace zorcam::testing {

class TestCamera final : public CBaseFilter {
 public:
  class Pin final : public CBaseOutputPin {
   public:
    Pin(TestCamera* f, CCritSec* lock, HRESULT* phr, int w, int h)
        : CBaseOutputPin(L"camera", f, lock, phr, L"Capture"), m_w(w), m_h(h) {}
    CMediaType Type() const {
      CMediaType mt(&MEDIATYPE_Video);
      mt.SetSubtype(&MEDIASUBTYPE_YUY2);
      mt.SetFormatType(&FORMAT_VideoInfo);
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
      vih->AvgTimePerFrame = 333333;
      vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      vih->bmiHeader.biWidth = m_w;
      vih->bmiHeader.biHeight = m_h;
      vih->bmiHeader.biPlanes = 1;
      vih->bmiHeader.biBitCount = 16;
      vih->bmiHeader.biCompression = MEDIASUBTYPE_YUY2.Data1;
      vih->bmiHeader.biSizeImage = DIBSIZE(vih->bmiHeader);
      mt.SetSampleSize(vih->bmiHeader.biSizeImage);
      return mt;
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      if (position != 0) return VFW_S_NO_MORE_ITEMS;
      *mt = Type();
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
      r->cBuffers = 4;
      r->cbBuffer = m_w * m_h * 2;
      r->cbAlign = 1;
      ALLOCATOR_PROPERTIES actual{};
      return a->SetProperties(r, &actual);
    }
    int m_w, m_h;
  };
  TestCamera(int w, int h) : CBaseFilter(L"test camera", nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<Pin>(this, &m_lock, &hr, w, h);
    m_pin->SetCategory(PIN_CATEGORY_CAPTURE);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
  // Delivers one frame: `bytes` when given (width x height x 2 of them),
  // else a pattern that moves with `t`.
  HRESULT Push(REFERENCE_TIME t, const BYTE* bytes = nullptr) {
    IMediaSample* s = nullptr;
    HRESULT hr = m_pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (bytes) {
      std::memcpy(p, bytes, static_cast<size_t>(m_pin->m_w) * m_pin->m_h * 2);
    } else {
      for (int i = 0; i < m_pin->m_w * m_pin->m_h * 2; i += 2) {
        p[i] = static_cast<BYTE>((i / 2 + t / 100000) & 0xFF);
        p[i + 1] = 128;
      }
    }
    s->SetActualDataLength(m_pin->m_w * m_pin->m_h * 2);
    REFERENCE_TIME stop = t + 333333;
    s->SetTime(&t, &stop);
    hr = m_pin->Deliver(s);
    s->Release();
    return hr;
  }
  Pin* pin() { return m_pin.get(); }

 private:
  CCritSec m_lock;
  std::unique_ptr<Pin> m_pin;
};

}  // namespace zorcam::testing
