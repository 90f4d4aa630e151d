/*
 * Fills a buffer from CNG's system-preferred random generator. A length beyond one call's ULONG
 * limit returns false rather than being cut short.
 */
#include "util/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdint>

namespace util {

bool RandomBytes(void* out, size_t length) {
  if constexpr (sizeof(size_t) > sizeof(ULONG)) {  // only possible in a 64-bit program
    if (length > ULONG_MAX) return false;
  }
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(length),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace util
