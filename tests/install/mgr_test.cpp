// The install manager between the download service and the window: callbacks, installs with real
// installer processes, retries, the fork launch and the track summary.
#include "install/events_hook.h"
#include "install/orq_mgr.h"
#include "install/probes.h"
#include "install_fixture.h"
#include "platform/process.h"
#include "report/track_store.h"

namespace installtest {
namespace {

using install::DownTask;
using install::OrqMgr;
using install::TaskKind;

// Build returns a manager with a product and two dependents: 101 keeps the default ForceInstall
// and 102 has ForceInstall "false", so the tests below treat 101 as required and 102 as optional.
// withDotNet adds a task under kDotNetTaskId. handler_ is read for the events the manager reports,
// by kind letter, and service_ for the downloads it adds.
class MgrTest : public InstallTest {
 protected:
  // A manager with a product (https or http), a required and an optional dependent and, when asked,
  // the .NET runtime; the sample installers are the packages.
  std::unique_ptr<OrqMgr> Build(bool withDotNet = false, const std::string& scheme = "http") {
    auto mgr = NewMgr(TestEnv());
    config::ProductConfig& p = mgr->Product();
    p.ProductBrand = "Velmoranth";
    p.ProductName = "Velmoranth Demo";
    p.ProductExe = "velmoranth-demo";
    p.ProductID = "4516";
    p.Downurl_x64.Url = scheme + "://dl/demo_x64";
    config::DependentEntry required;
    required.ProductID = "101";
    required.ProductName = "Runtime";
    required.Url_Downx64 = "http://dl/101";
    config::DependentEntry optional = required;
    optional.ProductID = "102";
    optional.ProductName = "Extra";
    optional.Url_Downx64 = "http://dl/102";
    optional.ForceInstall = "false";
    p.Dependent = {required, optional};
    if (withDotNet) {
      p.Dotnetminver = "4.5";
      p.Dotneturl = "http://dl/netfx";
    }
    // The handle reaches the installer arguments as /ORQWIN=77, its hexadecimal digits without a
    // prefix.
    mgr->SetMainWindow(0x77);
    // With the trailing slash, the product folder comes out as opt/<brand>/<product name>/ in the
    // installer arguments.
    mgr->Run().InstallPath = Path("opt") + "/";
    mgr->PrepareTasks();
    mgr->BuildInstallPara("en");
    return mgr;
  }

  // The service's events of a download that ended well; the package is a sample installer.
  void Downloaded(OrqMgr& mgr, int32_t id, const std::vector<std::string>& installer, bool md5Matched = true) {
    const std::string name = "pkg_" + std::to_string(id);
    ASSERT_TRUE(MakeInstaller(Path("download/" + name), installer));
    mgr.OnPrepareDownload(id);
    mgr.OnTaskStarted(id);
    mgr.OnTaskFileName(id, name);
    mgr.OnTaskFileSize(id, 1000);
    mgr.OnTaskProgress(id, 1000, 1000, 500);
    mgr.OnPackageMd5(id, "0123456789ABCDEF0123456789ABCDEF");
    // Without OnPackageMd5Matched the digest stays unconfirmed, which
    // AnUnverifiedPackageIsNeverStarted relies on.
    if (md5Matched) mgr.OnPackageMd5Matched(id);
    mgr.OnTaskFinished(id);
  }

  std::vector<std::string> ProductInstaller() {
    return {"product", "4516", "Velmoranth", "Velmoranth Demo", "velmoranth-demo", "2.3.0.7", "4516"};
  }
  std::vector<std::string> DependentInstaller(const std::string& id) {
    return {"product", id, "Velmoranth", "Dep " + id, "dep-" + id, "1.0.0." + id, id};
  }
  // FailNext makes the next times runs of that installer fail, through a state file. Runs counts
  // the lines of key.runs, one per run of that installer.
  void FailNext(const std::string& key, int times) { WriteFile(State(key + ".fail"), std::to_string(times)); }
  int Runs(const std::string& key) { return static_cast<int>(Lines(ReadFile(State(key + ".runs"))).size()); }
};

TEST_F(MgrTest, InstallsFinishedPackagesWithTheirCommandLine) {
  auto mgr = Build();
  Downloaded(*mgr, 4516, ProductInstaller());
  // The dependent tasks have had no events yet, so installing them reports false, while the
  // finished product still installs.
  EXPECT_FALSE(mgr->InstallTask(TaskKind::Dependent)) << "dependents not downloaded yet";
  EXPECT_TRUE(mgr->InstallTask(TaskKind::Product));

  DownTask t;
  ASSERT_TRUE(mgr->Task(4516, t));
  EXPECT_EQ(t.installStatus, install::kInstallSucceeded);
  EXPECT_EQ(t.installResult, 0);
  EXPECT_EQ(t.fileVersion, "2.3.0.7");
  // The installer received the command line as separate arguments, paths whole.
  const std::string folder = Path("opt") + "/Velmoranth/Velmoranth Demo/";
  // Each switch arrives as its own argument. /installpath: and the folder are two arguments, and
  // the folder keeps its space and trailing slash.
  EXPECT_EQ(Lines(ReadFile(State("4516.args"))),
            std::vector<std::string>({"/VERYSILENT", "/NOPAGE", "/LANG=en",
                                      "/LOG=" + Path("tmp") + "/ORQ-Velmoranth Demo.log", "/installpath:", folder,
                                      "/DIR=" + folder, "/ORQWIN=77", "/PID=4516"}));
  // It installed the product where the probes find it.
  std::string version, path;
  EXPECT_TRUE(install::InstalledProductValue("Velmoranth", "4516", "Version", version));
  EXPECT_EQ(version, "2.3.0.7");
  EXPECT_TRUE(install::InstalledProductValue("Velmoranth", "4516", "InstallPath", path));
  EXPECT_EQ(path, folder);
  // One install event for the product, carrying the installer's exit status 0.
  auto installs = handler_.Of('I');
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].id, 4516);
  EXPECT_EQ(installs[0].value, 0);
  // A second call runs nothing again.
  EXPECT_TRUE(mgr->InstallTask(TaskKind::Product));
  EXPECT_EQ(Runs("4516"), 1);
}

TEST_F(MgrTest, AnUnverifiedPackageIsNeverStarted) {
  // An http package whose digest was never confirmed is deleted without running. Its status is
  // kInstallFailed, its result is kInstallUnverified, and the window gets -2 as the install value.
  auto mgr = Build();
  Downloaded(*mgr, 4516, ProductInstaller(), /*md5Matched=*/false);
  const std::string package = Path("download/pkg_4516");
  ASSERT_TRUE(std::filesystem::exists(package));
  EXPECT_FALSE(mgr->InstallTask(TaskKind::Product));
  EXPECT_FALSE(std::filesystem::exists(State("4516.runs"))) << "the installer must not have run";
  EXPECT_FALSE(std::filesystem::exists(package)) << "an unverified package is deleted";
  DownTask t;
  ASSERT_TRUE(mgr->Task(4516, t));
  EXPECT_EQ(t.installStatus, install::kInstallFailed);
  EXPECT_EQ(t.installResult, install::kInstallUnverified);
  auto installs = handler_.Of('I');
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].value, -2);
  EXPECT_NE(ReadFile(orqlog::LogPath()).find("package=[" + package + "] not started"), std::string::npos);
}

TEST_F(MgrTest, AnHttpsPackageRunsWithoutDigest) {
  // The same unconfirmed digest is accepted when the download address is https, and the installer
  // runs once.
  auto mgr = Build(false, "https");
  Downloaded(*mgr, 4516, ProductInstaller(), /*md5Matched=*/false);
  EXPECT_TRUE(mgr->InstallTask(TaskKind::Product));
  EXPECT_EQ(Runs("4516"), 1);
}

TEST_F(MgrTest, DotNetInstallerIsForgivenFromItsThirdRun) {
  // The installer is made to fail on every run with status 7. The first two installs report 7 and
  // leave the task incomplete. The third reports 0 and completes it, while installResult still
  // holds 7.
  auto mgr = Build(/*withDotNet=*/true);
  const std::vector<std::string> netfx = {"netfx", "netfx", "v4\\Full", "4.8.04084", "7"};
  FailNext("netfx", 100);
  struct Step {
    int32_t reported;
    bool complete;
  } steps[] = {{7, false}, {7, false}, {0, true}};
  for (const Step& s : steps) {
    Downloaded(*mgr, install::kDotNetTaskId, netfx);
    EXPECT_EQ(mgr->InstallTask(TaskKind::DotNet), s.complete);
    EXPECT_EQ(handler_.Of('I').back().value, s.reported);
    // The window counts the attempts and asks for a retry; the confirmed package is kept.
    mgr->AddInstallAttempt(install::kDotNetTaskId);
    mgr->AddDownloadAttempt(install::kDotNetTaskId);
    if (!s.complete) mgr->RetryDownTask(install::kDotNetTaskId);
  }
  EXPECT_EQ(Runs("netfx"), 3);
  DownTask t;
  ASSERT_TRUE(mgr->Task(install::kDotNetTaskId, t));
  EXPECT_EQ(t.installStatus, install::kInstallSucceeded);
  EXPECT_EQ(t.installResult, 7) << "the installer's code is kept";
}

TEST_F(MgrTest, OptionalDependentFailuresNeitherReachTheWindowNorBlock) {
  auto mgr = Build();
  // Both tasks fail with code 3. The optional 102 reaches the window as 0 and is kept in the track
  // record's downError, while the required 101 reaches it as 3.
  mgr->OnTaskFailed(102, 3);
  mgr->OnTaskFailed(101, 3);
  auto finished = handler_.Of('F');
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].id, 102);
  EXPECT_EQ(finished[0].value, 0) << "an optional dependent's error is only recorded";
  EXPECT_EQ(finished[1].value, 3);
  EXPECT_EQ(report::Track().Binds()[102].downError, 3);

  Downloaded(*mgr, 101, DependentInstaller("101"));
  // Only 101 has to be installed; the failed optional 102 no longer holds back the dependent
  // group.
  EXPECT_TRUE(mgr->InstallTask(TaskKind::Dependent)) << "the failed optional dependent counts as done";
}

TEST_F(MgrTest, RetryDownloadsAgainWithTheSameDigestsAndKeepsAnOptionalTaskOptional) {
  auto mgr = NewMgr(TestEnv());
  config::ProductConfig& p = mgr->Product();
  p.ProductID = "4516";
  config::DependentEntry optional;
  optional.ProductID = "102";
  optional.ProductName = "Extra";
  optional.Url_Downx64 = "http://dl/102";
  // The dependent's current and historical digests, joined with a comma, form the md5List given to
  // the service. The runtime digest set below for the product does not appear in it.
  optional.md5_64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  optional.history_md5_64 = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
  optional.ForceInstall = "false";
  p.Dependent = {optional};
  p.Downurl_x64.Url = "http://dl/demo";
  mgr->Runtime().md5_64 = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC";
  mgr->PrepareTasks();
  mgr->BuildInstallPara("en");
  mgr->StartDownTask(TaskKind::Dependent);
  // Starting a download sets Run().Status to "1".
  EXPECT_EQ(mgr->Run().Status, "1");

  // Downloaded but its digest never confirmed: the failed install deletes the package.
  FailNext("102", 1);
  Downloaded(*mgr, 102, DependentInstaller("102"), /*md5Matched=*/false);
  // The install fails on the unconfirmed digest and deletes the package, so the retry has to
  // download again.
  mgr->InstallTask(TaskKind::Dependent);
  mgr->RetryDownTask(102);

  // There are two downloads of 102: the first from StartDownTask, the second from RetryDownTask,
  // both with the same digest list.
  ASSERT_EQ(service_->added.size(), 2u);
  EXPECT_EQ(service_->added[0].md5List, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");
  EXPECT_EQ(service_->added[1].md5List, service_->added[0].md5List) << "a retried download is still verified";
  EXPECT_EQ(service_->added[1].id, 102);
  DownTask t;
  ASSERT_TRUE(mgr->Task(102, t));
  // The retried task is reset to not started for both download and install and stays optional. Its
  // attempt counter stays 0 because only the window changes it.
  EXPECT_FALSE(t.required);
  EXPECT_EQ(t.downStatus, install::kDownNotStarted);
  EXPECT_EQ(t.installStatus, install::kInstallNotStarted);
  EXPECT_EQ(t.downAttempts, 0) << "the counters belong to the window";
}

TEST_F(MgrTest, RetryOfAConfirmedPackageOnlyRunsItsInstallerAgain) {
  auto mgr = Build();
  FailNext("4516", 1);
  Downloaded(*mgr, 4516, ProductInstaller());
  EXPECT_FALSE(mgr->InstallTask(TaskKind::Product));
  // The failed install keeps the package, because its digest was confirmed.
  EXPECT_TRUE(std::filesystem::exists(Path("download/pkg_4516"))) << "a confirmed package is kept";
  mgr->AddInstallAttempt(4516);
  mgr->RetryDownTask(4516);
  // No new download is added for a confirmed package. The second install runs the kept package and
  // succeeds.
  EXPECT_TRUE(service_->added.empty()) << "no new download";
  EXPECT_TRUE(mgr->InstallTask(TaskKind::Product));
  EXPECT_EQ(Runs("4516"), 2);
  auto installs = handler_.Of('I');
  ASSERT_EQ(installs.size(), 2u);
  // The first run's failure status 3 and the second run's 0 both reach the window.
  EXPECT_EQ(installs[0].value, 3);
  EXPECT_EQ(installs[1].value, 0);
}

TEST_F(MgrTest, ProgressSumsAndSizedTasks) {
  auto mgr = Build();
  // Each progress event sends the window totals over all tasks. With three tasks, the product at
  // 100 of 1000 gives total 1000, downloaded 100, count 3 and sized 1.
  mgr->OnTaskProgress(4516, 100, 1000, 10);
  EXPECT_EQ(handler_.lastTotal, 1000);
  EXPECT_EQ(handler_.lastDownloaded, 100);
  EXPECT_EQ(handler_.lastCount, 3);
  EXPECT_EQ(handler_.lastSized, 1);
  // A total of 5000 with nothing downloaded raises the total to 6000, but the task is not counted
  // as sized yet.
  mgr->OnTaskProgress(101, 0, 5000, 0);  // size known, nothing yet
  EXPECT_EQ(handler_.lastTotal, 6000);
  EXPECT_EQ(handler_.lastSized, 1);
  // Values above 32 bits are summed without loss: the total becomes 1000 plus 6 shifted left by
  // 32, and 101 now counts as sized.
  mgr->OnTaskProgress(101, int64_t{5} << 32, int64_t{6} << 32, 0);
  EXPECT_EQ(handler_.lastTotal, 1000 + (int64_t{6} << 32));
  EXPECT_EQ(handler_.lastSized, 2);
  // An id with no task leaves every figure as it was.
  mgr->OnTaskProgress(999, 1, 1, 1);  // unknown task: ignored
  EXPECT_EQ(handler_.lastTotal, 1000 + (int64_t{6} << 32));
}

TEST_F(MgrTest, ForkInstanceLaunchedOnceWhenAllDownloadsAreDone) {
  // A launch needs three things: a dependent with ForkInstall "1", a manager not in fork mode, and
  // AgreeExtInstall "1". Each of the last three cases lacks one of them and launches nothing.
  struct Case {
    const char* name;
    bool forkDependent, forkMode;
    std::string agree;
    size_t launches;
  } cases[] = {
      {"launched", true, false, "1", 1},
      {"no fork dependent", false, false, "1", 0},
      {"already a fork instance", true, true, "1", 0},
      {"no consent", true, false, "", 0},
  };
  for (const Case& c : cases) {
    forkLaunches_.clear();
    auto mgr = NewMgr(TestEnv());
    config::ProductConfig& p = mgr->Product();
    p.ProductID = "4516";
    p.Downurl_x64.Url = "http://dl/demo";
    config::DependentEntry d;
    d.ProductID = "101";
    d.Url_Downx64 = "http://dl/101";
    d.ForkInstall = c.forkDependent ? "1" : "";
    config::DependentEntry plain = d;
    plain.ProductID = "102";
    plain.ForkInstall = "";
    p.Dependent = {d, plain};
    mgr->SetForkMode(c.forkMode);
    mgr->Run().AgreeExtInstall = c.agree;
    mgr->Run().SelectLang = "Bahasa Indonesia";
    mgr->SetMainWindow(6699);
    mgr->PrepareTasks();
    ASSERT_TRUE(MakeInstaller(Path("download/pkg"), ProductInstaller()));
    // Every task finishes, yet the launch still happens at most once over the three finishes.
    for (const DownTask& t : mgr->Tasks()) {
      mgr->OnTaskFileName(t.id, "pkg");
      mgr->OnTaskFileSize(t.id, 10);
      mgr->OnTaskFinished(t.id);  // every finish finds the sums equal
    }
    EXPECT_EQ(forkLaunches_.size(), c.launches) << c.name;
    if (c.launches == 1) {
      // The arguments carry the language whole, spaces included, and the window handle in decimal,
      // 6699, unlike the hexadecimal /ORQWIN value.
      EXPECT_EQ(forkLaunches_[0],
                std::vector<std::string>({"/usr/lib/orq/orq", "OnlyForkInstallDependent=1", "HostLang=Bahasa Indonesia",
                                          "HostVersion=2.3.0.7", "HostHwnd=6699"}))
          << c.name;
    }
  }
}

TEST_F(MgrTest, TrackSummaryOfTheTasks) {
  auto mgr = Build(/*withDotNet=*/true);
  now_ = 1000;
  mgr->OnTaskStarted(4516);
  mgr->OnTaskStarted(101);
  now_ = 1010;
  mgr->OnTaskProgress(4516, 3000, 3000, 300);
  mgr->OnTaskProgress(101, 2000, 2000, 100);
  mgr->OnTaskFailed(install::kDotNetTaskId, 9);
  now_ = 1020;
  mgr->OnTaskFinished(4516);
  EXPECT_TRUE(mgr->SetTrackFields());
  // packagesize is the product's 3000 bytes only, not the dependent's 2000.
  EXPECT_EQ(report::GetTrackText("packagesize"), "3000");
  EXPECT_EQ(report::GetTrackText("downstart"), "1000");
  // downend is the product's finish at 1020. The dependent only reported progress and never
  // finished.
  EXPECT_EQ(report::GetTrackText("downend"), "1020");
  EXPECT_EQ(report::GetTrackText("downstatus"), "3");
  EXPECT_EQ(report::GetTrackText("dotnetdownstate"), "2");
  EXPECT_EQ(report::GetTrackText("dotnetdowncode"), "9");
  // From the first start (1000) to the last end (1020): 5000 bytes in 20 s.
  EXPECT_EQ(report::GetTrackText("downtime"), "20");
  EXPECT_EQ(report::GetTrackText("downspeed"), "250");
  // Nothing was installed, so installtime is 0.
  EXPECT_EQ(report::GetTrackText("installtime"), "0");
  EXPECT_EQ(report::Track().Binds()[101].downStart, 1000);

  auto empty = NewMgr(TestEnv());
  // A manager whose tasks were never prepared has nothing to summarise and reports false.
  EXPECT_FALSE(empty->SetTrackFields());
}

TEST_F(MgrTest, DownloadServiceEventsGoToTheTrackRecord) {
  auto mgr = Build();
  // The retry count from the service becomes the track field retrytips.
  mgr->OnTaskRetry(4516, 2);
  mgr->OnPackageMd5(4516, "ABC");
  mgr->OnPackageMd5Matched(4516);
  mgr->OnPackageOptFailed(4516, 3, 28);
  mgr->OnPackageInfoFailed(4516, 2);
  mgr->OnDnsCacheCleared(4516, 0);
  mgr->OnHostAddressUsed(4516, "127.0.0.9");
  mgr->OnHostAddressUsed(4516, "127.0.0.9");
  EXPECT_EQ(report::GetTrackText("retrytips"), "2");
  EXPECT_EQ(report::GetTrackText("downpackagemd5"), "ABC");
  EXPECT_TRUE(mgr->IsPackageMd5Matched(4516));
  EXPECT_FALSE(mgr->IsPackageMd5Matched(101));
  report::TrackSnapshot snap = report::Track().Snapshot();
  auto has = [&](const std::string& e) {
    return std::find(snap.extras.begin(), snap.extras.end(), e) != snap.extras.end();
  };
  // The digest, match, option failure, info failure and DNS-cache results become extras entries
  // keyed with the task id. The option failure's two codes are joined as 3-28.
  EXPECT_TRUE(has("{\"filemd5_4516\":\"ABC\"}"));
  EXPECT_TRUE(has("{\"matchmd5_4516\":1}"));
  EXPECT_TRUE(has("{\"pkg_opt_failed_4516\":\"3-28\"}"));
  EXPECT_TRUE(has("{\"get_pkg_info_failed_4516\":2}"));
  EXPECT_TRUE(has("{\"clear_dns_cache_4516\":0}"));
  // The same host address reported twice is counted twice.
  EXPECT_EQ(snap.cdnAddresses["127.0.0.9"], 2u);
}

class RecordingEvents : public install::InstallEvents {
 public:
  // Keeps copies of the download and install events handed to the hook, in arrival order.
  void DownloaderDownload(const install::TaskEvent& e) override { downloads.push_back(e); }
  void DownloaderInstall(const install::TaskEvent& e) override { installs.push_back(e); }
  std::vector<install::TaskEvent> downloads, installs;
};

TEST_F(MgrTest, UsageEventsOfTheFirstDownloadAndInstall) {
  RecordingEvents events;
  // The hook is global. It is cleared before the checks because events is a local that later tests
  // must not reach.
  install::SetInstallEvents(&events);
  auto mgr = Build();
  now_ = 100;
  Downloaded(*mgr, 4516, ProductInstaller());  // 1000 bytes, started and finished at 100
  mgr->InstallTask(TaskKind::Product);
  install::SetInstallEvents(nullptr);

  ASSERT_EQ(events.downloads.size(), 2u);
  EXPECT_EQ(events.downloads[0].state, "begin");
  EXPECT_EQ(events.downloads[0].type, "product");
  EXPECT_EQ(events.downloads[0].domain, "dl");
  EXPECT_EQ(events.downloads[1].state, "finish");
  EXPECT_EQ(events.downloads[1].times, 1);
  ASSERT_EQ(events.installs.size(), 2u);
  EXPECT_EQ(events.installs[0].state, "begin");
  EXPECT_EQ(events.installs[1].state, "finish");
  EXPECT_EQ(events.installs[1].errorCode, 0);
}

TEST(UrlDomain, HostPartOfTheAddress) {
  // UrlDomain drops the scheme and everything after the host, and keeps the port. Text without ://
  // is returned whole, path included.
  EXPECT_EQ(OrqMgr::UrlDomain("http://dl.example:8080/a/b"), "dl.example:8080");
  EXPECT_EQ(OrqMgr::UrlDomain("https://dl.example"), "dl.example");
  EXPECT_EQ(OrqMgr::UrlDomain("dl.example/a"), "dl.example/a");
}

}  // namespace
}  // namespace installtest
