// A raw TCP socket over the system's socket interface: IPv4 and IPv6 addresses as text, a connect that
// never blocks by itself, waits for readiness with time-outs, send and receive that never raise
// signals, and a Shutdown that any thread may call to wake a wait at once.
//
// The socket is always in non-blocking mode: every blocking step is a Wait followed by a retry, so a
// Shutdown from another thread ends it promptly. Send and Recv return at once with WouldBlock() set
// when the socket is not ready.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// An IP address with its family and port; bytes are in network order.
struct IpAddress {
  int family = 0;          // 4 or 6; 0 when empty
  uint8_t bytes[16] = {};  // the first 4 for IPv4
  uint16_t port = 0;
};

// Parses dotted IPv4 ("127.0.0.1") or IPv6 ("::1", also "[::1]") text. False for anything else.
bool ParseIpAddress(const std::string& text, uint16_t port, IpAddress& out);
// Builds an IPv4 address from its 32-bit value in network order (as it lies in memory).
IpAddress Ipv4Address(uint32_t networkOrder, uint16_t port);
// The address's 32-bit value in network order (0 for IPv6 addresses).
uint32_t Ipv4Value(const IpAddress& address);
// Dotted IPv4 text or IPv6 text (without brackets).
std::string IpAddressText(const IpAddress& address);

// The system's blocking host lookup. IPv4 addresses come first, then IPv6, each family in the order
// the resolver gave them, without duplicates. `error` receives the resolver's code when nothing
// was found.
std::vector<IpAddress> ResolveHost(const std::string& host, bool ipv4Only, int* error = nullptr);

// The system's words for a socket error code (LastError, ConnectError), e.g. "Connection refused".
std::string SocketErrorText(int error);

class TcpSocket {
 public:
  enum class Ready { Read, Write };
  // Results of Wait.
  static constexpr int kReady = 1;
  static constexpr int kTimedOut = 0;
  static constexpr int kFailed = -1;
  static constexpr int kStopped = -2;

  TcpSocket();
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Creates a TCP socket for the family (4 or 6) in non-blocking mode, closing any current one.
  // False (LastError set) when the system refuses or the socket was shut down.
  bool Create(int family);
  // Starts connecting. 0: connected at once; 1: in progress (wait for Write, then ConnectError);
  // -1: refused at once (LastError set).
  int StartConnect(const IpAddress& address);
  // The pending error of a connect that became writable: 0 when connected.
  int ConnectError();
  // Waits up to timeoutMs (negative: no limit) until the socket is ready or Shutdown is called.
  int Wait(Ready what, int timeoutMs);
  // One send / receive. >= 0: bytes moved (Recv: 0 = the peer closed); -1: failed, or not ready
  // when WouldBlock() is true. Send never raises SIGPIPE.
  long Send(const void* data, size_t size);
  long Recv(void* buffer, size_t size);
  bool WouldBlock() const { return wouldBlock_; }
  int LastError() const { return lastError_; }
  // Keeps small writes from waiting on the peer's acknowledgement (request texts).
  void SetNoDelay(bool on);
  // Caps the system's receive buffer (and so how far the peer may send ahead); before connecting.
  void SetReceiveBuffer(int bytes);

  // Thread-safe: wakes every wait of this socket now and makes later Create, StartConnect and Wait
  // calls fail with kStopped until ClearShutdown. The connection itself is shut down both ways.
  void Shutdown();
  void ClearShutdown();
  bool IsShutdown() const { return stopped_.load(std::memory_order_acquire); }

  // Closes the socket (idempotent). Does not clear a Shutdown.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopped_{false};
  std::mutex lock_;  // guards fd_ against a Shutdown racing a Close or Create
  bool wouldBlock_ = false;
  int lastError_ = 0;
};

}  // namespace platform
