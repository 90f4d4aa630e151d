// The parts of socket.h that are the same on every system: address values, the forms of address
// text, and the order of resolved addresses. The system's calls are in platform/<os>/socket.cpp.
#include <cstring>

#include "platform/socket.h"
#include "platform/socket_system.h"

namespace platform {

// Turns address text into IpAddress values and back, and orders resolved addresses; socket_system
// does the system's parsing, formatting and lookup, and this code adds the bracket form, the
// family checks and an IPv4-first order without duplicates.
bool ParseIpAddress(const std::string& text, uint16_t port, IpAddress& out) {
  IpAddress a;
  a.port = port;
  if (socket_system::TextToAddress(4, text, a.bytes)) {
    a.family = 4;
    out = a;
    return true;
  }
  std::string t = text;
  // Brackets are removed only before the IPv6 attempt, so "[::1]" parses like "::1".
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  if (socket_system::TextToAddress(6, t, a.bytes)) {
    a.family = 6;
    out = a;
    return true;
  }
  return false;
}

IpAddress Ipv4Address(uint32_t networkOrder, uint16_t port) {
  IpAddress a;
  a.family = 4;
  a.port = port;
  // The bytes are copied as they lie in memory, without swapping, so bytes[0] is the first octet.
  std::memcpy(a.bytes, &networkOrder, 4);
  return a;
}

uint32_t Ipv4Value(const IpAddress& address) {
  if (address.family != 4) return 0;
  uint32_t v;
  std::memcpy(&v, address.bytes, 4);
  return v;
}

std::string IpAddressText(const IpAddress& address) {
  if (address.family != 4 && address.family != 6) return {};
  return socket_system::AddressToText(address.family, address.bytes);
}

std::vector<IpAddress> ResolveHost(const std::string& host, bool ipv4Only, int* error) {
  std::vector<IpAddress> found;
  const int rc = socket_system::LookUp(host, ipv4Only, found);
  if (error) *error = rc;
  if (rc != 0) return {};
  std::vector<IpAddress> v4, v6;
  for (const IpAddress& a : found) {
    auto& dst = a.family == 4 ? v4 : v6;
    bool dup = false;
    // Duplicates are compared on all 16 bytes within one family, never on the port.
    for (const IpAddress& b : dst) dup = dup || std::memcmp(a.bytes, b.bytes, 16) == 0;
    if (!dup) dst.push_back(a);
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  // Even when the resolver returned 0, an empty result reports the system's no-address code.
  if (v4.empty() && error) *error = socket_system::NoAddressError();
  return v4;
}

}  // namespace platform
