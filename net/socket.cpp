/*
 * Implements CCustomizeSocket on top of platform::TcpSocket. Every connect path ends in ConnectTo,
 * which closes the old connection, starts the connect and waits for writability in rounds of
 * connectWaitMs_. It then runs the TLS handshake when EnableTls was called beforehand. Send and
 * Receive alternate attempts with waits bounded by ioTimeoutMs_, going through session_ while TLS
 * is active. Any wait can end as stopped once Shutdown is called, and failureText_ with
 * failureLasting_ record why the last connect or receive failed.
 */
#include "net/socket.h"

#include <cstring>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "log/log.h"
#include "net/tls.h"

namespace {

constexpr int kStoppedError = ECANCELED;

}  // namespace

CCustomizeSocket::CCustomizeSocket() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

CCustomizeSocket::~CCustomizeSocket() { Close(); }

void CCustomizeSocket::EnableTls(const std::string& serverName) {
  tls_ = true;
  tlsName_ = serverName;
}

void CCustomizeSocket::DisableTls() {
  tls_ = false;
  tlsName_.clear();
}

void CCustomizeSocket::SetConnectWait(int waitMs, int waits) {
  // A negative wait becomes 0 and a count below 1 becomes 1, so at least one wait always happens.
  connectWaitMs_ = waitMs < 0 ? 0 : waitMs;
  connectWaits_ = waits < 1 ? 1 : waits;
}

bool CCustomizeSocket::Connect(const std::string& address, uint16_t port) {
  platform::IpAddress a;
  if (!platform::ParseIpAddress(address, port, a)) {
    Close();
    LOG_WARN("socket, connect failed! ip=[%s], ret=[%d], err=[%d]", address.c_str(), -1, EINVAL);
    return false;
  }
  return ConnectTo(a, platform::IpAddressText(a));
}

bool CCustomizeSocket::Connect(uint32_t address, uint16_t port) {
  platform::IpAddress a = platform::Ipv4Address(address, port);
  return ConnectTo(a, platform::IpAddressText(a));
}

bool CCustomizeSocket::ConnectHost(const std::string& host, uint16_t port) {
  if (host.empty()) {
    LOG_WARN("socket, host is empty.");
    return false;
  }
  platform::IpAddress literal;
  // An address literal is connected to directly, and its own text becomes the default TLS name;
  // only names go through the resolver.
  if (platform::ParseIpAddress(host, port, literal)) return ConnectTo(literal, platform::IpAddressText(literal));
  std::vector<platform::IpAddress> found = platform::ResolveHost(host, false);
  if (found.empty()) {
    LOG_ERROR("socket, no find host.");
    return false;
  }
  platform::IpAddress a = found.front();
  a.port = port;
  // The host name, not the resolved address, is passed on as the default TLS name.
  return ConnectTo(a, host);
}

bool CCustomizeSocket::ConnectTo(const platform::IpAddress& address, const std::string& defaultName) {
  Close();
  // Reset before the attempt so that the failure fields describe only this connect.
  failureText_.clear();
  failureLasting_ = false;
  const std::string ip = platform::IpAddressText(address);
  if (!sock_.Create(address.family)) {
    LOG_ERROR("socket, create failed!, err=[%d]", sock_.LastError());
    return false;
  }
  if (receiveBuffer_ > 0) sock_.SetReceiveBuffer(receiveBuffer_);
  int rc = sock_.StartConnect(address);
  if (rc < 0) {
    failureText_ = platform::SocketErrorText(sock_.LastError());
    LOG_WARN("socket, connect failed! ip=[%s], ret=[%d], err=[%d]", ip.c_str(), rc, sock_.LastError());
    sock_.Close();
    return false;
  }
  // 1 means the connect is still in progress. Up to connectWaits_ waits of connectWaitMs_ follow,
  // ending early on any result other than a time-out; the defaults give 5 x 5000 ms, at most 25 s.
  if (rc == 1) {
    int ready = platform::TcpSocket::kTimedOut;
    for (int i = 0; i < connectWaits_ && ready == platform::TcpSocket::kTimedOut; ++i)
      ready = sock_.Wait(platform::TcpSocket::Ready::Write, connectWaitMs_);
    if (ready != platform::TcpSocket::kReady) {
      failureText_ = ready == platform::TcpSocket::kStopped ? "stopped" : "connection timed out";
      LOG_ERROR("socket, ip=[%s], fd count 0, err=[%d]", ip.c_str(),
                ready == platform::TcpSocket::kStopped ? kStoppedError : sock_.LastError());
      sock_.Close();
      return false;
    }
    // Writability alone does not mean success; the socket's pending error tells whether the
    // connect was refused.
    int err = sock_.ConnectError();
    if (err != 0) {
      failureText_ = platform::SocketErrorText(err);
      LOG_WARN("socket, connect failed! ip=[%s], ret=[%d], err=[%d]", ip.c_str(), -1, err);
      sock_.Close();
      return false;
    }
  }
  // A name given to EnableTls wins; otherwise defaultName (the host name or the address text) is
  // checked.
  if (tls_ && !Handshake(tlsName_.empty() ? defaultName : tlsName_, ip)) {
    FreeTls();
    sock_.Close();
    return false;
  }
  sock_.SetNoDelay(true);
  address_ = platform::Ipv4Value(address);
  addressText_ = ip;
  port_ = address.port;
  connected_ = true;
  LOG_INFO("socket, connect ok, ip=[%s]", ip.c_str());
  return true;
}

bool CCustomizeSocket::Handshake(const std::string& name, const std::string& ipText) {
  // A new session for every connect; Close or a failed handshake releases it.
  session_ = std::make_unique<net::TlsSession>(sock_);
  int timeouts = 0;
  for (;;) {
    platform::TcpSocket::Ready want = platform::TcpSocket::Ready::Read;
    std::string why;
    bool lasting = false;
    int rc = session_->Handshake(name, want, why, lasting);
    if (rc == 1) return true;
    if (rc != net::TlsSession::kWant) {
      failureText_ = "TLS: " + why;
      failureLasting_ = lasting;
      LOG_ERROR("socket, tls handshake failed! ip=[%s], err=[%s]", ipText.c_str(), why.c_str());
      return false;
    }
    int ready = sock_.Wait(want, connectWaitMs_);
    // The time-out count runs over the whole handshake, not per round trip; each kWant goes back
    // to the handshake after waiting in the direction the session asked for.
    if (ready == platform::TcpSocket::kTimedOut && ++timeouts < connectWaits_) continue;
    if (ready != platform::TcpSocket::kReady) {
      LOG_ERROR("socket, ip=[%s], fd count 0, err=[%d]", ipText.c_str(),
                ready == platform::TcpSocket::kStopped ? kStoppedError : sock_.LastError());
      return false;
    }
  }
}

bool CCustomizeSocket::Send(const char* data, int length) {
  if (!connected_ || !data || length <= 0) return false;
  int sent = 0;
  while (sent < length) {
    long n;
    platform::TcpSocket::Ready want = platform::TcpSocket::Ready::Write;
    if (session_) {
      n = session_->Write(data + sent, length - sent, want);
      // For TLS, -1 is failure; any other result that is not positive means waiting for `want` and
      // retrying.
      if (n == -1) return false;
    } else {
      n = sock_.Send(data + sent, static_cast<size_t>(length - sent));
      if (n < 0 && !sock_.WouldBlock()) return false;
    }
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    // Each wait, not the whole send, is bounded by ioTimeoutMs_, so a slow but steady peer can
    // take longer in total.
    if (sock_.Wait(want, ioTimeoutMs_) != platform::TcpSocket::kReady) return false;
  }
  return true;
}

int CCustomizeSocket::Receive(char* buffer, int size) {
  if (!buffer || size < 0) return -1;
  if (!connected_) {
    LOG_ERROR("socket, receive failed! no connected.");
    return -1;
  }
  if (size == 0) return 0;
  for (;;) {
    long n;
    int err = 0;
    platform::TcpSocket::Ready want = platform::TcpSocket::Ready::Read;
    if (session_) {
      n = session_->Read(buffer, size, want, err);
    } else {
      n = sock_.Recv(buffer, static_cast<size_t>(size));
      if (n < 0) {
        if (sock_.WouldBlock()) {
          // -2 is neither 0 nor -1, so a would-block falls through to the wait below, as any such
          // TLS result does.
          n = -2;
        } else {
          err = sock_.LastError();
        }
      }
    }
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      // A zero read after Shutdown counts as a stop, not a peer close, and returns -1 without
      // closing the socket.
      if (sock_.IsShutdown()) {
        LOG_ERROR("socket, receive failed! select err=[%d].", kStoppedError);
        return -1;
      }
      LOG_WARN("socket, receive failed! size=[0].");
      Close();
      return 0;
    }
    if (n == -1) {
      LOG_ERROR("socket, receive failed! err=[%d]", err);
      return -1;
    }
    int ready = sock_.Wait(want, ioTimeoutMs_);
    if (ready == platform::TcpSocket::kTimedOut) {
      // Rounds up to whole seconds: 30000 ms gives "no answer for 30 s", 1500 ms gives "2 s".
      failureText_ = "no answer for " + std::to_string((ioTimeoutMs_ + 999) / 1000) + " s";
      LOG_WARN("socket, receive failed! select ret=[0], err=[%d].", sock_.LastError());
      return -1;
    }
    if (ready != platform::TcpSocket::kReady) {
      LOG_ERROR("socket, receive failed! select err=[%d].",
                ready == platform::TcpSocket::kStopped ? kStoppedError : sock_.LastError());
      return -1;
    }
  }
}

void CCustomizeSocket::FreeTls() { session_.reset(); }

void CCustomizeSocket::Close() {
  // The TLS close is attempted only while connected, and before the socket beneath it is closed.
  if (session_ && connected_) session_->Close();
  FreeTls();
  sock_.Close();
  connected_ = false;
  address_ = 0;
  addressText_.clear();
}

void CCustomizeSocket::Shutdown() { sock_.Shutdown(); }

void CCustomizeSocket::ClearShutdown() { sock_.ClearShutdown(); }
