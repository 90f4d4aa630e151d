// Host name resolution on Windows (Windows Sockets' getaddrinfo), with the test hosts file first.
#include "platform/win32/winsock.h"

#include <mutex>

#include "platform/resolver.h"
#include "platform/resolver_hosts.h"

namespace platform {

bool EnsureWinsock() {
  static bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

bool ParseIpv4(const std::string& text, Ipv4& out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

std::string Ipv4ToText(Ipv4 address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

bool ResolveIpv4(const std::string& host, std::vector<Ipv4>& out) {
  out.clear();
  if (host.empty()) return false;
  Ipv4 literal;
  if (ParseIpv4(host, literal)) {
    out.push_back(literal);
    return true;
  }
  int listed = LookupTestHosts(host, out);
  if (listed != 0) return listed > 0;
  if (!EnsureWinsock()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    AddUnique(out, ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr));
  }
  freeaddrinfo(res);
  return !out.empty();
}

}  // namespace platform
