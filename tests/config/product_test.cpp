/*
 * Tests loading the product configuration from XML into ProductConfig, along with that load's side
 * effects. It covers defaults for missing or empty elements, dependents, the 64-bit download
 * block, which configuration folder is chosen, the channel record in the registry, the client
 * identity sent to tracking, and the install root taken from an installed product. The Product
 * fixture points a ProductLoadEnv at folders under the test directory and swaps its callbacks for
 * lambdas that record into track, binds and series. Tests load through Load and then inspect both
 * the config and what the callbacks received.
 */
#include "config/product.h"

#include <map>
#include <vector>

#include "config/identity.h"
#include "config/installed.h"
#include "config/languages.h"
#include "config_fixture.h"
#include "platform/registry.h"

namespace {

using config::ProductConfig;
using platform::reg::Hive;
using platform::reg::Key;
using platform::reg::View;

class Product : public configtest::ConfigTest {
 protected:
  // The folders must exist before env names them. programFile is a file inside bin, and tempFolder
  // ends in "/" so a brand folder can be appended to it.
  void SetUp() override {
    ConfigTest::SetUp();
    std::filesystem::create_directories(Path("common"));
    std::filesystem::create_directories(Path("bin"));
    std::filesystem::create_directories(Path("tmp"));
    env.commonAppDataFolder = Path("common");
    env.programFile = Path("bin/orq");
    env.tempFolder = Path("tmp/");
    env.is64BitSystem = true;
    // The server host is stored under "<server>", a key that cannot clash with the text keys such
    // as "channel" that the loader sets.
    env.setTrackServer = [this](const std::string& s) { track["<server>"] = s; };
    env.setTrackText = [this](const std::string& k, const std::string& v) { track[k] = v; };
    // The forced flag becomes a suffix, so one vector checks each dependent's id, order and flag
    // together.
    env.markBindProduct = [this](const std::string& pid, bool forced) {
      binds.push_back(pid + (forced ? ":forced" : ":optional"));
    };
    env.postSeriesNotice = [this](const std::string& pid, const std::string& sign) {
      series.push_back(pid + " " + sign);
    };
  }

  // Wraps the body in a declaration and a Product root; LoadLocalXmlText takes a pointer so that a
  // null resource can be passed.
  bool Load(const std::string& body, ProductConfig& cfg) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Product>\n" + body + "\n</Product>\n";
    return config::LoadLocalXmlText(&xml, env, cfg);
  }
  // A path that can never become a folder: it lies below a plain file.
  std::string Blocked(const std::string& name) {
    configtest::WriteFile(Path(name), "file");
    return Path(name) + "/below";
  }

  config::ProductLoadEnv env;
  std::map<std::string, std::string> track;
  std::vector<std::string> binds;
  std::vector<std::string> series;
};

TEST_F(Product, ServerHostIsNormalised) {
  struct Case {
    const char* name;
    const char* body;
    const char* host;
  } cases[] = {
      {"no slash", "<ServerHost>http://cfg.test/api</ServerHost>", "http://cfg.test/api/"},
      {"slash kept", "<ServerHost>http://cfg.test/</ServerHost>", "http://cfg.test/"},
      {"empty element stays empty", "<ServerHost></ServerHost>", ""},
      {"empty-element tag stays empty", "<ServerHost/>", ""},
      {"missing: the configured service", "", "http://127.0.0.1:18080/"},
      {"missing: the Services block", "<Services><ConfigHost>http://127.0.0.1:9</ConfigHost></Services>",
       "http://127.0.0.1:9/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductConfig cfg;
    // Cleared per case so a stale "<server>" entry cannot satisfy the next expectation.
    track.clear();
    ASSERT_TRUE(Load(c.body, cfg));
    EXPECT_EQ(cfg.ServerHost, c.host);
    EXPECT_EQ(track["<server>"], c.host);
  }
}

// The two elements differ when present but empty: FoldBottom stays empty, while Url_License still
// gets its default. For each element the first occurrence wins.
TEST_F(Product, DefaultsAndPresentButEmptyElements) {
  struct Case {
    const char* name;
    const char* body;
    const char* foldBottom;
    const char* license;
  } cases[] = {
      {"both missing", "", "1", "http://127.0.0.1:18080/license.html"},
      {"both empty", "<FoldBottom></FoldBottom><Url_License/>", "", "http://127.0.0.1:18080/license.html"},
      {"given", "<FoldBottom>0</FoldBottom><Url_License>http://l/</Url_License>", "0", "http://l/"},
      {"licence default from Services",
       "<Url_License></Url_License><Services><LicenseUrl>http://s/lic</LicenseUrl></Services>", "1",
       "http://s/lic"},
      {"first of two wins, wherever it stands",
       "<Url_License>http://first/</Url_License><FoldBottom>0</FoldBottom><FoldBottom>1</FoldBottom>"
       "<Url_License>http://second/</Url_License>",
       "0", "http://first/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductConfig cfg;
    ASSERT_TRUE(Load(c.body, cfg));
    EXPECT_EQ(cfg.FoldBottom, c.foldBottom);
    EXPECT_EQ(cfg.Url_License, c.license);
  }
}

// A dependent is kept only with both a ProductID and a Url_Down or Url_Downx64, so 11 (no address)
// and the anonymous item are dropped. Of the kept ones, only 10 has no ForceInstall element and it
// alone binds as forced; "false", an empty element and "True" all bind as optional.
TEST_F(Product, DependentsWithoutIdOrAddressAreDropped) {
  ProductConfig cfg;
  ASSERT_TRUE(Load(
      "<ProductID>1</ProductID><Dependent>"
      "<item><ProductID>10</ProductID><Url_Down>http://h/10.exe</Url_Down><ProductName>Ten</ProductName></item>"
      "<item><ProductID>11</ProductID></item>"
      "<item><Url_Down>http://h/anon.exe</Url_Down></item>"
      "<item><ProductID>12</ProductID><Url_Downx64>http://h/12.exe</Url_Downx64>"
      "<ForceInstall>false</ForceInstall><ForkInstall>1</ForkInstall></item>"
      "<item><ProductID>13</ProductID><Url_Down>http://h/13.exe</Url_Down><ForceInstall/></item>"
      "<item><ProductID>14</ProductID><Url_Down>http://h/14.exe</Url_Down><ForceInstall>True</ForceInstall></item>"
      "</Dependent>",
      cfg));
  ASSERT_EQ(cfg.Dependent.size(), 4u);
  EXPECT_EQ(cfg.Dependent[0].ProductID, "10");
  EXPECT_EQ(cfg.Dependent[0].ProductName, "Ten");
  EXPECT_EQ(cfg.Dependent[0].ForceInstall, "true");  // missing: forced
  EXPECT_EQ(cfg.Dependent[1].ProductID, "12");
  EXPECT_EQ(cfg.Dependent[1].ForkInstall, "1");
  // Index 2 is product 13 once the two items above are dropped.
  EXPECT_EQ(cfg.Dependent[2].ForceInstall, "");      // present but empty
  EXPECT_EQ(binds, (std::vector<std::string>{"10:forced", "12:optional", "13:optional", "14:optional"}));
}

TEST_F(Product, SixtyFourBitBlockOnlyOnSixtyFourBitSystems) {
  const std::string body =
      "<Downurl><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>http://h/x86.exe</Url_Down></Downurl>"
      "<Downurl_x64><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>http://h/x64.exe</Url_Down></Downurl_x64>"
      "<Installurl><Url_Install>http://h/thanks</Url_Install><OnlyUseLocalUrl>0</OnlyUseLocalUrl></Installurl>";
  // Downurl_x64 is read only when is64BitSystem is set; otherwise its fields stay empty. Downurl
  // and Installurl are read either way.
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64);
    env.is64BitSystem = is64;
    ProductConfig cfg;
    ASSERT_TRUE(Load(body, cfg));
    EXPECT_EQ(cfg.Downurl.OnlyUseLocalUrl, "1");
    EXPECT_EQ(cfg.Downurl.Url, "http://h/x86.exe");
    EXPECT_EQ(cfg.Downurl_x64.Url, is64 ? "http://h/x64.exe" : "");
    EXPECT_EQ(cfg.Downurl_x64.OnlyUseLocalUrl, is64 ? "0" : "");
    EXPECT_EQ(cfg.Installurl.Url, "http://h/thanks");
  }
}

TEST_F(Product, ResourceFailures) {
  ProductConfig cfg;
  // Null, empty, unbalanced and wrong-root inputs all fail.
  EXPECT_FALSE(config::LoadLocalXmlText(nullptr, env, cfg));
  const std::string empty, broken = "<Product><ProductID>1</Product>", other = "<Config><ProductID>1</ProductID></Config>";
  EXPECT_FALSE(config::LoadLocalXmlText(&empty, env, cfg));
  EXPECT_FALSE(config::LoadLocalXmlText(&broken, env, cfg));
  EXPECT_FALSE(config::LoadLocalXmlText(&other, env, cfg));
  // series stays empty, so a failed load posts no series notice.
  EXPECT_TRUE(series.empty());
}

// Candidates are tried in order: common app data, then the program's folder, then the temporary
// folder, each with the brand folder appended. When all three are blocked the temporary path is
// still returned. An empty brand uses the default brand folder, and separators in the brand become
// "_", so "../../tmp/x" becomes ".._.._tmp_x" and ".." becomes "_".
TEST_F(Product, ConfigurationFolderCandidates) {
  struct Case {
    const char* name;
    bool commonOk, exeOk, tempOk;
    const char* brand;
    const char* expect;  // "common", "bin" or "tmp" + "/" + brand folder
  } cases[] = {
      {"all-users folder", true, true, true, "ACME", "common/ACME/"},
      {"program folder next", false, true, true, "ACME", "bin/ACME/"},
      {"temporary folder next", false, false, true, "ACME", "tmp/ACME/"},
      {"temporary folder regardless", false, false, false, "ACME", nullptr},
      {"empty brand", true, true, true, "", "common/Velmoranth/"},
      {"brand that climbs", true, true, true, "../../tmp/x", "common/.._.._tmp_x/"},
      {"brand of dots", true, true, true, "..", "common/_/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy per case, so blocked paths do not carry over into later cases or into the check after
    // the loop.
    config::ProductLoadEnv e = env;
    if (!c.commonOk) e.commonAppDataFolder = Blocked("c-block");
    // The program folder is the parent of programFile, so a file name goes below the blocked path.
    if (!c.exeOk) e.programFile = Blocked("b-block") + "/orq";
    if (!c.tempOk) e.tempFolder = Blocked("t-block") + "/";
    const std::string folder = config::ChooseConfigFolder(c.brand, e);
    if (c.expect) {
      EXPECT_EQ(folder, Path(c.expect));
      EXPECT_TRUE(std::filesystem::is_directory(folder));
      // The chosen folder is created, and no orq.tmp is left in it.
      EXPECT_FALSE(std::filesystem::exists(folder + "orq.tmp"));
    } else {
      EXPECT_EQ(folder, e.tempFolder + "ACME/");
    }
  }
  // An empty common folder is skipped, so the program folder is chosen next.
  env.commonAppDataFolder = "";  // the platform could not name it
  EXPECT_EQ(config::ChooseConfigFolder("ACME", env), Path("bin/ACME/"));
}

TEST_F(Product, ConfigFolderAndRunConfigPath) {
  ProductConfig cfg;
  ASSERT_TRUE(Load("<ProductBrand>ACME</ProductBrand><ProductID>4516</ProductID>", cfg));
  EXPECT_EQ(cfg.configFolder, Path("common/ACME/"));
  // The run configuration path is the folder plus "ORQ_DOWNTASK_" + product id + ".xml".
  EXPECT_EQ(cfg.runConfigPath, Path("common/ACME/ORQ_DOWNTASK_4516.xml"));
}

// The key's default value keeps the first channel ever recorded and is not overwritten. The
// current channel is stored under the AppID, and defChannel and tracking report the first channel.
TEST_F(Product, ChannelRecordKeepsTheFirstChannel) {
  auto key = Key::Create(Hive::LocalMachine, config::kChannelKey, View::Wow32);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString("", "c0"));
  ProductConfig cfg;
  ASSERT_TRUE(Load("<ProductID>4516</ProductID><AppID>X</AppID><Channel>c1</Channel>", cfg));
  std::string value;
  EXPECT_TRUE(key->GetString("", value));
  EXPECT_EQ(value, "c0");
  EXPECT_TRUE(key->GetString("X", value));
  EXPECT_EQ(value, "c1");
  EXPECT_FALSE(key->GetString("4516", value));  // the app id names the value
  EXPECT_EQ(cfg.defChannel, "c0");
  EXPECT_EQ(track["defchannel"], "c0");
  EXPECT_EQ(track["channel"], "c1");
  EXPECT_EQ(track["product_id"], "4516");
}

// The first channel is readable up to 50 characters; a longer one is replaced by the current
// channel, as is a missing one.
TEST_F(Product, ChannelRecordOnAFreshMachineAndWithAnOverlongFirstChannel) {
  struct Case {
    const char* name;
    const char* first;  // nullptr: none recorded
    const char* expectFirst;
  } cases[] = {
      {"fresh machine", nullptr, "web"},
      {"50 characters are readable", "01234567890123456789012345678901234567890123456789",
       "01234567890123456789012345678901234567890123456789"},
      {"51 characters are replaced", "012345678901234567890123456789012345678901234567890", "web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is deleted per case so each case starts with no record.
    Key::DeleteTree(Hive::LocalMachine, config::kChannelKey, View::Wow32);
    if (c.first) Key::Create(Hive::LocalMachine, config::kChannelKey, View::Wow32)->SetString("", c.first);
    ProductConfig cfg;
    ASSERT_TRUE(Load("<ProductID>77</ProductID><Channel>web</Channel>", cfg));
    auto key = Key::Open(Hive::LocalMachine, config::kChannelKey, View::Wow32);
    ASSERT_TRUE(key);
    std::string value;
    EXPECT_TRUE(key->GetString("77", value));  // no app id: the product id names the value
    EXPECT_EQ(value, "web");
    EXPECT_TRUE(key->GetString("", value));
    EXPECT_EQ(value, c.expectFirst);
  }
}

// Loading creates or reads the client identity for the brand, reports it as client_sign, and posts
// it with the product id as "9 <sign>".
TEST_F(Product, TrackFieldsAndSeriesNoticeCarryTheClientIdentity) {
  ProductConfig cfg;
  ASSERT_TRUE(Load("<ProductBrand>ACME</ProductBrand><ProductID>9</ProductID>", cfg));
  const std::string sign = config::ReadClientSign("ACME");
  ASSERT_FALSE(sign.empty());
  EXPECT_EQ(track["client_sign"], sign);
  EXPECT_EQ(series, (std::vector<std::string>{"9 " + sign}));
}

// The installed-product registry record: Software\<brand>\<any>\ with PID, InstallInfo/InstallDate
// and InstallPath.
void AddInstalled(const std::string& brand, const std::string& sub, uint32_t pid, const std::string& installInfo,
                  const std::string& installPath) {
  auto key = Key::Create(Hive::LocalMachine, "Software\\" + brand + "\\" + sub, View::Wow32);
  ASSERT_TRUE(key);
  key->SetDword("PID", pid);
  // With no InstallInfo value the record counts as not installed.
  if (!installInfo.empty()) key->SetString("InstallInfo", installInfo);
  key->SetString("InstallPath", installPath);
}

// A record matches on PID among records that carry InstallInfo. The root is the InstallPath before
// the brand folder, e.g. "/srv/apps/ACME/Demo/" gives "/srv/apps/". An unknown pid or brand, or a
// path with no brand folder, gives "".
TEST_F(Product, InstalledProductRoot) {
  AddInstalled("ACME", "Other", 1, "yes", "/srv/ACME/Other/");
  AddInstalled("ACME", "Stale", 4516, "", "/stale/ACME/Demo/");  // not installed: skipped
  AddInstalled("ACME", "Demo", 4516, "2024-01-01", "/srv/apps/ACME/Demo/");
  EXPECT_EQ(config::InstalledProductRoot("ACME", "4516"), "/srv/apps/");
  EXPECT_EQ(config::InstalledProductRoot("ACME", "1"), "/srv/");
  EXPECT_EQ(config::InstalledProductRoot("ACME", "2"), "");
  EXPECT_EQ(config::InstalledProductRoot("Other", "4516"), "");
  AddInstalled("Flat", "Demo", 5, "x", "/srv/Demo/");  // no brand folder in the path
  EXPECT_EQ(config::InstalledProductRoot("Flat", "5"), "");
  std::string version;
  EXPECT_FALSE(config::ReadInstalledProductValue("ACME", "4516", "Version", version));
}

// A custom path is used only when its top folder exists, and "%LocalAppData%" is taken from the
// shell callback. Otherwise the installed copy's root is used if there is one, and failing that
// the preset default stays.
TEST_F(Product, InitialInstallFolder) {
  AddInstalled("ACME", "Demo", 4516, "yes", "/srv/apps/ACME/Demo/");
  env.shellUserLocalAppData = [] { return std::string("/home/user/.local/share/"); };
  struct Case {
    const char* name;
    const char* custom;  // CustomInstallPath element text
    const char* pid;
    const char* expect;
  } cases[] = {
      {"existing top folder", "/tmp/somewhere/deep/", "4516", "/tmp/somewhere/deep/"},
      {"local app data, any case", "%LocalAppData%", "4516", "/home/user/.local/share/"},
      {"missing top folder: installed copy", "/no-such-top-folder/x/", "4516", "/srv/apps/"},
      {"relative path: installed copy", "apps/", "4516", "/srv/apps/"},
      {"empty: installed copy", "", "4516", "/srv/apps/"},
      {"nothing at all: default kept", "", "77", "/opt/"},
      {"missing top folder, nothing installed", "/no-such-top-folder/", "77", "/opt/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProductConfig cfg;
    // Preset so the test can see whether the load replaces it.
    cfg.defaultInstallRoot = "/opt/";
    ASSERT_TRUE(Load(std::string("<ProductBrand>ACME</ProductBrand><ProductID>") + c.pid +
                         "</ProductID><CustomInstallPath>" + c.custom + "</CustomInstallPath>",
                     cfg));
    EXPECT_EQ(cfg.defaultInstallRoot, c.expect);
  }
  // The server's path comes first.
  EXPECT_EQ(config::CustomInstallRoot("/tmp/", "/var/", "ACME", "4516", nullptr), "/tmp/");
}

TEST_F(Product, ShippedProductConfiguration) {
  const std::string xml = configtest::ReadFile(std::string(ORQ_SOURCE_DIR) + "/resources/product.xml");
  ProductConfig cfg;
  ASSERT_TRUE(config::LoadLocalXmlText(&xml, env, cfg));
  EXPECT_EQ(cfg.ProductName, "Velmoranth Demo");
  EXPECT_EQ(cfg.ProductBrand, "Velmoranth");
  EXPECT_FALSE(cfg.ProductID.empty());
  EXPECT_EQ(cfg.ServerHost.back(), '/');
  EXPECT_FALSE(cfg.Downurl.Url.empty());
  EXPECT_FALSE(cfg.Downurl_x64.Url.empty());
  EXPECT_EQ(cfg.Dependent.size(), 1u);
  EXPECT_EQ(cfg.services.SupportAppKey, "a3c9e01f7b5d24e8f6a01c9d.kzwq");
  EXPECT_EQ(cfg.services.SupportAppSecret, "Gh71Lw2ZnaYv08RsuE5jTq3BcmXdPk9fNe");
  EXPECT_FALSE(cfg.services.HttpDnsAccountId.empty());
  EXPECT_FALSE(cfg.services.HttpDnsSecretKey.empty());
  EXPECT_FALSE(cfg.services.HttpDnsAccessKeyId.empty());
  // Every address of the demo stays on this machine.
  for (const std::string* url : {&cfg.ServerHost, &cfg.Downurl.Url, &cfg.Downurl_x64.Url, &cfg.Url_License,
                                 &cfg.services.HttpDnsResolver, &cfg.services.HttpDnsBackupResolver})
    EXPECT_NE(url->find("://127.0.0."), std::string::npos) << *url;
}

TEST(ProductServices, CodeHoldsNoKey) {
  // A default-constructed Services has every credential field empty, so credentials come only from
  // configuration text.
  config::Services s;
  EXPECT_EQ(s.HttpDnsAccountId + s.HttpDnsSecretKey + s.HttpDnsAccessKeyId + s.SupportAppKey + s.SupportAppSecret,
            "");
}

}  // namespace

namespace {

// The program's own resources are the shipped files unless a bundle replaces them.
TEST_F(Product, EmbeddedResourcesLoad) {
  ProductConfig cfg;
  // Without text, LoadLocalXml reads the program's own embedded resources.
  ASSERT_TRUE(config::LoadLocalXml(cfg, env));
  EXPECT_EQ(cfg.ProductName, "Velmoranth Demo");
  config::LanguageTable table(0x0409, 0x0409);
  // The embedded table loads with the brand substituted, so Lbl_JoinUserExp carries ACME in place
  // of the maker's name.
  ASSERT_TRUE(table.LoadLangXml("ACME"));
  EXPECT_EQ(table.TextCount(), 80u);
  EXPECT_EQ(table.GetText("Lbl_JoinUserExp").find("Velmoranth"), std::string::npos);
  EXPECT_NE(table.GetText("Lbl_JoinUserExp").find("ACME"), std::string::npos);
}

}  // namespace
