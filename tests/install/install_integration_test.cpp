// The install manager over the real download engine: the runtime configuration from the maker's
// services stand-in, packages (the sample installers) from nginx on loopback, installers run as real
// processes reporting to a real window port.
#include <sys/stat.h>

#include "download/host_pool.h"
#include "install/events_hook.h"
#include "install/orq_mgr.h"
#include "install/probes.h"
#include "install_fixture.h"
#include "platform/window_port.h"
#include "report/track_store.h"
#include "testing/nginx_host.h"
#include "testing/services.h"
#include "util/md5.h"
#include "util/text.h"

namespace installtest {
namespace {

using install::DownTask;
using install::OrqMgr;
using install::TaskKind;

class Servers {
 public:
  static Servers& Get() {
    static Servers s;
    return s;
  }
  orqtest::NginxHost nginx;
  orqtest::MakerServices services;
  bool ok = false;

 private:
  Servers() {
    if (!nginx.Start({{"127.0.0.1"}}, true)) {
      std::fprintf(stderr, "nginx: %s\n", nginx.Error().c_str());
      return;
    }
    if (!services.Start()) return;
    ::setenv("SSL_CERT_FILE", nginx.CaFile().c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", nginx.CaFile().c_str(), 1);
    // The name service fallback stays on loopback (and is never needed: the addresses are literal).
    ns_TRV::HttpDnsSettings dns;
    dns.primaryResolver = "https://127.0.0.1:1";
    dns.secondaryResolver = "https://127.0.0.1:1";
    ns_TRV::HostAddressPool::Instance().SetHttpDnsSettings(dns);
    ok = true;
  }
};

class InstallRun : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    servers_ = &Servers::Get();
    if (!servers_->ok) GTEST_SKIP() << "the servers could not be started";
    servers_->services.Reset();
    window_ = platform::WindowPort::Create("ORQ", "install test");
    ASSERT_TRUE(window_);
    // Packages live under a folder of their own per test.
    packages_ = servers_->nginx.Root() + "/" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(packages_);
  }
  void TearDown() override {
    mgr_.reset();
    std::error_code ec;
    std::filesystem::remove_all(packages_, ec);
    InstallTest::TearDown();
  }

  std::string Url(const std::string& name, bool tls = false) const {
    const auto& n = servers_->nginx;
    return (tls ? "https://127.0.0.1:" + std::to_string(n.TlsPort()) : "http://127.0.0.1:" + std::to_string(n.Port())) +
           packages_.substr(n.Root().size()) + "/" + name;
  }
  // A sample installer on the download host; its MD5.
  std::string Publish(const std::string& name, const std::vector<std::string>& installer) {
    const std::string path = packages_ + "/" + name;
    EXPECT_TRUE(MakeInstaller(path, installer));
    return util::FileMD5(path);
  }

  // The manager over the real download service, with the demo product and the services' address.
  void StartManager(const std::string& productUrl) {
    install::InstallEnv env = TestEnv();
    env.remoteContentLength = install::SystemInstallEnv().remoteContentLength;
    mgr_ = std::make_unique<OrqMgr>(nullptr, env);
    mgr_->SetDownloadFolder(Path("download"));
    mgr_->SetNotifyHandler(&handler_);
    mgr_->SetMainWindow(window_->Id());
    config::ProductConfig& p = mgr_->Product();
    p.ProductBrand = "Velmoranth";
    p.ProductName = "Velmoranth Demo";
    p.ProductExe = "velmoranth-demo";
    p.ProductID = "4516";
    p.ServerHost = servers_->services.BaseUrl();
    p.Downurl_x64.Url = productUrl;
    mgr_->Run().InstallPath = Path("opt") + "/";
  }

  void SetRuntime(const std::string& runtimeXml) {
    ASSERT_TRUE(servers_->services.SetAnswer(orqtest::Answer::Body("runtime", runtimeXml)));
  }

  // Queues everything and waits until every download ended.
  void Download() {
    mgr_->BuildInstallPara("en");
    mgr_->StartDownTask(TaskKind::DotNet);
    mgr_->StartDownTask(TaskKind::Dependent);
    mgr_->StartDownTask(TaskKind::Product);
    const size_t count = mgr_->TaskCount();
    ASSERT_TRUE(WaitFor([&] { return handler_.Of('F').size() >= count; }, 60)) << "downloads did not end";
  }

  // Runs the installs in kind order, as the window's install thread does.
  bool InstallAll() {
    for (TaskKind k : {TaskKind::DotNet, TaskKind::Dependent, TaskKind::Product})
      if (!mgr_->InstallTask(k)) return false;
    return true;
  }

  std::vector<platform::WindowMessage> WindowMessages() {
    std::vector<platform::WindowMessage> out;
    platform::WindowMessage m;
    while (window_->Take(m, 200)) out.push_back(m);
    return out;
  }

  Servers* servers_ = nullptr;
  std::unique_ptr<platform::WindowPort> window_;
  std::unique_ptr<OrqMgr> mgr_;
  std::string packages_;
};

TEST_F(InstallRun, DigestCheckedPackagesAreDownloadedAndInstalled) {
  const std::string productMd5 = Publish("demo_x64", {"product", "4516", "Velmoranth", "Velmoranth Demo",
                                                      "velmoranth-demo", "2.3.0.7", "4516"});
  const std::string depMd5 = Publish("runtime_x64", {"product", "4517", "Velmoranth", "Velmoranth Runtime",
                                                     "velmoranth-runtime", "1.4.0.2", "4517"});
  StartManager(Url("demo_x64"));
  SetRuntime("<plvx><downloader><runtime><version>2.3.0.7</version><download_url_x64>" + Url("demo_x64") +
             "</download_url_x64><md5_64>" + productMd5 + "</md5_64></runtime><bind><item>"
             "<ProductID>4517</ProductID><ProductName>Velmoranth Runtime</ProductName>"
             "<ProductExe>velmoranth-runtime</ProductExe><Url_Downx64>" + Url("runtime_x64") +
             "</Url_Downx64><md5_64>" + util::AsciiLower(depMd5) + "</md5_64></item></bind>"
             "</downloader></plvx>");
  mgr_->PrepareDown();
  ASSERT_EQ(mgr_->TaskCount(), 2u);
  Download();
  for (const auto& f : handler_.Of('F')) EXPECT_EQ(f.value, 0) << f.id;
  EXPECT_TRUE(mgr_->IsPackageMd5Matched(4516));
  EXPECT_TRUE(mgr_->IsPackageMd5Matched(4517));
  EXPECT_TRUE(InstallAll());

  // Each installer got its command line as separate arguments.
  const std::string folder = Path("opt") + "/Velmoranth/Velmoranth Demo/";
  const std::string win = util::Format("%X", window_->Id());
  EXPECT_EQ(Lines(ReadFile(State("4516.args"))),
            std::vector<std::string>({"/VERYSILENT", "/NOPAGE", "/LANG=en",
                                      "/LOG=" + Path("tmp") + "/ORQ-Velmoranth Demo.log", "/installpath:", folder,
                                      "/DIR=" + folder, "/ORQWIN=" + win, "/PID=4516"}));
  EXPECT_EQ(Lines(ReadFile(State("4517.args"))),
            std::vector<std::string>({"/VERYSILENT", "/NOPAGE", "/LANG=en",
                                      "/LOG=" + Path("tmp") + "/ORQ-Velmoranth Runtime.log", "/ORQWIN=" + win,
                                      "/PID=4517"}));
  // The product is installed where the probes find it, and its file version was read.
  std::string version;
  EXPECT_TRUE(install::InstalledProductValue("Velmoranth", "4516", "Version", version));
  EXPECT_EQ(version, "2.3.0.7");
  DownTask product;
  ASSERT_TRUE(mgr_->Task(4516, product));
  EXPECT_EQ(product.fileVersion, "2.3.0.7");
  EXPECT_EQ(report::Track().Binds()[4517].fileVersion, "1.4.0.2");
  // The installers reported their progress and events to the window.
  std::vector<uint64_t> progress;
  std::vector<std::string> events;
  for (const auto& m : WindowMessages()) {
    if (m.msg == platform::kMsgInstallerProgress) progress.push_back(m.wParam);
    if (m.msg == platform::kMsgCopyData) events.push_back(m.CopyDataText());
  }
  EXPECT_EQ(progress, std::vector<uint64_t>({10, 50, 100, 10, 50, 100}));
  EXPECT_EQ(events, std::vector<std::string>({"Velmoranth Runtime setup 1.4.0.2 started",
                                              "Velmoranth Runtime setup 1.4.0.2 finished",
                                              "Velmoranth Demo setup 2.3.0.7 started",
                                              "Velmoranth Demo setup 2.3.0.7 finished"}));
  // The runtime configuration request was the service query.
  auto requests = servers_->services.Requests("runtime");
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].query.find("product_id=4516"), std::string::npos);
  EXPECT_NE(requests[0].query.find("platform=linux_x64"), std::string::npos);
}

TEST_F(InstallRun, APackageWhoseDigestDoesNotMatchIsNeverStarted) {
  Publish("demo_x64", {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7", "4516"});
  StartManager(Url("demo_x64"));
  SetRuntime("<plvx><downloader><runtime><download_url_x64>" + Url("demo_x64") +
             "</download_url_x64><md5_64>00000000000000000000000000000000</md5_64></runtime></downloader></plvx>");
  mgr_->PrepareDown();
  Download();
  auto finished = handler_.Of('F');
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].value, 0) << "the download itself fails its check";
  EXPECT_FALSE(InstallAll());
  EXPECT_FALSE(std::filesystem::exists(State("4516.runs")));
  EXPECT_TRUE(handler_.Of('I').empty());
}

TEST_F(InstallRun, APlainHttpPackageWithoutDigestIsRefused) {
  // No runtime configuration: the local address, no digest.
  Publish("demo_x64", {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7", "4516"});
  StartManager(Url("demo_x64"));
  SetRuntime("<html>not here</html>");
  mgr_->PrepareDown();
  Download();
  EXPECT_EQ(handler_.Of('F').at(0).value, 0);
  EXPECT_FALSE(InstallAll());
  auto installs = handler_.Of('I');
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].value, install::kInstallUnverified);
  EXPECT_FALSE(std::filesystem::exists(State("4516.runs"))) << "the installer never ran";
  EXPECT_NE(ReadFile(orqlog::LogPath()).find("OrqMgr InstallTask pid: 4516, package=["), std::string::npos);
}

TEST_F(InstallRun, AnHttpsPackageWithoutDigestIsInstalled) {
  Publish("demo_x64", {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7", "4516"});
  StartManager(Url("demo_x64", /*tls=*/true));
  SetRuntime("<html>not here</html>");
  mgr_->PrepareDown();
  Download();
  EXPECT_EQ(handler_.Of('F').at(0).value, 0);
  EXPECT_TRUE(InstallAll());
  EXPECT_EQ(handler_.Of('I').at(0).value, 0);
}

// A file already in the download folder with the size the server reports counts as downloaded; over
// https without a digest it is still never run, since none of its bytes came over the connection. It
// is removed, and the retry fetches the real package, which is then installed.
TEST_F(InstallRun, AnHttpsPackageAlreadyOnDiskIsNotRunWithoutADigest) {
  Publish("demo_x64", {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7", "4516"});
  const std::string placed = Path("download") + "/demo_x64";
  std::filesystem::create_directories(Path("download"));
  ASSERT_TRUE(MakeInstaller(placed, {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo",
                                     "6.6.6.6", "4516"}));
  ASSERT_EQ(std::filesystem::file_size(placed), std::filesystem::file_size(packages_ + "/demo_x64"));
  StartManager(Url("demo_x64", /*tls=*/true));
  SetRuntime("<html>not here</html>");
  mgr_->PrepareDown();
  Download();
  EXPECT_EQ(handler_.Of('F').at(0).value, 0);
  EXPECT_NE(ReadFile(orqlog::LogPath()).find("check file size ok."), std::string::npos);
  EXPECT_FALSE(InstallAll());
  ASSERT_EQ(handler_.Of('I').size(), 1u);
  EXPECT_EQ(handler_.Of('I')[0].value, install::kInstallUnverified);
  EXPECT_FALSE(std::filesystem::exists(State("4516.runs"))) << "the file found on disk was run";
  EXPECT_FALSE(std::filesystem::exists(placed));
  EXPECT_NE(ReadFile(orqlog::LogPath()).find("it was already on disk"), std::string::npos);

  // The retry downloads the package over the verified connection and installs it.
  mgr_->AddDownloadAttempt(4516);
  mgr_->RetryDownTask(4516);
  ASSERT_TRUE(WaitFor([&] { return handler_.Of('F').size() >= 2; }, 60));
  EXPECT_EQ(handler_.Of('F').back().value, 0);
  EXPECT_EQ(util::FileMD5(placed), util::FileMD5(packages_ + "/demo_x64"));
  EXPECT_TRUE(InstallAll());
  EXPECT_TRUE(std::filesystem::exists(State("4516.runs")));
}

TEST_F(InstallRun, ARetriedDownloadIsVerifiedAgain) {
  const std::string md5 =
      Publish("demo_x64", {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7", "4516"});
  StartManager(Url("demo_x64"));
  SetRuntime("<plvx><downloader><runtime><download_url_x64>" + Url("demo_x64") + "</download_url_x64><md5_64>" +
             md5 + "</md5_64></runtime></downloader></plvx>");
  mgr_->PrepareDown();
  Download();
  DownTask t;
  ASSERT_TRUE(mgr_->Task(4516, t));
  ASSERT_TRUE(mgr_->IsPackageMd5Matched(4516));
  // The package vanished before its installer ran: the retry downloads it again, still checked.
  std::filesystem::remove(t.packagePath);
  mgr_->AddDownloadAttempt(4516);
  mgr_->RetryDownTask(4516);
  EXPECT_FALSE(mgr_->IsPackageMd5Matched(4516));
  ASSERT_TRUE(WaitFor([&] { return handler_.Of('F').size() >= 2; }, 60));
  EXPECT_EQ(handler_.Of('F').back().value, 0);
  EXPECT_TRUE(mgr_->IsPackageMd5Matched(4516)) << "the digests were kept for the new download";
  EXPECT_TRUE(InstallAll());
}

TEST_F(InstallRun, APackageAlreadyAtTheWantedVersionIsNotDownloadedAgain) {
  Publish("demo_x64", {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7", "4516"});
  StartManager(Url("demo_x64", /*tls=*/true));
  SetRuntime("<plvx><downloader><runtime><version>2.3.0.7</version><download_url_x64>" + Url("demo_x64", true) +
             "</download_url_x64></runtime></downloader></plvx>");
  mgr_->PrepareDown();
  Download();
  DownTask t;
  ASSERT_TRUE(mgr_->Task(4516, t));
  ASSERT_EQ(handler_.Of('F').at(0).value, 0);
  struct stat before {};
  ASSERT_EQ(::stat(t.packagePath.c_str(), &before), 0);
  // The same package again: the file on disk has the version asked for, so it is kept as it is.
  mgr_->AddDownloadAttempt(4516);
  mgr_->RetryDownTask(4516);
  ASSERT_TRUE(WaitFor([&] { return handler_.Of('F').size() >= 2; }, 60));
  EXPECT_EQ(handler_.Of('F').back().value, 0);
  struct stat after {};
  ASSERT_EQ(::stat(t.packagePath.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the package was fetched and replaced";
}

}  // namespace
}  // namespace installtest
