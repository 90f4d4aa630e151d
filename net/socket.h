// CCustomizeSocket: a TCP connection with a bounded connect and time-limited send and receive, plain or
// over TLS; CHttpSocketClient: a minimal HTTP/1.1 POST client over it.
//
// Each socket object belongs to the thread that uses it; only Shutdown may be called from another
// thread, to wake a blocked Connect, Send or Receive at once (that is how workers are stopped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace net {
class TlsSession;
}

class CCustomizeSocket {
 public:
  CCustomizeSocket();
  virtual ~CCustomizeSocket();
  CCustomizeSocket(const CCustomizeSocket&) = delete;
  CCustomizeSocket& operator=(const CCustomizeSocket&) = delete;

  // TLS for the following connects: the server's certificate must be trusted (see net/tls.h) and
  // name `serverName` (also sent as SNI). An empty name means: the host given to ConnectHost, or
  // the address given to Connect.
  void EnableTls(const std::string& serverName = {});
  void DisableTls();
  bool TlsEnabled() const { return tls_; }

  // Connects to an IPv4 or IPv6 address given as text. Closes any current connection first. The
  // connect (and the TLS handshake) waits at most `waits` times `waitMs` (5 x 5 s by default).
  bool Connect(const std::string& address, uint16_t port);
  // Connects to an IPv4 address given as its 32-bit value in network order.
  bool Connect(uint32_t address, uint16_t port);
  // Resolves the name (first IPv4 address; an IPv6 one only when there is none) and connects.
  bool ConnectHost(const std::string& host, uint16_t port);

  // Sends the whole buffer; each wait for the socket to take more lasts at most the I/O time-out.
  bool Send(const char* data, int length);
  // One receive of at most `size` bytes after waiting up to the I/O time-out (30 s by default):
  // the count; 0 when the peer closed (the socket is then closed); -1 on failure, time-out or stop.
  int Receive(char* buffer, int size);
  void Close();

  // Thread-safe. Wakes a blocked Connect, Send or Receive of this socket at once and makes them
  // fail until ClearShutdown.
  void Shutdown();
  void ClearShutdown();
  bool IsShutdown() const { return sock_.IsShutdown(); }

  bool IsConnected() const { return connected_; }
  bool IsOpen() const { return sock_.IsOpen(); }
  uint16_t Port() const { return port_; }
  // Text of the current remote address ("" when closed).
  const std::string& AddressText() const { return addressText_; }
  // IPv4 address of the current connection in network order; 0 when closed or IPv6.
  uint32_t Address() const { return address_; }

  // Why the last Connect or Receive failed, in words a user can act on ("Connection refused",
  // "TLS: certificate verify failed", "no answer for 30 s"); empty after a success. A failure that
  // no retry can mend (a certificate that does not verify) is marked lasting.
  const std::string& FailureText() const { return failureText_; }
  bool FailureLasting() const { return failureLasting_; }

  void SetConnectWait(int waitMs, int waits);
  void SetIoTimeout(int ms) { ioTimeoutMs_ = ms; }
  // Caps the receive buffer of the following connections (0: the system's choice).
  void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }

 private:
  bool ConnectTo(const platform::IpAddress& address, const std::string& defaultName);
  bool Handshake(const std::string& name, const std::string& ipText);
  void FreeTls();

  platform::TcpSocket sock_;
  std::unique_ptr<net::TlsSession> session_;
  bool tls_ = false;
  std::string tlsName_;
  bool connected_ = false;
  uint16_t port_ = 0;
  std::string addressText_;
  uint32_t address_ = 0;
  int connectWaitMs_ = 5000;
  int connectWaits_ = 5;
  int ioTimeoutMs_ = 30000;
  int receiveBuffer_ = 0;
  std::string failureText_;
  bool failureLasting_ = false;
};

// HTTP POST over a CCustomizeSocket: the request is written by hand, the response is read until the
// server closes the connection, redirects (at most 10) are followed. http:// and https:// only.
class CHttpSocketClient : public CCustomizeSocket {
 public:
  static constexpr size_t kResponseCapacity = 204800;
  static constexpr size_t kBodyCapacity = 20480;
  static constexpr int kMaxRedirects = 10;

  CHttpSocketClient();
  ~CHttpSocketClient() override;

  // 0 when a 2xx answer came back (after redirects), -1 otherwise.
  int Post(const std::string& url, const std::string& contentType, const std::string& body);

  // Splits an address into the target fields; false when it is not an http(s) address with a host
  // and a path.
  bool SetUrl(const std::string& text);
  // The request text for the current target.
  std::string BuildRequest(const std::string& contentType, const std::string& body) const;

  const std::string& Host() const { return host_; }
  const std::string& Path() const { return path_; }
  const std::string& Referer() const { return referer_; }
  const std::string& Url() const { return url_; }
  uint16_t TargetPort() const { return targetPort_; }
  bool Secure() const { return secure_; }
  // The last response as received (at most kResponseCapacity bytes) and its body (at most
  // kBodyCapacity bytes).
  const std::string& Response() const { return response_; }
  const std::string& Body() const { return body_; }
  // Status of the last response (0 when none could be read).
  int Status() const { return status_; }

  // Handles the response in Response(): 1 success, 2 redirect followed (target changed), -1 failure.
  int HandleResponse();

 private:
  bool ReadResponse();

  std::string host_;
  std::string path_;
  std::string referer_;
  std::string url_;
  uint16_t targetPort_ = 80;
  bool secure_ = false;
  std::string response_;
  std::string body_;
  int status_ = 0;
};
