// The cursor of the enumerators over a snapshot (pins, media types, the
// graph's filters): the items taken when the enumerator was made, handed out
// in order. `hand` makes what the caller receives from one item (a new
// reference, a copied media type) and returns null when it cannot, which
// ends Next there with the items handed so far.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "win32/types.h"

namespace dshow {

template <class Item>
struct SnapshotCursor {
  std::vector<Item> items;
  size_t position = 0;

  template <class Out, class Hand>
  HRESULT Next(ULONG count, Out* out, ULONG* fetched, Hand hand) {
    if (out == nullptr) return E_POINTER;
    if (fetched == nullptr && count != 1) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && position < items.size()) {
      out[n] = hand(items[position]);
      if (out[n] == nullptr) break;
      ++position;
      ++n;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) {
    position = std::min(items.size(), position + count);
    return position < items.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() {
    position = 0;
    return S_OK;
  }
};

// The hand of interface pointers: the caller gets a reference of its own.
template <class Interface>
Interface* AddRefed(Interface* item) {
  item->AddRef();
  return item;
}

}  // namespace dshow
