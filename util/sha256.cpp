#include "util/sha256.h"

#include <openssl/evp.h>

namespace util {
namespace {
EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { Init(); }

Sha256::~Sha256() { EVP_MD_CTX_free(Ctx(ctx_)); }

void Sha256::Init() { EVP_DigestInit_ex(Ctx(ctx_), EVP_sha256(), nullptr); }

void Sha256::Update(const void* data, size_t length) {
  if (length) EVP_DigestUpdate(Ctx(ctx_), data, length);
}

void Sha256::Final(uint8_t digest[32]) {
  unsigned int len = 32;
  EVP_DigestFinal_ex(Ctx(ctx_), digest, &len);
  Init();
}

std::string Sha256Hex(std::string_view data) {
  Sha256 sha;
  sha.Update(data);
  uint8_t digest[32];
  sha.Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace util
