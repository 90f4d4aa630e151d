/*
 * Relays TCP connections to a target and paces the target-to-client direction. Start binds the
 * listener and runs AcceptLoop on its own thread. Each client gets a fresh target connection and
 * two Pipe threads: client-to-target unpaced, and the other paced at rate_. mu_ guards stopping_
 * and links_, and cv_ wakes pacing waits so Stop can end the threads before it closes their
 * sockets.
 */
#include "testing/connection_shaper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace orqtest {

namespace {
bool FillAddress(const std::string& ip, uint16_t port, sockaddr_in& a) {
  a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return inet_pton(AF_INET, ip.c_str(), &a.sin_addr) == 1;
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

bool ConnectionShaper::Start(const std::string& ip, uint16_t port, const std::string& targetIp, uint16_t targetPort,
                             int64_t rate) {
  // Stopping first lets Start be called again on a running relay. A rejected rate or address then
  // leaves the relay stopped.
  Stop();
  sockaddr_in a{};
  if (rate <= 0 || !FillAddress(ip, port, a)) return false;
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return false;
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 64) != 0) {
    close(listen_);
    listen_ = -1;
    return false;
  }
  targetIp_ = targetIp;
  targetPort_ = targetPort;
  rate_ = rate;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = false;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ConnectionShaper::Stop() {
  if (listen_ < 0) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  shutdown(listen_, SHUT_RDWR);  // wakes the blocked accept
  if (acceptor_.joinable()) acceptor_.join();
  close(listen_);
  listen_ = -1;
  // No new link can come now: cut the open ones, so that blocked reads and writes return.
  std::list<Link> links;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Links are taken out under the lock but shut down and joined outside it, because a Pipe
    // thread in WaitUntilStopped still needs mu_ to return.
    links.swap(links_);
  }
  for (Link& l : links) {
    shutdown(l.client, SHUT_RDWR);
    shutdown(l.server, SHUT_RDWR);
  }
  for (Link& l : links) {
    if (l.up.joinable()) l.up.join();
    if (l.down.joinable()) l.down.join();
    close(l.client);
    close(l.server);
  }
}

void ConnectionShaper::AcceptLoop() {
  for (;;) {
    int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    sockaddr_in target{};
    FillAddress(targetIp_, targetPort_, target);
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      if (server >= 0) close(server);
      close(client);  // the server is away: the client sees its connection closed
      continue;
    }
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client accepted after Stop has set stopping_ is closed here instead of getting threads.
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) {
      close(client);
      close(server);
      return;
    }
    Link& l = links_.emplace_back();
    l.client = client;
    l.server = server;
    l.up = std::thread([this, client, server] { Pipe(client, server, 0); });
    l.down = std::thread([this, client, server] { Pipe(server, client, rate_); });
  }
}

bool ConnectionShaper::WaitUntilStopped(int64_t micros) {
  std::unique_lock<std::mutex> lk(mu_);
  // The predicate's value is returned: true means Stop was called and the caller should quit,
  // false means the whole wait passed.
  return cv_.wait_for(lk, std::chrono::microseconds(micros), [this] { return stopping_; });
}

void ConnectionShaper::Pipe(int from, int to, int64_t rate) {
  // The shaped direction reads about 20 ms of its rate at a time, so that its bytes arrive evenly.
  const size_t chunk = rate > 0 ? static_cast<size_t>(std::clamp<int64_t>(rate / 50, 1024, 64 * 1024)) : 64 * 1024;
  std::vector<char> buf(chunk);
  int64_t start = NowMicros(), sent = 0;  // a token bucket: `sent` bytes since `start`
  for (;;) {
    ssize_t n = recv(from, buf.data(), buf.size(), 0);
    if (n == 0) {
      shutdown(to, SHUT_WR);  // pass the end of the stream on; the other direction goes on
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (rate > 0) {
      int64_t now = NowMicros();
      // Moving start forward caps the saved credit at kBurstMs. At 100000 B/s, after a one-second
      // idle with nothing sent, start becomes now minus 50000 µs, so a 2000-byte chunk (due after
      // 20000 µs) goes out at once.
      start = std::max(start, now - sent * 1000000 / rate - kBurstMs * 1000);
      // Microseconds by which the bytes, this chunk included, run ahead of the rate's schedule.
      int64_t ahead = (sent + n) * 1000000 / rate - (now - start);
      if (ahead > 0 && WaitUntilStopped(ahead)) break;
    }
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = send(to, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // -1 marks a failed send, so the outer loop ends too.
        off = -1;
        break;
      }
      off += w;
    }
    if (off < 0) break;
    sent += n;
  }
  // Shutting both sockets both ways makes the opposite Pipe's recv or send fail, so the link's
  // other thread ends as well.
  shutdown(from, SHUT_RDWR);
  shutdown(to, SHUT_RDWR);
}

}  // namespace orqtest
