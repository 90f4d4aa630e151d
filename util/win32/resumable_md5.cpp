// CNG keeps a hash's state to itself: a digest cannot be saved, and a later run starts it again.
#include "util/resumable_md5.h"

#include "util/md5.h"

namespace util {

struct ResumableMd5::Context {
  MD5 md5;
};

ResumableMd5::ResumableMd5() : ctx_(std::make_unique<Context>()) {}
ResumableMd5::~ResumableMd5() = default;

void ResumableMd5::Init() { ctx_->md5.Init(); }
void ResumableMd5::Update(const void* data, size_t length) { ctx_->md5.Update(data, length); }
void ResumableMd5::Final(uint8_t digest[16]) { ctx_->md5.Final(digest); }

std::string ResumableMd5::State() const { return {}; }
bool ResumableMd5::SetState(std::string_view) { return false; }

}  // namespace util
