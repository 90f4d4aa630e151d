#include "util/md5.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "util/digest_backend.h"
#include "util/os.h"

namespace util {
namespace {
const char kUpperHex[] = "0123456789ABCDEF";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

MD5::MD5() : ctx_(digest::New(digest::Algorithm::Md5)) {}

MD5::~MD5() { digest::Free(ctx_); }

void MD5::Init() {
  digest::Free(ctx_);
  ctx_ = digest::New(digest::Algorithm::Md5);
}

void MD5::Update(const void* data, size_t length) { digest::Update(ctx_, data, length); }

void MD5::Final(uint8_t digest[16]) { digest::Final(ctx_, digest); }

std::string MD5::Hex(const uint8_t digest[16]) {
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kUpperHex[digest[i] >> 4];
    out[2 * i + 1] = kUpperHex[digest[i] & 15];
  }
  return out;
}

std::string MD5String(std::string_view data) {
  MD5 md5;
  md5.Update(data);
  uint8_t digest[16];
  md5.Final(digest);
  return MD5::Hex(digest);
}

std::string FileMD5(const std::string& path) { return FileMD5(path, kFileDigestPiece, nullptr); }

std::string FileMD5(const std::string& path, size_t piece, const DigestProgress& progress) {
  if (piece == 0) piece = kFileDigestPiece;
  std::error_code ec;
  const std::filesystem::path p = PathFromUtf8(path);
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  const uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) return {};
  std::unique_ptr<FILE, FileCloser> f(OpenFile(path, "rb"));
  if (!f) return {};
  // No stdio buffering: every read goes straight into the piece buffer.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  const size_t bufSize = size < piece ? static_cast<size_t>(size) + 1 : piece;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bufSize]);
  if (!buf) return {};
  MD5 md5;
  uintmax_t total = 0;
  for (;;) {
    size_t got = std::fread(buf.get(), 1, bufSize, f.get());
    if (got == 0) break;
    md5.Update(buf.get(), got);
    total += got;
    if (progress && !progress(total, size)) return {};
  }
  if (std::ferror(f.get()) || total != size) return {};
  uint8_t digest[16];
  md5.Final(digest);
  return MD5::Hex(digest);
}

}  // namespace util
