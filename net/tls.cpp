#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/socket.h"

namespace net {
namespace {

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// What a socket BIO knows: its socket, and whether the peer ended the stream (OpenSSL asks, to tell
// a closed connection from a failed one).
struct SocketBioData {
  platform::TcpSocket* socket;
  bool eof;
};

int BioWrite(BIO* bio, const char* data, int size) {
  auto* s = static_cast<SocketBioData*>(BIO_get_data(bio))->socket;
  BIO_clear_retry_flags(bio);
  long n = s->Send(data, static_cast<size_t>(size));
  if (n < 0 && s->WouldBlock()) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* buffer, int size) {
  auto* d = static_cast<SocketBioData*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  long n = d->socket->Recv(buffer, static_cast<size_t>(size));
  if (n < 0 && d->socket->WouldBlock()) BIO_set_retry_read(bio);
  if (n == 0 && size > 0) d->eof = true;
  return static_cast<int>(n);
}

long BioCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_EOF:
      return static_cast<SocketBioData*>(BIO_get_data(bio))->eof ? 1 : 0;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_PUSH:
    case BIO_CTRL_POP:
      return 1;
    default:
      return 0;
  }
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int BioDestroy(BIO* bio) {
  delete static_cast<SocketBioData*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orq socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

// The client context for the authorities TrustedCaFile names now (made once per file and kept for the
// process): TLS 1.2 or later, peer verification on, ALPN "http/1.1". nullptr (with `error`) when the
// authorities cannot be loaded.
SSL_CTX* ClientTlsContext(std::string* error) {
  static std::mutex lock;
  static auto& contexts = *new std::map<std::string, SSL_CTX*>();  // kept for the life of the process
  std::string caFile = TrustedCaFile();
  std::lock_guard<std::mutex> lk(lock);
  auto it = contexts.find(caFile);
  if (it != contexts.end()) return it->second;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    if (error) *error = OpenSslError();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A server that closes the connection without close_notify ends the stream: the HTTP layer knows
  // from the lengths whether everything arrived.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Read whole batches of records per system call: downloads push hundreds of MB/s through here.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  int ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                          : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  if (ok != 1) {
    if (error) *error = "cannot load trusted authorities " + caFile + ": " + OpenSslError();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  contexts[caFile] = ctx;
  return ctx;
}

// A BIO that moves the TLS records over the socket without blocking (retry flags set on would-block).
BIO* NewSocketBio(platform::TcpSocket* socket) {
  BIO* bio = BIO_new(SocketBioMethod());
  if (bio) BIO_set_data(bio, new SocketBioData{socket, false});
  return bio;
}

std::string TlsFailureText(SSL* ssl, int sslError) {
  if (ssl) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) return X509_verify_cert_error_string(verify);
  }
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
  }
  return "ssl error " + std::to_string(sslError);
}

}  // namespace

struct TlsSession::State {
  platform::TcpSocket& socket;
  SSL* ssl = nullptr;
  bool started = false;
};

TlsSession::TlsSession(platform::TcpSocket& socket) : s_(new State{socket}) {}

TlsSession::~TlsSession() {
  if (s_->ssl) SSL_free(s_->ssl);  // frees the BIO too
}

int TlsSession::Handshake(const std::string& name, platform::TcpSocket::Ready& want, std::string& why,
                          bool& lasting) {
  lasting = false;
  if (!s_->started) {
    s_->started = true;
    SSL_CTX* ctx = ClientTlsContext(&why);
    if (!ctx) return -1;
    ERR_clear_error();
    s_->ssl = SSL_new(ctx);
    BIO* bio = NewSocketBio(&s_->socket);
    if (!s_->ssl || !bio) {
      if (bio) BIO_free(bio);
      why = "out of memory";
      return -1;
    }
    SSL_set_bio(s_->ssl, bio, bio);
    platform::IpAddress literal;
    const bool isAddress = platform::ParseIpAddress(name, 0, literal);
    // SSL_set1_host checks an IP address literal against the certificate's IP entries.
    if (!isAddress) SSL_set_tlsext_host_name(s_->ssl, name.c_str());
    if (SSL_set1_host(s_->ssl, isAddress ? platform::IpAddressText(literal).c_str() : name.c_str()) != 1) {
      why = "bad server name";
      return -1;
    }
  }
  if (!s_->ssl) return -1;
  int rc = SSL_connect(s_->ssl);
  if (rc == 1) return 1;
  int e = SSL_get_error(s_->ssl, rc);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    want = e == SSL_ERROR_WANT_READ ? platform::TcpSocket::Ready::Read : platform::TcpSocket::Ready::Write;
    return kWant;
  }
  why = TlsFailureText(s_->ssl, e);
  // A certificate that does not verify stays so however often it is asked.
  lasting = SSL_get_verify_result(s_->ssl) != X509_V_OK;
  return -1;
}

int TlsSession::Write(const char* data, int size, platform::TcpSocket::Ready& want) {
  int rc = SSL_write(s_->ssl, data, size);
  if (rc > 0) return rc;
  int e = SSL_get_error(s_->ssl, rc);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    want = e == SSL_ERROR_WANT_READ ? platform::TcpSocket::Ready::Read : platform::TcpSocket::Ready::Write;
    return kWant;
  }
  ERR_clear_error();
  return -1;
}

int TlsSession::Read(char* buffer, int size, platform::TcpSocket::Ready& want, int& error) {
  int rc = SSL_read(s_->ssl, buffer, size);
  int n = rc;
  // Take whatever else is already decrypted or readable without waiting, so one call moves more
  // than one 16 KB record.
  while (rc > 0 && n < size) {
    rc = SSL_read(s_->ssl, buffer + n, size - n);
    if (rc > 0) {
      n += rc;
    } else {
      ERR_clear_error();  // the condition comes back on the next call
      return n;
    }
  }
  if (rc > 0) return n;
  int e = SSL_get_error(s_->ssl, rc);
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    want = e == SSL_ERROR_WANT_READ ? platform::TcpSocket::Ready::Read : platform::TcpSocket::Ready::Write;
    return kWant;
  }
  error = s_->socket.LastError() ? s_->socket.LastError() : EPROTO;
  ERR_clear_error();
  return -1;
}

void TlsSession::Close() {
  if (s_->ssl && !s_->socket.IsShutdown()) {
    SSL_shutdown(s_->ssl);  // best effort close_notify; never waits
    ERR_clear_error();
  }
}

}  // namespace net
