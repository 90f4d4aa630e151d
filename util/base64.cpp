/*
 * Converts bytes to and from standard Base64 text. The encoder packs three bytes into a 24-bit
 * value and indexes the alphabet with its four six-bit slices. The decoder uses a 256-entry table,
 * built at compile time from the same alphabet, to map each character back to its six-bit value.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each alphabet character to its value, "=" to -2, every other byte to -1.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  // "=" gets -2 rather than -1, so the decoder counts it into its group of four, where the
  // negative value stops output from that place on.
  t['='] = -2;
  return t;
}
constexpr std::array<int8_t, 256> kTable = MakeTable();

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    // With one byte left, e.g. "M" (0x4D), v >> 18 is 19 ('T') and (v >> 12) & 63 is 16 ('Q'),
    // giving "TQ==".
    uint32_t v = b(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int group[4];
  int n = 0;
  auto flush = [&] {
    // The first byte needs characters one and two; "=" in place three or four ends the group.
    if (n >= 2 && group[0] >= 0 && group[1] >= 0) {
      out += static_cast<char>(group[0] << 2 | group[1] >> 4);
      if (n >= 3 && group[2] >= 0) {
        out += static_cast<char>((group[1] & 15) << 4 | group[2] >> 2);
        if (n >= 4 && group[3] >= 0) out += static_cast<char>((group[2] & 3) << 6 | group[3]);
      }
    }
    n = 0;
  };
  for (char c : text) {
    // For "QQ==" the group holds 16, 16, -2, -2, and flush emits the single byte 16 << 2 | 16 >> 4
    // = 65.
    int v = kTable[static_cast<unsigned char>(c)];
    if (v == -1) continue;
    group[n++] = v;
    if (n == 4) flush();
  }
  // Flushes a final group left short by missing padding: two or three characters give one or two
  // bytes, and a lone character gives none.
  flush();
  return out;
}

}  // namespace util
