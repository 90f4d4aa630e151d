// The library's low-level MD5 keeps its state in a plain structure, which the newer interface does
// not give out.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "util/resumable_md5.h"

#include <openssl/md5.h>

#include <cstring>

namespace util {

struct ResumableMd5::Context {
  MD5_CTX md5;
};

ResumableMd5::ResumableMd5() : ctx_(std::make_unique<Context>()) { Init(); }
ResumableMd5::~ResumableMd5() = default;

void ResumableMd5::Init() { MD5_Init(&ctx_->md5); }
void ResumableMd5::Update(const void* data, size_t length) { MD5_Update(&ctx_->md5, data, length); }
void ResumableMd5::Final(uint8_t digest[16]) { MD5_Final(digest, &ctx_->md5); }

std::string ResumableMd5::State() const {
  return std::string(reinterpret_cast<const char*>(&ctx_->md5), sizeof(MD5_CTX));
}

bool ResumableMd5::SetState(std::string_view state) {
  if (state.size() != sizeof(MD5_CTX)) return false;
  std::memcpy(&ctx_->md5, state.data(), sizeof(MD5_CTX));
  return true;
}

}  // namespace util
