// LoadServerXml against the maker's services stand-in: the request as the service sees it, a good
// answer, and the broken answers a configuration service gives in practice.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "config/runtime.h"
#include "testing/services.h"

namespace {

using orqtest::Answer;

// The answer body shared by the good-answer tests. It has a runtime block with 32- and 64-bit
// downloads and their digests, a history digest, a banner address that already carries a query,
// and one bound product 42 with no ForceInstall element. Lines end in CRLF, and the name holds
// non-ASCII UTF-8 that must come through unchanged.
const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<plvx>\r\n  <downloader>\r\n    <runtime>\r\n"
    "      <name>Tovrin \xE4\xB8\xAD</name><version>5.2.0.1</version><process_name>tovrin.exe</process_name>\r\n"
    "      <download_url>http://dl/p32.exe</download_url><md5>M32</md5>\r\n"
    "      <download_url_x64>http://dl/p64.exe</download_url_x64><md5_64>M64</md5_64>\r\n"
    "      <history_md5_32>H32</history_md5_32><filesize>123456</filesize>\r\n"
    "      <banner_url>http://b/banner?l=en</banner_url>\r\n"
    "    </runtime>\r\n"
    "    <bind><item><ProductID>42</ProductID><Url_Down>http://dl/42.exe</Url_Down><md5>B</md5></item></bind>\r\n"
    "  </downloader>\r\n</plvx>\r\n";

// Starts the local configuration service and fills the product and load environment. Each
// environment callback records into binds, track or events, so a test can check the side effects
// of LoadServerXml as well as its return value.
class LoadServerXml : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the service cannot start, every later request would fail, so the fixture stops here.
    ASSERT_TRUE(services.Start());
    product.ProductBrand = "Velmoranth";
    product.ProductID = "1001";
    // The service query is built on ServerHost, so pointing it at the local service sends the
    // runtime request there.
    product.ServerHost = services.BaseUrl();
    product.PrivacyAgreementUrl = "http://local/privacy";
    env.programVersion = "4.0.4";
    env.is64BitSystem = true;
    // A fixed sign makes the client_sign part of the expected query exact.
    env.clientSign = [](const std::string& brand) { return "{0f1e2d3c-4b5a-4978-8877-665544332211G}"; };
    // A fixed clock makes the banner suffix predictable: _t=1700000000.
    env.now = [] { return int64_t{1700000000}; };
    env.markBindProduct = [this](const std::string& pid, bool forced) { binds[pid] = forced; };
    env.setTrackText = [this](const std::string& k, const std::string& v) { track[k] = v; };
    env.raiseConfigEvent = [this](const config::DownloaderConfigEvent& e) { events.push_back(e); };
    env.requestTrackingId = [] { return std::string("trk-1"); };
    // The tracking id shares the track map under a key in angle brackets, apart from the tracked
    // text keys.
    env.setTrackingId = [this](const std::string& id) { track["<trackingid>"] = id; };
  }
  orqtest::MakerServices services;
  config::ProductConfig product;
  config::RuntimeConfig runtime;
  config::RuntimeLoadEnv env;
  std::map<std::string, bool> binds;
  std::map<std::string, std::string> track;
  std::vector<config::DownloaderConfigEvent> events;
};

// The query keeps a fixed order: client_sign, product_id, orq (the program version), then
// platform. The platform ends in _x64 because is64BitSystem is set. The banner already has
// "?l=en", so the time stamp is joined with "&". Product 42 is bound as forced because its item
// has no ForceInstall. A successful load raises exactly one event with code 0.
TEST_F(LoadServerXml, ServiceQueryAndAGoodAnswer) {
  ASSERT_TRUE(services.SetAnswer(Answer::Body("runtime", kDocument)));
  EXPECT_TRUE(config::LoadServerXml(product, runtime, env));
  auto reqs = services.Requests("runtime");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].version, "HTTP/1.0");
  EXPECT_EQ(reqs[0].query,
            "client_sign={0f1e2d3c-4b5a-4978-8877-665544332211G}&product_id=1001&orq=4.0.4&platform=linux_x64");
  EXPECT_EQ(runtime.name, "Tovrin \xE4\xB8\xAD");
  EXPECT_EQ(runtime.version, "5.2.0.1");
  EXPECT_EQ(runtime.banner_url, "http://b/banner?l=en&_t=1700000000");
  ASSERT_EQ(product.Dependent.size(), 1u);
  EXPECT_EQ(product.Dependent[0].ProductID, "42");
  EXPECT_EQ(binds, (std::map<std::string, bool>{{"42", true}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "Tovrin \xE4\xB8\xAD");
  EXPECT_EQ(events[0].processName, "tovrin.exe");
  EXPECT_EQ(events[0].fileSize, 123456);
  EXPECT_EQ(events[0].downloadUrl, "http://dl/p32.exe");
  EXPECT_EQ(events[0].md5, "M32");
  EXPECT_EQ(events[0].downloadUrlX64, "http://dl/p64.exe");
  EXPECT_EQ(events[0].md5X64, "M64");
  EXPECT_EQ(events[0].code, 0);
  // The tracked digest list joins md5, history_md5_32 and md5_64 in that order: M32,H32,M64.
  EXPECT_EQ(track["serverxmlmd5"], "M32,H32,M64");
  EXPECT_EQ(track["xmlprodcutver"], "5.2.0.1");
  EXPECT_EQ(track["<trackingid>"], "trk-1");
}

// Once AppID and Channel are both set, the configuration is fetched as a static file beside the
// package. That request carries no query and never asks for the client sign.
TEST_F(LoadServerXml, StaticFileBesideThePackage) {
  product.AppID = "77";
  product.Channel = "web";
  product.Downurl.Url = services.BaseUrl() + "a/b/pkg.exe";
  bool asked = false;
  env.clientSign = [&](const std::string&) {
    asked = true;
    return std::string("x");
  };
  ASSERT_TRUE(services.SetAnswer(Answer::Body("static_xml", kDocument)));
  EXPECT_TRUE(config::LoadServerXml(product, runtime, env));
  auto reqs = services.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The package address .../a/b/pkg.exe loses its file name and gains xml/<AppID>_<Channel>.xml,
  // so 77 and web give /a/b/xml/77_web.xml.
  EXPECT_EQ(reqs[0].path, "/a/b/xml/77_web.xml");
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_FALSE(asked);
  EXPECT_EQ(runtime.version, "5.2.0.1");
}

// In each case the load returns false and leaves runtime and product as they were. It still raises
// exactly one event, carrying the transfer code and a file size of 0, tracks no digest list, and
// still sets the tracking id.
TEST_F(LoadServerXml, BrokenAnswersLeaveTheProductConfiguration) {
  struct Case {
    const char* what;
    Answer answer;
    int code;  // libcurl's result reported with the event
  };
  // Builds an answer that uses one of the service's named behaviours instead of a fixed body. The
  // status defaults to 200.
  auto mode = [](const char* m, int status = 200) {
    Answer a;
    a.endpoint = "runtime";
    a.mode = m;
    a.status = status;
    return a;
  };
  // The full document, but sent after seven seconds. The expected code 28 is libcurl's timeout
  // result, so the load gives up before the answer arrives.
  Answer slow = Answer::Body("runtime", kDocument);
  slow.delaySeconds = 7;
  const Case cases[] = {
      {"html error page", mode("html", 502), 0},
      {"html page with 200", mode("html"), 0},
      {"empty body", mode("empty"), 0},
      {"json instead of xml", Answer::Body("runtime", "{\"code\":500}"), 0},
      {"truncated document", Answer::Body("runtime", std::string(kDocument).substr(0, 60)), 0},
      {"connection closed", mode("close"), 52},
      {"slow answer", slow, 28},
  };
  for (const Case& c : cases) {
    // Clears the previous case's answer and request log, so each case is served only its own
    // answer.
    ASSERT_TRUE(services.Reset());
    ASSERT_TRUE(services.SetAnswer(c.answer));
    // Takes a copy so every case starts from the fixture's product, with no dependents and the
    // local privacy address that must survive.
    config::ProductConfig p = product;
    config::RuntimeConfig r;
    // These fixture members keep collecting across iterations, so they are emptied before each
    // load.
    events.clear();
    track.clear();
    // Codes 0 mean the transfer itself succeeded, even with status 502. The failure then comes
    // from the body not being a usable document.
    EXPECT_FALSE(config::LoadServerXml(p, r, env)) << c.what;
    EXPECT_EQ(r.version, "") << c.what;
    EXPECT_EQ(r.banner_url, "") << c.what;
    EXPECT_TRUE(p.Dependent.empty()) << c.what;
    EXPECT_EQ(p.PrivacyAgreementUrl, "http://local/privacy") << c.what;
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].code, c.code) << c.what;
    EXPECT_EQ(events[0].fileSize, 0) << c.what;
    EXPECT_EQ(track["serverxmlmd5"], "") << c.what;
    EXPECT_EQ(track["<trackingid>"], "trk-1") << c.what;
  }
}

}  // namespace
