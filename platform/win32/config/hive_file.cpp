/*
 * Converts a registry hive (keys indexed by case-folded path, each holding named, typed values) to
 * and from a line-based text form, and edits keys in memory. FormatHive writes one bracketed
 * section per key in map order, then one name=data line per value. ParseHive reads that form back
 * line by line: it creates each section's key and its ancestors through Hive::Create, and a later
 * line for the same value name replaces the earlier one. Value data takes a text form chosen by
 * its type (dword, hex, plain or sized sz strings), with hex(type) as the fallback for anything
 * else. Key paths and value names are compared case-folded with towlower.
 */
#include "win32/config/hive_file.h"

#include <cwctype>

#include "win32/config/registry.h"
#include "win32/text.h"

namespace win32::reg {
namespace {

const char kHex[] = "0123456789abcdef";

// Two lowercase digits, high nibble first: 0xA7 is written "a7".
void AppendHexByte(std::string& out, BYTE b) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Quoted UTF-8 string with \\, \" and \xHH; for control characters.
void AppendQuoted(std::string& out, std::wstring_view text) {
  out.push_back('"');
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      AppendHexByte(out, static_cast<BYTE>(c));
      out.push_back(';');
    } else {
      out += ToUtf8(std::wstring_view(&c, 1));
    }
  }
  out.push_back('"');
}

// Comma-separated byte pairs with no trailing comma. An empty vector writes nothing, which
// ParseHexList reads back as no bytes.
void AppendHexList(std::string& out, const std::vector<BYTE>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(',');
    AppendHexByte(out, data[i]);
  }
}

// The text of a REG_SZ value when its bytes are exactly "UTF-16LE text
// without zero units, then only zero bytes" and the text survives a round
// trip; the number of bytes is returned through `size`.
std::optional<std::wstring> StringForm(const std::vector<BYTE>& data) {
  // An odd length cannot be whole UTF-16 units, so the value is not treated as a string and falls
  // back to the hex(type) form.
  if (data.size() % 2 != 0) return std::nullopt;
  size_t end = 0;
  while (end + 1 < data.size() && (data[end] | data[end + 1]) != 0) end += 2;
  // Any nonzero byte after the terminator, such as a second string, would be lost by the sz form,
  // so such data stays hex.
  for (size_t i = end; i < data.size(); ++i)
    if (data[i] != 0) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), end);
  std::wstring text = FromUtf16LE(bytes);
  if (ToUtf16LE(text) != bytes) return std::nullopt;  // unpaired surrogates
  return text;
}

void AppendValue(std::string& out, const Value& v) {
  if (v.name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, v.name);
  }
  out.push_back('=');
  // Only a 4-byte REG_DWORD uses this form. The little-endian bytes are read as a number and
  // printed as eight hex digits, so bytes 01 02 00 00 print dword:00000201. Other sizes fall
  // through to hex(type).
  if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
    out += "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(d >> shift) & 0xF]);
  } else if (v.type == REG_BINARY) {
    out += "hex:";
    AppendHexList(out, v.data);
  } else if (auto text = v.type == REG_SZ ? StringForm(v.data) : std::nullopt) {
    // Measured in UTF-16 bytes: characters outside the BMP take four.
    size_t natural = ToUtf16LE(*text).size() + 2;
    // natural is the UTF-16 text plus a two-byte terminator. Data of exactly that size writes
    // plain sz; any other size records its byte count, so "AB" stored in 8 bytes writes
    // sz(8):"AB".
    if (v.data.size() == natural) {
      out += "sz:";
    } else {
      out += "sz(" + std::to_string(v.data.size()) + "):";
    }
    AppendQuoted(out, *text);
  } else {
    out += "hex(" + std::to_string(v.type) + "):";
    AppendHexList(out, v.data);
  }
  out.push_back('\n');
}

// A small cursor over one line.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool AtEnd() const { return i >= s.size(); }
  // Consumes prefix only when it matches at the cursor. substr stops at the end of s, so a tail
  // shorter than prefix never matches.
  bool Eat(std::string_view prefix) {
    if (s.substr(i, prefix.size()) != prefix) return false;
    i += prefix.size();
    return true;
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string that starts at the cursor and leaves the cursor just after the closing
// quote. Plain bytes collect in utf8 and are decoded as runs. Flushing before each \xHH; unit
// keeps that unit between the runs it separates.
std::optional<std::wstring> ParseQuoted(Cursor& c) {
  if (!c.Eat("\"")) return std::nullopt;
  std::string utf8;
  std::wstring out;
  auto flush = [&] {
    out += FromUtf8(utf8);
    utf8.clear();
  };
  while (!c.AtEnd()) {
    char ch = c.s[c.i++];
    if (ch == '"') {
      flush();
      return out;
    }
    if (ch != '\\') {
      // Raw control bytes are refused, because the writer escapes them.
      if (static_cast<unsigned char>(ch) < 0x20) return std::nullopt;
      utf8.push_back(ch);
      continue;
    }
    if (c.AtEnd()) return std::nullopt;
    char esc = c.s[c.i++];
    if (esc == '\\' || esc == '"') {
      utf8.push_back(esc);
    } else if (esc == 'x') {
      // An x escape needs two hex digits followed by ';'.
      if (c.i + 3 > c.s.size()) return std::nullopt;
      int hi = HexDigit(c.s[c.i]), lo = HexDigit(c.s[c.i + 1]);
      if (hi < 0 || lo < 0 || c.s[c.i + 2] != ';') return std::nullopt;
      c.i += 3;
      flush();
      // The escape yields a single unit from 0x00 to 0xFF without UTF-8 decoding, so \x0a; gives a
      // newline.
      out.push_back(static_cast<wchar_t>(hi * 16 + lo));
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

// An empty string gives no bytes. Otherwise the string must be digit pairs separated by single
// commas: "0a,FF" gives {0x0a, 0xff}, while a trailing comma, a space or an odd digit fails.
std::optional<std::vector<BYTE>> ParseHexList(std::string_view s) {
  std::vector<BYTE> out;
  if (s.empty()) return out;
  size_t i = 0;
  while (true) {
    if (i + 2 > s.size()) return std::nullopt;
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<BYTE>(hi * 16 + lo));
    i += 2;
    if (i == s.size()) return out;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

// A decimal number of at most 32 bits.
std::optional<unsigned long> ParseDecimal(std::string_view s) {
  // Ten digits are enough for 4294967295. The size cap keeps the 64-bit accumulator from
  // overflowing before the range check.
  if (s.empty() || s.size() > 10) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long long>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<unsigned long>(v);
}

// Parses one trimmed line as name=data, trying the data forms in turn by prefix. An unrecognised
// form gives nullopt.
std::optional<Value> ParseValueLine(std::string_view line) {
  Cursor c{line};
  Value v;
  if (c.Eat("@")) {
    v.name.clear();
  } else {
    auto name = ParseQuoted(c);
    // An empty quoted name is refused because the unnamed value is written as @, keeping one
    // spelling for it.
    if (!name || name->empty()) return std::nullopt;
    v.name = *name;
  }
  if (!c.Eat("=")) return std::nullopt;
  std::string_view rest = line.substr(c.i);
  if (rest.starts_with("dword:")) {
    std::string_view digits = rest.substr(6);
    // Exactly eight hex digits, read most significant first and stored little-endian, which
    // reverses the writer's dword form.
    if (digits.size() != 8) return std::nullopt;
    DWORD d = 0;
    for (char ch : digits) {
      int h = HexDigit(ch);
      if (h < 0) return std::nullopt;
      d = (d << 4) | static_cast<DWORD>(h);
    }
    v.type = REG_DWORD;
    v.data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16),
              static_cast<BYTE>(d >> 24)};
    return v;
  }
  if (rest.starts_with("hex:")) {
    auto bytes = ParseHexList(rest.substr(4));
    if (!bytes) return std::nullopt;
    v.type = REG_BINARY;
    v.data = std::move(*bytes);
    return v;
  }
  if (rest.starts_with("hex(")) {
    // The type is the decimal between "hex(" and the first "):". For example, hex(7):00 gives type
    // 7 with one zero byte.
    size_t close = rest.find("):");
    if (close == std::string_view::npos) return std::nullopt;
    auto type = ParseDecimal(rest.substr(4, close - 4));
    auto bytes = ParseHexList(rest.substr(close + 2));
    if (!type || !bytes) return std::nullopt;
    v.type = static_cast<DWORD>(*type);
    v.data = std::move(*bytes);
    return v;
  }
  if (rest.starts_with("sz")) {
    Cursor sc{rest, 2};
    std::optional<unsigned long> size;
    if (sc.Eat("(")) {
      size_t close = rest.find("):", sc.i);
      if (close == std::string_view::npos) return std::nullopt;
      size = ParseDecimal(rest.substr(sc.i, close - sc.i));
      if (!size) return std::nullopt;
      sc.i = close + 2;
    } else if (!sc.Eat(":")) {
      return std::nullopt;
    }
    auto text = ParseQuoted(sc);
    // The closing quote must end the line.
    if (!text || !sc.AtEnd()) return std::nullopt;
    // An embedded zero unit, which only \x00; can produce, would split the string on reading back,
    // so it is refused.
    if (text->find(L'\0') != std::wstring::npos) return std::nullopt;
    std::string bytes = ToUtf16LE(*text);
    bytes.append(2, '\0');
    if (size) {
      // The declared size may drop the terminator but may not cut into the text. For "AB" the
      // bytes are 6, so any size from 4 up is accepted, and the data is trimmed or zero-padded to
      // that size.
      if (*size + 2 < bytes.size()) return std::nullopt;  // text does not fit
      bytes.resize(*size, '\0');
    }
    v.type = REG_SZ;
    v.data.assign(bytes.begin(), bytes.end());
    return v;
  }
  return std::nullopt;
}

// Drops trailing CR, spaces and tabs, and leading spaces and tabs, so CRLF files and indented
// lines parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

// Linear search comparing case-folded names. ParseHive relies on it so that a repeated name within
// one section replaces the earlier value.
Value* Key::Find(std::wstring_view name) {
  std::wstring folded = FoldCase(name);
  for (Value& v : values)
    if (FoldCase(v.name) == folded) return &v;
  return nullptr;
}

// Folds each unit separately with towlower, so the result follows the C library's current LC_CTYPE
// locale.
std::wstring FoldCase(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// keys is indexed by folded path, so lookups ignore case, while each Key keeps the spelling it was
// created with.
Key* Hive::Find(std::wstring_view path) {
  auto it = keys.find(FoldCase(path));
  return it == keys.end() ? nullptr : &it->second;
}

// Returns the key and whether it was made by this call. An existing key keeps its first spelling.
std::pair<Key*, bool> Hive::Create(std::wstring_view path) {
  if (Key* existing = Find(path)) return {existing, false};
  // Parents first, so that every key's ancestors exist.
  for (size_t pos = path.find(L'\\'); pos != std::wstring_view::npos; pos = path.find(L'\\', pos + 1)) {
    std::wstring_view parent = path.substr(0, pos);
    // For "A\B\C" this adds "A" and "A\B" when they are missing, each spelled as its prefix of
    // path.
    if (!Find(parent)) keys.emplace(FoldCase(parent), Key{std::wstring(parent), {}});
  }
  auto [it, inserted] = keys.emplace(FoldCase(path), Key{std::wstring(path), {}});
  return {&it->second, inserted};
}

bool Hive::Delete(std::wstring_view path) {
  std::wstring folded = FoldCase(path);
  auto it = keys.find(folded);
  if (it == keys.end()) return false;
  keys.erase(it);
  // The subkeys are the keys under "path\"; they sort together, but not
  // right after the key itself: a sibling such as "path 2" or "path.bak"
  // sorts between them ('\\' follows ' ' and '.').
  const std::wstring prefix = folded + L"\\";
  // lower_bound jumps to the first subkey, and erase returns the following entry, so the loop
  // stops at the first key outside the subtree.
  it = keys.lower_bound(prefix);
  while (it != keys.end() && it->first.starts_with(prefix)) it = keys.erase(it);
  return true;
}

// An empty path means the root and passes. A leading backslash, an empty segment or a path longer
// than 2040 units fails. One trailing backslash is dropped, so "a\b\" gives "a\b".
std::optional<std::wstring> NormalizeKeyPath(std::wstring_view path) {
  if (path.empty()) return std::wstring();
  if (path.front() == L'\\') return std::nullopt;
  if (path.back() == L'\\') path.remove_suffix(1);
  if (path.empty() || path.find(L"\\\\") != std::wstring_view::npos) return std::nullopt;
  // A key path is one section line of the hive file.
  if (path.find(L'\n') != std::wstring_view::npos) return std::nullopt;
  if (path.size() > 255 * 8) return std::nullopt;
  return std::wstring(path);
}

// Joins with a single backslash. When one side is empty, the other is returned unchanged.
std::wstring JoinKeyPath(std::wstring_view base, std::wstring_view sub) {
  if (base.empty()) return std::wstring(sub);
  if (sub.empty()) return std::wstring(base);
  return std::wstring(base) + L"\\" + std::wstring(sub);
}

// Sections follow folded-path order, so a key's section comes before its subkeys'. Values follow
// their stored order.
std::string FormatHive(const Hive& hive) {
  std::string out = "; Zorcam registry hive: one [key] per section, its values below it.\n";
  for (const auto& [folded, key] : hive.keys) {
    out += "\n[";
    out += ToUtf8(key.path);
    out += "]\n";
    for (const Value& v : key.values) AppendValue(out, v);
  }
  return out;
}

// Stops at the first bad line. When error is given, it is set to the line number (counted from 1)
// and the reason.
std::optional<Hive> ParseHive(std::string_view text, std::string* error) {
  Hive hive;
  Key* current = nullptr;
  size_t lineNo = 0;
  auto fail = [&](const char* why) -> std::optional<Hive> {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  // A UTF-8 byte order mark at the start is skipped.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("section without ']'");
      std::wstring path = FromUtf8(line.substr(1, line.size() - 2));
      auto normal = NormalizeKeyPath(path);
      // The section text must already be in normal form: "[a\]" and "[]" are rejected rather than
      // rewritten, so the file and the in-memory paths agree.
      if (!normal || normal->empty() || *normal != path) return fail("bad key path");
      current = hive.Create(*normal).first;
      continue;
    }
    // A value line before the first section has no key to belong to.
    if (!current) return fail("value outside a key");
    auto value = ParseValueLine(line);
    if (!value) return fail("bad value line");
    if (Value* existing = current->Find(value->name)) {
      *existing = std::move(*value);
    } else {
      current->values.push_back(std::move(*value));
    }
  }
  return hive;
}

}  // namespace win32::reg
