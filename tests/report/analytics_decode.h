// Test helpers: undo the analytics body encoding with independent code (a Base64 decoder of its own,
// zlib's inflate), and a scratch folder.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/portable.h"

namespace analytics_testing {

// Maps one hex digit of either case to 0..15 and any other character to -1, so a caller can reject
// a bad escape with a single sign test.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Strict percent-decoding; nullopt on a broken escape.
inline std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two more characters after the '%'; for "ab%4" (size 4) with i = 2, i + 2 = 4
    // is not below the size, so the text is refused rather than read past its end.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The two digits form one byte, high digit first; "%2B" gives 2 * 16 + 11 = 43.
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two hex digits; the loop's own ++i then steps past the last of them.
    i += 2;
  }
  return out;
}

// Decodes the standard alphabet strictly: the length must be a multiple of 4, '=' may appear only
// at positions 2 or 3 of the last group, and once padding starts every later character must be
// '='. Each group yields three bytes minus one per '=' (a group ending "==" gives one byte). An
// empty input decodes to an empty output.
inline std::optional<std::string> Base64Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      size_t v = 0;
      // A padding character adds six zero bits (v stays 0), so the later shifts still line the
      // real bytes up at the top of the 24-bit group.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
      } else if (pad > 0 || (v = kAlphabet.find(c)) == std::string::npos) {
        return std::nullopt;
      }
      // Four 6-bit values fill 24 bits, and the three output bytes are read from the top down.
      group = group << 6 | static_cast<uint32_t>(v);
    }
    out += static_cast<char>(group >> 16 & 0xff);
    if (pad < 2) out += static_cast<char>(group >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

// Gives zlib the whole input at once and drains the output in 4 KiB pieces until inflate stops
// returning Z_OK.
inline std::optional<std::string> Gunzip(const std::string& data) {
  z_stream stream{};
  // A window value of 31 is 15 window bits plus 16, which makes zlib expect a gzip header and
  // trailer rather than a zlib or raw stream.
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;  // gzip wrapper only
  // zlib's next_in field is not const; inflate only reads from it, so casting away the constness
  // of the string's data does not change the string.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int rc;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    // Keeps only the part of the buffer that inflate filled: its size minus what is still free.
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (rc == Z_OK);
  // Success also requires that no input is left after the gzip member, so trailing bytes or a
  // second member make the decode fail.
  const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
  // The zlib state is released on both the success and the failure path.
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// Keeps each stage of the decode, so tests can check the Base64 text and the gzip header as well
// as the final batch.
struct DecodedBody {
  std::string base64;      // the text between "data_list=" and "&gzip=1", percent-decoded
  std::string compressed;  // the gzip member
  std::string batch;       // the batch text
};

// Undoes "data_list=" + percent(Base64(gzip(batch))) + "&gzip=1"; nullopt when any step fails.
inline std::optional<DecodedBody> DecodeBody(std::string_view body) {
  constexpr std::string_view kHead = "data_list=";
  constexpr std::string_view kTail = "&gzip=1";
  // The shortest body accepted here is the bare head plus tail (17 characters); its empty middle
  // then fails at Gunzip.
  if (body.size() < kHead.size() + kTail.size() || body.substr(0, kHead.size()) != kHead ||
      body.substr(body.size() - kTail.size()) != kTail) {
    return std::nullopt;
  }
  const std::string_view encoded = body.substr(kHead.size(), body.size() - kHead.size() - kTail.size());
  DecodedBody decoded;
  auto base64 = PercentDecode(encoded);
  if (!base64) return std::nullopt;
  decoded.base64 = *base64;
  auto compressed = Base64Decode(decoded.base64);
  if (!compressed) return std::nullopt;
  decoded.compressed = *compressed;
  auto batch = Gunzip(decoded.compressed);
  if (!batch) return std::nullopt;
  decoded.batch = *batch;
  return decoded;
}

// A fresh folder under the temporary folder, removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = testing_support::MakeTempFolder("orq-analytics-");
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; an empty path is skipped.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads the whole file as raw bytes; when the file cannot be opened the iterators compare equal at
// once, so the result is empty.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  // Opens in binary mode so newlines are written unchanged, and truncates so earlier content never
  // survives.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Records the previous value before overwriting it; an empty old_ means the variable was unset
  // and should be unset again.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    testing_support::SetEnv(name, value);
  }
  ~ScopedEnv() {
    // Restores the previous value, or unsets the variable when it had none.
    testing_support::SetEnv(name_.c_str(), old_ ? old_->c_str() : nullptr);
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace analytics_testing
