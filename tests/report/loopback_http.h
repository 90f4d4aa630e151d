// A tiny HTTP/1.1 receiver on 127.0.0.1 for the analytics tests: it records every request (method,
// target, headers, body) and answers as the test tells it — a status and a body, or closing the
// connection without an answer. Optionally it speaks TLS with a certificate the test made.
// One connection at a time, which is all the client uses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/text.h"

namespace analytics_testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (case-insensitive), or "" when absent.
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (util::IEquals(key, name)) return value;
    }
    return {};
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& header : headers) {
      if (util::IEquals(header.first, name)) return true;
    }
    return false;
  }
};

struct HttpReply {
  int status = 200;
  std::string body = "ok";
  bool closeWithoutAnswer = false;
  std::vector<std::string> extraHeaders;  // "Name: value"
};

class LoopbackHttp {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // `tls` (optional): the server context; the receiver does not take ownership.
  explicit LoopbackHttp(SSL_CTX* tls = nullptr) : tls_(tls) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
      close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~LoopbackHttp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

  bool Ok() const { return listener_ >= 0; }
  uint16_t Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery = "/sa?project=UA_Test") const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           pathAndQuery;
  }

  // Every request gets the reply the handler returns (default: 200 "ok"). The handler runs on the
  // receiver's thread and may block, but less than the client's 3-second limit.
  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  void ReplyAlways(HttpReply reply) {
    SetHandler([reply](const HttpRequest&) { return reply; });
  }

  std::vector<HttpRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }
  // Connections whose TLS handshake failed.
  int FailedHandshakes() const { return failedHandshakes_.load(); }

  // Waits (at most 10 s) until `count` requests have been recorded.
  bool WaitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return requests_.size() >= count; });
  }

 private:
  struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    long Read(char* buffer, size_t size) {
      if (ssl != nullptr) return SSL_read(ssl, buffer, static_cast<int>(size));
      return recv(fd, buffer, size, 0);
    }
    bool Write(const std::string& data) {
      size_t done = 0;
      while (done < data.size()) {
        const long n = ssl != nullptr
                           ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                           : send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    }
  };

  void Run() {
    // A client that drops the connection (a refused certificate) must not end the test process
    // while OpenSSL writes to the socket.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      timeval timeout{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      Connection connection{fd, nullptr};
      if (tls_ != nullptr) {
        connection.ssl = SSL_new(tls_);
        SSL_set_fd(connection.ssl, fd);
        if (SSL_accept(connection.ssl) != 1) {
          ++failedHandshakes_;
          ERR_clear_error();
          SSL_free(connection.ssl);
          close(fd);
          continue;
        }
      }
      Serve(connection);
      if (connection.ssl != nullptr) {
        SSL_shutdown(connection.ssl);
        SSL_free(connection.ssl);
      }
      close(fd);
    }
  }

  void Serve(Connection& connection) {
    std::string data;
    char buffer[16384];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const long n = connection.Read(buffer, sizeof buffer);
      if (n <= 0) return;
      data.append(buffer, static_cast<size_t>(n));
    }
    HttpRequest request;
    const std::vector<std::string> lines = util::Split(data.substr(0, headerEnd), "\r\n");
    const std::vector<std::string> first = util::Split(lines[0], " ");
    request.method = first.size() > 0 ? first[0] : "";
    request.target = first.size() > 1 ? first[1] : "";
    size_t contentLength = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      std::string name(util::Trim(lines[i].substr(0, colon)));
      std::string value(util::Trim(lines[i].substr(colon + 1)));
      if (util::IEquals(name, "Content-Length")) contentLength = std::stoul(value);
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    if (util::IEquals(request.Header("Expect"), "100-continue")) {
      connection.Write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    std::string body = data.substr(headerEnd + 4);
    while (body.size() < contentLength) {
      const long n = connection.Read(buffer, sizeof buffer);
      if (n <= 0) return;
      body.append(buffer, static_cast<size_t>(n));
    }
    request.body = std::move(body);

    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
      requests_.push_back(request);
    }
    arrived_.notify_all();
    const HttpReply reply = handler ? handler(request) : HttpReply{};
    if (reply.closeWithoutAnswer) return;
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\n";
    for (const std::string& header : reply.extraHeaders) answer += header + "\r\n";
    answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n" + reply.body;
    connection.Write(answer);
  }

  SSL_CTX* tls_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> failedHandshakes_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
};

// A loopback port nothing listens on (bound, then released).
inline uint16_t ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace analytics_testing
