// Reading the server's runtime configuration from given answers, and the request address.
#include "config/runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using config::DependentEntry;
using config::ProductConfig;
using config::RuntimeConfig;

// Builds a dependent entry with only an id and a 32-bit download address set.
DependentEntry Dep(const std::string& id, const std::string& url) {
  DependentEntry d;
  d.ProductID = id;
  d.Url_Down = url;
  return d;
}

// Calls ReadServerXml directly on strings, with no network. The three embedded dependents 11, 12
// and 13 show how bound items replace or extend product.Dependent.
class RuntimeRead : public ::testing::Test {
 protected:
  void SetUp() override {
    env.now = [] { return int64_t{1700000000}; };
    env.markBindProduct = [this](const std::string& pid, bool forced) { binds[pid] = forced; };
    env.setBindDigests = [this](const std::string& pid, const std::string& d) { digests[pid] = d; };
    product.PrivacyAgreementUrl = "http://local/privacy";
    product.Dependent = {Dep("11", "http://d/11.exe"), Dep("12", "http://d/12.exe"), Dep("13", "http://d/13.exe")};
  }
  // Wraps the given downloader content in an XML declaration and the plvx/downloader elements, the
  // shape a good service answer has.
  bool Read(const std::string& downloader) {
    return config::ReadServerXml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<plvx><downloader>" + downloader +
                                     "</downloader></plvx>",
                                 product, runtime, env);
  }
  // Returns the dependent ids in order, so tests check both membership and position.
  std::vector<std::string> DependentIds() const {
    std::vector<std::string> ids;
    for (const auto& d : product.Dependent) ids.push_back(d.ProductID);
    return ids;
  }
  config::RuntimeLoadEnv env;
  ProductConfig product;
  RuntimeConfig runtime;
  std::map<std::string, bool> binds;
  std::map<std::string, std::string> digests;
};

// Every runtime field is copied as text. The file size stays a string even above 32 bits
// (5368709120). The DigestList leaves out the empty history_md5_32 and puts md5_64 after the
// 64-bit history digest: AAA,DDD,CCC. The privacy address is entity-decoded, so &amp; becomes &.
TEST_F(RuntimeRead, ReadsEveryRuntimeField) {
  ASSERT_TRUE(Read(
      "<runtime><name>Prod</name><version>5.1.0.7</version><process_name>prod.exe</process_name>"
      "<install_url>http://t/thanks</install_url><download_url>http://d/p32.exe</download_url>"
      "<download_url_x64>http://d/p64.exe</download_url_x64><banner_url>http://b/banner</banner_url>"
      "<oiap_url>http://l/lic</oiap_url><user_agreement_url>http://l/eula</user_agreement_url>"
      "<md5>AAA</md5><history_md5_32></history_md5_32><md5_64>CCC</md5_64><history_md5_64>DDD</history_md5_64>"
      "<filesize>5368709120</filesize><netfx_minver>4.8</netfx_minver><netfxlite_url>http://n/net</netfxlite_url>"
      "<languages>English,Deutsch</languages><Url_Jump>http://j/1;http://j/2</Url_Jump>"
      "<install_error_url>http://e/err</install_error_url><custom_install_path>D:\\Apps</custom_install_path>"
      "<is_allow_install_admin_path>1</is_allow_install_admin_path><not_support_win32>1</not_support_win32>"
      "<download_url_net>http://x/ignored</download_url_net>"
      "<privacy_agreement_url>http://s/privacy?a=1&amp;b=2</privacy_agreement_url></runtime>"));
  EXPECT_EQ(runtime.name, "Prod");
  EXPECT_EQ(runtime.version, "5.1.0.7");
  EXPECT_EQ(runtime.process_name, "prod.exe");
  EXPECT_EQ(runtime.install_url, "http://t/thanks");
  EXPECT_EQ(runtime.download_url, "http://d/p32.exe");
  EXPECT_EQ(runtime.download_url_x64, "http://d/p64.exe");
  EXPECT_EQ(runtime.banner_url, "http://b/banner?_t=1700000000");
  EXPECT_EQ(runtime.oiap_url, "http://l/lic");
  EXPECT_EQ(runtime.user_agreement_url, "http://l/eula");
  EXPECT_EQ(runtime.filesize, "5368709120");
  EXPECT_EQ(runtime.netfx_minver, "4.8");
  EXPECT_EQ(runtime.netfxlite_url, "http://n/net");
  EXPECT_EQ(runtime.languages, "English,Deutsch");
  EXPECT_EQ(runtime.Url_Jump, "http://j/1;http://j/2");
  EXPECT_EQ(runtime.install_error_url, "http://e/err");
  EXPECT_EQ(runtime.custom_install_path, "D:\\Apps");
  EXPECT_EQ(runtime.is_allow_install_admin_path, "1");
  EXPECT_EQ(runtime.not_support_win32, "1");
  EXPECT_EQ(runtime.DigestList(), "AAA,DDD,CCC");
  EXPECT_EQ(product.PrivacyAgreementUrl, "http://s/privacy?a=1&b=2");
}

// The banner gets "&_t=<now>" when it already has a "?" and "?_t=<now>" otherwise. An empty banner
// gets no stamp. A missing privacy element keeps the product's address, while a present but empty
// one, in either spelling, clears it.
TEST_F(RuntimeRead, BannerTimeStampAndPrivacyPage) {
  struct Case {
    const char* runtime;
    const char* banner;
    const char* privacy;
  } cases[] = {
      {"<banner_url>http://b/p?l=en</banner_url>", "http://b/p?l=en&_t=1700000000", "http://local/privacy"},
      {"<banner_url>http://b/p</banner_url>", "http://b/p?_t=1700000000", "http://local/privacy"},
      // No banner stays no banner.
      {"<banner_url></banner_url>", "", "http://local/privacy"},
      {"<banner_url/><privacy_agreement_url></privacy_agreement_url>", "", ""},
      {"<privacy_agreement_url/>", "", ""},
  };
  for (const Case& c : cases) {
    // Earlier cases may have cleared the privacy address, so SetUp restores it before each case.
    // The runtime is reset as well.
    SetUp();
    runtime = RuntimeConfig();
    ASSERT_TRUE(Read(std::string("<runtime>") + c.runtime + "</runtime>")) << c.runtime;
    EXPECT_EQ(runtime.banner_url, c.banner) << c.runtime;
    EXPECT_EQ(product.PrivacyAgreementUrl, c.privacy) << c.runtime;
  }
}

// Bound item 11 is already embedded, so it is removed from its place and appended at the end. New
// item 20 is appended after it. The item with an empty ProductID and item 21, which has no
// download address, are skipped and never bound.
TEST_F(RuntimeRead, BoundProductReplacesTheEmbeddedOneAtTheEnd) {
  ASSERT_TRUE(Read(
      "<runtime><version>1</version></runtime>"
      "<bind>"
      "<item><ProductID>11</ProductID><Url_Downx64>http://d/11-64.exe</Url_Downx64><md5>a1</md5>"
      "<md5_64>a4</md5_64><history_md5_32>a2</history_md5_32><ForceInstall>false</ForceInstall>"
      "<ForkInstall>1</ForkInstall><filesize>99</filesize></item>"
      "<item><ProductID>20</ProductID><Url_Down>http://d/20.exe</Url_Down></item>"
      "<item><ProductID></ProductID><Url_Down>http://d/none.exe</Url_Down></item>"
      "<item><ProductID>21</ProductID></item>"
      "</bind>"));
  // 11 was second to last among the embedded ones at first and now follows 12 and 13, then comes
  // 20.
  EXPECT_EQ(DependentIds(), (std::vector<std::string>{"12", "13", "11", "20"}));
  const DependentEntry& bound = product.Dependent[2];
  // The bound entry replaces the embedded one whole, so the 32-bit address it did not give ends up
  // empty.
  EXPECT_EQ(bound.Url_Down, "");
  EXPECT_EQ(bound.Url_Downx64, "http://d/11-64.exe");
  EXPECT_EQ(bound.ForkInstall, "1");
  EXPECT_EQ(bound.filesize, "99");
  EXPECT_EQ(product.Dependent[3].ForceInstall, "true");  // the default
  // ForceInstall "false" binds 11 as not forced. Item 20 has no ForceInstall and is bound as
  // forced.
  EXPECT_EQ(binds, (std::map<std::string, bool>{{"11", false}, {"20", true}}));
  // Per product, digests join md5, history_md5_32 and md5_64 (a1,a2,a4). Item 20 has none, so it
  // gets an empty string.
  EXPECT_EQ(digests, (std::map<std::string, std::string>{{"11", "a1,a2,a4"}, {"20", ""}}));
}

// The bind list is searched only after the runtime element, so a bind placed before it is not
// read.
TEST_F(RuntimeRead, BindBeforeRuntimeIsNotFound) {
  ASSERT_TRUE(Read("<bind><item><ProductID>30</ProductID><Url_Down>http://d/30</Url_Down></item></bind>"
                   "<runtime><version>2</version></runtime>"));
  EXPECT_EQ(runtime.version, "2");
  EXPECT_EQ(DependentIds(), (std::vector<std::string>{"11", "12", "13"}));
  // Without a runtime element the bind list is read from the start, but the answer still counts as
  // without a runtime configuration.
  EXPECT_FALSE(Read("<bind><item><ProductID>30</ProductID><Url_Down>http://d/30</Url_Down></item></bind>"));
  EXPECT_EQ(DependentIds(), (std::vector<std::string>{"11", "12", "13", "30"}));
}

// None of these bodies counts as the document: empty, HTML, JSON, an empty root, an empty
// downloader, the wrong root, or text cut short. Neither does a complete plvx followed by an
// unterminated tag. In every case nothing is applied, even when runtime values or a bind item were
// already present before the cut.
TEST_F(RuntimeRead, AnswersThatAreNotTheDocument) {
  for (const char* body : {"", "<html><body>502 Bad Gateway</body></html>", "{\"code\":0}", "<plvx></plvx>",
                           "<plvx><downloader></downloader></plvx>", "<other><downloader><runtime><version>9"
                           "</version></runtime></downloader></other>",
                           // cut short inside an element, after the runtime values began
                           "<plvx><downloader><runtime><version>9</version><download_url>http://d/p.exe"
                           "</download_url><banner_url>http://b/</banner_url><md5>0123",
                           "<plvx><downloader><runtime><version>9</version></runtime><bind><item>"
                           "<ProductID>31</ProductID><Url_Down>http://d/31</Url_Down></item>",
                           "<plvx><downloader><runtime><version>9</version></runtime></downloader></plvx><x"}) {
    // A fresh runtime for each body keeps an earlier body from hiding output. product is shared
    // across bodies, so unchanged ids show that no body added a dependent.
    RuntimeConfig fresh;
    EXPECT_FALSE(config::ReadServerXml(body, product, fresh, env)) << body;
    EXPECT_EQ(fresh.version, "") << body;
    EXPECT_EQ(fresh.banner_url, "") << body;
    EXPECT_EQ(product.PrivacyAgreementUrl, "http://local/privacy") << body;
    EXPECT_EQ(DependentIds(), (std::vector<std::string>{"11", "12", "13"})) << body;
  }
}

// The system's name in the service query.
#ifdef _WIN32
#define kOs "win"
#else
// The platform value in the service query is this prefix plus _x64 or _x86, chosen by the is64
// argument.
#define kOs "linux"
#endif

// A static file address is used only when both AppID and Channel are non-empty. It is placed in
// the package's folder, or at /xml/ when the package address has no folder. Otherwise the service
// query is ServerHost joined directly with rest/v2/downloader/runtime/ and the sign, product id,
// version and platform.
TEST(RuntimeRequestUrl, StaticFileOrServiceQuery) {
  struct Case {
    const char* appId;
    const char* channel;
    const char* downurl;
    bool is64;
    const char* url;
  } cases[] = {
      {"77", "web", "http://dl.example.com/a/b/pkg.exe", true, "http://dl.example.com/a/b/xml/77_web.xml"},
      {"77", "web", "pkg.exe", true, "/xml/77_web.xml"},
      {"", "web", "http://dl/a/pkg.exe", true,
       "http://cfg/rest/v2/downloader/runtime/?client_sign={SIGN}&product_id=1001&orq=4.0.4&platform=" kOs "_x64"},
      {"77", "", "http://dl/a/pkg.exe", false,
       "http://cfg/rest/v2/downloader/runtime/?client_sign={SIGN}&product_id=1001&orq=4.0.4&platform=" kOs "_x86"},
  };
  for (const Case& c : cases) {
    ProductConfig p;
    p.AppID = c.appId;
    p.Channel = c.channel;
    p.Downurl.Url = c.downurl;
    p.ServerHost = "http://cfg/";
    p.ProductID = "1001";
    int asked = 0;
    // The sign callback counts its calls, so the test can check it is asked once for a service
    // query and never for a static file.
    std::string url = config::RuntimeRequestUrl(p, [&] { ++asked; return std::string("{SIGN}"); }, "4.0.4", c.is64);
    EXPECT_EQ(url, c.url);
    // The static file carries no client identity.
    EXPECT_EQ(asked, std::string(url).find("client_sign") == std::string::npos ? 0 : 1) << c.url;
  }
}

}  // namespace
