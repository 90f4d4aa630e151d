/*
 * Checks HostAddressPool, a process-wide singleton that keeps, per host name, a table of IPv4
 * addresses with use counts, and the HTTP DNS helpers that fill it. Every test works on the same
 * Instance(), so each one clears or resets what it set (Clear, SetHttpGet(nullptr), empty
 * HttpDnsSettings) before it ends, and later tests start clean. The HTTP DNS tests replace the
 * network fetch with a lambda through SetHttpGet, which records the resolver each query went to
 * and serves a chosen body.
 */
#include <gtest/gtest.h>

#include "download/host_pool.h"

using namespace ns_TRV;

namespace {
// a starts at 0 so the helper returns a defined value whatever ParseIpv4 does with text it cannot
// read.
Ipv4 A(const char* t) {
  Ipv4 a = 0;
  platform::ParseIpv4(t, a);
  return a;
}
}  // namespace

TEST(AddressPool, TableOrderAndLeastUsedPick) {
  auto& pool = HostAddressPool::Instance();
  // Entries left by another test would change the counts, so the pool starts empty.
  pool.Clear();
  pool.SetTable("Mixed.Test", {A("10.0.0.2"), A("10.0.1.1")});
  // The last number weighs most: 10.0.1.1 comes before 10.0.0.2.
  auto t = pool.Table("mixed.test");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].first, A("10.0.1.1"));
  EXPECT_EQ(pool.PickAddress("mixed.test"), A("10.0.1.1"));  // first unused
  EXPECT_EQ(pool.PickAddress("MIXED.test"), A("10.0.0.2"));  // host names in any case
  EXPECT_EQ(pool.PickAddress("mixed.test"), A("10.0.1.1"));  // equals: the first
  EXPECT_EQ(pool.PickAddress("mixed.test"), A("10.0.0.2"));  // now 2 and 1: the smaller count
  pool.ReleaseAddress("mixed.test", A("10.0.1.1"));
  pool.ReleaseAddress("mixed.test", A("10.0.1.1"));
  pool.ReleaseAddress("mixed.test", A("10.0.1.1"));  // never below 0
  EXPECT_EQ(pool.Table("mixed.test")[0].second, 0);
  // An unknown host yields address 0, and releasing on it must simply do nothing.
  EXPECT_EQ(pool.PickAddress("unknown.test"), 0u);
  pool.ReleaseAddress("unknown.test", A("1.2.3.4"));
  pool.Clear();
}

TEST(AddressPool, MajoritySize) {
  // Each entry pairs a reported size with the addresses that reported it; the size with more
  // addresses wins (two against one gives 100).
  EXPECT_EQ(MajoritySize({{100, {1, 2}}, {90, {3}}}), 100);
  // With one address each, 90 is chosen; an empty list gives 0.
  EXPECT_EQ(MajoritySize({{100, {1}}, {90, {3}}}), 90);
  EXPECT_EQ(MajoritySize({}), 0);
  // A size past 32 bits comes back whole.
  EXPECT_EQ(MajoritySize({{5LL << 32, {1, 2}}, {7, {3}}}), 5LL << 32);
}

TEST(HttpDns, RequestAndAnswer) {
  HttpDnsSettings s;
  s.accountId = "100";
  s.secretKey = "k";
  s.accessKeyId = "ak";
  // The timestamp is passed in so the path is fixed for a given time.
  std::string p = HttpDnsPath(s, "cdn.test", 1700000000);
  EXPECT_EQ(p.rfind("/resolve?type=1&short=1&uid=100&ak=ak&name=cdn.test&ts=1700000000&key=", 0), 0u);
  // 5 is the length of "&key=", so this counts the key's characters: 64.
  EXPECT_EQ(p.size() - p.find("&key=") - 5, 64u);
  EXPECT_EQ(ParseHttpDnsAnswer("[\"1.2.3.4\",\"5.6.7.8\"]"), (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  EXPECT_TRUE(ParseHttpDnsAnswer("[]").empty());
  // A body that is not a JSON array of strings yields no addresses.
  EXPECT_TRUE(ParseHttpDnsAnswer("x").empty());
}

TEST(HttpDns, SecondResolverOnlyAfterAnEmptyAnswer) {
  auto& pool = HostAddressPool::Instance();
  HttpDnsSettings s;
  s.primaryResolver = "https://first";
  s.secondaryResolver = "https://second";
  pool.SetHttpDnsSettings(s);
  std::vector<std::string> asked;
  std::string firstAnswer;
  pool.SetHttpGet([&](const std::string& url, std::string& body) {
    asked.push_back(url.substr(0, url.find('/', 8)));
    body = url.rfind("https://first", 0) == 0 ? firstAnswer : "[\"9.9.9.9\"]";
    return true;
  });
  std::vector<std::string> out;
  firstAnswer = "[\"1.1.1.1\"]";
  EXPECT_TRUE(QueryHttpDns("x.test", out));
  EXPECT_EQ(asked, (std::vector<std::string>{"https://first"}));
  asked.clear();
  // An empty body from the first resolver is what sends the query on to the second.
  firstAnswer = "";
  EXPECT_TRUE(QueryHttpDns("x.test", out));
  EXPECT_EQ(asked, (std::vector<std::string>{"https://first", "https://second"}));
  EXPECT_EQ(out, (std::vector<std::string>{"9.9.9.9"}));
  pool.SetHttpGet(nullptr);
  pool.SetHttpDnsSettings(HttpDnsSettings{});
}

// Without settings (orqtool get, or a product whose configuration names no resolver) nothing is
// asked: no built-in resolver, no query with an empty account.
TEST(HttpDns, OffWithoutAResolver) {
  auto& pool = HostAddressPool::Instance();
  // Empty settings name no resolver, so the query fails without calling the fetch.
  pool.SetHttpDnsSettings(HttpDnsSettings{});
  int asked = 0;
  pool.SetHttpGet([&](const std::string&, std::string& body) {
    ++asked;
    body = "[\"9.9.9.9\"]";
    return true;
  });
  std::vector<std::string> out;
  EXPECT_FALSE(QueryHttpDns("x.test", out));
  EXPECT_TRUE(out.empty());
  HttpDnsSettings onlySecond;
  onlySecond.secondaryResolver = "https://second";
  // A second resolver alone is used on its own, with exactly one fetch.
  pool.SetHttpDnsSettings(onlySecond);
  EXPECT_TRUE(QueryHttpDns("x.test", out));
  EXPECT_EQ(asked, 1);
  pool.SetHttpGet(nullptr);
  pool.SetHttpDnsSettings(HttpDnsSettings{});
}
