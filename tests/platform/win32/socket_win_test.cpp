// TCP sockets and name resolution on Windows, against a listener of the test's own on loopback.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/resolver.h"
#include "platform/socket.h"
#include "tests/platform/win32/loopback_listener.h"

namespace {

using platform::TcpSocket;

// A listening socket on 127.0.0.1 with a port of the system's choice.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  uint16_t port = 0;
  // ListenOnLoopback fills port through its reference argument; the family is given as 4, as
  // ConnectTo uses.
  Listener() { s = wintest::ListenOnLoopback(4, port); }
  ~Listener() { closesocket(s); }
};

// StartConnect returning 1 means the connect is under way: writability within 5000 ms, then
// ConnectError of zero, counts as connected. A 0 is an immediate connect, anything else a failure.
bool ConnectTo(TcpSocket& sock, uint16_t port) {
  platform::IpAddress a;
  if (!platform::ParseIpAddress("127.0.0.1", port, a) || !sock.Create(4)) return false;
  int rc = sock.StartConnect(a);
  if (rc == 1) {
    if (sock.Wait(TcpSocket::Ready::Write, 5000) != TcpSocket::kReady) return false;
    rc = sock.ConnectError() == 0 ? 0 : -1;
  }
  return rc == 0;
}

TEST(SocketWin, ExchangesBytesWithAPeer) {
  Listener l;
  TcpSocket sock;
  ASSERT_TRUE(ConnectTo(sock, l.port));
  SOCKET peer = accept(l.s, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  const std::string hello = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(sock.Send(hello.data(), hello.size()), static_cast<long>(hello.size()));
  char buf[64] = {};
  ASSERT_EQ(recv(peer, buf, sizeof buf, 0), static_cast<int>(hello.size()));
  EXPECT_EQ(std::string(buf, hello.size()), hello);
  // Nothing to read yet: the socket says so instead of blocking.
  EXPECT_EQ(sock.Recv(buf, sizeof buf), -1);
  // WouldBlock tells the -1 of an empty socket apart from a real error.
  EXPECT_TRUE(sock.WouldBlock());
  send(peer, "ok", 2, 0);
  ASSERT_EQ(sock.Wait(TcpSocket::Ready::Read, 5000), TcpSocket::kReady);
  EXPECT_EQ(sock.Recv(buf, sizeof buf), 2);
  closesocket(peer);
  // The peer's close makes the socket readable, and Recv then returns 0.
  ASSERT_EQ(sock.Wait(TcpSocket::Ready::Read, 5000), TcpSocket::kReady);
  EXPECT_EQ(sock.Recv(buf, sizeof buf), 0);  // the peer closed
}

TEST(SocketWin, ShutdownFromAnotherThreadEndsAWaitAtOnce) {
  Listener l;
  TcpSocket sock;
  ASSERT_TRUE(ConnectTo(sock, l.port));
  auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    // The delay lets Wait start blocking before Shutdown runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sock.Shutdown();
  });
  // The 60 s Wait returns kStopped rather than timing out; the 30 s bound below shows it ended
  // early.
  EXPECT_EQ(sock.Wait(TcpSocket::Ready::Read, 60000), TcpSocket::kStopped);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(sock.Create(4));  // stopped until cleared
  // Only after ClearShutdown can the object create and connect again.
  sock.ClearShutdown();
  EXPECT_TRUE(ConnectTo(sock, l.port));
}

TEST(SocketWin, RefusedConnectionsAndAddresses) {
  uint16_t closedPort;
  {
    // The listener closes as its scope ends, leaving a port just in use with nothing listening.
    Listener l;
    closedPort = l.port;
  }
  TcpSocket sock;
  EXPECT_FALSE(ConnectTo(sock, closedPort));
  platform::IpAddress a;
  // A bracketed IPv6 literal is accepted; its text form has no brackets.
  EXPECT_TRUE(platform::ParseIpAddress("[::1]", 80, a));
  EXPECT_EQ(a.family, 6);
  EXPECT_EQ(platform::IpAddressText(a), "::1");
  // Only numeric literals parse; a host name needs the resolver.
  EXPECT_FALSE(platform::ParseIpAddress("localhost", 80, a));
  std::vector<platform::Ipv4> v4;
  ASSERT_TRUE(platform::ResolveIpv4("localhost", v4));
  EXPECT_EQ(platform::Ipv4ToText(v4.front()), "127.0.0.1");
  EXPECT_FALSE(platform::ResolveHost("localhost", true).empty());
}

}  // namespace
