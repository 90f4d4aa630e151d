/*
 * UTF-8 and UTF-16 conversion, ASCII case and white-space helpers, splitting, formatting, strict
 * number parsing and cleaning of outside text. DecodeOne is the one decoder behind counting,
 * prefixing and UTF-16 encoding, so all three treat a malformed byte alike: U+FFFD, advancing one
 * byte. Printable checks UTF-8 on its own and keeps well-formed sequences byte for byte.
 */
#include "util/text.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace util {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length (1 for a malformed byte, cp = U+FFFD).
size_t DecodeOne(std::string_view s, size_t i, uint32_t& cp) {
  // The lead byte's top bits give the length and its low bits start the value: for "\xC3\xA9", len
  // is 2 and v starts at 0x03.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t v;
  if (c < 0x80) { cp = c; return 1; }
  if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; }
  else { cp = 0xFFFD; return 1; }
  // A sequence cut off by the end of the text gives U+FFFD for its lead byte alone, so decoding
  // goes on at the next byte.
  if (i + len > s.size()) { cp = 0xFFFD; return 1; }
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Each continuation byte adds six bits: 0xA9 adds 0x29, so (0x03 << 6) | 0x29 = 0xE9.
    if ((cc & 0xC0) != 0x80) { cp = 0xFFFD; return 1; }
    v = (v << 6) | (cc & 0x3F);
  }
  // The smallest value each length may encode. Anything below it is an overlong form, such as
  // "\xC0\x80", and is rejected.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) { cp = 0xFFFD; return 1; }
  cp = v;
  return len;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

size_t Utf16Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += DecodeOne(s, i, cp);
    n += cp >= 0x10000 ? 2 : 1;
  }
  return n;
}

std::string_view Utf16Prefix(std::string_view s, size_t units) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t len = DecodeOne(s, i, cp);
    size_t w = cp >= 0x10000 ? 2 : 1;
    // Stops before a character that would not fit: with units 1 and a leading U+1F600, which needs
    // two units, the prefix is empty.
    if (n + w > units) break;
    n += w;
    i += len;
  }
  return s.substr(0, i);
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    // Only a high surrogate directly followed by a low one is combined. A lone one of either kind
    // goes to AppendUtf8, which writes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += DecodeOne(s, i, cp);
    // U+1F600 minus 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool IStartsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && IEquals(s.substr(0, p.size()), p); }
bool EndsWith(std::string_view s, std::string_view x) { return s.size() >= x.size() && s.substr(s.size() - x.size()) == x; }

size_t IFind(std::string_view hay, std::string_view needle, size_t from) {
  // An empty needle matches at `from` itself. When `from` is past the end, any needle gives npos.
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (IEquals(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string_view TrimAny(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  // Empty text, or text made only of bytes in `chars`, trims to an empty view.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) { out.emplace_back(s); return out; }
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) { out.emplace_back(s.substr(start)); break; }
    out.emplace_back(s.substr(start, p - start));
    // Stepping past the separator means a trailing one leaves a last empty piece: "a," gives "a"
    // and "".
    start = p + sep.size();
  }
  return out;
}

std::vector<std::string> SplitNonEmpty(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (auto& p : Split(s, sep))
    if (!p.empty()) out.push_back(std::move(p));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would be found at `start` every time without moving it, so the text is
  // returned unchanged.
  if (from.empty()) return std::string(s);
  std::string r;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(from, start);
    if (p == std::string_view::npos) { r += s.substr(start); break; }
    r += s.substr(start, p - start);
    r += to;
    start = p + from.size();
  }
  return r;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf uses up `ap`, so the copy carries the arguments into the second pass.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string r;
  // vsnprintf returns the length without the terminator, or a negative value on error. An error
  // and an empty result both give an empty string.
  if (n > 0) {
    r.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(r.data(), r.size(), fmt, ap2);
    r.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return r;
}

bool ParseInt64(std::string_view s, int64_t& out) {
  // std::from_chars takes no '+', so a leading one is stripped here. What is left must not be
  // empty.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Overflow sets ec, and stray bytes leave p short of the end, so "12x" and " 12" both fail.
  return ec == std::errc() && p == s.data() + s.size();
}

bool ParseUint64(std::string_view s, uint64_t& out) {
  if (s.empty() || s[0] == '-') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string PathPart(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 names pass through.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  // Only the two exact names are replaced; "..." stays as it is.
  if (out == "." || out == "..") out = "_";
  return out;
}

std::string Printable(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Printable ASCII is kept except DEL. Below 0x20, only '\n' and '\t' survive, and only with
      // keepLines.
      const bool keep = c >= 0x20 ? c != 0x7F : keepLines && (c == '\n' || c == '\t');
      out += keep ? static_cast<char>(c) : '?';
      ++i;
      continue;
    }
    // One well-formed UTF-8 sequence, or '?' for its first byte.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Bytes 0xF5 to 0xFF fall into the 3-byte branch above, so they are set back to invalid here.
    if (c > 0xF4) len = 0;
    bool ok = len != 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok) {
      const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
      // The second byte rules out overlong E0 and F0 forms, the surrogates (ED A0 onward) and
      // values past U+10FFFF (F4 90 onward).
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
          (c == 0xF4 && c1 >= 0x90))
        ok = false;
    }
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += '?';  // U+0080..U+009F: the C1 controls (CSI among them)
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace util
