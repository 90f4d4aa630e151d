// The CNG hash (through the digest backend); its state cannot be given out.
#include "util/digest_backend.h"
#include "util/md5_state.h"

namespace util::md5state {

struct Context {
  void* hash;
};

Context* New() { return new Context{digest::New(digest::Algorithm::Md5)}; }

void Free(Context* context) {
  digest::Free(context->hash);
  delete context;
}

void Reset(Context* context) {
  digest::Free(context->hash);
  context->hash = digest::New(digest::Algorithm::Md5);
}

void Update(Context* context, const void* data, size_t length) { digest::Update(context->hash, data, length); }

void Final(Context* context, uint8_t digest[16]) { digest::Final(context->hash, digest); }

size_t StateSize() { return 0; }

void Save(const Context*, void*) {}

bool Load(Context*, const void*, uint64_t) { return false; }

}  // namespace util::md5state
