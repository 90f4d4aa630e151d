/*
 * Parses skin attribute values: surrounding blanks are trimmed, integers must use every remaining
 * character, and size and rectangle lists are split at commas. Each public parser writes its
 * output only after the whole text has parsed.
 */
#include "uikit/geometry.h"

#include <cctype>
#include <charconv>

namespace uikit {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool Hex(std::string_view s, uint32_t& out) {
  // At most eight hex digits, so the value always fits in 32 bits; any other character rejects the
  // whole text.
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

// Up to `max` comma-separated integers.
bool Ints(std::string_view text, int* out, int max, int& count) {
  count = 0;
  text = Trim(text);
  if (text.empty()) return false;
  while (true) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    // More numbers than `max` fails, so "1,2,3" is no size; an empty part, as in "1,,2", fails in
    // ParseInt.
    if (count == max) return false;
    if (!ParseInt(part, out[count])) return false;
    ++count;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

bool ParseBool(std::string_view text, bool& out) {
  text = Trim(text);
  if (text == "true") return out = true, true;
  if (text == "false") return out = false, true;
  return false;
}

bool ParseInt(std::string_view text, int& out) {
  text = Trim(text);
  // A leading plus is skipped because from_chars accepts only a minus; out-of-range values report
  // an error and fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool ParseSize(std::string_view text, Size& out) {
  int v[2] = {0, 0};
  int n = 0;
  if (!Ints(text, v, 2, n) || n != 2) return false;
  out = {v[0], v[1]};
  return true;
}

bool ParseRect(std::string_view text, Rect& out) {
  int v[4] = {0, 0, 0, 0};
  int n = 0;
  // One to four numbers are accepted, so "0,0" gives {0,0,0,0}.
  if (!Ints(text, v, 4, n)) return false;
  out = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseColor(std::string_view text, Color& out) {
  text = Trim(text);
  uint32_t v = 0;
  // "#FF336699" (9 characters) and "0xFF336699" (10) both read all eight digits; any other length
  // fails.
  if (text.size() == 9 && text[0] == '#') {
    if (!Hex(text.substr(1), v)) return false;
  } else if (text.size() == 7 && text[0] == '#') {
    if (!Hex(text.substr(1), v)) return false;  // alpha 0: a background of this colour draws nothing
  } else if (text.size() == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (!Hex(text.substr(2), v)) return false;
  } else {
    return false;
  }
  out = v;
  return true;
}

}  // namespace uikit
