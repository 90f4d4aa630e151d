// Pushes bytes through loopback and prints how fast CCustomizeSocket receives them, plain and over
// TLS, next to a bare recv() loop on the same connection type.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "testing/services.h"

namespace {

// 2 << 30 is 2147483648 bytes. Run reports 0 unless exactly this many arrive.
constexpr size_t kTotal = size_t(2) << 30;  // 2 GiB per run
constexpr size_t kChunk = 1 << 20;

// sin_port is left 0, so the kernel picks a free loopback port, and getsockname reads that port
// back into `port`.
int Listen(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 4);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Serves kTotal bytes to one client, over TLS when ctx is given.
std::thread Sender(int listenFd, SSL_CTX* ctx) {
  // Each sender accepts exactly one client, serves it, then closes the connection.
  return std::thread([listenFd, ctx] {
    int c = accept(listenFd, nullptr, nullptr);
    std::vector<char> chunk(kChunk, 'x');
    SSL* ssl = nullptr;
    if (ctx) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        close(c);
        return;
      }
    }
    for (size_t sent = 0; sent < kTotal;) {
      long n = ssl ? SSL_write(ssl, chunk.data(), static_cast<int>(kChunk)) : send(c, chunk.data(), kChunk, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // The TLS shutdown lets the receiver's read end on an orderly close.
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close(c);
  });
}

double Run(SSL_CTX* serverCtx, bool bare) {
  uint16_t port;
  int lfd = Listen(port);
  std::thread t = Sender(lfd, serverCtx);
  // 409600 bytes is the 400 KiB buffer named in the printed header.
  std::vector<char> buf(409600);
  size_t got = 0;
  // The timing includes the connect and, in the TLS run, the handshake.
  auto start = std::chrono::steady_clock::now();
  if (bare) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    long n;
    while ((n = recv(fd, buf.data(), buf.size(), 0)) > 0) got += static_cast<size_t>(n);
    close(fd);
  } else {
    CCustomizeSocket s;
    if (serverCtx) s.EnableTls("localhost");
    if (s.Connect("127.0.0.1", port)) {
      int n;
      while ((n = s.Receive(buf.data(), static_cast<int>(buf.size()))) > 0) got += static_cast<size_t>(n);
    }
  }
  // The clock stops when reading ends, before the join, so the sender's teardown is not counted.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.join();
  close(lfd);
  // The rate is in decimal MB/s. For example, 2147483648 bytes in 2 s gives about 1074 MB/s. A
  // short transfer yields 0 instead of a rate.
  return got == kTotal ? kTotal / secs / 1e6 : 0;
}

}  // namespace

int main() {
  const auto& ca = orqtest::Authority();
  setenv("CURL_CA_BUNDLE", ca.caFile.c_str(), 1);
  // One server context is shared, but only the third run uses it.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(ctx, ca.serverCert.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, ca.serverKey.c_str(), SSL_FILETYPE_PEM);
  // A bare run that yields 0 makes both ratios print as 0 instead of dividing by zero.
  double bare = Run(nullptr, true);
  double plain = Run(nullptr, false);
  double tls = Run(ctx, false);
  std::printf("loopback receive, 2 GiB, 400 KiB buffer\n");
  std::printf("  recv() loop           %8.0f MB/s\n", bare);
  std::printf("  CCustomizeSocket      %8.0f MB/s  (%.2f x recv)\n", plain, bare > 0 ? plain / bare : 0);
  std::printf("  CCustomizeSocket TLS  %8.0f MB/s  (%.2f x recv)\n", tls, bare > 0 ? tls / bare : 0);
  SSL_CTX_free(ctx);
  return 0;
}
