// BSTRs, variants and global memory blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "com/com.h"
#include "com/object.h"

namespace {

// The length is the stored count, not the first zero: all five characters, including the embedded
// L'\0', are copied and a terminator is added after them.
TEST(Bstr, KeepsLengthAndEmbeddedZeros) {
  const wchar_t text[] = L"ab\0cd";
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(5u, SysStringLen(b));
  // Five characters times sizeof(wchar_t).
  EXPECT_EQ(5u * sizeof(wchar_t), SysStringByteLen(b));
  EXPECT_EQ(0, std::memcmp(text, b, 5 * sizeof(wchar_t)));
  EXPECT_EQ(L'\0', b[5]);
  SysFreeString(b);

  // A null source with length 3 gives three zero characters.
  BSTR zeros = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(nullptr, zeros);
  EXPECT_EQ(3u, SysStringLen(zeros));
  EXPECT_EQ(std::wstring(3, L'\0'), std::wstring(zeros, 3));
  SysFreeString(zeros);

  // Null is the empty string everywhere.
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(L"");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SysStringLen(empty));
  SysFreeString(empty);
}

// Sets *gone_ on destruction, which shows when the last reference went.
class Probe final : public com::Implements<IUnknown> {
 public:
  explicit Probe(bool* gone) : gone_(gone) {}
  ~Probe() override { *gone_ = true; }

 private:
  bool* gone_;
};

TEST(Variant, CopiesDeeplyAndClearsWhatItOwns) {
  VARIANT a;
  VariantInit(&a);
  EXPECT_EQ(VT_EMPTY, a.vt);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(L"Camera");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  EXPECT_EQ(VT_BSTR, b.vt);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_STREQ(L"Camera", b.bstrVal);
  EXPECT_EQ(S_OK, VariantClear(&a));
  EXPECT_EQ(VT_EMPTY, a.vt);
  EXPECT_STREQ(L"Camera", b.bstrVal);  // independent of the source

  // An unknown held by two variants lives until both are cleared; copying
  // over b frees b's string first.
  bool gone = false;
  a.vt = VT_UNKNOWN;
  // a takes the new Probe's single reference. The copy adds one for b, so clearing a leaves one
  // and clearing b destroys the Probe.
  a.punkVal = new Probe(&gone);
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  EXPECT_EQ(VT_UNKNOWN, b.vt);
  VariantClear(&a);
  EXPECT_FALSE(gone);
  VariantClear(&b);
  EXPECT_TRUE(gone);

  VARIANT odd;
  VariantInit(&odd);
  odd.vt = 0x4000;  // a kind this layer does not know
  EXPECT_EQ(E_INVALIDARG, VariantClear(&odd));
  // The unknown kind fails differently: clearing it gives E_INVALIDARG, while copying from it
  // gives DISP_E_TYPEMISMATCH.
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantCopy(&b, &odd));
  EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

TEST(GlobalMemory, FixedBlocksAreTheirPointerMoveableOnesAreLocked) {
  // GPTR is a fixed, zero-filled block, so its handle and its locked pointer are the same.
  HGLOBAL fixed = GlobalAlloc(GPTR, 16);
  ASSERT_NE(nullptr, fixed);
  EXPECT_EQ(static_cast<void*>(fixed), GlobalLock(fixed));
  EXPECT_EQ(16u, GlobalSize(fixed));
  EXPECT_EQ(0, static_cast<BYTE*>(GlobalLock(fixed))[15]);  // zero-initialised

  HGLOBAL moveable = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(nullptr, moveable);
  void* data = GlobalLock(moveable);
  ASSERT_NE(nullptr, data);
  // The pointer of a moveable block differs from its handle.
  EXPECT_NE(static_cast<void*>(moveable), data);
  std::memset(data, 0xAB, 8);
  GlobalUnlock(moveable);

  EXPECT_EQ(nullptr, GlobalFree(fixed));
  EXPECT_EQ(nullptr, GlobalFree(moveable));
  // Freed or foreign handles fail instead of being dereferenced.
  EXPECT_EQ(nullptr, GlobalLock(moveable));
  EXPECT_EQ(0u, GlobalSize(fixed));
  // A second free fails and returns the handle itself instead of null.
  EXPECT_EQ(moveable, GlobalFree(moveable));
}

TEST(TaskMemory, ZeroBytesIsAUsableBlockAndNullFreesNothing) {
  // A zero-byte block is still a real pointer that CoTaskMemRealloc can grow to 64 bytes.
  void* p = CoTaskMemAlloc(0);
  EXPECT_NE(nullptr, p);
  p = CoTaskMemRealloc(p, 64);
  ASSERT_NE(nullptr, p);
  std::memset(p, 1, 64);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

}  // namespace
