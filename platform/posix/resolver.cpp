#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/text.h"

namespace platform {
namespace {

void AddUnique(std::vector<Ipv4>& out, Ipv4 a) {
  if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
}

// 1: listed with addresses, 0: not listed, -1: listed as failing.
int LookupTestHosts(const std::string& host, std::vector<Ipv4>& out) {
  const char* file = std::getenv("ORQ_HOSTS_FILE");
  if (!file || !*file) return 0;
  std::ifstream in(file);
  if (!in) return 0;
  bool listed = false;
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string addr, name;
    if (!(words >> addr)) continue;
    bool match = false;
    while (words >> name) match = match || util::IEquals(name, host);
    if (!match) continue;
    listed = true;
    Ipv4 a;
    if (addr != "-" && ParseIpv4(addr, a)) AddUnique(out, a);
  }
  if (!listed) return 0;
  return out.empty() ? -1 : 1;
}

}  // namespace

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
