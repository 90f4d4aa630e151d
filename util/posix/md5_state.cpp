// OpenSSL's low-level MD5, whose state is a plain structure that can be saved and loaded (the EVP
// interface does not give it out). It runs the same block code as EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstring>

#include "util/md5_state.h"

namespace util::md5state {

struct Context {
  MD5_CTX ctx;
};

Context* New() {
  auto* c = new Context;
  MD5_Init(&c->ctx);
  return c;
}

void Free(Context* context) { delete context; }

void Reset(Context* context) { MD5_Init(&context->ctx); }

void Update(Context* context, const void* data, size_t length) {
  if (length) MD5_Update(&context->ctx, data, length);
}

void Final(Context* context, uint8_t digest[16]) {
  MD5_Final(digest, &context->ctx);
  MD5_Init(&context->ctx);
}

size_t StateSize() { return sizeof(MD5_CTX); }

void Save(const Context* context, void* out) { std::memcpy(out, &context->ctx, sizeof(MD5_CTX)); }

bool Load(Context* context, const void* in, uint64_t bytes) {
  MD5_CTX c;
  std::memcpy(&c, in, sizeof c);
  // OpenSSL counts bits in two 32-bit halves and keeps the bytes of the unfinished block in `num`.
  const uint64_t bits = bytes * 8;
  if (c.num != bytes % MD5_CBLOCK || c.Nl != static_cast<MD5_LONG>(bits & 0xFFFFFFFFu) ||
      c.Nh != static_cast<MD5_LONG>(bits >> 32))
    return false;
  context->ctx = c;
  return true;
}

}  // namespace util::md5state
