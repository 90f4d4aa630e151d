// Text helpers. Every text inside the program is UTF-8; where a length is counted in characters it
// means UTF-16 code units, as the Windows builds of this installer count them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/printf_format.h"

namespace util {

// Number of UTF-16 code units the UTF-8 text occupies (a character above U+FFFF counts two).
// Malformed bytes count one unit each.
size_t Utf16Length(std::string_view utf8);

// Longest prefix of `utf8` that fits in `units` UTF-16 code units, never splitting a character.
std::string_view Utf16Prefix(std::string_view utf8, size_t units);

// Appends the UTF-8 encoding of a code point (U+FFFD for values that are not scalar values).
void AppendUtf8(std::string& out, uint32_t codepoint);

// Decodes UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(std::u16string_view units);
// Encodes UTF-8 as UTF-16 code units (malformed bytes become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);

// ASCII-only case folding: other bytes are left alone.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool StartsWith(std::string_view s, std::string_view prefix);
bool IStartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
// Position of `needle` in `hay` compared ASCII case-insensitively, or npos.
size_t IFind(std::string_view hay, std::string_view needle, size_t from = 0);

// Trims ASCII white space (space, tab, CR, LF, VT, FF) from both ends / one end.
std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);
// Trims any of the bytes in `chars`.
std::string_view TrimAny(std::string_view s, std::string_view chars);

// Splits on every occurrence of `sep`; keeps empty pieces ("a,,b" -> a, "", b). Empty input -> {""}.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Splits on `sep` and drops empty pieces.
std::vector<std::string> SplitNonEmpty(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Replaces every occurrence of `from` (non-empty) with `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// printf into a std::string.
std::string Format(const char* fmt, ...) ORQ_PRINTF_FORMAT(1, 2);

// Strict decimal parses: the whole text must be a number (optional sign for the signed forms).
bool ParseInt64(std::string_view s, int64_t& out);

// A name that becomes one part of a path (a brand, a product name, a file name from a server): every
// '/', '\\' and control character becomes '_', and "." or ".." becomes "_", so the part never names
// another folder. The empty text stays empty.
std::string PathPart(std::string_view name);
// Text from outside for a terminal or a log line: control characters (C0, DEL and the C1 range)
// become '?', so no escape sequence reaches the terminal; '\n' and '\t' are kept when `keepLines`.
// Ill-formed UTF-8 bytes become '?' too.
std::string Printable(std::string_view text, bool keepLines = false);
bool ParseUint64(std::string_view s, uint64_t& out);

}  // namespace util
