/*
 * Returns the first non-empty value of CURL_CA_BUNDLE, then SSL_CERT_FILE; "" when neither has
 * one.
 */
#include <cstdlib>

#include "net/tls.h"

namespace net {

std::string TrustedCaFile() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace net
