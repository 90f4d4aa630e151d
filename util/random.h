// Cryptographic random bytes from the system (OpenSSL's generator on POSIX systems, the CNG system
// generator on Windows).
#pragma once

#include <cstddef>

namespace util {

// Fills `length` bytes at `out`; false when the system's generator failed (the bytes are then unset).
bool RandomBytes(void* out, size_t length);

}  // namespace util
