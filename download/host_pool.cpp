/*
 * Keeps one process-wide table per host of IPv4 addresses with a count of the connections on each,
 * plus a set of addresses marked slow. InitHost fills a host's table from the system resolver, or
 * from HTTP-DNS when that gives nothing. It then asks every address for the file's size and keeps
 * only the addresses in the largest agreeing group. PickAddress and ReleaseAddress then spread
 * connections over the table, least used first and slow addresses last. Every table access goes
 * through the recursive mutex mu_, which QueryHttpDns also re-enters for settings while a locked
 * query is running.
 */
#include "download/host_pool.h"

#include <chrono>
#include <cstdio>

#include "download/http_text.h"
#include "log/log.h"
#include "net/curl.h"
#include "util/sha256.h"
#include "util/text.h"

namespace ns_TRV {
namespace {

bool CurlGet(const std::string& url, std::string& body) {
  int code = 0;
  body = CurlRequest(kCurlGet, url, {}, true, false, "", code);
  // Only a result code of 0 counts as success; the body is taken as returned either way.
  return code == 0;
}

}  // namespace

std::string HttpDnsPath(const HttpDnsSettings& s, const std::string& domain, int64_t ts) {
  std::string tsText = std::to_string(ts);
  // The signature is the SHA-256 hex of account id, secret key, timestamp text, domain and access
  // key id, joined in that order without separators.
  std::string key = util::Sha256Hex(s.accountId + s.secretKey + tsText + domain + s.accessKeyId);
  return "/resolve?type=1&short=1&uid=" + s.accountId + "&ak=" + s.accessKeyId + "&name=" + domain +
         "&ts=" + tsText + "&key=" + key;
}

std::vector<std::string> ParseHttpDnsAnswer(const std::string& answer) {
  std::vector<std::string> out;
  if (answer.size() < 2) return out;
  // Drops the first and last characters, the array brackets, without checking what they are. An
  // answer shorter than two characters gives no address.
  std::string inner = answer.substr(1, answer.size() - 2);
  for (auto& piece : util::Split(inner, ",")) {
    // Each piece loses its first and last character (its quotes). `["x","y"]` gives x and y; a
    // one-character piece is skipped; `""` gives an empty text that the caller's parse rejects.
    if (piece.size() > 1) out.push_back(piece.substr(1, piece.size() - 2));
  }
  return out;
}

bool QueryHttpDns(const std::string& domain, std::vector<std::string>& addresses) {
  auto& pool = HostAddressPool::Instance();
  HttpDnsSettings s = pool.GetHttpDnsSettings();
  HttpGetFn get = pool.GetHttpGet();
  // Falls back to libcurl when no test seam is set.
  if (!get) get = CurlGet;
  int64_t ts = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  std::string path = HttpDnsPath(s, domain, ts);
  std::string body;
  // The primary is skipped when unset. The secondary is asked when the primary is unset, failed,
  // or answered with an empty body.
  bool ok = !s.primaryResolver.empty() && get(s.primaryResolver + path, body);
  if (!ok || body.empty()) {
    body.clear();
    ok = !s.secondaryResolver.empty() && get(s.secondaryResolver + path, body);
  }
  // A failed transport clears the output, so the caller never sees addresses from an earlier call.
  addresses = ok ? ParseHttpDnsAnswer(body) : std::vector<std::string>{};
  return !addresses.empty();
}

int64_t ProbeContentLength(const std::string& url, Ipv4 address) {
  DownloadUrl u;
  if (!SplitDownloadUrl(url, u)) return 0;
  // Rebuilds the URL from its parts, so the probe uses the lowercased host, escaped path and no
  // default port. A URL that does not split gives size 0 with no request.
  std::string full = u.scheme + "://" + HostLine(u) + u.path;
  return GetContentLengthAt(full, u.host, u.port, platform::Ipv4ToText(address));
}

int64_t MajoritySize(const std::map<int64_t, std::vector<Ipv4>>& groups,
                     const std::function<void(int64_t size, size_t count)>& onNewLead) {
  int64_t choice = 0;
  size_t count = 0;
  bool first = true;
  for (const auto& [size, list] : groups) {
    // The map runs in ascending size, and a later size takes over only with strictly more
    // addresses. For {100:[a,b], 200:[c,d], 300:[e,f,g]}, 100 leads first, 200 only ties, and 300
    // wins with 3. onNewLead fires on each change of lead, the first included.
    if (first || list.size() > count) {
      choice = size;
      count = list.size();
      first = false;
      if (onNewLead) onNewLead(choice, count);
    }
  }
  return choice;
}

bool PoolOrder::operator()(Ipv4 a, Ipv4 b) const {
  // Byte-swapping both values before comparing makes the last byte in memory the most significant.
  return __builtin_bswap32(a) < __builtin_bswap32(b);
}

HostAddressPool& HostAddressPool::Instance() {
  static HostAddressPool pool;
  return pool;
}

namespace {
std::function<void(const std::string&, const std::string&)> g_dnsHook;
std::mutex g_hookMu;

bool HostOfUrl(const std::string& url, std::string& host, DownloadUrl& parts) {
  if (!SplitDownloadUrl(url, parts)) return false;
  host = parts.host;
  return !host.empty();
}
}  // namespace

void HostAddressPool::SetDnsQueriedHook(std::function<void(const std::string&, const std::string&)> hook) {
  std::lock_guard<std::mutex> lk(g_hookMu);
  g_dnsHook = std::move(hook);
}

bool HostAddressPool::IsHostKnown(const std::string& url) {
  std::string host;
  DownloadUrl parts;
  if (!HostOfUrl(url, host, parts)) return false;
  std::lock_guard<std::recursive_mutex> lk(mu_);
  auto it = hosts_.find(host);
  return it != hosts_.end() && !it->second.empty();
}

bool HostAddressPool::QueryHost(const std::string& host) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  return QueryHostLocked(util::AsciiLower(host));
}

bool HostAddressPool::QueryHostLocked(const std::string& host) {
  // operator[] creates an empty table for a new host, so a failed query still leaves an entry,
  // which IsHostKnown treats as unknown.
  auto& table = hosts_[host];
  std::vector<Ipv4> found;
  // A successful system lookup replaces the table and resets every use count to 0. A failed lookup
  // keeps the previous table as it is.
  if (platform::ResolveIpv4(host, found)) {
    table.clear();
    for (Ipv4 a : found) table.emplace(a, 0);
  }
  // HTTP-DNS is tried only when the table is still empty, so a lookup failure with old addresses
  // asks nothing.
  if (table.empty()) {
    std::vector<std::string> texts;
    QueryHttpDns(host, texts);
    std::vector<std::string> entered;
    for (const auto& t : texts) {
      Ipv4 a;
      if (platform::ParseIpv4(t, a)) {
        table.emplace(a, 0);
        entered.push_back(t);
      }
    }
    LOG_INFO("query httpdns, host=[%s], ip count=[%d].", host.c_str(), static_cast<int>(table.size()));
    // The hook runs with g_hookMu held, and mu_ is still held by the caller, so a hook must not
    // call back into the pool from another thread.
    if (!entered.empty()) {
      std::lock_guard<std::mutex> hk(g_hookMu);
      if (g_dnsHook) g_dnsHook(host, util::Join(entered, ","));
    }
  } else {
    LOG_INFO("query host=[%s], ip count=[%d].", host.c_str(), static_cast<int>(table.size()));
  }
  return !table.empty();
}

bool HostAddressPool::InitHost(const std::string& url) {
  if (url.empty()) {
    LOG_ERROR("init host url is empty.");
    return false;
  }
  std::string host;
  DownloadUrl parts;
  if (!HostOfUrl(url, host, parts)) {
    LOG_ERROR("parse url failed!");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lk(mu_);
  auto known = hosts_.find(host);
  // A host with addresses is not queried or probed again; the first successful InitHost fixes its
  // table.
  if (known != hosts_.end() && !known->second.empty()) return true;
  if (!QueryHostLocked(host)) {
    LOG_ERROR("query host failed!");
    return false;
  }
  auto& table = hosts_[host];
  // The query is dropped from the probe's address, as the size is asked of the file itself.
  std::string path = parts.path;
  size_t q = path.find('?');
  if (q != std::string::npos) path.resize(q);
  std::string probeUrl = parts.scheme + "://" + HostLine(parts) + path;
  std::map<int64_t, std::vector<Ipv4>> groups;
  for (const auto& [addr, uses] : table) {
    LOG_INFO("host ip=[%s]", platform::Ipv4ToText(addr).c_str());
    int64_t size = ProbeContentLength(probeUrl, addr);
    // Addresses that answer with 0 (no size) go into no group, so they are removed below whenever
    // some size wins.
    if (size != 0) groups[size].push_back(addr);
  }
  const int64_t chosen = MajoritySize(groups, [](int64_t size, size_t count) {
    LOG_INFO("ulfs_max=[%lld], count=[%d]", static_cast<long long>(size), static_cast<int>(count));
  });
  // When no address reported a size, the whole table is kept rather than emptied.
  if (chosen != 0) {
    const auto& keep = groups[chosen];
    for (auto it = table.begin(); it != table.end();) {
      if (std::find(keep.begin(), keep.end(), it->first) == keep.end()) {
        LOG_WARN("remove host ip=[%s]", platform::Ipv4ToText(it->first).c_str());
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  }
  LOG_INFO("init host, vaild ip count=[%d]", static_cast<int>(table.size()));
  return !table.empty();
}

bool HostAddressPool::GetHostAddressText(const std::string& url, std::string& domain,
                                         std::string& addresses) {
  DownloadUrl parts;
  if (!HostOfUrl(url, domain, parts)) return false;
  std::lock_guard<std::recursive_mutex> lk(mu_);
  std::vector<std::string> texts;
  auto it = hosts_.find(domain);
  if (it != hosts_.end())
    for (const auto& [a, uses] : it->second) texts.push_back(platform::Ipv4ToText(a));
  addresses = util::Join(texts, ",");
  return !addresses.empty();
}

Ipv4 HostAddressPool::PickAddress(const std::string& host) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  auto it = hosts_.find(util::AsciiLower(host));
  // Host names are lowercased on lookup, matching how InitHost stores them through
  // SplitDownloadUrl.
  if (it == hosts_.end() || it->second.empty()) return 0;
  auto best = it->second.end();
  const std::set<Ipv4>* slow = nullptr;
  auto sl = slow_.find(util::AsciiLower(host));
  // Slow marks are honoured only while they cover fewer addresses than the table holds.
  if (sl != slow_.end() && sl->second.size() < it->second.size()) slow = &sl->second;
  for (auto a = it->second.begin(); a != it->second.end(); ++a) {
    if (slow && slow->count(a->first)) continue;
    // The first unused address in pool order is taken at once. Otherwise the least-used one is
    // taken, and on a tie the earliest in pool order wins, because the comparison is strict.
    if (a->second == 0) {
      best = a;
      break;
    }
    if (best == it->second.end() || a->second < best->second) best = a;
  }
  // The pick counts as one more connection until ReleaseAddress gives it back.
  ++best->second;
  return best->first;
}

void HostAddressPool::ReleaseAddress(const std::string& host, Ipv4 address) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  auto it = hosts_.find(util::AsciiLower(host));
  if (it == hosts_.end()) return;
  auto a = it->second.find(address);
  // The count never goes below 0, and an address not in the table is ignored.
  if (a != it->second.end() && a->second > 0) --a->second;
}

bool HostAddressPool::MarkSlow(const std::string& host, Ipv4 address) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  std::string h = util::AsciiLower(host);
  auto it = hosts_.find(h);
  if (it == hosts_.end() || !it->second.count(address)) return false;
  std::set<Ipv4>& slow = slow_[h];
  if (slow.count(address)) return true;
  // Refuses a mark that would leave no address unmarked. With 3 addresses and 1 slow, 2 < 3 so it
  // is marked; with 2 slow, 3 >= 3 so it is refused.
  if (slow.size() + 1 >= it->second.size()) return false;
  slow.insert(address);
  return true;
}

bool HostAddressPool::IsSlow(const std::string& host, Ipv4 address) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  auto it = slow_.find(util::AsciiLower(host));
  return it != slow_.end() && it->second.count(address) > 0;
}

std::vector<std::pair<Ipv4, int>> HostAddressPool::Table(const std::string& host) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  std::vector<std::pair<Ipv4, int>> out;
  auto it = hosts_.find(util::AsciiLower(host));
  if (it != hosts_.end())
    for (const auto& e : it->second) out.push_back(e);
  return out;
}

void HostAddressPool::SetTable(const std::string& host, const std::vector<Ipv4>& addresses) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  auto& t = hosts_[util::AsciiLower(host)];
  // Replacing a table drops the host's slow marks and starts every count at 0.
  slow_.erase(util::AsciiLower(host));
  t.clear();
  for (Ipv4 a : addresses) t.emplace(a, 0);
}

void HostAddressPool::Clear() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  hosts_.clear();
  slow_.clear();
}

void HostAddressPool::SetHttpDnsSettings(const HttpDnsSettings& s) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  dns_ = s;
}
HttpDnsSettings HostAddressPool::GetHttpDnsSettings() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  return dns_;
}
void HostAddressPool::SetHttpGet(HttpGetFn fn) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  httpGet_ = std::move(fn);
}
HttpGetFn HostAddressPool::GetHttpGet() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  return httpGet_;
}

int64_t GetCdnFileSize(const std::string& url) {
  if (url.empty()) {
    LOG_ERROR("get cdn file size, url is empty.");
    return 0;
  }
  DownloadUrl parts;
  if (!SplitDownloadUrl(url, parts)) return 0;
  std::vector<Ipv4> addrs;
  // Uses the system resolver only, not the pool or HTTP-DNS, and probes the full URL, query
  // included.
  platform::ResolveIpv4(parts.host, addrs);
  std::map<int64_t, std::vector<Ipv4>> groups;
  for (Ipv4 a : addrs) {
    LOG_INFO("get cdn file size, host ip=[%s]", platform::Ipv4ToText(a).c_str());
    int64_t size = ProbeContentLength(url, a);
    if (size != 0) groups[size].push_back(a);
  }
  LOG_INFO("get cdn file size, content size count=[%d]", static_cast<int>(groups.size()));
  int64_t chosen = 0;
  size_t count = 0;
  bool first = true;
  // Same rule as MajoritySize: ascending sizes, strictly more addresses to take the lead, so a tie
  // keeps the smaller size.
  for (const auto& [size, list] : groups) {
    if (first || list.size() > count) {
      chosen = size;
      count = list.size();
      first = false;
      LOG_INFO("get cdn file size, ulfs_max=[%lld], count=[%d]", static_cast<long long>(chosen),
               static_cast<int>(count));
    }
  }
  return chosen;
}

bool CheckCdnFileSize(const std::string& url, int64_t size) {
  int64_t probed = GetCdnFileSize(url);
  LOG_INFO("Check Cdn FileSize %lld, =? %lld", static_cast<long long>(probed), static_cast<long long>(size));
  // A probe of 0 never matches, even when the expected size is 0.
  return probed != 0 && probed == size;
}

}  // namespace ns_TRV
