// The runtime configuration: request address, reading the answer, bound products, digest lists.
#include <gtest/gtest.h>

#include "config/runtime.h"

namespace {

using config::DependentEntry;
using config::ProductConfig;
using config::RuntimeConfig;

ProductConfig Product() {
  ProductConfig p;
  p.ProductBrand = "Velmoranth";
  p.ProductID = "4516";
  p.ServerHost = "http://127.0.0.1:18080/";
  p.Downurl.Url = "http://dl.example/a/b/pkg.exe";
  p.PrivacyAgreementUrl = "http://local/privacy";
  return p;
}

DependentEntry Dependent(const std::string& id) {
  DependentEntry d;
  d.ProductID = id;
  d.ProductName = "Embedded " + id;
  d.Url_Down = "http://dl.example/" + id;
  return d;
}

TEST(RuntimeRequestUrl, StaticFileBesideThePackageOrServiceQuery) {
  struct Case {
    std::string appId, channel, downUrl;
    bool is64;
    std::string expected;
  } cases[] = {
      {"77", "web", "http://dl.example/a/b/pkg.exe", true, "http://dl.example/a/b/xml/77_web.xml"},
      {"77", "web", "pkg.exe", true, "/xml/77_web.xml"},
      {"", "web", "http://dl.example/a/b/pkg.exe", true,
       "http://127.0.0.1:18080/rest/v2/downloader/runtime/?client_sign={abc}&product_id=4516&orq=3.0.5&platform=win_x64"},
      {"77", "", "http://dl.example/a/b/pkg.exe", false,
       "http://127.0.0.1:18080/rest/v2/downloader/runtime/?client_sign={abc}&product_id=4516&orq=3.0.5&platform=win_x86"},
  };
  for (const Case& c : cases) {
    ProductConfig p = Product();
    p.AppID = c.appId;
    p.Channel = c.channel;
    p.Downurl.Url = c.downUrl;
    config::RuntimeRequest r{"{abc}", "3.0.5", c.is64, 0};
    EXPECT_EQ(config::RuntimeRequestUrl(p, r), c.expected) << c.appId << "/" << c.channel;
  }
}

TEST(ApplyServerXml, ReadsRuntimeFieldsAndStampsTheBanner) {
  struct Case {
    std::string banner;    // element text, or "-" for no element
    std::string expected;
  } cases[] = {
      {"http://b.example/x", "http://b.example/x?_t=1234"},
      {"http://b.example/x?l=en", "http://b.example/x?l=en&_t=1234"},
      {"", ""},       // an empty address stays empty
      {"-", "kept"},  // without the element the earlier value stays
  };
  for (const Case& c : cases) {
    ProductConfig p = Product();
    RuntimeConfig r;
    r.banner_url = "kept";
    std::string body = "<plvx><downloader><runtime><version>2.3.0.7</version><md5>AA</md5>" +
                       (c.banner == "-" ? std::string() : "<banner_url>" + c.banner + "</banner_url>") +
                       "<privacy_agreement_url></privacy_agreement_url></runtime></downloader></plvx>";
    config::ServerXmlResult res = config::ApplyServerXml(body, 1234, p, r);
    EXPECT_TRUE(res.runtimeFound);
    EXPECT_EQ(r.banner_url, c.expected) << c.banner;
    EXPECT_EQ(r.version, "2.3.0.7");
    EXPECT_EQ(r.md5, "AA");
    EXPECT_EQ(p.PrivacyAgreementUrl, "") << "a present but empty element clears the embedded page";
  }
}

TEST(ApplyServerXml, LoadingTwiceDoesNotStampTwice) {
  ProductConfig p = Product();
  RuntimeConfig r;
  const std::string withBanner =
      "<plvx><downloader><runtime><banner_url>http://b/x</banner_url></runtime></downloader></plvx>";
  const std::string withoutRuntime = "<plvx><downloader></downloader></plvx>";
  config::ApplyServerXml(withBanner, 1, p, r);
  config::ApplyServerXml(withoutRuntime, 2, p, r);
  EXPECT_EQ(r.banner_url, "http://b/x?_t=1");
}

TEST(ApplyServerXml, BoundProductsReplaceEmbeddedOnesAndGoLast) {
  ProductConfig p = Product();
  p.Dependent = {Dependent("101"), Dependent("202"), Dependent("303")};
  RuntimeConfig r;
  const std::string body =
      "<plvx><downloader><runtime><version>1</version></runtime><bind>"
      "<item><ProductID>202</ProductID><ProductName>Bound</ProductName><Url_Downx64>http://x/202</Url_Downx64>"
      "<md5>M1</md5><history_md5_32>H32</history_md5_32><md5_64>M64</md5_64><history_md5_64>H64</history_md5_64>"
      "<ForceInstall>false</ForceInstall></item>"
      "<item><ProductID>404</ProductID></item>"  // no address: dropped
      "<item><ProductName>no id</ProductName><Url_Down>http://x/y</Url_Down></item>"
      "</bind></downloader></plvx>";
  config::ServerXmlResult res = config::ApplyServerXml(body, 0, p, r);
  ASSERT_EQ(res.bound.size(), 1u);
  ASSERT_EQ(p.Dependent.size(), 3u);
  EXPECT_EQ(p.Dependent[0].ProductID, "101");
  EXPECT_EQ(p.Dependent[1].ProductID, "303");
  EXPECT_EQ(p.Dependent[2].ProductID, "202");
  EXPECT_EQ(p.Dependent[2].ProductName, "Bound");
  EXPECT_EQ(p.Dependent[2].ForceInstall, "false");
  EXPECT_EQ(config::DependentDigestList(p.Dependent[2]), "M1,H32,H64,M64");
}

TEST(ApplyServerXml, BindBeforeRuntimeIsNotFound) {
  ProductConfig p = Product();
  RuntimeConfig r;
  const std::string body =
      "<plvx><downloader><bind><item><ProductID>9</ProductID><Url_Down>http://x/9</Url_Down></item></bind>"
      "<runtime><version>1</version></runtime></downloader></plvx>";
  config::ServerXmlResult res = config::ApplyServerXml(body, 0, p, r);
  EXPECT_TRUE(res.runtimeFound);
  EXPECT_TRUE(res.bound.empty());
  EXPECT_TRUE(p.Dependent.empty());
}

TEST(ApplyServerXml, AnythingButTheExpectedDocumentChangesNothing) {
  for (const std::string body : {"", "<html><body>404</body></html>", "<plvx></plvx>",
                                 "<plvx><downloader><runtime>"}) {
    ProductConfig p = Product();
    RuntimeConfig r;
    config::ServerXmlResult res = config::ApplyServerXml(body, 5, p, r);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(r.version, "");
    EXPECT_EQ(r.banner_url, "");
    EXPECT_EQ(p.PrivacyAgreementUrl, "http://local/privacy");
  }
}

TEST(RuntimeDigestList, NonEmptyDigestsInTheirOrder) {
  RuntimeConfig r;
  EXPECT_EQ(config::RuntimeDigestList(r), "");
  r.md5_64 = "D";
  r.history_md5_32 = "B";
  EXPECT_EQ(config::RuntimeDigestList(r), "B,D");
  r.md5 = "A";
  r.history_md5_64 = "C";
  EXPECT_EQ(config::RuntimeDigestList(r), "A,B,C,D");
}

}  // namespace
