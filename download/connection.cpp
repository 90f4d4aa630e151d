/*
 * Implements the segment connection by forwarding each call to one socket held in Impl, which also
 * keeps the connected address. Connect sets TLS on or off, then connects and records the address;
 * Close clears it, so Address reads 0 until the next successful connect. Shutdown and
 * ClearShutdown toggle the socket's refusal of connections.
 */
#include "download/connection.h"

#include "net/socket.h"

namespace ns_TRV {

struct SegmentConnection::Impl {
  CCustomizeSocket socket;
  platform::Ipv4 address = 0;
};

SegmentConnection::SegmentConnection() : impl_(std::make_unique<Impl>()) {}
SegmentConnection::~SegmentConnection() = default;

bool SegmentConnection::Connect(platform::Ipv4 address, uint16_t port, const std::string& tlsHost) {
  auto& s = impl_->socket;
  if (s.IsShutdown()) return false;
  // TLS is set before every connect, so a reused socket never keeps the mode of the previous host.
  if (tlsHost.empty())
    s.DisableTls();
  else
    s.EnableTls(tlsHost);
  if (!s.Connect(platform::Ipv4ToText(address), port)) return false;
  impl_->address = address;
  return true;
}

bool SegmentConnection::SendAll(const char* data, size_t size) {
  return impl_->socket.Send(data, static_cast<int>(size));
}

int64_t SegmentConnection::Receive(char* buffer, size_t size) {
  // The socket takes an int length, so a request is capped at 1 GiB: asking 3 GiB reads at most
  // 1073741824 bytes.
  if (size > (1u << 30)) size = 1u << 30;
  return impl_->socket.Receive(buffer, static_cast<int>(size));
}

void SegmentConnection::SetSilenceLimit(int ms) { impl_->socket.SetIoTimeout(ms); }
void SegmentConnection::SetReceiveBuffer(int bytes) { impl_->socket.SetReceiveBuffer(bytes); }
std::string SegmentConnection::FailureText() const { return impl_->socket.FailureText(); }
bool SegmentConnection::FailureLasting() const { return impl_->socket.FailureLasting(); }

void SegmentConnection::Close() {
  impl_->socket.Close();
  impl_->address = 0;
}

bool SegmentConnection::Connected() const { return impl_->socket.IsConnected(); }
std::string SegmentConnection::AddressText() const {
  return platform::Ipv4ToText(impl_->address);
}
platform::Ipv4 SegmentConnection::Address() const { return impl_->address; }
void SegmentConnection::Shutdown() { impl_->socket.Shutdown(); }
void SegmentConnection::Reopen() { impl_->socket.ClearShutdown(); }

}  // namespace ns_TRV
