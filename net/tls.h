// TLS for the program's own sockets, and the certificate trust shared by every TLS connection of the
// program. Certificates and host names are always verified. The authorities trusted are the system's,
// unless CURL_CA_BUNDLE or SSL_CERT_FILE (in that order) names a PEM file of authorities to trust
// instead.
//
// TlsSession is written once per system: OpenSSL on POSIX systems (tls.cpp), Schannel with the
// system's certificate chain engine on Windows (win32/tls.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/socket.h"

namespace net {

// The PEM file of trusted authorities named by the environment, or "" for the system's default.
std::string TrustedCaFile();

// One TLS client connection over a connected, non-blocking socket. Every call does what it can
// without waiting; kWant asks the caller to wait until the socket is ready for `want` and call again.
class TlsSession {
 public:
  static constexpr int kWant = -2;

  explicit TlsSession(platform::TcpSocket& socket);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One step of the handshake with a server that must prove to be `name` (a host name, sent as SNI,
  // or an IP address literal checked against the certificate's addresses): 1 when done, kWant, or -1
  // with `why` (and `lasting` when the certificate itself was refused: no retry mends that).
  int Handshake(const std::string& name, platform::TcpSocket::Ready& want, std::string& why, bool& lasting);
  // Encrypts and sends up to `size` bytes: the count taken, kWant, or -1.
  int Write(const char* data, int size, platform::TcpSocket::Ready& want);
  // Decrypted bytes (as many as are at hand, up to `size`), 0 when the peer ended the stream (a
  // connection closed without close_notify counts as ended: the HTTP layer knows from the lengths
  // whether everything arrived), kWant, or -1 with `error` (the system's code when it gave one).
  int Read(char* buffer, int size, platform::TcpSocket::Ready& want, int& error);
  // Sends close_notify when it can without waiting.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace net
