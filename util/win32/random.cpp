#include "util/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace util {

bool RandomBytes(void* out, size_t length) {
  if (length > static_cast<size_t>(ULONG_MAX)) return false;
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(length),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace util
