// The system's digest service behind MD5 and Sha256: OpenSSL's EVP interface on POSIX systems, the
// CNG (BCrypt) hash provider on Windows. A context computes one digest at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util::digest {

enum class Algorithm { Md5, Sha256 };

// A new context ready for data; never null (a failing system service ends the process).
void* New(Algorithm algorithm);
void Free(void* context);
void Update(void* context, const void* data, size_t length);
// Writes the digest (16 or 32 bytes) and makes the context ready for the next digest.
void Final(void* context, uint8_t* digest);

}  // namespace util::digest
