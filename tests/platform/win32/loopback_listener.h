// A TCP socket of the test's own listening on 127.0.0.1 at a port the system chooses, for the
// Windows tests of sockets and of the HTTP client.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace wintest {

// Starts Windows Sockets, then listens with room for `backlog` waiting connections; the port in
// `port`.
inline SOCKET ListenOnLoopback(int backlog, uint16_t& port) {
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, backlog);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace wintest
