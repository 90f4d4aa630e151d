// Certificate trust shared by every TLS connection of the program (libcurl and the own sockets).
// Certificates and host names are always verified. The authorities trusted are the system's, unless
// CURL_CA_BUNDLE or SSL_CERT_FILE (in that order) names a PEM file of authorities to trust instead.
#pragma once

#include <string>

namespace net {

// The PEM file of trusted authorities named by the environment, or "" for the system's default.
std::string TrustedCaFile();

}  // namespace net

struct ssl_ctx_st;
struct bio_st;
namespace platform {
class TcpSocket;
}

namespace net {

// The client context for the authorities TrustedCaFile names now (made once per file and kept for the
// process): TLS 1.2 or later, peer verification on, ALPN "http/1.1". nullptr (with `error`) when the
// authorities cannot be loaded.
ssl_ctx_st* ClientTlsContext(std::string* error);

// A BIO that moves the TLS records over the socket without blocking (retry flags set on would-block).
bio_st* NewSocketBio(platform::TcpSocket* socket);

}  // namespace net
