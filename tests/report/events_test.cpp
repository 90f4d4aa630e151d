// The usage event service without a server: the system properties, the analytics addresses, what an
// initialisation registers and refreshes, and the events whose values need converting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/product.h"
#include "config/runtime.h"
#include "report/analytics.h"
#include "report/events.h"
#include "tests/report/analytics_decode.h"
#include "testing/registry_root.h"

namespace report {
namespace {

std::string Json(const analytics::PropertiesNode& p) { return p.ToJson(); }

TEST(EventsSystem, PropertiesOfTheMachine) {
  struct Case {
    SystemFacts facts;
    const char* json;
  };
  const Case cases[] = {
      {{"6.1.0-18-amd64", true, "de_AT.UTF-8", 210},
       R"({"os_version":"6.1","osbit":64,"oslang":"de","ostype":"linux","oszone":-3})"},
      {{"5.15.0", false, "zh-CN", -480}, R"({"os_version":"5.15","osbit":32,"oslang":"zh","ostype":"linux","oszone":8})"},
      {{"4", true, "C", 0}, R"({"os_version":"4.0","osbit":64,"oslang":"en","ostype":"linux","oszone":0})"},
      {{"", true, "", 300}, R"({"os_version":"0.0","osbit":64,"oslang":"en","ostype":"linux","oszone":-5})"},
      {{"weird", true, "sr_RS@latin", -345},
       R"({"os_version":"0.0","osbit":64,"oslang":"sr","ostype":"linux","oszone":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.facts.kernelRelease + " / " + c.facts.locale);
    EXPECT_EQ(Json(SystemProperties(c.facts)), c.json);
  }
}

TEST(EventsSystem, LanguageAndZoneEdges) {
  const std::pair<const char*, const char*> languages[] = {
      {"en.UTF-8", "en"}, {"POSIX", "en"}, {"fr_FR@euro", "fr"}, {"pt_BR", "pt"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},  // 31 characters
  };
  for (const auto& [locale, language] : languages) EXPECT_EQ(OsLanguage(locale), language) << locale;
  // Whole hours east of UTC, cut toward zero: UTC-03:30 is -3, UTC+05:45 is 5, UTC+12:45 is 12.
  const std::pair<int, int> zones[] = {{210, -3}, {-345, 5}, {-765, 12}, {660, -11}, {-59, 0}, {59, 0}};
  for (const auto& [bias, zone] : zones) EXPECT_EQ(OsZone(bias), zone) << bias;
}

TEST(EventsInit, AnalyticsAddressesUseTheHostsInOrder) {
  // With no port in a host the default port 8106 and the default project UA_Orq_Web are filled in,
  // and the main host comes first and the backup host second.
  EXPECT_EQ(AnalyticsServerUrls("sa.example.com", "sa2.example.com"),
            (std::vector<std::string>{"https://sa.example.com:8106/sa?project=UA_Orq_Web",
                                      "https://sa2.example.com:8106/sa?project=UA_Orq_Web"}));
  // A host given with its own port keeps it; the colons of an IPv6 address are no port.
  const std::pair<const char*, const char*> hosts[] = {
      {"127.0.0.1:4433", "https://127.0.0.1:4433/sa?project=p"},
      {"[::1]:4433", "https://[::1]:4433/sa?project=p"},
      {"[::1]", "https://[::1]:8106/sa?project=p"},
  };
  // The third argument replaces the project, and both hosts are the same, so only the first
  // address needs checking.
  for (const auto& [host, url] : hosts) EXPECT_EQ(AnalyticsServerUrls(host, host, "p").front(), url) << host;
}

// ProgramAnalyticsSettings builds the settings from the product and runtime configurations, the
// temporary folder and a language name, and keeps an identity that a second call reads back.
TEST(EventsInit, TheProgramsSettingsComeFromItsConfigurations) {
  analytics_testing::ScratchDir dir;
  // The registry is rooted in the scratch folder under its own name, so the identity stored by the
  // first call below stays local to this test.
  testing_support::ScopedRegistry registry(dir.Path(), "events-init");
  // Each temporary-folder variable points at the scratch folder, so the staging path checked below
  // lands inside it whichever variable is read.
  analytics_testing::ScopedEnv temp("TMPDIR", dir.Path().c_str());
  analytics_testing::ScopedEnv tmp("TMP", dir.Path().c_str());  // Windows' temporary folder
  analytics_testing::ScopedEnv temp2("TEMP", dir.Path().c_str());
  config::ProductConfig product;
  product.ProductBrand = "Velmoranth";
  product.ProductID = "4516";
  product.Channel = "web";
  product.services.AnalyticsHost = "sa.example.com";
  product.services.AnalyticsBackupHost = "sa2.example.com";
  config::RuntimeConfig runtime;
  runtime.version = "4.0.4";

  // The language name "Deutsch" becomes the code "DEU"; the name "Klingon" on the second call
  // falls back to "ENG".
  const AnalyticsSettings s = ProgramAnalyticsSettings(kAnalyticsProject, kAnalyticsTid, product, runtime, "Deutsch");
  EXPECT_EQ(s.tid, "UA-Orq-Web");
  EXPECT_EQ(s.serverUrls, AnalyticsServerUrls("sa.example.com", "sa2.example.com"));
  // The comparison is made as paths rather than strings, so separator differences between the two
  // sides do not fail it.
  EXPECT_EQ(std::filesystem::path(s.stagingPath), std::filesystem::path(dir.Path() + "/orq_analytics"));
  EXPECT_FALSE(s.distinctId.empty());
  EXPECT_EQ(s.productId, "4516");
  EXPECT_EQ(s.productVersion, "4.0.4");
  EXPECT_EQ(s.channel, "web");
  EXPECT_EQ(s.brand, "Velmoranth");
  EXPECT_EQ(s.langCode, "DEU");
  // Only the form of the program version is fixed here: four parts joined by three dots. Its value
  // comes from the build.
  EXPECT_EQ(std::count(s.programVersion.begin(), s.programVersion.end(), '.'), 3) << s.programVersion;
  // The identity is the stored one: the same on the next call.
  const AnalyticsSettings again = ProgramAnalyticsSettings(kAnalyticsProject, kAnalyticsTid, product, runtime, "Klingon");
  // Same identity because the first call stored it under the scoped registry and the second call
  // read it back instead of making a new one.
  EXPECT_EQ(again.distinctId, s.distinctId);
  EXPECT_EQ(again.langCode, "ENG");
}

// These settings have no staging path. The tests that use them check only the client's state,
// never what reaches a server.
AnalyticsSettings Settings(const std::string& langCode) {
  AnalyticsSettings s;
  s.serverUrls = {"http://127.0.0.1:9/sa?project=UA_Orq_Web"};
  s.distinctId = "{11111111-2222-4333-8444-555555555555G}";
  s.programVersion = "3.0.5.17";
  s.productId = "4516";
  s.productVersion = "4.0.4";
  s.channel = "web";
  s.brand = "Velmoranth";
  s.langCode = langCode;
  return s;
}

TEST(EventsInit, FirstInitCreatesTheClientLaterOnesRefreshTheCommonProperties) {
  EventService service;
  ASSERT_TRUE(service.Init(Settings("ENG")));
  analytics::Client* client = service.Client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->DistinctId(), "{11111111-2222-4333-8444-555555555555G}");

  auto text = [&](const char* key) {
    const analytics::PropertiesNode props = service.Client()->SuperProperties();
    const auto* v = props.Find(key);
    return v != nullptr && v->kind == analytics::ObjectNode::Kind::String ? v->text : std::string("<none>");
  };
  auto number = [&](const char* key) {
    const analytics::PropertiesNode props = service.Client()->SuperProperties();
    const auto* v = props.Find(key);
    return v != nullptr && v->kind == analytics::ObjectNode::Kind::Integer ? v->integer : int64_t{-1};
  };
  EXPECT_EQ(text("tid"), "UA-Orq-Web");
  EXPECT_EQ(text("ostype"), "linux");
  EXPECT_EQ(text("downloader_ver"), "3.0.5.17");
  // The product id is given as the string "4516" but is registered as an integer.
  EXPECT_EQ(number("pid"), 4516);
  EXPECT_EQ(text("pver"), "4.0.4");
  EXPECT_EQ(text("psource"), "web");
  EXPECT_EQ(text("pbrand"), "Velmoranth");
  EXPECT_EQ(text("plang"), "ENG");
  EXPECT_EQ(text("$lib"), "cpp");

  // The language changed before the download: same client, new "plang".
  AnalyticsSettings again = Settings("DEU");
  again.distinctId = "another-identity";
  again.tid = "another-tid";
  // A repeated Init keeps the client, its identity and "tid" even though the new settings carry
  // other values for them; only the language changes.
  ASSERT_TRUE(service.Init(again));
  EXPECT_EQ(service.Client(), client);
  EXPECT_EQ(client->DistinctId(), "{11111111-2222-4333-8444-555555555555G}");
  EXPECT_EQ(text("plang"), "DEU");
  EXPECT_EQ(text("tid"), "UA-Orq-Web");
}

TEST(EventsInit, WithoutAnIdentityEventsStayPendingAndNothingIsSent) {
  EventService service;
  AnalyticsSettings s = Settings("ENG");
  s.distinctId = "";
  ::testing::internal::CaptureStderr();
  // With an empty identity Init fails and no client exists; the message goes to stderr, which is
  // captured so it can be checked.
  EXPECT_FALSE(service.Init(s));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("The Distinct ID is empty."), std::string::npos);
  EXPECT_FALSE(service.Initialised());
  EXPECT_EQ(service.Client(), nullptr);

  service.Raise(PageEvent("downloader_startup"));
  service.Raise(PageEvent("downloader_pop"));
  // Raising an event starts the worker even though no initialisation has succeeded.
  EXPECT_TRUE(service.WorkerStarted());
  EXPECT_TRUE(service.Stop());
  // The worker ended without taking them; after the stop further events are dropped.
  EXPECT_EQ(service.PendingCount(), 2u);
  // After Stop, Raise no longer queues: the count stays at the two events raised earlier.
  service.Raise(PageEvent("downloader_finish_pop"));
  EXPECT_EQ(service.PendingCount(), 2u);
}

TEST(EventsCatalog, ValuesThatAreConvertedOnTheWay) {
  struct Case {
    UsageEvent event;
    const char* name;
    const char* json;
  };
  // The x64 fields are left unset, and they still appear in the JSON as empty strings.
  config::DownloaderConfigEvent big;
  big.name = "Demo";
  big.processName = "demo.exe";
  big.fileSize = 5368709120;  // 5 GiB stays whole
  big.downloadUrl = "http://dl.example.com/demo.exe";
  big.md5 = "0123456789abcdef0123456789abcdef";
  big.code = 28;
  // The crash address is upper-case hex with at least eight digits, so 0x1234 becomes "0x00001234"
  // while a 12-digit address keeps every digit. The offset is a decimal string, and 4294967296
  // (2^32) is kept whole rather than cut to 32 bits.
  const Case cases[] = {
      {DownloaderCrashEvent(0x1234, 0, "-", "-", 11), "downloader_crash",
       R"({"crashaddr":"0x00001234","crashfilename":"-","crashoffset":"0","crashsection":"-","error_code":11})"},
      {DownloaderCrashEvent(0x7f00abcd1234, 4294967296, "/opt/demo/orq", ".text", 6), "downloader_crash",
       R"({"crashaddr":"0x7F00ABCD1234","crashfilename":"/opt/demo/orq","crashoffset":"4294967296","crashsection":".text","error_code":6})"},
      {DownloaderConfigEvent(big), "downloader_config",
       R"({"error_code":28,"exe_name":"demo.exe","name":"Demo","pkg_md5":"0123456789abcdef0123456789abcdef","pkg_size":5368709120,"pkg_url":"http://dl.example.com/demo.exe","x64_pkg_md5":"","x64_pkg_url":""})"},
      // A value the client refuses (not UTF-8) is left out; the event still goes.
      {DownloaderDnsEvent("dl.example.com", std::string("\xff\xfe", 2)), "downloader_dns",
       R"({"domain":"dl.example.com"})"},
  };
  // Each built event is checked both for the catalogue name and for the exact JSON of its
  // properties.
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name, c.name);
    EXPECT_EQ(Json(c.event.properties), c.json);
  }
}

}  // namespace
}  // namespace report
