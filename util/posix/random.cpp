/*
 * Fills a buffer from OpenSSL's random generator.
 */
#include "util/random.h"

#include <openssl/rand.h>

#include <climits>

namespace util {

bool RandomBytes(void* out, size_t length) {
  // RAND_bytes takes an int length, so larger requests are refused.
  if (length > static_cast<size_t>(INT_MAX)) return false;
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(length)) == 1;
}

}  // namespace util
