// TCP sockets over Windows Sockets 2.2. The socket is non-blocking; waits poll it in short slices
// and look at the stop flag between them, so a Shutdown from another thread ends a wait within
// kWakeSliceMs whatever state the connection is in (the connection is also shut down both ways).
#include "platform/win32/winsock.h"

#include <chrono>
#include <cstring>

#include "platform/socket.h"
#include "platform/socket_system.h"

namespace platform {

// Turns a Windows Sockets error number into the system's message text in UTF-8, with trailing line
// breaks, spaces and full stops removed. If the system has no text, the result is "socket error"
// followed by the number.
std::string SocketErrorText(int error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    // The first conversion measures the UTF-8 length and the second fills a string of that size.
    int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out.empty() ? "socket error " + std::to_string(error) : out;
}
namespace {

// Longest single poll, in milliseconds; it bounds how late a wait notices Shutdown.
constexpr int kWakeSliceMs = 50;

// Sockets are kept as int in fd_; this converts them back to the SOCKET handle type.
SOCKET S(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

// Fills ss as IPv6 for family 6 and as IPv4 for any other family, and returns the address length
// that connect needs.
int ToSockaddr(const IpAddress& a, sockaddr_storage& ss) {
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

// The codes a non-blocking connect, send or receive gives when it cannot finish yet, as opposed to
// failing.
bool IsWouldBlock(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS || err == WSAEALREADY; }

}  // namespace

bool EnsureWinsock() {
  // The static is set once, on the first call, even with several threads. A failed start is
  // remembered and never retried.
  static bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

namespace socket_system {

bool TextToAddress(int family, const std::string& text, uint8_t* bytes) {
  EnsureWinsock();
  // bytes must hold 16 bytes for family 6 and 4 otherwise; inet_pton returns 1 only for
  // well-formed text.
  return inet_pton(family == 6 ? AF_INET6 : AF_INET, text.c_str(), bytes) == 1;
}

std::string AddressToText(int family, const uint8_t* bytes) {
  EnsureWinsock();
  // The zeroed buffer makes a failed conversion return an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family == 6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf);
  return buf;
}

// Appends every IPv4 and IPv6 result to out without clearing it, skips other families, and returns
// 0 or the getaddrinfo error code.
int LookUp(const std::string& host, bool ipv4Only, std::vector<IpAddress>& out) {
  if (!EnsureWinsock()) return WSANOTINITIALISED;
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

int NoAddressError() { return WSAHOST_NOT_FOUND; }

}  // namespace socket_system

TcpSocket::TcpSocket() { EnsureWinsock(); }

TcpSocket::~TcpSocket() { Close(); }

// Close runs before the lock is taken because it locks the same non-recursive mutex itself.
// Checking the stop flag and publishing fd_ under lock_ means a concurrent Shutdown either comes
// first, so Create fails with WSAECANCELLED, or comes after and finds the new socket to shut down.
bool TcpSocket::Create(int family) {
  Close();
  wouldBlock_ = false;
  std::lock_guard<std::mutex> lk(lock_);
  if (IsShutdown()) {
    lastError_ = WSAECANCELLED;
    return false;
  }
  SOCKET s = WSASocketW(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    lastError_ = WSAGetLastError();
    return false;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  fd_ = static_cast<int>(s);
  lastError_ = 0;
  return true;
}

// Returns 0 when connected at once, 1 when the connect is under way (wouldBlock_ set), and -1 on
// failure. After 1, the caller waits for writability and reads ConnectError.
int TcpSocket::StartConnect(const IpAddress& address) {
  wouldBlock_ = false;
  if (fd_ < 0) {
    lastError_ = WSAENOTSOCK;
    return -1;
  }
  if (IsShutdown()) {
    lastError_ = WSAECANCELLED;
    return -1;
  }
  sockaddr_storage ss;
  int len = ToSockaddr(address, ss);
  if (::connect(S(fd_), reinterpret_cast<sockaddr*>(&ss), len) == 0) return 0;
  lastError_ = WSAGetLastError();
  if (IsWouldBlock(lastError_)) {
    wouldBlock_ = true;
    return 1;
  }
  return -1;
}

int TcpSocket::ConnectError() {
  if (fd_ < 0) return WSAENOTSOCK;
  int err = 0;
  int len = sizeof err;
  // SO_ERROR holds the outcome of a non-blocking connect: 0 once it succeeded, otherwise the error
  // that ended it.
  if (getsockopt(S(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = WSAGetLastError();
  lastError_ = err;
  return err;
}

// Returns kReady, kTimedOut, kFailed or kStopped, and a negative timeout waits without limit. With
// timeoutMs 120 the polls last 50, 50 and 20 ms before kTimedOut; with 0 the socket is polled once
// without waiting.
int TcpSocket::Wait(Ready what, int timeoutMs) {
  if (IsShutdown()) {
    lastError_ = WSAECANCELLED;
    return kStopped;
  }
  if (fd_ < 0) {
    lastError_ = WSAENOTSOCK;
    return kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int slice = kWakeSliceMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < slice) slice = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    WSAPOLLFD p{};
    p.fd = S(fd_);
    p.events = what == Ready::Read ? POLLRDNORM : POLLWRNORM;
    int rc = WSAPoll(&p, 1, slice);
    // The flag is checked after every poll, so a Shutdown made during a slice is seen within
    // kWakeSliceMs.
    if (IsShutdown()) {
      lastError_ = WSAECANCELLED;
      return kStopped;
    }
    if (rc < 0) {
      lastError_ = WSAGetLastError();
      return kFailed;
    }
    // An error or hang-up counts as ready: the next call reports what happened.
    if (rc > 0 && p.revents) return kReady;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
      lastError_ = 0;
      return kTimedOut;
    }
  }
}

long TcpSocket::Send(const void* data, size_t size) {
  wouldBlock_ = false;
  if (fd_ < 0) {
    lastError_ = WSAENOTSOCK;
    return -1;
  }
  // Lengths above 0x40000000 (1 GiB) are cut to that, because send takes an int, so one call never
  // reports more than 1 GiB sent.
  int n = ::send(S(fd_), static_cast<const char*>(data), size > 0x40000000u ? 0x40000000 : static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) {
    lastError_ = WSAGetLastError();
    wouldBlock_ = IsWouldBlock(lastError_);
    return -1;
  }
  return n;
}

long TcpSocket::Recv(void* buffer, size_t size) {
  wouldBlock_ = false;
  if (fd_ < 0) {
    lastError_ = WSAENOTSOCK;
    return -1;
  }
  // Same cap as Send. A return of 0 means the peer closed the connection.
  int n = ::recv(S(fd_), static_cast<char*>(buffer), size > 0x40000000u ? 0x40000000 : static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) {
    lastError_ = WSAGetLastError();
    wouldBlock_ = IsWouldBlock(lastError_);
    return -1;
  }
  return n;
}

void TcpSocket::SetNoDelay(bool on) {
  if (fd_ < 0) return;
  BOOL v = on ? TRUE : FALSE;
  setsockopt(S(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v);
}

void TcpSocket::SetReceiveBuffer(int bytes) {
  if (fd_ < 0 || bytes <= 0) return;
  setsockopt(S(fd_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// Sets the flag, then shuts the connection down both ways without closing the socket, so a thread
// still using fd_ keeps a valid handle and sees the connection end. The flag stays set, and Create
// refuses, until ClearShutdown.
void TcpSocket::Shutdown() {
  std::lock_guard<std::mutex> lk(lock_);
  stopped_.store(true, std::memory_order_release);
  if (fd_ >= 0) ::shutdown(S(fd_), SD_BOTH);
}

void TcpSocket::ClearShutdown() {
  std::lock_guard<std::mutex> lk(lock_);
  stopped_.store(false, std::memory_order_release);
}

// Holds lock_ so closing cannot interleave with Shutdown using the same handle.
void TcpSocket::Close() {
  std::lock_guard<std::mutex> lk(lock_);
  if (fd_ >= 0) {
    closesocket(S(fd_));
    fd_ = -1;
  }
}

}  // namespace platform
