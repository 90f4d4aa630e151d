// Fuzzes the reading of an HTTP-DNS answer (a body from the network): every address read is a
// piece of the answer, and only what parses as an IPv4 address would enter the pool.
#include <cstdint>
#include <string>
#include <vector>

#include "download/host_pool.h"
#include "platform/resolver.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> addresses = ns_TRV::ParseHttpDnsAnswer(answer);
  size_t total = 0;
  for (const std::string& a : addresses) {
    Check(answer.find(a) != std::string::npos);
    total += a.size();
    platform::Ipv4 ip = 0;
    if (platform::ParseIpv4(a, ip)) Check(!platform::Ipv4ToText(ip).empty());
  }
  Check(total <= answer.size());
  return 0;
}
