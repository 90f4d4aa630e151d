// The connection of one segment worker: plain TCP or TLS over the project's socket, with a stop that
// may come from another thread and wakes a blocked connect or receive at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/resolver.h"

namespace ns_TRV {

class SegmentConnection {
 public:
  SegmentConnection();
  ~SegmentConnection();
  SegmentConnection(const SegmentConnection&) = delete;
  SegmentConnection& operator=(const SegmentConnection&) = delete;

  // Connects to `address`:`port`; with a non-empty `tlsHost` the connection is TLS, with the
  // certificate verified for that host name. False after Shutdown until Reopen.
  bool Connect(platform::Ipv4 address, uint16_t port, const std::string& tlsHost);
  bool SendAll(const char* data, size_t size);
  // Bytes received (> 0), 0 when the peer closed, -1 on a failure or a silence longer than the
  // silence limit (30 s unless set).
  int64_t Receive(char* buffer, size_t size);
  void SetSilenceLimit(int ms);
  // Caps how much the server may send ahead of what is read (following connections).
  void SetReceiveBuffer(int bytes);
  // Why the last connect or receive failed ("" when it did not), and whether retrying cannot help.
  std::string FailureText() const;
  bool FailureLasting() const;
  void Close();
  bool Connected() const;
  std::string AddressText() const;
  platform::Ipv4 Address() const;

  // From any thread: ends the connection and refuses new ones, waking a blocked call.
  void Shutdown();
  // Allows connections again after a Shutdown.
  void Reopen();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ns_TRV
