// Digests through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <cstdlib>

#include "util/digest_backend.h"

namespace util::digest {
namespace {
struct Context {
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
};
}  // namespace

void* New(Algorithm algorithm) {
  // Any algorithm other than Md5 gets SHA-256.
  auto* c = new Context{algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256(), EVP_MD_CTX_new()};
  // Allocation failure ends the process, so callers never see a null context.
  if (!c->ctx) std::abort();
  EVP_DigestInit_ex(c->ctx, c->md, nullptr);
  return c;
}

void Free(void* context) {
  auto* c = static_cast<Context*>(context);
  EVP_MD_CTX_free(c->ctx);
  delete c;
}

void Update(void* context, const void* data, size_t length) {
  // Zero-length updates are skipped without calling EVP.
  if (length) EVP_DigestUpdate(static_cast<Context*>(context)->ctx, data, length);
}

void Final(void* context, uint8_t* digest) {
  auto* c = static_cast<Context*>(context);
  unsigned int len = 0;
  EVP_DigestFinal_ex(c->ctx, digest, &len);
  // Re-initialising after the final step leaves the context ready for the next digest.
  EVP_DigestInit_ex(c->ctx, c->md, nullptr);
}

}  // namespace util::digest
