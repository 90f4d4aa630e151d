// The MD5 context behind util::Md5Digest, in a form whose state can be saved and taken up again by a
// later run: OpenSSL's MD5 state on POSIX systems. On Windows the CNG hash cannot give its state out:
// StateSize() is 0 there and a digest always starts from the beginning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util::md5state {

struct Context;

Context* New();  // ready for data
void Free(Context* context);
void Reset(Context* context);
void Update(Context* context, const void* data, size_t length);
// Writes the 16-byte digest and resets the context.
void Final(Context* context, uint8_t digest[16]);
// Bytes of a saved state (0: states cannot be saved here).
size_t StateSize();
void Save(const Context* context, void* out);  // StateSize() bytes
// Takes up a saved state (StateSize() bytes) of a digest of `bytes` bytes. A state read back from a
// file may be damaged or changed: false, and the context unchanged, unless its counts are those of
// `bytes` bytes (a block position out of range would make the next update write outside the state).
bool Load(Context* context, const void* in, uint64_t bytes);

}  // namespace util::md5state
