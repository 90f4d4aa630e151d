// TCP sockets over the POSIX socket interface. Each socket owns an eventfd that Shutdown signals, so a
// wait on the socket wakes at once whatever state the connection is in.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/socket_system.h"

namespace platform {

// Text of a POSIX errno value as given by strerror.
std::string SocketErrorText(int error) { return std::strerror(error); }
namespace {

// Family 6 builds an IPv6 address and any other value an IPv4 one; the port is put in network
// order and the returned length is what connect expects.
socklen_t ToSockaddr(const IpAddress& a, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (a.family == 6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(a.port);
    std::memcpy(&s6->sin6_addr, a.bytes, 16);
    return sizeof(sockaddr_in6);
  }
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  s4->sin_family = AF_INET;
  s4->sin_port = htons(a.port);
  std::memcpy(&s4->sin_addr, a.bytes, 4);
  return sizeof(sockaddr_in);
}

// EINPROGRESS is counted too, so a non-blocking connect that has started reads as would-block
// rather than failure.
bool IsWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }

}  // namespace

namespace socket_system {

// inet_pton returns 1 only for text that parses; bytes must hold 16 bytes for family 6 and 4
// otherwise.
bool TextToAddress(int family, const std::string& text, uint8_t* bytes) {
  return inet_pton(family == 6 ? AF_INET6 : AF_INET, text.c_str(), bytes) == 1;
}

// When conversion fails the buffer stays zeroed, so the answer is "".
std::string AddressToText(int family, const uint8_t* bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family == 6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf);
  return buf;
}

// Returns the getaddrinfo code, 0 on success; addresses are appended to out without clearing it,
// and families other than IPv4 and IPv6 are skipped, so 0 may come with nothing added.
int LookUp(const std::string& host, bool ipv4Only, std::vector<IpAddress>& out) {
  addrinfo hints{};
  hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return rc;
  for (addrinfo* p = list; p; p = p->ai_next) {
    IpAddress a;
    if (p->ai_family == AF_INET) {
      a.family = 4;
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
    } else if (p->ai_family == AF_INET6) {
      a.family = 6;
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  freeaddrinfo(list);
  return 0;
}

// The getaddrinfo-style code that callers use when a name resolved to no usable address.
int NoAddressError() { return EAI_NONAME; }

}  // namespace socket_system

// If eventfd fails, wakeFd_ is -1 and Wait then watches only the socket, so Shutdown cannot wake a
// wait early.
TcpSocket::TcpSocket() { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

TcpSocket::~TcpSocket() {
  Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Any previous socket is closed first, so a TcpSocket can be reused; after Shutdown creation is
// refused with ECANCELED until ClearShutdown.
bool TcpSocket::Create(int family) {
  Close();
  wouldBlock_ = false;
  std::lock_guard<std::mutex> lk(lock_);
  if (IsShutdown()) {
    lastError_ = ECANCELED;
    return false;
  }
  int fd = ::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  // The kernel's buffer sizes are left alone on purpose: fixing SO_RCVBUF would switch off the
  // receive-window autotuning, which grows far beyond what a fixed size may be set to.
  fd_ = fd;
  lastError_ = 0;
  return true;
}

// Returns 0 when connected at once, 1 when the connect is in progress (wait for Write, then read
// ConnectError), and -1 on failure with lastError_ set.
int TcpSocket::StartConnect(const IpAddress& address) {
  wouldBlock_ = false;
  if (fd_ < 0) {
    lastError_ = EBADF;
    return -1;
  }
  if (IsShutdown()) {
    lastError_ = ECANCELED;
    return -1;
  }
  sockaddr_storage ss;
  socklen_t len = ToSockaddr(address, ss);
  int rc;
  do {
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return 0;
  lastError_ = errno;
  if (IsWouldBlock(lastError_)) {
    wouldBlock_ = true;
    return 1;
  }
  return -1;
}

// SO_ERROR gives the outcome of a pending connect and clears it; 0 means the connection is up.
int TcpSocket::ConnectError() {
  if (fd_ < 0) return EBADF;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
  lastError_ = err;
  return err;
}

// Returns kStopped after Shutdown, kFailed on a poll error or closed socket, kTimedOut when the
// time runs out and kReady when the socket is ready; a negative timeout waits without limit.
int TcpSocket::Wait(Ready what, int timeoutMs) {
  if (IsShutdown()) {
    lastError_ = ECANCELED;
    return kStopped;
  }
  if (fd_ < 0) {
    lastError_ = EBADF;
    return kFailed;
  }
  pollfd fds[2];
  fds[0].fd = fd_;
  fds[0].events = what == Ready::Read ? POLLIN : POLLOUT;
  fds[0].revents = 0;
  fds[1].fd = wakeFd_;
  fds[1].events = POLLIN;
  fds[1].revents = 0;
  const nfds_t n = wakeFd_ >= 0 ? 2 : 1;
  // The deadline is fixed once, so a retry after EINTR waits only the time left: with 1000 ms
  // asked and an interrupt at 400 ms, the next poll waits about 600 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    int rc = ::poll(fds, n, wait);
    if (rc < 0 && errno == EINTR) continue;
    // Checked after every wake, so a Shutdown that fired the eventfd reports kStopped even when
    // the socket is also ready.
    if (IsShutdown()) {
      lastError_ = ECANCELED;
      return kStopped;
    }
    if (rc < 0) {
      lastError_ = errno;
      return kFailed;
    }
    if (rc == 0) {
      lastError_ = 0;
      return kTimedOut;
    }
    // An error or hang-up counts as ready: the next call reports what happened.
    if (fds[0].revents) return kReady;
  }
}

long TcpSocket::Send(const void* data, size_t size) {
  wouldBlock_ = false;
  if (fd_ < 0) {
    lastError_ = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the count returned may be less than
    // size, and -1 with wouldBlock_ set means wait for Write.
    n = ::send(fd_, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    lastError_ = errno;
    wouldBlock_ = IsWouldBlock(lastError_);
    return -1;
  }
  return static_cast<long>(n);
}

long TcpSocket::Recv(void* buffer, size_t size) {
  wouldBlock_ = false;
  if (fd_ < 0) {
    lastError_ = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    // A return of 0 means the peer closed its side; -1 with wouldBlock_ set means wait for Read.
    n = ::recv(fd_, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    lastError_ = errno;
    wouldBlock_ = IsWouldBlock(lastError_);
    return -1;
  }
  return static_cast<long>(n);
}

void TcpSocket::SetNoDelay(bool on) {
  if (fd_ < 0) return;
  int v = on ? 1 : 0;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

// Sets the buffer only when asked for; a size of zero or less leaves the kernel default and its
// autotuning in place.
void TcpSocket::SetReceiveBuffer(int bytes) {
  if (fd_ < 0 || bytes <= 0) return;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Marks the socket stopped, wakes any Wait through the eventfd and shuts down both directions so
// blocked traffic ends; the descriptor stays open until Close.
void TcpSocket::Shutdown() {
  std::lock_guard<std::mutex> lk(lock_);
  stopped_.store(true, std::memory_order_release);
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::ClearShutdown() {
  std::lock_guard<std::mutex> lk(lock_);
  stopped_.store(false, std::memory_order_release);
  if (wakeFd_ >= 0) {
    uint64_t value;
    // The eventfd is non-blocking, so this loop drains the counter and ends once the read fails on
    // an empty counter; later waits are then not woken by the old signal.
    while (::read(wakeFd_, &value, sizeof value) > 0) {
    }
  }
}

// Taken under the lock so Close and Shutdown never use fd_ at the same time.
void TcpSocket::Close() {
  std::lock_guard<std::mutex> lk(lock_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
