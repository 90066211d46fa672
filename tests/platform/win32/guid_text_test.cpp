#include <gtest/gtest.h>

#include "win32/guid.h"
#include "win32/text.h"

namespace {

// MEDIASUBTYPE_YUY2 as the registry writes it.
constexpr GUID kYuy2 = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

TEST(Guid, FormatsUpperCaseWithBraces) {
  EXPECT_EQ(win32::FormatGuid(kYuy2), L"{32595559-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(win32::FormatGuid(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParseRoundTripsAndAcceptsLowerCase) {
  GUID g{};
  ASSERT_TRUE(win32::ParseGuid(L"{32595559-0000-0010-8000-00aa00389b71}", &g));
  EXPECT_EQ(g, kYuy2);
  ASSERT_TRUE(win32::ParseGuid(win32::FormatGuid(kYuy2), &g));
  EXPECT_EQ(g, kYuy2);
}

TEST(Guid, ParseRejectsMalformedText) {
  const wchar_t* bad[] = {
      L"",
      L"32595559-0000-0010-8000-00AA00389B71",     // no braces
      L"{32595559-0000-0010-8000-00AA00389B7}",    // short
      L"{32595559-0000-0010-8000-00AA00389B711}",  // long
      L"{32595559_0000-0010-8000-00AA00389B71}",   // wrong separator
      L"{3259555G-0000-0010-8000-00AA00389B71}",   // not hex
      L"{32595559-0000-0010-8000-00AA00389B71}x",  // trailing text
  };
  for (const wchar_t* text : bad) {
    GUID g = kYuy2;
    EXPECT_FALSE(win32::ParseGuid(text, &g)) << win32::ToUtf8(text);
    EXPECT_EQ(g, kYuy2) << "output must stay untouched on failure";
  }
}

TEST(Text, Utf8AndUtf16RoundTripOutsideTheBasicPlane) {
  const std::wstring text = L"Zorcam \u00e9\u4e2d\U0001F4F7";
  EXPECT_EQ(win32::FromUtf8(win32::ToUtf8(text)), text);
  std::string utf16 = win32::ToUtf16LE(text);
  EXPECT_EQ(utf16.size(), (text.size() + 1) * 2) << "the camera emoji takes a surrogate pair";
  EXPECT_EQ(win32::FromUtf16LE(utf16), text);
}

// Bytes that are not well-formed UTF-8 become one reserved code unit each
// (U+DC80 + byte - 0x80) and encode back to exactly those bytes. Overlong
// forms in particular never become the character they spell: "C0 8A" is not
// a line feed, "C0 AF" not a slash.
TEST(Text, MalformedUtf8KeepsItsBytesAndNeverSpellsACharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"truncated at the end", "a\xC3", L"a\xDCC3"},
      {"never starts a sequence", "\xFF" "b", L"\xDCFF" "b"},
      {"continuation missing", "\xE4\x41", L"\xDCE4" "A"},
      {"stray continuation", "\x80", L"\xDC80"},
      {"overlong line feed", "\xC0\x8A", L"\xDCC0\xDC8A"},
      {"overlong slash", "\xC0\xAF", L"\xDCC0\xDCAF"},
      {"overlong slash in three bytes", "\xE0\x80\xAF", L"\xDCE0\xDC80\xDCAF"},
      {"overlong slash in four bytes", "\xF0\x80\x80\xAF", L"\xDCF0\xDC80\xDC80\xDCAF"},
      {"surrogate", "\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
      {"Latin-1 file name", "caf\xE9.png", L"caf\xDCE9.png"},
      {"well formed around a bad byte", "\xC3\xA9\xFF\xE2\x82\xAC", L"\u00e9\xDCFF\u20ac"},
      {"largest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring wide = win32::FromUtf8(c.bytes);
    EXPECT_EQ(wide, c.expected);
    EXPECT_EQ(wide.find(L'\n'), std::wstring::npos);
    EXPECT_EQ(wide.find(L'/'), std::wstring::npos);
    EXPECT_EQ(win32::ToUtf8(wide), c.bytes);
  }
  // Every byte string survives the trip, byte for byte.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (int b = 255; b >= 0; --b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(win32::ToUtf8(win32::FromUtf8(all)), all);
  // Code points that cannot be encoded: the replacement character.
  EXPECT_EQ(win32::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(win32::ToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
  // UTF-16 carries no byte escapes.
  EXPECT_EQ(win32::FromUtf16LE(win32::ToUtf16LE(L"\xDCE9")), L"\uFFFD");
  // An unpaired high surrogate followed by a plain letter, then an odd byte.
  std::string utf16("\x00\xD8" "A\x00" "Z", 5);
  EXPECT_EQ(win32::FromUtf16LE(utf16), L"\uFFFDA");
}

}  // namespace
