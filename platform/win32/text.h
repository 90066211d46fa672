// Conversions between the program's wide text (wchar_t, UTF-32 on Linux) and
// the encodings of the outside world: UTF-8 for file names, terminals and Qt,
// UTF-16LE for files whose format is defined in UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// Strict UTF-8 that keeps every byte: each byte that does not start a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// are not well formed) becomes the reserved code unit U+DC80 + (byte - 0x80),
// which ToUtf8 turns back into that byte. So ToUtf8(FromUtf8(bytes)) is
// always `bytes` (file names that are not UTF-8 still name their file), and
// no invalid sequence decodes to a character such as a line feed or a slash.
// Other code points that cannot be encoded become U+FFFD; nothing throws.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// The code units FromUtf8 uses for bytes that do not decode.
constexpr bool IsByteEscape(wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Decodes UTF-16LE bytes (no byte-order mark expected; strip it first).
// Unpaired surrogates become U+FFFD; a trailing odd byte is ignored. Encoding
// writes U+FFFD for what UTF-16 cannot carry (byte escapes included).
std::wstring FromUtf16LE(std::string_view bytes);
std::string ToUtf16LE(std::wstring_view text);

}  // namespace win32
