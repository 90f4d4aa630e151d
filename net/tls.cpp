#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/socket.h"

namespace net {
namespace {

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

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

}  // namespace

std::string TrustedCaFile() {
  std::string f = EnvText("CURL_CA_BUNDLE");
  if (f.empty()) f = EnvText("SSL_CERT_FILE");
  return f;
}

ssl_ctx_st* ClientTlsContext(std::string* error) {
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

bio_st* NewSocketBio(platform::TcpSocket* socket) {
  BIO* bio = BIO_new(SocketBioMethod());
  if (bio) BIO_set_data(bio, new SocketBioData{socket, false});
  return bio;
}

}  // namespace net
