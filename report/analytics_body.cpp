/*
 * Turns a JSON batch text into the form body the client posts: gzip-compressed, then
 * Base64-encoded, then percent-encoded, and wrapped as "data_list=...&gzip=1".
 */
#include "report/analytics_body.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "report/analytics_node.h"
#include "util/base64.h"

namespace analytics {

namespace {

constexpr size_t kOutputStep = 32768;

}  // namespace

bool GzipCompress(std::string_view data, std::string& out) {
  out.clear();
  z_stream stream{};
  // Level 9; window bits 31 (15 plus 16) make zlib write a gzip wrapper instead of a zlib one.
  int rc = deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    detail::PrintError("deflateInit2 failed while compressing.");
    return false;
  }
  // zlib counts in 32-bit units: feed very large inputs in pieces.
  size_t offset = 0;
  unsigned char buffer[kOutputStep];
  do {
    // avail_in is an unsigned int, so inputs above UINT_MAX go in several pieces; an empty input
    // makes one zero-length piece that still finishes the stream.
    const size_t piece = std::min<size_t>(data.size() - offset, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
    stream.avail_in = static_cast<uInt>(piece);
    offset += piece;
    // Z_FINISH is passed only with the last piece.
    const int flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      rc = deflate(&stream, flush);
      if (rc == Z_STREAM_ERROR) break;
      out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (rc != Z_STREAM_ERROR && offset < data.size());
  // Success only when deflate reached the end of the gzip stream; any other result clears the
  // output.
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
    // Only the unreserved characters of RFC 3986 stay as they are; Base64's '+', '/' and '='
    // become %2B, %2F and %3D.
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
  body = "data_list=" + PercentEncode(util::Base64Encode(compressed)) + "&gzip=1";
  return true;
}

}  // namespace analytics
