// Task memory, BSTRs, variants and global memory blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "com/com.h"

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// A BSTR's block: the byte count, then the characters and a terminating zero.
namespace {

using BstrPrefix = std::uint32_t;

BstrPrefix* PrefixOf(BSTR bstr) { return reinterpret_cast<BstrPrefix*>(bstr) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  // The byte count must fit the 32-bit prefix.
  if (cch > (0xFFFFFFFFu - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  size_t bytes = sizeof(BstrPrefix) + (static_cast<size_t>(cch) + 1) * sizeof(OLECHAR);
  auto* block = static_cast<BstrPrefix*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  *block = static_cast<BstrPrefix>(cch * sizeof(OLECHAR));
  auto* text = reinterpret_cast<OLECHAR*>(block + 1);
  if (pch != nullptr) {
    std::memcpy(text, pch, cch * sizeof(OLECHAR));
  } else {
    std::memset(text, 0, cch * sizeof(OLECHAR));
  }
  text[cch] = L'\0';
  return text;
}

BSTR SysAllocString(LPCOLESTR psz) {
  if (psz == nullptr) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz)));
}

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(PrefixOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : *PrefixOf(bstr); }

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

void VariantInit(VARIANT* pvarg) {
  if (pvarg == nullptr) return;
  std::memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  switch (pvarg->vt) {
    case VT_BSTR:
      SysFreeString(pvarg->bstrVal);
      break;
    case VT_UNKNOWN:
      if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
      break;
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_BOOL:
      break;
    default:
      return E_INVALIDARG;
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  VARIANT copy = *pvargSrc;
  switch (pvargSrc->vt) {
    case VT_BSTR:
      if (pvargSrc->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
      if (copy.punkVal != nullptr) copy.punkVal->AddRef();
      break;
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_BOOL:
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

// Global memory blocks. Every live block is in a table keyed by its handle,
// so that a stale or foreign handle fails instead of being dereferenced.
namespace com::detail {

struct GlobalBlock {
  UINT flags = 0;
  void* data = nullptr;
  SIZE_T size = 0;
};

namespace {
std::mutex g_blocksLock;  // guards g_blocks
std::map<HGLOBAL, GlobalBlock*> g_blocks;
}  // namespace

GlobalBlock* FindGlobalBlock(HGLOBAL h) {
  std::lock_guard lock(g_blocksLock);
  auto it = g_blocks.find(h);
  return it == g_blocks.end() ? nullptr : it->second;
}

// Grows or shrinks a moveable block (fixed blocks are their own address and
// cannot move). The handle stays the same.
bool ResizeGlobalBlock(HGLOBAL h, SIZE_T size) {
  std::lock_guard lock(g_blocksLock);
  auto it = g_blocks.find(h);
  if (it == g_blocks.end()) return false;
  GlobalBlock* block = it->second;
  if (size == block->size) return true;
  if ((block->flags & GMEM_MOVEABLE) == 0) return false;
  void* data = std::realloc(block->data, size == 0 ? 1 : size);
  if (data == nullptr) return false;
  if (size > block->size) std::memset(static_cast<BYTE*>(data) + block->size, 0, size - block->size);
  block->data = data;
  block->size = size;
  return true;
}

}  // namespace com::detail

using com::detail::GlobalBlock;

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  auto* block = new (std::nothrow) GlobalBlock;
  if (block == nullptr) return nullptr;
  block->flags = uFlags;
  block->size = dwBytes;
  block->data = (uFlags & GMEM_ZEROINIT) ? std::calloc(dwBytes == 0 ? 1 : dwBytes, 1)
                                         : std::malloc(dwBytes == 0 ? 1 : dwBytes);
  if (block->data == nullptr) {
    delete block;
    return nullptr;
  }
  HGLOBAL handle = (uFlags & GMEM_MOVEABLE) ? reinterpret_cast<HGLOBAL>(block) : static_cast<HGLOBAL>(block->data);
  std::lock_guard lock(com::detail::g_blocksLock);
  com::detail::g_blocks[handle] = block;
  return handle;
}

LPVOID GlobalLock(HGLOBAL hMem) {
  GlobalBlock* block = com::detail::FindGlobalBlock(hMem);
  return block == nullptr ? nullptr : block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  // Blocks never move, so there is no lock count to keep; FALSE means "no
  // longer locked", as for a block whose count reached zero.
  (void)hMem;
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  GlobalBlock* block = com::detail::FindGlobalBlock(hMem);
  return block == nullptr ? 0 : block->size;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  GlobalBlock* block = nullptr;
  {
    std::lock_guard lock(com::detail::g_blocksLock);
    auto it = com::detail::g_blocks.find(hMem);
    if (it == com::detail::g_blocks.end()) return hMem;
    block = it->second;
    com::detail::g_blocks.erase(it);
  }
  std::free(block->data);
  delete block;
  return nullptr;
}
