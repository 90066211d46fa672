// Streams over memory: over a private copy (SHCreateMemStream) or over a
// global memory block (CreateStreamOnHGlobal). Clones share the bytes and
// keep their own position; one lock per storage guards bytes and size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "com/com.h"
#include "com/object.h"

namespace com::detail {
// These reach the global memory block table: a null result from FindGlobalBlock marks a handle the
// table does not know, and ResizeGlobalBlock changes a block's size through its handle.
struct GlobalBlock;
GlobalBlock* FindGlobalBlock(HGLOBAL h);
bool ResizeGlobalBlock(HGLOBAL h, SIZE_T size);
}  // namespace com::detail

namespace {

// The bytes behind one or more streams.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual BYTE* Data() = 0;
  virtual ULONGLONG Size() = 0;
  virtual bool Resize(ULONGLONG size) = 0;
  std::mutex lock;  // guards the bytes and the size
};

class VectorStorage final : public Storage {
 public:
  explicit VectorStorage(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  BYTE* Data() override { return bytes_.data(); }
  ULONGLONG Size() override { return bytes_.size(); }
  // Length and allocation errors become false, which the streams report as STG_E_MEDIUMFULL.
  // Growing fills the new bytes with zeros.
  bool Resize(ULONGLONG size) override {
    try {
      bytes_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    return true;
  }

 private:
  std::vector<BYTE> bytes_;
};

class GlobalStorage final : public Storage {
 public:
  GlobalStorage(HGLOBAL block, bool owned) : block_(block), owned_(owned) {}
  ~GlobalStorage() override {
    // Only a block the stream was given, or one it made itself, is freed here. A caller's block
    // outlives the stream.
    if (owned_) GlobalFree(block_);
  }
  BYTE* Data() override { return static_cast<BYTE*>(GlobalLock(block_)); }
  ULONGLONG Size() override { return GlobalSize(block_); }
  bool Resize(ULONGLONG size) override {
    // A size that does not fit SIZE_T fails like an allocation failure instead of being cut short.
    if (size > SIZE_MAX) return false;
    return com::detail::ResizeGlobalBlock(block_, static_cast<SIZE_T>(size));
  }

 private:
  HGLOBAL block_;
  bool owned_;
};

class MemoryStream final : public com::Implements<IStream> {
 public:
  explicit MemoryStream(std::shared_ptr<Storage> storage, ULONGLONG position = 0)
      : storage_(std::move(storage)), position_(position) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(storage_->lock);
    ULONGLONG size = storage_->Size();
    // Example: size 10, position 8, cb 5 gives n = 2, the position becomes 10, and S_FALSE reports
    // the short read. A position past the end reads nothing.
    ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
    if (n) std::memcpy(pv, storage_->Data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    std::lock_guard lock(storage_->lock);
    ULONGLONG end = position_ + cb;
    // A write past the end grows the storage first. For the vector storage, any gap left by a seek
    // beyond the end reads back as zeros.
    if (end > storage_->Size() && !storage_->Resize(end)) return STG_E_MEDIUMFULL;
    std::memcpy(storage_->Data() + position_, pv, cb);
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard lock(storage_->lock);
    LONGLONG base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(storage_->Size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = 0;
    // Seeking past the end is allowed and only moves the position. A negative target, or a sum
    // that overflows LONGLONG, is refused and leaves the position alone. Example: with size 100,
    // STREAM_SEEK_END and -30 land on 70.
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  // The position is left as it is, so after shrinking it may lie beyond the end, and reads there
  // return nothing.
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override {
    std::lock_guard lock(storage_->lock);
    return storage_->Resize(libNewSize.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT Commit(DWORD) override { return S_OK; }

  // Only the type and the size are filled in. The name and the times stay zero whatever flag is
  // passed.
  HRESULT Stat(STATSTG* pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(storage_->lock);
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = storage_->Size();
    return S_OK;
  }

  // The clone starts at this stream's position, read under the lock, and shares the storage.
  // Writes through either stream are seen by both, while their positions move on their own.
  HRESULT Clone(IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    ULONGLONG position;
    {
      std::lock_guard lock(storage_->lock);
      position = position_;
    }
    *ppstm = new (std::nothrow) MemoryStream(storage_, position);
    return *ppstm ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<Storage> storage_;
  ULONGLONG position_;  // guarded by storage_->lock
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (hGlobal == nullptr) {
    // Nobody else can reach a block made here, so the stream always owns it.
    hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (hGlobal == nullptr) return E_OUTOFMEMORY;
    fDeleteOnRelease = TRUE;
  } else if (com::detail::FindGlobalBlock(hGlobal) == nullptr) {
    return E_INVALIDARG;
  }
  std::shared_ptr<Storage> storage;
  try {
    storage = std::make_shared<GlobalStorage>(hGlobal, fDeleteOnRelease != FALSE);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *ppstm = new (std::nothrow) MemoryStream(std::move(storage));
  return *ppstm ? S_OK : E_OUTOFMEMORY;
}

IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit) {
  try {
    std::vector<BYTE> bytes;
    // A null pInit gives an empty stream, whatever cbInit says.
    if (pInit != nullptr) bytes.assign(pInit, pInit + cbInit);
    // The caller receives the single reference that Implements starts with.
    return new MemoryStream(std::make_shared<VectorStorage>(std::move(bytes)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
