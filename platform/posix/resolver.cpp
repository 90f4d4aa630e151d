/*
 * Resolves a host name to its IPv4 addresses, each once, in host byte order; true only when at
 * least one address was found.
 */
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/resolver_hosts.h"
#include "util/text.h"

namespace platform {

bool ResolveIpv4(const std::string& host, std::vector<Ipv4>& out) {
  out.clear();
  // A nonzero answer from ResolveWithoutAsking settles the result without calling getaddrinfo:
  // positive means success, negative means failure.
  if (const int known = ResolveWithoutAsking(host, out)) return known > 0;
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
