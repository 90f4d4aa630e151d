#include "platform/resolver_hosts.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/os.h"
#include "util/text.h"

namespace platform {

void AddUnique(std::vector<Ipv4>& out, Ipv4 a) {
  if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
}

// 1: listed with addresses, 0: not listed, -1: listed as failing.
int LookupTestHosts(const std::string& host, std::vector<Ipv4>& out) {
  const char* file = std::getenv("ORQ_HOSTS_FILE");
  if (!file || !*file) return 0;
  std::ifstream in(util::PathFromUtf8(file));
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

}  // namespace platform
