/*
 * Wraps the digest backend's SHA-256 context. Init discards the context and makes a fresh one.
 * Sha256Hex digests a string and writes each byte as two hex digits.
 */
#include "util/sha256.h"

#include "util/digest_backend.h"

namespace util {
Sha256::Sha256() : ctx_(digest::New(digest::Algorithm::Sha256)) {}

Sha256::~Sha256() { digest::Free(ctx_); }

void Sha256::Init() {
  digest::Free(ctx_);
  ctx_ = digest::New(digest::Algorithm::Sha256);
}

void Sha256::Update(const void* data, size_t length) { digest::Update(ctx_, data, length); }

void Sha256::Final(uint8_t digest[32]) { digest::Final(ctx_, digest); }

std::string Sha256Hex(std::string_view data) {
  Sha256 sha;
  sha.Update(data);
  uint8_t digest[32];
  sha.Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    // The high nibble comes first, so byte 0xA7 gives 'a' and then '7'.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace util
