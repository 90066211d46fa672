// com::Implements: reference counting and QueryInterface for the objects of
// our own layers, so that each class only lists the interfaces it offers.
//
//   class CMemStream final : public com::Implements<IStream> { ... };
//   auto* s = new CMemStream(...);   // count 1, owned by the creator
//
// QueryInterface answers IID_IUnknown (always through the first interface,
// so the identity is stable), every listed interface and each one's bases
// (IStream also answers ISequentialStream). A class may answer more by
// overriding QueryOther (return an interface pointer without AddRef; the
// caller adds the reference). Counts are atomic; the object deletes itself
// when the count reaches 0.
#pragma once

#include <atomic>
#include <type_traits>

#include "com/com.h"

namespace com {
namespace detail {

template <class I>
bool ChainHas(REFIID riid) {
  if (riid == I::kIid) return true;
  if constexpr (!std::is_void_v<typename I::Base>) {
    return ChainHas<typename I::Base>(riid);
  } else {
    return false;
  }
}

template <class First, class...>
struct FirstOf {
  using Type = First;
};

}  // namespace detail

template <class... Interfaces>
class Implements : public Interfaces... {
 public:
  Implements() = default;
  Implements(const Implements&) = delete;
  Implements& operator=(const Implements&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    void* found = nullptr;
    if (riid == IID_IUnknown) {
      found = static_cast<IUnknown*>(static_cast<typename detail::FirstOf<Interfaces...>::Type*>(this));
    } else {
      ((found == nullptr && detail::ChainHas<Interfaces>(riid) ? (found = static_cast<Interfaces*>(this)) : nullptr),
       ...);
    }
    if (found == nullptr) found = QueryOther(riid);
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *ppv = found;
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Implements() = default;
  virtual void* QueryOther(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace com
