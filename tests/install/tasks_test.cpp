// Task building: the merge of runtime over product configuration, the package variant, digests,
// install time-out, and every installer's exact command line.
#include "install/launch.h"
#include "install/orq_mgr.h"
#include "install/probes.h"
#include "install_fixture.h"
#include "report/track_store.h"
#include "util/text.h"

namespace installtest {
namespace {

using install::DownTask;
using install::OrqMgr;
using install::TaskKind;

// Builds a dependent whose 32-bit address is always set and whose 64-bit address is set only when
// x64 is true, so Dep("102", "B", false) leaves Url_Downx64 empty; the variant test uses that to
// force every task back to x86.
config::DependentEntry Dep(const std::string& id, const std::string& name, bool x64 = true) {
  config::DependentEntry d;
  d.ProductID = id;
  d.ProductName = name;
  d.ProductExe = "dep-" + id;
  d.Url_Down = "http://dl/" + id + "_x86";
  if (x64) d.Url_Downx64 = "http://dl/" + id + "_x64";
  return d;
}

// Fills the product configuration with ID 4516, the ID the tests look tasks up by. Both local
// addresses are set, so each test changes only the field it is about.
void DemoProduct(OrqMgr& mgr) {
  config::ProductConfig& p = mgr.Product();
  p.ProductBrand = "Velmoranth";
  p.ProductName = "Velmoranth Demo";
  p.ProductExe = "velmoranth-demo";
  p.ProductID = "4516";
  p.ServerHost = "http://svc/";
  p.Downurl.Url = "http://local/demo_x86";
  p.Downurl_x64.Url = "http://local/demo_x64";
}

// Linear search that returns a pointer into the vector passed in. The pointer is usable only while
// that vector lives, and it is null when no task has the ID; the .NET test relies on the null to
// show that no task was made.
const DownTask* Find(const std::vector<DownTask>& tasks, int32_t id) {
  for (const DownTask& t : tasks)
    if (t.id == id) return &t;
  return nullptr;
}

using TaskBuildingTest = InstallTest;

// The time-out is kept only if it lies within 120..600 and otherwise falls back to 240 instead of
// being clamped: "119" gives 240, not 120, and "601" gives 240, not 600. " 300s" gives 300, so a
// leading space and trailing text are tolerated. A value too large for the type also gives 240.
TEST(InstallTimeout, KeptWithin120To600Else240) {
  const std::pair<std::string, int32_t> cases[] = {
      {"90", 240}, {"601", 240}, {"-5", 240}, {"text", 240}, {"", 240},  {"119", 240},
      {"120", 120}, {"600", 600}, {"300", 300}, {" 300s", 300}, {"99999999999999999999", 240},
  };
  // Each case's text is streamed into the failure message, so a failing row names itself.
  for (const auto& [text, expected] : cases) EXPECT_EQ(OrqMgr::InstallTimeoutFor(text), expected) << text;
}

TEST_F(TaskBuildingTest, DigestListForms) {
  struct Case {
    // The product's list is always md5 + "," + history, so two empty digests still give ",". The
    // dependent's list has a comma only when both parts are present; otherwise it is the one
    // present part, or empty.
    std::string md5, history;  // the server's product digests, also given to the dependent
    std::string product, dependent;
  } cases[] = {
      {"", "", ",", ""},
      {"AA", "", "AA,", "AA"},
      {"", "HH", ",HH", "HH"},
      {"AA", "HH", "AA,HH", "AA,HH"},
  };
  for (const Case& c : cases) {
    auto mgr = NewMgr(TestEnv());
    DemoProduct(*mgr);
    config::DependentEntry d = Dep("101", "Runtime");
    d.md5_64 = c.md5;
    d.history_md5_64 = c.history;
    mgr->Product().Dependent = {d};
    // In the local-address test the local address comes with the list ",". A server 64-bit address
    // is set here so that the product's digests come from these server values.
    mgr->Runtime().download_url_x64 = "http://server/demo_x64";
    mgr->Runtime().md5_64 = c.md5;
    mgr->Runtime().history_md5_64 = c.history;
    mgr->PrepareTasks();
    auto tasks = mgr->Tasks();
    // Two tasks are expected: the product and its single dependent. No .NET version is configured,
    // so no runtime task appears.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(Find(tasks, 4516)->md5List, c.product) << c.md5 << "/" << c.history;
    EXPECT_EQ(Find(tasks, 101)->md5List, c.dependent) << c.md5 << "/" << c.history;
  }
}

// The 64-bit variant is chosen only when the system is 64-bit, every dependent has a 64-bit
// address, and the product has a 64-bit address, either local or from the server. If any one is
// missing, all tasks fall back to x86 together.
TEST_F(TaskBuildingTest, PackageVariantFollowsTheDependentsAndTheSystem) {
  struct Case {
    const char* name;
    bool is64;
    bool everyDependentX64;
    std::string localX64, serverX64;
    bool want64;
  } cases[] = {
      {"64-bit system, all 64-bit addresses", true, true, "http://local/demo_x64", "", true},
      {"server address only", true, true, "", "http://server/demo_x64", true},
      {"one dependent lacks a 64-bit address", true, false, "http://local/demo_x64", "http://server/demo_x64", false},
      {"no 64-bit product address", true, true, "", "", false},
      {"32-bit system", false, true, "http://local/demo_x64", "http://server/demo_x64", false},
  };
  for (const Case& c : cases) {
    install::InstallEnv env = TestEnv();
    env.is64BitWindows = c.is64;
    auto mgr = NewMgr(env);
    DemoProduct(*mgr);
    mgr->Product().Downurl_x64.Url = c.localX64;
    mgr->Product().Dependent = {Dep("101", "A"), Dep("102", "B", c.everyDependentX64)};
    mgr->Runtime().download_url = "http://server/demo_x86";
    mgr->Runtime().download_url_x64 = c.serverX64;
    mgr->PrepareTasks();
    auto tasks = mgr->Tasks();
    ASSERT_EQ(tasks.size(), 3u) << c.name;
    const std::string bits = c.want64 ? "x64" : "x86";
    // EndsWith is used because the product address may come from the local or the server host, and
    // both end in the variant's suffix.
    EXPECT_TRUE(util::EndsWith(Find(tasks, 4516)->url, "demo_" + bits)) << c.name << ": " << Find(tasks, 4516)->url;
    EXPECT_EQ(Find(tasks, 101)->url, "http://dl/101_" + bits) << c.name;
    EXPECT_EQ(Find(tasks, 102)->url, c.want64 ? "http://dl/102_x64" : "http://dl/102_x86") << c.name;
    // The default install root and the reported "downpackagebits" track follow the same 64/32
    // choice as the download addresses.
    EXPECT_EQ(mgr->DefaultInstallRoot(), c.want64 ? "/opt64/" : "/opt32/") << c.name;
    EXPECT_EQ(report::GetTrackText("downpackagebits"), c.want64 ? "64" : "32") << c.name;
  }
}

// The server address wins unless OnlyUseLocalUrl is "1" or the server sent none. Taking the local
// address also drops the server digests, leaving ",". The server version, required flag and
// startup flag are set in every case.
TEST_F(TaskBuildingTest, LocalAddressWhenTheServerHasNoneOrLocalIsForced) {
  struct Case {
    std::string serverUrl, onlyLocal;
    std::string url, md5List;
  } cases[] = {
      {"http://server/demo_x86", "0", "http://server/demo_x86", "S1,S2"},
      {"http://server/demo_x86", "1", "http://local/demo_x86", ","},
      {"", "0", "http://local/demo_x86", ","},
  };
  for (const Case& c : cases) {
    install::InstallEnv env = TestEnv();
    // A 32-bit system makes the x86 addresses and the 32-bit history digest apply, so the expected
    // list is "S1,S2".
    env.is64BitWindows = false;
    auto mgr = NewMgr(env);
    DemoProduct(*mgr);
    mgr->Product().Downurl.OnlyUseLocalUrl = c.onlyLocal;
    mgr->Runtime().download_url = c.serverUrl;
    mgr->Runtime().md5 = "S1";
    mgr->Runtime().history_md5_32 = "S2";
    mgr->Runtime().version = "2.3.0.7";
    mgr->PrepareTasks();
    DownTask t;
    ASSERT_TRUE(mgr->Task(4516, t));
    EXPECT_EQ(t.url, c.url);
    EXPECT_EQ(t.md5List, c.md5List);
    EXPECT_EQ(t.serverVersion, "2.3.0.7");
    EXPECT_TRUE(t.required);
    EXPECT_TRUE(t.startup);
  }
}

// The server's .NET version is used only together with a server address. In row two the server
// says 4.5 but gives no address, so the local 2.0 is probed and used. With no address on either
// side the probe is never asked. When the probe answers satisfied, no task is made.
TEST_F(TaskBuildingTest, DotNetTaskOnlyWhenNeededAndNotSatisfied) {
  struct Case {
    std::string serverVer, serverUrl, localVer, localUrl;
    bool satisfied;
    std::string wantVer;  // "" = no task
    std::string checked;  // the version the probe was asked about
  } cases[] = {
      {"4.5", "http://s/netfx", "2.0", "http://l/netfx", false, "4.5", "4.5"},
      {"4.5", "", "2.0", "http://l/netfx", false, "2.0", "2.0"},
      {"", "", "2.0", "", false, "", ""},
      {"4.5", "http://s/netfx", "", "", true, "", "4.5"},
  };
  for (const Case& c : cases) {
    install::InstallEnv env = TestEnv();
    std::string asked;
    // Captures asked and c by reference, so asked holds the last version the probe was asked
    // about, and stays "" when it is never called.
    env.dotNetSatisfied = [&](const std::string& v, const std::string&) {
      asked = v;
      return c.satisfied;
    };
    auto mgr = NewMgr(env);
    DemoProduct(*mgr);
    mgr->Runtime().netfx_minver = c.serverVer;
    mgr->Runtime().netfxlite_url = c.serverUrl;
    mgr->Product().Dotnetminver = c.localVer;
    mgr->Product().Dotneturl = c.localUrl;
    mgr->PrepareTasks();
    auto tasks = mgr->Tasks();
    const DownTask* net = Find(tasks, install::kDotNetTaskId);
    EXPECT_EQ(asked, c.checked);
    if (c.wantVer.empty()) {
      EXPECT_EQ(net, nullptr);
    } else {
      ASSERT_NE(net, nullptr);
      EXPECT_EQ(net->kind, TaskKind::DotNet);
      EXPECT_EQ(net->productName, ".NET Framework");
      EXPECT_EQ(mgr->DotNetVersion(), c.wantVer);
      // The .NET runtime task is placed before every other task.
      EXPECT_EQ(tasks.front().id, install::kDotNetTaskId) << "the runtime comes first";
    }
  }
}

// Outside fork mode the tasks are the product plus the dependents without ForkInstall "1". In a
// fork instance only the fork dependents are taken, and the companion 10819 is skipped because
// companionInstalled reports it as present. HasForkCompanion holds in both modes.
TEST_F(TaskBuildingTest, ForkModeTakesOnlyForkDependentsAndSkipsAnInstalledCompanion) {
  for (bool fork : {false, true}) {
    install::InstallEnv env = TestEnv();
    // Reporting the companion as installed is what removes 10819 from the fork-mode list.
    env.companionInstalled = [] { return true; };
    auto mgr = NewMgr(env);
    DemoProduct(*mgr);
    mgr->SetForkMode(fork);
    config::DependentEntry forked = Dep("201", "Forked");
    forked.ForkInstall = "1";
    config::DependentEntry companion = Dep("10819", "Pellavine");
    companion.ForkInstall = "1";
    mgr->Product().Dependent = {Dep("101", "Plain"), forked, companion};
    mgr->PrepareTasks();
    std::vector<int32_t> ids;
    for (const DownTask& t : mgr->Tasks()) ids.push_back(t.id);
    if (fork) {
      EXPECT_EQ(ids, std::vector<int32_t>({201}));
      EXPECT_FALSE(mgr->HasForkDependents()) << "a fork instance launches no other";
      EXPECT_TRUE(mgr->InstallTask(TaskKind::Product)) << "no product task in a fork instance";
    } else {
      EXPECT_EQ(ids, std::vector<int32_t>({4516, 101}));
      EXPECT_TRUE(mgr->HasForkDependents());
    }
    EXPECT_TRUE(mgr->HasForkCompanion());
  }
}

// A flag of "0" in Installurl lets the server's thank-you page override the local one, and the
// server's license and banner pages are taken as well. The out-of-range InstallTime "601" becomes
// 240. A StartupProduct of "0" is replaced by the product's own ID and reported under
// "startupproduct".
TEST_F(TaskBuildingTest, PagesLanguagesAndStartupProduct) {
  auto mgr = NewMgr(TestEnv());
  DemoProduct(*mgr);
  config::ProductConfig& p = mgr->Product();
  p.Installurl = {"0", "http://local/thanks"};
  p.Url_License = "http://local/license";
  p.Languages = "English";
  p.StartupProduct = "0";
  p.InstallTime = "601";
  mgr->Runtime().install_url = "http://server/thanks";
  mgr->Runtime().oiap_url = "http://server/license";
  mgr->Runtime().banner_url = "http://server/banner?_t=1";
  mgr->PrepareTasks();
  EXPECT_EQ(mgr->ThankYouUrl(), "http://server/thanks");
  EXPECT_EQ(mgr->LicenseUrl(), "http://server/license");
  EXPECT_EQ(mgr->BannerUrl(), "http://server/banner?_t=1");
  EXPECT_EQ(mgr->Languages(), "English");
  EXPECT_EQ(mgr->InstallTimeout(), 240);
  EXPECT_EQ(p.StartupProduct, "4516");
  EXPECT_EQ(report::GetTrackText("startupproduct"), "4516");

  auto local = NewMgr(TestEnv());
  DemoProduct(*local);
  // A flag of "1" keeps the local thank-you page even though the server sent one.
  local->Product().Installurl = {"1", "http://local/thanks"};
  local->Runtime().install_url = "http://server/thanks";
  local->PrepareTasks();
  EXPECT_EQ(local->ThankYouUrl(), "http://local/thanks");
}

TEST_F(TaskBuildingTest, TooLittleSpaceMovesTheDownloadFolder) {
  install::InstallEnv env = TestEnv();
  // 5 << 32 is 21474836480 bytes, 20 GiB. That is far above the 1 GiB of free space, so a new
  // folder must be chosen.
  env.remoteContentLength = [](const std::string&) { return int64_t{5} << 32; };  // 20 GiB
  env.freeSpace = [](const std::string&) { return uint64_t{1} << 30; };
  uint64_t asked = 0;
  env.autoSelectFolder = [&](uint64_t size) {
    asked = size;
    return std::string("/data/Velmoranth/Download/");
  };
  auto mgr = NewMgr(env);
  DemoProduct(*mgr);
  mgr->PrepareTasks();
  // The low 32 bits of 5 << 32 are all zero, so any narrowing to 32 bits on the way would pass 0
  // here instead of 20 GiB.
  EXPECT_EQ(asked, uint64_t{5} << 32) << "sizes above 4 GiB are kept whole";
  EXPECT_EQ(mgr->PackageSizeByDomainUrl(), uint64_t{5} << 32);
  EXPECT_EQ(mgr->DownloadFolder(), "/data/Velmoranth/Download/");
  DownTask t;
  ASSERT_TRUE(mgr->Task(4516, t));
  // The chosen folder becomes both the manager's download folder and the product task's save
  // folder.
  EXPECT_EQ(t.saveFolder, "/data/Velmoranth/Download/");
}

// The exact installer command lines, as a table over the kinds and flags that shape them.
TEST_F(TaskBuildingTest, InstallerCommandLines) {
  // Logs go to the temporary folder and are named "ORQ-<product name>.log", with the name quoted
  // as part of the /LOG= switch.
  const std::string T = Path("tmp") + "/";
  struct Case {
    const char* name;
    std::string startupProduct;
    bool fork;
    std::string installArg;
    int32_t id;  // the task whose line is checked
    std::string expected;
  } cases[] = {
      {"startup product", "", false, "", 4516,
       "/VERYSILENT /NOPAGE /LANG=en /LOG=\"" + T + "ORQ-Velmoranth Demo.log\" /installpath: \"/opt/Velmoranth/Velmoranth Demo/\""
       " /DIR=\"/opt/Velmoranth/Velmoranth Demo/\" /ORQWIN=1A2B /PID=4516"},
      {"product installed into the startup dependent's folder", "101", false, "", 4516,
       "/VERYSILENT /NOPAGE /LANG=en /LOG=\"" + T + "ORQ-Velmoranth Demo.log\" /installpath: \"/opt/Velmoranth/Runtime/\""
       " /DIR=\"/opt/Velmoranth/Runtime/\" /ORQWIN=1A2B /PID=4516"},
      {"product without any startup task", "777", false, "", 4516,
       "/VERYSILENT /NOPAGE /LANG=en /LOG=\"" + T + "ORQ-Velmoranth Demo.log\" /installpath: \"\" /DIR=\"\" /ORQWIN=1A2B /PID=4516"},
      {"product with an install argument", "", false, "-quick", 4516,
       "/VERYSILENT /NOPAGE /LANG=en /LOG=\"" + T + "ORQ-Velmoranth Demo.log\" /installpath: \"/opt/Velmoranth/Velmoranth Demo/\""
       " /DIR=\"/opt/Velmoranth/Velmoranth Demo/\" /ORQWIN=1A2B /PID=4516 /TOKEN_PRODUCTINSTALL_ARG=\"-quick\""},
      {"plain dependent", "", false, "", 101,
       "/VERYSILENT /NOPAGE /LANG=en /LOG=\"" + T + "ORQ-Runtime.log\" /ORQWIN=1A2B /PID=101"},
      {"startup dependent", "101", false, "", 101,
       "/VERYSILENT /NOPAGE /LANG=en /LOG=\"" + T + "ORQ-Runtime.log\" /ORQWIN=1A2B /PID=101"
       " /installpath: \"/opt/Velmoranth/Runtime/\" /DIR=\"/opt/Velmoranth/Runtime/\""},
      {"companion outside fork mode", "", false, "", 10819,
       "/VERYSILENT /NOPAGE /LANG=en /LOG=\"" + T + "ORQ-Pellavine.log\" /ORQWIN=1A2B /PID=10819"},
      {".NET runtime", "", false, "", install::kDotNetTaskId, "/VERYSILENT /NOPAGE "},
  };
  for (const Case& c : cases) {
    auto mgr = NewMgr(TestEnv());
    DemoProduct(*mgr);
    // The folder is InstallPath + brand + "/" + a last part. That part is the product name, or the
    // startup dependent's name when StartupProduct names a dependent. An unknown ID such as "777"
    // gives an empty, quoted path. On the product's line the path switches come before /ORQWIN; on
    // the startup dependent's line they come after /PID.
    mgr->Product().StartupProduct = c.startupProduct;
    mgr->Product().ProductInstallArg = c.installArg;
    // The .NET runtime task always gets only "/VERYSILENT /NOPAGE ", with its trailing space.
    mgr->Product().Dotnetminver = "4.5";
    mgr->Product().Dotneturl = "http://l/netfx";
    mgr->Product().Dependent = {Dep("101", "Runtime"), Dep("10819", "Pellavine")};
    mgr->SetForkMode(c.fork);
    // Appears as "/ORQWIN=1A2B": uppercase hexadecimal without a prefix.
    mgr->SetMainWindow(0x1A2B);
    mgr->Run().InstallPath = "/opt/";
    mgr->PrepareTasks();
    mgr->BuildInstallPara("en");
    DownTask t;
    ASSERT_TRUE(mgr->Task(c.id, t)) << c.name;
    EXPECT_EQ(t.installParams, c.expected) << c.name;
  }
}

TEST_F(TaskBuildingTest, FoldersAndExecutablePaths) {
  auto mgr = NewMgr(TestEnv());
  DemoProduct(*mgr);
  mgr->Product().StartupProduct = "101";
  mgr->Product().Dependent = {Dep("101", "Runtime"), Dep("102", "Other")};
  mgr->Run().InstallPath = "/srv/apps/";
  mgr->PrepareTasks();
  mgr->BuildInstallPara("de");
  DownTask product, startupDep, other;
  ASSERT_TRUE(mgr->Task(4516, product) && mgr->Task(101, startupDep) && mgr->Task(102, other));
  // With StartupProduct "101", the product and dependent 101 share that dependent's folder. Each
  // executable path is that folder plus its own exe name.
  EXPECT_EQ(product.installFolder, "/srv/apps/Velmoranth/Runtime/");
  EXPECT_EQ(product.productExePath, "/srv/apps/Velmoranth/Runtime/velmoranth-demo");
  EXPECT_EQ(startupDep.installFolder, "/srv/apps/Velmoranth/Runtime/");
  EXPECT_EQ(startupDep.productExePath, "/srv/apps/Velmoranth/Runtime/dep-101");
  // The log path follows the product's own name, not the startup dependent's.
  EXPECT_EQ(other.installFolder, "") << "a dependent that is not the startup one chooses its own folder";
  EXPECT_EQ(mgr->ProductLogPath(), Path("tmp") + "/ORQ-Velmoranth Demo.log");
}

// The command line is split into the installer's arguments exactly as the installer expects them,
// paths whole and without their quotation marks; a quotation mark inside a value cannot add a switch.
TEST_F(TaskBuildingTest, CommandLineSplitsIntoTheInstallersArguments) {
  auto mgr = NewMgr(TestEnv());
  DemoProduct(*mgr);
  // The slash in the name becomes "_" in the folder and the log name, while the quotation marks
  // stay inside the value. The whole value remains one argument after splitting, so "/EVIL=1"
  // never becomes a switch of its own.
  mgr->Product().ProductName = "Demo \"Pro\" /EVIL=1";
  // The install argument survives as a single argument, so its "/DIR=/etc" cannot override the
  // real /DIR.
  mgr->Product().ProductInstallArg = "-quick \"x\" /DIR=/etc";
  mgr->SetMainWindow(0xBEEF);
  mgr->Run().InstallPath = "/opt/my apps\\/";
  mgr->PrepareTasks();
  mgr->BuildInstallPara("zh-CN");
  DownTask t;
  ASSERT_TRUE(mgr->Task(4516, t));
  // InstallPath is kept exactly as given, backslash included. Only the brand and name parts are
  // rewritten.
  const std::string folder = "/opt/my apps\\/Velmoranth/Demo \"Pro\" _EVIL=1/";
  const std::vector<std::string> expected = {
      "/VERYSILENT", "/NOPAGE", "/LANG=zh-CN", "/LOG=" + Path("tmp") + "/ORQ-Demo \"Pro\" _EVIL=1.log",
      "/installpath:", folder, "/DIR=" + folder, "/ORQWIN=BEEF", "/PID=4516",
      "/TOKEN_PRODUCTINSTALL_ARG=-quick \"x\" /DIR=/etc"};
  EXPECT_EQ(install::SplitParameters(t.installParams), expected);
}

// Brands, product names and executable names from the configurations and the server never climb out
// of the folders they name a part of.
TEST_F(TaskBuildingTest, NamesNeverClimbOutOfTheirFolders) {
  // A slash or backslash in a name becomes "_", as do control bytes such as newline, 0x1B and
  // 0x7F. A name that is exactly "." or ".." becomes "_". Once its slashes are gone, "../../tmp/x"
  // turns into the harmless single part ".._.._tmp_x".
  struct Case {
    const char* brand;
    const char* name;
    const char* exe;
    std::string folder, exePath, log;
  } cases[] = {
      {"../../tmp/x", "Demo", "demo", "/opt/.._.._tmp_x/Demo/", "/opt/.._.._tmp_x/Demo/demo", "ORQ-Demo.log"},
      {"..", "..", "../../bin/sh", "/opt/_/_/", "/opt/_/_/.._.._bin_sh", "ORQ-_.log"},
      {"Velmoranth", "../../../etc/cron.d/x", ".", "/opt/Velmoranth/.._.._.._etc_cron.d_x/",
       "/opt/Velmoranth/.._.._.._etc_cron.d_x/_", "ORQ-.._.._.._etc_cron.d_x.log"},
      {"Vel\\moranth", "De\nmo\x1b[2J", "d\x7f", "/opt/Vel_moranth/De_mo_[2J/", "/opt/Vel_moranth/De_mo_[2J/d_",
       "ORQ-De_mo_[2J.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mgr = NewMgr(TestEnv());
    DemoProduct(*mgr);
    mgr->Product().ProductBrand = c.brand;
    mgr->Product().ProductName = c.name;
    mgr->Product().ProductExe = c.exe;
    // With no dependents, only the product task exists, so its folder comes from these names
    // alone.
    mgr->Product().Dependent = {};
    mgr->Run().InstallPath = "/opt/";
    mgr->PrepareTasks();
    mgr->BuildInstallPara("en");
    DownTask t;
    ASSERT_TRUE(mgr->Task(4516, t));
    EXPECT_EQ(t.installFolder, c.folder);
    EXPECT_EQ(t.productExePath, c.exePath);
    EXPECT_EQ(mgr->ProductLogPath(), Path("tmp") + "/" + c.log);
  }
}

// In fork mode the companion's line ends with "/NOTRUN" followed by "/HOSTINFOPATH=" and a ".txt"
// file in the temporary folder. The file holds the product ID, the host version set here, the
// manager's own version and the selected language.
TEST_F(TaskBuildingTest, HostInfoFileForTheCompanionInForkMode) {
  auto mgr = NewMgr(TestEnv());
  DemoProduct(*mgr);
  config::DependentEntry companion = Dep("10819", "Pellavine");
  companion.ForkInstall = "1";
  mgr->Product().Dependent = {companion};
  mgr->SetForkMode(true);
  mgr->SetHostVersion("2.3.0.7");
  mgr->Run().SelectLang = "Fran\xC3\xA7" "ais \"CA\"\\";
  mgr->Run().InstallPath = "/opt/";
  mgr->PrepareTasks();
  mgr->BuildInstallPara("fr");
  DownTask t;
  ASSERT_TRUE(mgr->Task(10819, t));
  std::vector<std::string> args = install::SplitParameters(t.installParams);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "/NOTRUN");
  const std::string prefix = "/HOSTINFOPATH=";
  ASSERT_TRUE(util::StartsWith(args.back(), prefix)) << args.back();
  const std::string path = args.back().substr(prefix.size());
  EXPECT_TRUE(util::StartsWith(path, Path("tmp") + "/orq_fork_kpl_")) << path;
  EXPECT_TRUE(util::EndsWith(path, ".txt"));

  // UTF-16LE without a byte-order mark; the values are escaped.
  const std::string bytes = ReadFile(path);
  // Each UTF-16 unit takes two bytes, and the loop below reads bytes[i + 1], so an even size is
  // required first.
  ASSERT_EQ(bytes.size() % 2, 0u);
  std::u16string units;
  // The low byte comes first (little-endian): the bytes 0x7B 0x00 give u'{'.
  for (size_t i = 0; i < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  // The first unit must be text, not the byte-order mark U+FEFF.
  EXPECT_NE(units.front(), u'\xFEFF');
  EXPECT_EQ(util::Utf16ToUtf8(units),
            "{\"product_id\":\"4516\",\"prodcutver\":\"2.3.0.7\",\"orqversion\":\"" + install::OwnVersion(true) +
                "\",\"selectlang\":\"Fran\xC3\xA7" "ais \\\"CA\\\"\\\\\"}");
}

}  // namespace
}  // namespace installtest
