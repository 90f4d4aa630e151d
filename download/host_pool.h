// The process's address pool for download hosts, the HTTP-DNS fallback, and the content-delivery
// size probes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "platform/resolver.h"

namespace ns_TRV {

using platform::Ipv4;

// Account and resolver settings of the HTTP-DNS service. The product configuration fills them; the
// code holds no key and no resolver: without a resolver HTTP-DNS is off (nothing is asked).
struct HttpDnsSettings {
  std::string accountId;
  std::string secretKey;
  std::string accessKeyId;
  std::string primaryResolver;
  std::string secondaryResolver;
};

// The request path of one HTTP-DNS query (nothing percent-encoded).
std::string HttpDnsPath(const HttpDnsSettings& s, const std::string& domain, int64_t ts);
// Reads the answer, a JSON array of dotted addresses, the way the service writes it.
std::vector<std::string> ParseHttpDnsAnswer(const std::string& answer);
// One GET over HTTP/1.0 that returns the body, or false on a transport failure. Replaceable so that
// tests can count the queries.
using HttpGetFn = std::function<bool(const std::string& url, std::string& body)>;
// Asks the primary resolver, and the secondary one only after an empty answer or a failure; a
// resolver that is not set is not asked.
bool QueryHttpDns(const std::string& domain, std::vector<std::string>& addresses);

// The content length a server reports for `url` when the connection goes to `address` (HEAD,
// redirects followed up to 10 times); 0 when nothing answered.
int64_t ProbeContentLength(const std::string& url, Ipv4 address);

// The size that most addresses reported: ascending sizes, a size wins only with strictly more
// addresses, so ties keep the smaller. 0 when no size is given.
int64_t MajoritySize(const std::map<int64_t, std::vector<Ipv4>>& groups,
                     const std::function<void(int64_t size, size_t count)>& onNewLead = nullptr);

// Order of a host's addresses: the address read as a little-endian number of its bytes in network
// order, so the last number of the dotted form weighs most.
struct PoolOrder {
  bool operator()(Ipv4 a, Ipv4 b) const;
};

class HostAddressPool {
 public:
  static HostAddressPool& Instance();

  bool IsHostKnown(const std::string& url);
  bool InitHost(const std::string& url);
  bool QueryHost(const std::string& host);
  bool GetHostAddressText(const std::string& url, std::string& domain, std::string& addresses);
  // 0 when the host has no address.
  Ipv4 PickAddress(const std::string& host);
  void ReleaseAddress(const std::string& host, Ipv4 address);
  // Marks an address of the host as slow: new connections go to the others while any is not slow.
  // False (nothing marked) when it is unknown or every other address is slow already.
  bool MarkSlow(const std::string& host, Ipv4 address);
  bool IsSlow(const std::string& host, Ipv4 address);

  // The host's table in pool order (tests, logs).
  std::vector<std::pair<Ipv4, int>> Table(const std::string& host);
  // Fills a host's table directly (tests).
  void SetTable(const std::string& host, const std::vector<Ipv4>& addresses);
  void Clear();

  // Settings and seams.
  void SetHttpDnsSettings(const HttpDnsSettings& s);
  HttpDnsSettings GetHttpDnsSettings();
  void SetHttpGet(HttpGetFn fn);  // nullptr: libcurl
  HttpGetFn GetHttpGet();
  // Called after every HTTP-DNS answer that gave addresses (domain, addresses joined with ",").
  void SetDnsQueriedHook(std::function<void(const std::string&, const std::string&)> hook);

 private:
  bool QueryHostLocked(const std::string& host);
  std::recursive_mutex mu_;
  std::map<std::string, std::map<Ipv4, int, PoolOrder>> hosts_;
  std::map<std::string, std::set<Ipv4>> slow_;
  HttpDnsSettings dns_;
  HttpGetFn httpGet_;
};

// The size most addresses of `url`'s host report, each asked on the url's own port; 0 when none
// answered.
int64_t GetCdnFileSize(const std::string& url);
// True when GetCdnFileSize(url) is not 0 and equals `size`.
bool CheckCdnFileSize(const std::string& url, int64_t size);

}  // namespace ns_TRV
