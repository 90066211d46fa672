// The component object model the program and its filter library use:
// interfaces with reference counting, per-thread initialisation, task memory,
// strings and variants for property bags, memory streams, monikers, and
// object creation by class id.
//
// Conventions (as every caller expects them):
// - Every interface derives from IUnknown. QueryInterface with a null out
//   pointer fails with E_POINTER; an unknown interface sets *ppv to null and
//   fails with E_NOINTERFACE; a successful query returns an AddRef'ed pointer.
// - AddRef/Release return the new count (for diagnostics only); the object
//   deletes itself when it reaches 0. Callers hold raw pointers and release
//   them explicitly; com::Ptr below is for our own layer code.
// - Objects are free-threaded: reference counts are atomic and every object
//   in these layers may be called from any thread.
//
// Object creation (CoCreateInstance, CoGetClassObject) looks for the class:
// 1. among the classes built into the process (RegisterBuiltinClass), then
// 2. under HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32" (see classes_root.h):
//    the default value is the path of a shared library that is loaded with
//    dlopen and asked for its class object through its exported
//    DllGetClassObject. Loaded libraries stay loaded until CoFreeUnusedLibraries
//    (also run when the last initialised thread uninitialises) finds that
//    their DllCanUnloadNow answers S_OK.
// Failures are reported, never crashed on, and each writes one "[COM] " debug
// line naming the class and the cause.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "win32/guid.h"
#include "win32/types.h"

// ---------------------------------------------------------------------------
// Result codes of this layer (the general ones are in win32/types.h).

constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);  // class not registered
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);    // registry unreadable
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);   // registry not writable
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);  // server library missing
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);   // library unloadable or lacks exports
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);  // DllRegisterServer: class keys
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);

// ---------------------------------------------------------------------------
// Interfaces. Each declares its identifier as `kIid` and its parent as `Base`
// (used by com::Implements to answer QueryInterface for the whole chain); the
// IID_ constants are the usual names of the same values.

class IUnknown {
 public:
  using Base = void;
  static constexpr IID kIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects delete themselves in Release
};
using LPUNKNOWN = IUnknown*;
inline constexpr const IID& IID_IUnknown = IUnknown::kIid;

class IClassFactory : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // An outer unknown asks for aggregation; a class without it answers
  // CLASS_E_NOAGGREGATION. Aggregation requires riid == IID_IUnknown.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
inline constexpr const IID& IID_IClassFactory = IClassFactory::kIid;

// ---------------------------------------------------------------------------
// Task memory: malloc-compatible blocks that cross interface boundaries
// (media type formats, display names). CoTaskMemFree(nullptr) does nothing.

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// ---------------------------------------------------------------------------
// Strings. OLE strings are the program's wide strings. A BSTR points to the
// first character of a zero-terminated text that is preceded by its length
// in bytes (a 32-bit count), so it may hold embedded zeros. A null BSTR is
// the empty string for every function here.

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

BSTR SysAllocString(LPCOLESTR psz);                   // null in: null out
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);  // pch may be null: zero-filled
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);      // characters
UINT SysStringByteLen(BSTR bstr);  // bytes

// ---------------------------------------------------------------------------
// Variants: the few kinds property bags carry.

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt;
  union {
    LONG lVal;              // VT_I4
    ULONG ulVal;            // VT_UI4
    LONGLONG llVal;         // VT_I8
    VARIANT_BOOL boolVal;   // VT_BOOL
    BSTR bstrVal;           // VT_BSTR, owned by the variant
    IUnknown* punkVal;      // VT_UNKNOWN, one reference held by the variant
  };
};

void VariantInit(VARIANT* pvarg);  // VT_EMPTY
// Frees what the variant owns and leaves it VT_EMPTY. E_INVALIDARG for an
// unknown type (nothing is freed then).
HRESULT VariantClear(VARIANT* pvarg);
// Clears dest, then copies src deeply (a new BSTR, an AddRef'ed unknown).
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);

// ---------------------------------------------------------------------------
// Streams over memory.

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;

struct STATSTG {
  LPOLESTR pwcsName;  // null (memory streams have no name)
  DWORD type;         // STGTY_STREAM
  ULARGE_INTEGER cbSize;
};

class ISequentialStream : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
  // Reads up to cb bytes; fewer at the end of the stream (S_FALSE when fewer
  // than cb were read), pcbRead may be null.
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

class IStream : public ISequentialStream {
 public:
  using Base = ISequentialStream;
  static constexpr IID kIid = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // A position before the start fails with STG_E_INVALIDFUNCTION and leaves
  // the position unchanged; a position past the end is allowed (a later
  // Write extends the stream).
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  // A second stream over the same bytes with its own position.
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
inline constexpr const IID& IID_ISequentialStream = ISequentialStream::kIid;
inline constexpr const IID& IID_IStream = IStream::kIid;

// Global memory blocks, the storage that CreateStreamOnHGlobal wraps (the
// callers copy resource bytes into one). GMEM_FIXED blocks are their own
// pointer; GMEM_MOVEABLE blocks are reached through GlobalLock. Blocks never
// move here; the distinction only keeps the callers' handling valid.
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);  // null on success, hMem on failure

// A stream over a global memory block (a new, growable one when hGlobal is
// null). With fDeleteOnRelease the block is freed with the last stream that
// uses it; otherwise the caller frees it after the stream is released, and
// the stream's size starts as the block's size.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);

// A stream holding its own copy of cbInit bytes of pInit (empty when pInit is
// null). Null when out of memory.
IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit);

// ---------------------------------------------------------------------------
// Monikers and property bags (device enumeration).

class IErrorLog;  // never used: callers pass null

class IPropertyBag : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
  // pVar->vt on entry: VT_EMPTY takes the stored type; another type asks for
  // that type (VT_BSTR from VT_BSTR only, integer kinds between each other),
  // else DISP_E_TYPEMISMATCH. A name not in the bag: E_INVALIDARG (as the
  // system device enumerator's bags answer).
  virtual HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  virtual HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;

 protected:
  ~IPropertyBag() = default;
};
inline constexpr const IID& IID_IPropertyBag = IPropertyBag::kIid;

class IBindCtx;  // callers pass null

class IMoniker : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Creates (or finds) the object the moniker names.
  virtual HRESULT BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) = 0;
  // The moniker's storage: IID_IPropertyBag gives the device's properties.
  virtual HRESULT BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) = 0;
  // A task-memory string the caller frees with CoTaskMemFree.
  virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;

 protected:
  ~IMoniker() = default;
};
inline constexpr const IID& IID_IMoniker = IMoniker::kIid;

class IEnumMoniker : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x00000102, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Up to celt monikers (AddRef'ed); S_FALSE when fewer were left.
  // pceltFetched may be null only when celt is 1.
  virtual HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** ppenum) = 0;

 protected:
  ~IEnumMoniker() = default;
};
inline constexpr const IID& IID_IEnumMoniker = IEnumMoniker::kIid;

// ---------------------------------------------------------------------------
// Initialisation. Each thread counts its own initialisations: the first
// answers S_OK, later ones S_FALSE, and one with the other concurrency model
// RPC_E_CHANGED_MODE (not counted). CoUninitialize undoes one counted call
// (nothing on a thread with none). Both models behave alike otherwise: every
// object here is free-threaded.

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

HRESULT CoInitialize(LPVOID pvReserved);  // apartment-threaded
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// ---------------------------------------------------------------------------
// Object creation.

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Needs COM initialised on the calling thread or on any thread of the
// process (CO_E_NOTINITIALIZED otherwise). Only in-process classes exist:
// a context without CLSCTX_INPROC_SERVER finds nothing (REGDB_E_CLASSNOTREG).
// An unregistered class: REGDB_E_CLASSNOTREG. A registered library that is
// missing: CO_E_DLLNOTFOUND; one that does not load or lacks
// DllGetClassObject: CO_E_ERRORINDLL. Otherwise the class factory's answer.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

// Asks every loaded server library's DllCanUnloadNow and unloads those that
// answer S_OK.
void CoFreeUnusedLibraries();

// The exports of an in-process server library (extern "C").
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

namespace com {

// Creates an instance of a built-in class: outer unknown (null unless
// aggregated), wanted interface, out pointer. Returns what CreateInstance of
// a class factory would return.
using ClassFactoryFunction = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;

// Makes a class of the program available to CoCreateInstance. Registering a
// class again replaces its factory. Called from explicit init functions of
// the layers (static initialisers would be dropped from static libraries).
void RegisterBuiltinClass(REFCLSID clsid, ClassFactoryFunction factory);
// false when the class was not registered.
bool UnregisterBuiltinClass(REFCLSID clsid);

// Number of server libraries currently loaded (for tests and diagnostics).
size_t LoadedServerCount();

// A smart pointer for our own layer code: holds one reference.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  static Ptr Attach(T* p) {
    Ptr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  explicit Ptr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ptr(const Ptr& o) : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ptr& operator=(Ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ptr() { Reset(); }

  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases what is held and exposes the slot.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* Detach() { return std::exchange(p_, nullptr); }

  template <class U>
  HRESULT As(Ptr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(U::kIid, out->OutVoid());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace com
