// Host name resolution on Windows (Windows Sockets' getaddrinfo), with the test hosts file first.
#include "platform/win32/winsock.h"

#include <mutex>

#include "platform/resolver.h"
#include "platform/resolver_hosts.h"

namespace platform {

// The function-local static runs WSAStartup only once, even from several threads, and keeps the
// result, so a failure is never retried.
bool EnsureWinsock() {
  static bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

bool ResolveIpv4(const std::string& host, std::vector<Ipv4>& out) {
  out.clear();
  if (const int known = ResolveWithoutAsking(host, out)) return known > 0;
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
