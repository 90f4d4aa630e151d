// The resolver of resolver.h: address literals and the test hosts file first, then the system's
// resolver through ResolveHost (socket.h).
#include "platform/resolver_hosts.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/socket.h"
#include "util/os.h"
#include "util/text.h"

namespace platform {

// Linear search keeps the first-seen order; n additions cost O(n²), which suits short address
// lists.
void AddUnique(std::vector<Ipv4>& out, Ipv4 a) {
  if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
}

// 1: listed with addresses, 0: not listed, -1: listed as failing.
int LookupTestHosts(const std::string& host, std::vector<Ipv4>& out) {
  // Read on every lookup, so a test may change the variable or the file between calls.
  const char* file = std::getenv("ORQ_HOSTS_FILE");
  // An unset or empty variable, or a file that cannot be opened, counts as "not listed", and
  // resolution falls through to the system.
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
    // The first word is always taken as the address, so it is never matched as a name. Names
    // compare without regard to case.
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

// Dotted decimal only, as the system's inet_pton reads it: four numbers of at most three digits
// each, none above 255, and no leading zero.
bool ParseIpv4(const std::string& text, Ipv4& out) {
  Ipv4 value = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    unsigned number = 0;
    // Stops after three digits, so "1234.0.0.1" fails when the fourth digit is found where a dot
    // must be.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
      number = number * 10 + static_cast<unsigned>(text[i++] - '0');
    const size_t digits = i - start;
    // Three digits can reach 999, so the range is checked here after reading.
    if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0')) return false;
    value = value << 8 | number;
  }
  if (i != text.size()) return false;
  out = value;
  return true;
}

std::string Ipv4ToText(Ipv4 address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

int ResolveWithoutAsking(const std::string& host, std::vector<Ipv4>& out) {
  // An empty host fails without asking the system.
  if (host.empty()) return -1;
  Ipv4 literal;
  if (ParseIpv4(host, literal)) {
    out.push_back(literal);
    return 1;
  }
  return LookupTestHosts(host, out);
}

bool ResolveIpv4(const std::string& host, std::vector<Ipv4>& out) {
  out.clear();
  // Any nonzero answer (a literal, a listed host, or one listed as failing) ends the lookup; only
  // 0 asks the system.
  if (const int known = ResolveWithoutAsking(host, out)) return known > 0;
  for (const IpAddress& a : ResolveHost(host, true)) {
    // Only IPv4 results are kept. The bytes are assembled high byte first to match the Ipv4
    // layout, and repeats are dropped.
    if (a.family != 4) continue;
    AddUnique(out, Ipv4{a.bytes[0]} << 24 | Ipv4{a.bytes[1]} << 16 | Ipv4{a.bytes[2]} << 8 | a.bytes[3]);
  }
  return !out.empty();
}

}  // namespace platform
