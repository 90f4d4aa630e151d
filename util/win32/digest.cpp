// Digests through the system's CNG hash providers (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "util/digest_backend.h"

namespace util::digest {
namespace {

// One provider handle per algorithm for the whole process; CNG providers may be shared by threads.
BCRYPT_ALG_HANDLE Provider(Algorithm algorithm) {
  static BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0) std::abort();
    return h;
  }();
  static BCRYPT_ALG_HANDLE sha256 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) std::abort();
    return h;
  }();
  return algorithm == Algorithm::Md5 ? md5 : sha256;
}

struct Context {
  Algorithm algorithm;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void Begin(Context* c) {
  if (BCryptCreateHash(Provider(c->algorithm), &c->hash, nullptr, 0, nullptr, 0, 0) < 0) std::abort();
}

}  // namespace

void* New(Algorithm algorithm) {
  auto* c = new Context{algorithm};
  Begin(c);
  return c;
}

void Free(void* context) {
  auto* c = static_cast<Context*>(context);
  if (c->hash) BCryptDestroyHash(c->hash);
  delete c;
}

void Update(void* context, const void* data, size_t length) {
  auto* c = static_cast<Context*>(context);
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (length) {  // BCryptHashData takes at most 4 GiB at a time
    ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
    if (BCryptHashData(c->hash, p, piece, 0) < 0) std::abort();
    p += piece;
    length -= piece;
  }
}

void Final(void* context, uint8_t* digest) {
  auto* c = static_cast<Context*>(context);
  ULONG size = c->algorithm == Algorithm::Md5 ? 16 : 32;
  if (BCryptFinishHash(c->hash, digest, size, 0) < 0) std::abort();
  BCryptDestroyHash(c->hash);
  c->hash = nullptr;
  Begin(c);
}

}  // namespace util::digest
