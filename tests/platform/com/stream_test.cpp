// Streams over memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com/com.h"

namespace {

LARGE_INTEGER Offset(LONGLONG v) {
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}

std::string ReadAll(IStream* s, ULONG max = 64) {
  std::string out(max, '\0');
  ULONG got = 0;
  s->Read(out.data(), max, &got);
  out.resize(got);
  return out;
}

ULONGLONG SizeOf(IStream* s) {
  STATSTG st;
  EXPECT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
  EXPECT_EQ(STGTY_STREAM, st.type);
  return st.cbSize.QuadPart;
}

TEST(MemoryStream, ReadsSeeksAndWritesLikeAFile) {
  const BYTE bytes[] = {'h', 'e', 'l', 'l', 'o'};
  IStream* s = SHCreateMemStream(bytes, sizeof bytes);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(5u, SizeOf(s));

  char buf[8];
  ULONG got = 0;
  EXPECT_EQ(S_OK, s->Read(buf, 2, &got));
  EXPECT_EQ(2u, got);
  EXPECT_EQ(S_FALSE, s->Read(buf, 8, &got));  // short read at the end
  EXPECT_EQ(3u, got);
  EXPECT_EQ(0, std::memcmp(buf, "llo", 3));

  ULARGE_INTEGER pos;
  EXPECT_EQ(S_OK, s->Seek(Offset(-2), STREAM_SEEK_END, &pos));
  EXPECT_EQ(3u, pos.QuadPart);
  // Before the start: refused, position unchanged.
  EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(Offset(-4), STREAM_SEEK_CUR, &pos));
  EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(Offset(0), 7, nullptr));
  EXPECT_EQ("lo", ReadAll(s));

  // Past the end, a write extends the stream with zeros in between.
  EXPECT_EQ(S_OK, s->Seek(Offset(7), STREAM_SEEK_SET, nullptr));
  ULONG written = 0;
  EXPECT_EQ(S_OK, s->Write("!", 1, &written));
  EXPECT_EQ(1u, written);
  EXPECT_EQ(8u, SizeOf(s));
  s->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(std::string("hello\0\0!", 8), ReadAll(s));

  ULARGE_INTEGER small;
  small.QuadPart = 2;
  EXPECT_EQ(S_OK, s->SetSize(small));
  s->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  EXPECT_EQ("he", ReadAll(s));
  EXPECT_EQ(STG_E_INVALIDPOINTER, s->Read(nullptr, 1, nullptr));
  s->Release();

  // An empty stream.
  IStream* empty = SHCreateMemStream(nullptr, 0);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SizeOf(empty));
  EXPECT_EQ("", ReadAll(empty));
  empty->Release();
}

TEST(MemoryStream, ClonesShareBytesAndKeepTheirOwnPosition) {
  const BYTE bytes[] = {1, 2, 3, 4};
  IStream* s = SHCreateMemStream(bytes, sizeof bytes);
  ASSERT_NE(nullptr, s);
  s->Seek(Offset(1), STREAM_SEEK_SET, nullptr);
  IStream* clone = nullptr;
  ASSERT_EQ(S_OK, s->Clone(&clone));
  BYTE b = 0;
  clone->Read(&b, 1, nullptr);
  EXPECT_EQ(2, b);
  clone->Write("\x09", 1, nullptr);  // writes byte 2 through the clone
  s->Read(&b, 1, nullptr);
  EXPECT_EQ(2, b);
  s->Read(&b, 1, nullptr);
  EXPECT_EQ(9, b);
  s->Release();
  // The clone keeps the bytes alive.
  clone->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(std::string("\x01\x02\x09\x04"), ReadAll(clone));
  clone->Release();
}

TEST(HGlobalStream, ReadsTheBlockAndFreesItOnlyWhenAsked) {
  // The way resources are opened: bytes copied into a block, a stream on it.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(nullptr, block);
  std::memcpy(GlobalLock(block), "PNG!", 4);
  GlobalUnlock(block);

  IStream* kept = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(block, FALSE, &kept));
  EXPECT_EQ(4u, SizeOf(kept));
  EXPECT_EQ("PNG!", ReadAll(kept));
  // A moveable block grows with writes; the handle stays valid.
  kept->Write("++", 2, nullptr);
  EXPECT_EQ(6u, GlobalSize(block));
  kept->Release();
  EXPECT_EQ(6u, GlobalSize(block));  // still the caller's

  IStream* owning = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(block, TRUE, &owning));
  owning->Release();
  EXPECT_EQ(0u, GlobalSize(block));  // freed with the stream

  // A fixed block cannot move, so it cannot grow.
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 2);
  IStream* s = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(fixed, TRUE, &s));
  EXPECT_EQ(S_OK, s->Write("ab", 2, nullptr));
  ULONG written = 5;
  EXPECT_EQ(STG_E_MEDIUMFULL, s->Write("c", 1, &written));
  EXPECT_EQ(0u, written);
  s->Release();

  // A new block when none is given; foreign handles are refused.
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, FALSE, &s));
  EXPECT_EQ(S_OK, s->Write("xyz", 3, nullptr));
  EXPECT_EQ(3u, SizeOf(s));
  s->Release();
  int notABlock = 0;
  EXPECT_EQ(E_INVALIDARG, CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(&notABlock), FALSE, &s));
  EXPECT_EQ(nullptr, s);
}

TEST(MemoryStream, AnswersItsInterfaceChain) {
  IStream* s = SHCreateMemStream(nullptr, 0);
  ASSERT_NE(nullptr, s);
  ISequentialStream* seq = nullptr;
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(S_OK, s->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&seq)));
  ASSERT_EQ(S_OK, s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)));
  ASSERT_EQ(S_OK, seq->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)));
  EXPECT_EQ(a, b);
  EXPECT_EQ(static_cast<ISequentialStream*>(s), seq);
  seq->Release();
  a->Release();
  b->Release();
  EXPECT_EQ(0u, s->Release());
}

}  // namespace
