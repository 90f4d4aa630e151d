#include "report/analytics_body.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "report/analytics_node.h"

namespace analytics {

namespace {

constexpr size_t kOutputStep = 32768;

// Standard Base64 with "=" padding and no line breaks.
std::string Base64(std::string_view data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(data[i]) << 16) |
                       (static_cast<uint8_t>(data[i + 1]) << 8) | static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

bool GzipCompress(std::string_view data, std::string& out) {
  out.clear();
  z_stream stream{};
  int rc = deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    detail::PrintError("deflateInit2 failed while compressing.");
    return false;
  }
  // zlib counts in 32-bit units: feed very large inputs in pieces.
  size_t offset = 0;
  unsigned char buffer[kOutputStep];
  do {
    const size_t piece = std::min<size_t>(data.size() - offset, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
    stream.avail_in = static_cast<uInt>(piece);
    offset += piece;
    const int flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      rc = deflate(&stream, flush);
      if (rc == Z_STREAM_ERROR) break;
      out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (rc != Z_STREAM_ERROR && offset < data.size());
  if (rc != Z_STREAM_END) {
    detail::PrintError("Exception during zlib compression: (" + std::to_string(rc) + ") " +
                       (stream.msg != nullptr ? stream.msg : ""));
    deflateEnd(&stream);
    out.clear();
    return false;
  }
  deflateEnd(&stream);
  return true;
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

bool EncodeBatchBody(std::string_view batch, std::string& body) {
  body.clear();
  std::string compressed;
  if (!GzipCompress(batch, compressed)) return false;
  body = "data_list=" + PercentEncode(Base64(compressed)) + "&gzip=1";
  return true;
}

}  // namespace analytics
