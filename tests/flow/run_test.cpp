// The run over the real install manager, with scripted downloads and installers, a recording view
// and a machine the test sets up: completion, retries, cancellation, a full disk, optional
// dependents, the fork instance's endings, the checks before the download and the prompts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "config/runconfig.h"
#include "util/text.h"
#include "flow/messages.h"
#include "run_harness.h"

namespace flowtest {
namespace {

using flow::Outcome;
using flow::Page;
using flow::Prompt;

constexpr int kProduct = 4516;
constexpr int kRuntime = 4517;
constexpr int kExtra = 4518;
constexpr int kCompanion = 10819;

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Runs the whole flow with the downloads held at first, so the middle of the download can be
// checked before it is released and the run ends.
TEST(Run, CompleteRunInstallsEveryPackageAndCleansUp) {
  Harness h;
  h.MakeRun();
  // Hold is set before Start, so no scripted download can end before the run-configuration and
  // progress checks below; Release further down lets them finish.
  h.service->Hold();
  h.run->Start();
  // The run configuration is written when the download starts...
  ASSERT_TRUE(h.LoopUntil([&] { return h.service->Adds(kProduct) == 1; }));
  // Waiting for the first Add before looking for the file makes sure the configuration is checked
  // only once the download has begun.
  ASSERT_TRUE(h.LoopUntil([&] { return FileExists(h.mgr->RunConfigPath()); }));
  // Status 1 is the value ResumedDownloadStartsWithoutAsking writes to make a later start count as
  // a resumed download.
  EXPECT_NE(ReadFile(h.mgr->RunConfigPath()).find("<Status>1</Status>"), std::string::npos);
  // The progress timer shows the download wording while nothing has arrived yet.
  ASSERT_TRUE(h.LoopUntil([&] { return !h.view.progress.empty(); }));
  // With nothing received, the bar shows 1 rather than 0. The taskbar pair (shown, value) mirrors
  // the bar.
  EXPECT_EQ(h.view.progress[0].bar, 1);
  EXPECT_EQ(h.view.progress[0].percent, "1%");
  EXPECT_EQ(h.view.progress[0].tip, "Downloading, about 00:59 left");
  EXPECT_EQ(h.view.taskbar[0], std::make_pair(true, 1));
  h.service->Release();
  // Once Release is called, the loop runs the rest of the run. A false return fails the test, so
  // the checks below never see a half-finished run.
  ASSERT_TRUE(h.Loop());

  EXPECT_TRUE(h.view.installed);
  EXPECT_EQ(h.run->GetOutcome(), Outcome::kInstalled);
  EXPECT_TRUE(Has(h.view.calls, "finish-page"));
  EXPECT_FALSE(Has(h.view.calls, "failed-page"));
  EXPECT_EQ(h.InstallerRuns(kRuntime), 1);
  EXPECT_EQ(h.InstallerRuns(kProduct), 1);
  // ...and deleted after the complete installation.
  EXPECT_FALSE(FileExists(h.mgr->RunConfigPath()));
  // No failures were scripted, so the shared retry count stays at zero.
  EXPECT_EQ(h.run->RetryCount(), 0);
  EXPECT_NE(h.InstallerParams(kProduct).find("/LANG=ENG"), std::string::npos);
  // %X writes the window id in upper-case hex. The trailing space makes the match a whole
  // parameter rather than the prefix of a longer value.
  EXPECT_NE(h.InstallerParams(kProduct).find(util::Format("/ORQWIN=%X ", h.window->Id())), std::string::npos)
      << h.InstallerParams(kProduct);
  // The finish text is the offline-installer label and the download folder, joined by a single
  // space.
  EXPECT_EQ(h.view.finishText, h.texts.GetText("Lbl_offlineInstaller") + " " + h.mgr->DownloadFolder());
  EXPECT_EQ(h.view.taskbar.back(), std::make_pair(true, 100));
  // The end: finish-page close, shortcut removed, tasks removed, track record sent once.
  EXPECT_EQ(h.track.GetText("closetype"), "4");
  EXPECT_EQ(h.env.shortcutsRemoved, 1);
  EXPECT_EQ(h.env.shortcutsCreated, 0);
  // Both finished tasks are taken off the download service. The set comparison ignores the order
  // of removal.
  EXPECT_EQ(h.service->Removed(), (std::set<int>{kRuntime, kProduct}));
  EXPECT_EQ(h.manager->trackReportsSent, 1);
  EXPECT_TRUE(h.events.stopped);
  EXPECT_EQ(h.track.GetText("selectlang"), "ENG");
  EXPECT_EQ(h.events.Of("downloader_finish_pop").size(), 1u);
  // downgrogress is the track record's own spelling of the key, and its value is compared as text.
  EXPECT_EQ(h.track.GetText("downgrogress"), "70");
  // Shutdown is given 5000 ms to end the run's workers; false would mean they had not ended in
  // time.
  EXPECT_TRUE(h.run->Shutdown(5000));
}

// A failed download says why in words: the result's meaning, and the cause the download job met,
// with control bytes from the server made harmless for the terminal.
TEST(Run, FailedDownloadNoticeCarriesItsCause) {
  // Each case pairs the cause the download job reports with the text the failure notice must end
  // with.
  struct Case {
    const char* cause;
    const char* expected;  // at the end of the notice
  } cases[] = {
      {"HTTP 404 Not Found", "(an unknown host, a refused connection, an HTTP error or a certificate that does "
                             "not verify) (HTTP 404 Not Found)"},
      {"", "(an unknown host, a refused connection, an HTTP error or a certificate that does not verify)"},
      {"HTTP 500 \x1b[2Jgone", "(HTTP 500 ?[2Jgone)"},
  };
  // Each case scripts exactly one failure, so the retry succeeds and only one failure notice is
  // expected. In the third case the ESC byte comes out as '?' and the printable rest of the cause
  // is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Harness h;
    h.service->Fail(kProduct, {5});
    h.service->FailBecause(kProduct, c.cause);
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop(60000));
    std::vector<std::string> failures;
    // Only notices with the download-failure wording are counted; the run may post other notices.
    for (const std::string& n : h.view.notices)
      if (n.find(" could not be downloaded from ") != std::string::npos) failures.push_back(n);
    ASSERT_EQ(failures.size(), 1u);
    const std::string& n = failures[0];
    const std::string tail = c.expected;
    // This is checked first so that the substr below never gets a start position past the end,
    // which would make it throw instead of failing the check.
    ASSERT_GE(n.size(), tail.size()) << n;
    EXPECT_EQ(n.substr(n.size() - tail.size()), tail) << n;
    // The escape byte must be gone from the whole notice, not just from the checked tail.
    EXPECT_EQ(n.find('\x1b'), std::string::npos) << n;
  }
}

// Eight retries in all, downloads and installs together; the ninth failure ends on the failed page.
TEST(Run, RetryCountIsSharedByDownloadsAndInstalls) {
  // Failures are scripted per side; retries is the shared count the run reports at the end.
  struct Case {
    int downloadFailures;
    int installFailures;
    Outcome outcome;
    int retries;
  };
  // Downloads and installs share a budget of eight retries. {4,4} uses all eight and installs on
  // the ninth attempt. {4,5} would need a ninth retry, so it fails with the count held at 8. {9,0}
  // fails the same way after nine download attempts.
  const Case cases[] = {
      {0, 2, Outcome::kInstalled, 2}, {0, 8, Outcome::kInstalled, 8}, {0, 9, Outcome::kFailed, 8},
      {3, 0, Outcome::kInstalled, 3}, {9, 0, Outcome::kFailed, 8},    {4, 4, Outcome::kInstalled, 8},
      {4, 5, Outcome::kFailed, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.downloadFailures) + " download and " + std::to_string(c.installFailures) +
                 " install failures");
    Harness h;
    // Builds n copies of result 5, one for each failing download attempt; zero copies means every
    // download succeeds.
    h.service->Fail(kProduct, std::vector<int>(c.downloadFailures, 5));
    h.InstallerResults(kProduct, std::vector<int>(c.installFailures, 7));
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop(60000));
    EXPECT_EQ(h.run->GetOutcome(), c.outcome);
    EXPECT_EQ(h.run->RetryCount(), c.retries);
    const bool failed = c.outcome == Outcome::kFailed;
    EXPECT_EQ(Has(h.view.calls, "failed-page"), failed);
    EXPECT_EQ(Has(h.view.calls, "finish-page"), !failed);
    if (failed) {
      // On failure the taskbar ends hidden at 0, not at the last progress value.
      EXPECT_EQ(h.view.taskbar.back(), std::make_pair(false, 0));
      EXPECT_EQ(h.view.failedTitle, "Velmoranth Demo");
      EXPECT_EQ(h.track.GetText("closetype"), "9");
      EXPECT_EQ(h.events.Of("downloader_error_pop").size(), 1u);
      // The run is left to resume: the run configuration stays and a shortcut is left.
      EXPECT_TRUE(FileExists(h.mgr->RunConfigPath()));
      EXPECT_EQ(h.env.shortcutsCreated, 1);
      // The final event comes from whichever side used up the budget. With more install than
      // download failures it is the install event; {0,9} expects times=9 and {4,5} times=5, each
      // with error_code=7.
      if (c.installFailures > c.downloadFailures) {
        ASSERT_EQ(h.events.Of("downloader_install").size(), 1u);
        EXPECT_EQ(h.events.Of("downloader_install")[0],
                  "type=product,state=finish,times=" + std::to_string(c.installFailures) +
                      ",speed=0,duration=0,error_code=7");
      } else {
        ASSERT_EQ(h.events.Of("downloader_download").size(), 1u);
        // Only {9,0} reaches this branch: nine download attempts, all with result 5.
        EXPECT_EQ(h.events.Of("downloader_download")[0],
                  "type=product,state=finish,domain=127.0.0.1:9,resumedown=0,times=9,speed=0,duration=0,"
                  "error_code=5");
      }
    } else {
      // Each failed installer run is followed by one more run, so a success takes failures+1 runs.
      EXPECT_EQ(h.InstallerRuns(kProduct), c.installFailures + 1);
    }
    if (c.downloadFailures > 0) {
      // The recorded retry figure is capped at the budget, so {9,0} records 8.
      EXPECT_EQ(h.track.GetText("retry"), std::to_string(std::min(c.downloadFailures, 8)));
    }
    // Each failed download is added again on retry, so there are failures+1 adds. Nine failures
    // stop at the ninth attempt, which gives 9 adds.
    EXPECT_EQ(h.service->Adds(kProduct), c.downloadFailures <= 8 ? c.downloadFailures + 1 : 9);
  }
}

TEST(Run, CancelledDownloadQuitsOnlyForTheProduct) {
  {
    Harness h;
    // A single result 13 for the product ends the run with close type 11. There is no retry and no
    // failed page, and the outcome stays kRunning.
    h.service->Fail(kProduct, {13});
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop());
    EXPECT_EQ(h.track.GetText("closetype"), "11");
    EXPECT_EQ(h.run->RetryCount(), 0);
    EXPECT_EQ(h.run->GetOutcome(), Outcome::kRunning);
    EXPECT_FALSE(Has(h.view.calls, "failed-page"));
  }
  {
    Harness h;
    // The same result for the dependent kRuntime ends nothing: it is added once and never retried.
    h.service->Fail(kRuntime, {13});
    h.MakeRun();
    h.run->Start();
    // The product downloads; the cancelled dependent is neither retried nor ends the run.
    ASSERT_TRUE(h.LoopUntil([&] {
      install::DownTask t;
      return h.mgr->Task(kProduct, t) && t.downStatus == install::kDownFinished;
    }));
    // The condition never holds, so this is a fixed 300 ms wait that gives the run time to react
    // before the checks that nothing more happened. Its return value is ignored on purpose.
    h.LoopUntil([] { return false; }, 300);
    EXPECT_EQ(h.run->RetryCount(), 0);
    EXPECT_FALSE(h.view.ended);
    EXPECT_EQ(h.service->Adds(kRuntime), 1);
  }
}

TEST(Run, FullDiskMovesTheDownloadOrAsks) {
  struct Case {
    bool autoFolder;
    int answer;  // to the disk-full box
    int cleanups;
  };
  // With an automatic folder, the download moves there without a box. Otherwise the box's first
  // button cleans the disk once, and a closed box cleans nothing; either way the retry uses the
  // same folder.
  const Case cases[] = {{true, 0, 0}, {false, flow::kBoxFirstButton, 1}, {false, flow::kBoxClosed, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.autoFolder ? "automatic folder" : "answer " + std::to_string(c.answer));
    Harness h;
    if (c.autoFolder) {
      h.env.autoFolder = h.dir + "/other/";
      // The automatic folder has to exist on disk, so a failed mkdir stops the case rather than
      // testing a missing folder.
      ASSERT_EQ(mkdir(h.env.autoFolder.c_str(), 0700), 0);
    }
    // An answer of 0 means none is scripted; only the automatic-folder case uses it, and that case
    // expects no box.
    if (c.answer) h.view.answers[Prompt::kDiskFull] = {c.answer};
    // One failure with result 10 is what this test uses for a full disk; it costs one retry, after
    // which the run installs.
    h.service->Fail(kProduct, {10});
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop());
    EXPECT_EQ(h.run->GetOutcome(), Outcome::kInstalled);
    EXPECT_EQ(h.run->RetryCount(), 1);
    EXPECT_EQ(h.view.Boxes(Prompt::kDiskFull), c.autoFolder ? 0 : 1);
    EXPECT_EQ(h.env.cleanups, c.cleanups);
    // The service records one folder per Add: the first attempt and its single retry.
    const std::vector<std::string> folders = h.service->Folders(kProduct);
    ASSERT_EQ(folders.size(), 2u);
    if (c.autoFolder) {
      EXPECT_EQ(folders[1], h.env.autoFolder);
    } else {
      EXPECT_EQ(folders[1], folders[0]);
    }
    if (!c.autoFolder) {
      // The box's answer is reported as a pop_click naming the page and the button.
      const std::vector<std::string> clicks = h.events.Of("pop_click");
      ASSERT_EQ(clicks.size(), 1u);
      EXPECT_EQ(clicks[0], std::string("page=install_error_disk_full,button=") +
                               (c.answer == flow::kBoxFirstButton ? "clean_disk" : "close"));
    }
  }
}

TEST(Run, OptionalDependentFailingDoesNotFailTheRun) {
  {
    Harness h(ProductOptions{.optionalDependent = true});
    // Twenty failures cover any number of attempts, yet the optional task is added only once.
    h.service->Fail(kExtra, std::vector<int>(20, 5));  // its download never succeeds
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop());
    EXPECT_EQ(h.run->GetOutcome(), Outcome::kInstalled);
    EXPECT_EQ(h.run->RetryCount(), 0);  // reported as 0: no retry
    EXPECT_EQ(h.InstallerRuns(kExtra), 0);
    EXPECT_EQ(h.service->Adds(kExtra), 1);
    // The failed optional task stays in the manager's task list, which still holds three entries.
    EXPECT_EQ(h.mgr->Tasks().size(), 3u);
  }
  {
    Harness h(ProductOptions{.optionalDependent = true});
    // Result 3 for every run of the optional dependent's installer; the product's installer still
    // runs once.
    h.InstallerResults(kExtra, std::vector<int>(20, 3));  // its installer always fails
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop(60000));
    EXPECT_EQ(h.run->GetOutcome(), Outcome::kInstalled);
    EXPECT_EQ(h.InstallerRuns(kProduct), 1);
    EXPECT_FALSE(Has(h.view.calls, "failed-page"));
  }
}

TEST(Run, ForkInstanceEndsWithoutPages) {
  struct Case {
    int installFailures;
    bool hostAlive;
    const char* closeType;
    int companionStarts;
    Outcome outcome;
  };
  // The companion starts only when the install succeeded and the host window is gone. Nine
  // installer failures end with close type 8 and kFailed, and nothing is started.
  const Case cases[] = {
      {0, false, "0", 1, Outcome::kInstalled},
      {0, true, "0", 0, Outcome::kInstalled},
      {9, false, "8", 0, Outcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.installFailures) + (c.hostAlive ? " host alive" : ""));
    Harness h(ProductOptions{.forkDependent = true, .forkDependentRequired = true});
    h.mgr->SetForkMode(true);
    // The host window is 77. Listing 77 among the installer windows is how a case marks the host
    // as still open.
    h.mgr->SetHostWindow(77);
    if (c.hostAlive) h.env.installerWindows.insert(77);
    h.InstallerResults(kCompanion, std::vector<int>(c.installFailures, 4));
    h.view.consent = false;  // nobody is asked anything
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop(60000));
    EXPECT_EQ(h.run->GetOutcome(), c.outcome);
    EXPECT_EQ(h.track.GetText("closetype"), c.closeType);
    EXPECT_EQ(h.track.GetText("isjoinexp"), "1");
    // The track record is flagged as the fork instance's, with isjoinexp set even though no
    // consent was given.
    EXPECT_TRUE(h.track.Fork());
    EXPECT_EQ(h.manager->companionStarts, c.companionStarts);
    EXPECT_FALSE(Has(h.view.calls, "finish-page"));
    EXPECT_FALSE(Has(h.view.calls, "failed-page"));
    EXPECT_TRUE(h.view.boxes.empty());
    EXPECT_EQ(h.InstallerRuns(kProduct), 0);  // the fork instance installs only its dependents
    EXPECT_EQ(h.env.shortcutsCreated, 0);
  }
}

TEST(Run, ResumedDownloadStartsWithoutAsking) {
  Harness h;
  config::RunConfig stored;
  // Status "1" makes ReadRunConfig report a resumed download, which the ASSERT below relies on.
  stored.Status = "1";
  // The stored language name reaches the installer as /LANG=DEU.
  stored.SelectLang = "Deutsch";
  stored.InstallPath = h.dir + "/chosen/";
  ASSERT_TRUE(config::WriteRunConfig(h.mgr->RunConfigPath(), stored));
  h.mgr->ReadRunConfig();
  ASSERT_TRUE(h.mgr->ResumedDownload());
  h.view.consent = false;
  h.MakeRun();
  h.run->Start();
  ASSERT_TRUE(h.Loop());
  EXPECT_EQ(h.run->GetOutcome(), Outcome::kInstalled);
  EXPECT_FALSE(h.view.installed);  // Install was never pressed
  EXPECT_EQ(h.track.GetText("resumedown"), "1");
  EXPECT_NE(h.InstallerParams(kProduct).find("/LANG=DEU"), std::string::npos);
  // The stored install path gets the product's own subfolders appended before it reaches the
  // installer.
  EXPECT_NE(h.InstallerParams(kProduct).find(h.dir + "/chosen/Velmoranth/Velmoranth Demo/"), std::string::npos);
  // Taking the stored path counts as one folder change.
  EXPECT_EQ(h.events.Of("installation_folder_changed").size(), 1u);
}

TEST(Run, ClosingDuringTheDownloadKeepsWhatResumes) {
  Harness h;
  h.service->Hold();
  h.MakeRun();
  h.run->Start();
  ASSERT_TRUE(h.LoopUntil([&] { return h.service->Adds(kProduct) == 1; }));
  // The quit arrives while every download is still held.
  ASSERT_TRUE(h.window->Post(flow::kMsgQuit));
  ASSERT_TRUE(h.Loop());
  EXPECT_TRUE(h.run->Closed());
  // Closing mid-download leaves one shortcut, so the run can be started again.
  EXPECT_EQ(h.env.shortcutsCreated, 1);
  EXPECT_EQ(h.service->Removed(), (std::set<int>{kRuntime, kProduct}));
  // The workers end promptly, even when the quit came while the download thread was starting the
  // tasks; what they leave lets the next start resume.
  EXPECT_TRUE(h.run->Shutdown(5000));
  // The file is read only after Shutdown, once the workers can no longer be writing it.
  config::RunConfig stored;
  config::ReadRunConfig(h.mgr->RunConfigPath(), stored);
  EXPECT_TRUE(stored.resumedDownload);
}

TEST(Run, TrayExitEndsAFailedRunWithoutThePage) {
  Harness h;
  // Nine failures are enough to fail the run, but Hold keeps them from arriving until after the
  // tray exit.
  h.service->Fail(kProduct, std::vector<int>(9, 5));
  h.service->Hold();
  h.MakeRun();
  h.run->Start();
  // Waiting for the download page means Install has been pressed, which is why button=install
  // comes before tray_exit below.
  ASSERT_TRUE(h.LoopUntil([&] { return h.run->CurrentPage() == Page::Download; }));
  h.run->TrayExit();
  EXPECT_TRUE(Has(h.view.calls, "hide-window"));
  h.service->Release();
  ASSERT_TRUE(h.Loop(60000));
  // The tray exit sets close type 1, and the later failure neither overwrites it nor shows the
  // failed page.
  EXPECT_EQ(h.track.GetText("closetype"), "1");
  EXPECT_FALSE(Has(h.view.calls, "failed-page"));
  // Both clicks are recorded in the order they happened.
  EXPECT_EQ(h.events.Of("downloader_click"), (std::vector<std::string>{"button=install", "button=tray_exit"}));
}

TEST(Run, NotSupportedOnA32BitSystem) {
  for (bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed download" : "new run");
    Harness h;
    if (resumed) {
      config::RunConfig stored;
      stored.Status = "1";
      stored.InstallPath = h.dir + "/opt/";
      ASSERT_TRUE(config::WriteRunConfig(h.mgr->RunConfigPath(), stored));
      h.mgr->ReadRunConfig();
    }
    // Both settings are set together here: a 32-bit machine, and the server's not_support_win32
    // flag set to "1".
    h.env.is64 = false;
    h.mgr->Runtime().not_support_win32 = "1";
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.Loop());
    EXPECT_EQ(h.view.Boxes(Prompt::kNotSupportX86), 1);
    // The not-supported box has no buttons to choose from.
    EXPECT_TRUE(h.view.boxes[0].firstButton.empty() && h.view.boxes[0].secondButton.empty());
    EXPECT_EQ(h.view.boxes.size(), 1u);  // nothing else is asked
    EXPECT_EQ(h.track.GetText("closetype"), "12");
    EXPECT_TRUE(h.run->Shutdown(5000));
    EXPECT_EQ(h.service->Adds(kProduct), 0);  // no download starts, not even a resumed one
    // The box is reported once as viewed, under its page name.
    EXPECT_EQ(h.events.Of("pop_view"), (std::vector<std::string>{"page=not_support_x86"}));
  }
}

TEST(Run, BannerWidensTheProtocolsOnlyWhenNeeded) {
  // The key is written as registry path and value name separated by '|', which is how env.dwords
  // is indexed.
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings|SecureProtocols";
  struct Case {
    std::string banner;
    uint32_t before;
    int writes;
    bool settings = true;  // false: an engine with its own protocols (WebKitGTK) has nothing to widen
    bool fails = false;    // the banner's page fails: never shown, the value put back all the same
  };
  // Two writes mean the value was widened and then put back. An empty banner, a value already at
  // 0x800 or 0x200, or an engine without these settings writes nothing.
  const Case cases[] = {{"", 0, 0},
                        {"http://127.0.0.1:9/banner", 0, 2},
                        {"http://127.0.0.1:9/banner", 0x800, 0},
                        {"http://127.0.0.1:9/banner", 0x200, 0},
                        {"http://127.0.0.1:9/banner", 0, 0, false},
                        {"http://127.0.0.1:9/banner", 0, 2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner + " " + std::to_string(c.before) + (c.settings ? "" : " own protocols") +
                 (c.fails ? " fails" : ""));
    Harness h;
    h.mgr->Runtime().banner_url = c.banner;
    h.env.dwords[key] = c.before;
    h.env.internetSettings = c.settings;
    h.view.bannerFails = c.fails;
    h.service->Hold();
    h.MakeRun();
    h.run->Start();
    if (!c.banner.empty() && !c.fails) {
      ASSERT_TRUE(h.LoopUntil([&] { return h.view.bannerShown; }));
    }
    if (c.fails) {
      // A failing banner never sets bannerShown, so the test waits for both writes instead.
      ASSERT_TRUE(h.LoopUntil([&] { return h.env.dwordWrites == c.writes; }));
    }
    // The banner is handled before the held download is released, so the download thread is still
    // running when the writes are checked.
    h.service->Release();
    ASSERT_TRUE(h.Loop());
    // The download thread puts the value back after it showed the banner: it has ended once the run
    // is shut down.
    ASSERT_TRUE(h.run->Shutdown(5000));
    EXPECT_EQ(h.view.bannerUrl, c.banner);
    EXPECT_EQ(h.view.bannerShown, !c.banner.empty() && !c.fails);
    EXPECT_EQ(h.env.dwordWrites, c.writes);
    EXPECT_EQ(h.env.dwords[key], c.before);  // put back after the banner loaded
  }
}

TEST(Run, LanguagesFolderAndTheirEvents) {
  Harness h(ProductOptions{.languages = "Deutsch,Français"});
  h.MakeRun();
  // onPrepared runs once preparation is done: a French choice, a chooser answer without a trailing
  // slash, then Install.
  h.view.onPrepared = [&] {
    h.run->SelectLanguage("Français");
    h.view.chooser = {h.dir + "/apps"};
    ASSERT_TRUE(h.run->SelectInstallFolder());
    h.view.installed = h.run->Install();
  };
  // These are checked before the loop runs, while SelectLang is still the default. The French
  // choice made in onPrepared shows up only later, in /LANG=FRA.
  h.run->Start();
  // English is not offered: the first listed language takes its place.
  EXPECT_EQ(h.view.languageList, (std::vector<std::string>{"Deutsch", "Français"}));
  EXPECT_EQ(h.view.selectedLanguage, 0);
  EXPECT_EQ(h.mgr->Run().SelectLang, "Deutsch");
  ASSERT_TRUE(h.Loop());
  // The chosen folder comes back with a trailing slash added.
  EXPECT_EQ(h.view.installDir, h.dir + "/apps/");
  EXPECT_EQ(h.mgr->Run().InstallPath, h.dir + "/apps/");
  EXPECT_NE(h.InstallerParams(kProduct).find("/LANG=FRA"), std::string::npos) << h.InstallerParams(kProduct);
  EXPECT_EQ(h.events.Of("language_changed").size(), 1u);
  EXPECT_EQ(h.events.Of("installation_folder_changed").size(), 1u);
  // Two inits are expected, with a language change and a folder change each recorded once.
  EXPECT_EQ(h.events.inits, 2);
  EXPECT_EQ(h.track.GetText("isjoinexp"), "1");
  EXPECT_EQ(h.mgr->Run().JoinExp, "1");
}

TEST(Run, InstallerReportsAndEventTextsReachTheRun) {
  Harness h;
  h.MakeRun();
  // An empty onPrepared presses nothing, so the run waits on its first page while the messages
  // arrive.
  h.view.onPrepared = [] {};
  h.run->Start();
  ASSERT_TRUE(h.LoopUntil([&] { return h.run->PreparationDone(); }));
  const uint32_t id = h.window->Id();
  // The expected result below is 40, the only one of the three values that is not above 100.
  EXPECT_EQ(platform::PostWindowMessage(id, flow::kMsgInstallerProgress, 150), platform::SendResult::kOk);
  EXPECT_EQ(platform::PostWindowMessage(id, flow::kMsgInstallerProgress, 40), platform::SendResult::kOk);
  EXPECT_EQ(platform::PostWindowMessage(id, flow::kMsgInstallerProgress, 120), platform::SendResult::kOk);
  // An empty payload is accepted by the window but records no installer event.
  EXPECT_EQ(platform::SendCopyData(id, 1, ""), platform::SendResult::kOk);
  const std::string event = R"({"evt":"setup","event":"step","time":"3","data":"ok"})";
  // The JSON is followed by a NUL and trailing bytes (five in all). Exactly one installer event is
  // expected from it.
  EXPECT_EQ(platform::SendCopyData(id, 1, event + std::string("\0junk", 5)), platform::SendResult::kOk);
  // The wait's return value is ignored; the size checks below decide the outcome.
  h.LoopUntil([&] { return !h.track.Snapshot().installerEvents.empty(); }, 5000);
  EXPECT_EQ(h.run->Progress().InstallerProgress(), 40);
  EXPECT_EQ(h.track.Snapshot().installerEvents.size(), 1u);
}

TEST(Run, ClosingFromEachPage) {
  struct Case {
    std::string name;
    bool installed;   // the product is installed already
    int answer;       // to "quit before installing?"
    bool ended;
    std::string closeType;
    std::string event;
  };
  // A cancelled box leaves no close type and no event. A confirmed box, or no box because the
  // product is already installed, ends with close type 3.
  const Case cases[] = {
      {"before, cancelled", false, flow::kBoxSecondButton, false, "", ""},
      {"before, confirmed", false, flow::kBoxFirstButton, true, "3", "button=close"},
      {"before, installed", true, 0, true, "3", "button=close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.view.onPrepared = [] {};
    // An installed Version is enough to skip the quit-before-installing box.
    if (c.installed) h.env.installed["Version"] = "1.0";
    if (c.answer) h.view.answers[Prompt::kCloseUnfinished] = {c.answer};
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.LoopUntil([&] { return h.run->PreparationDone(); }));
    h.run->CloseClicked();
    EXPECT_EQ(h.view.Boxes(Prompt::kCloseUnfinished), c.installed ? 0 : 1);
    // An expected end gets up to 20 s. Otherwise a fixed 300 ms shows that the run did not end.
    h.LoopUntil([&] { return h.view.ended; }, c.ended ? 20000 : 300);
    EXPECT_EQ(h.view.ended, c.ended);
    EXPECT_EQ(h.track.GetText("closetype"), c.closeType);
    EXPECT_EQ(h.events.Of("downloader_click"), c.event.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{c.event});
    EXPECT_EQ(h.env.shortcutsCreated, c.ended ? 1 : 0);
  }
  {
    SCOPED_TRACE("finish page: close, then run");
    for (bool runProduct : {false, true}) {
      Harness h;
      // closeOnEndPage false keeps the end page open so that the clicks can be made on it.
      h.view.closeOnEndPage = false;
      h.MakeRun();
      h.run->Start();
      ASSERT_TRUE(h.LoopUntil([&] { return h.run->CurrentPage() == Page::Finish; }));
      if (runProduct) {
        h.run->RunProductClicked();
      } else {
        h.run->CloseClicked();
      }
      ASSERT_TRUE(h.Loop());
      // Running the product closes with type 0, a plain close with 4; each opens one page and
      // removes the shortcut.
      EXPECT_EQ(h.track.GetText("closetype"), runProduct ? "0" : "4");
      EXPECT_EQ(h.manager->productStarts, runProduct ? 1 : 0);
      EXPECT_EQ(h.manager->pagesOpened, 1);
      EXPECT_EQ(h.env.shortcutsRemoved, 1);
    }
  }
  {
    SCOPED_TRACE("failed page: the package page, help, then close");
    Harness h;
    h.view.closeOnEndPage = false;
    // Nine failures with result 2 use up the retry budget, so the run reaches the failed page.
    h.InstallerResults(kProduct, std::vector<int>(9, 2));
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.LoopUntil([&] { return h.run->CurrentPage() == Page::Failed; }, 60000));
    h.run->DownloadPackageClicked();
    h.run->HelpClicked();
    // The package and help clicks set close type 8 while the page stays open; the final close
    // changes it to 9.
    EXPECT_EQ(h.track.GetText("closetype"), "8");
    EXPECT_EQ(h.manager->packagePages, 1);
    EXPECT_EQ(h.manager->helpPages, 1);
    EXPECT_FALSE(h.view.ended);  // the page stays
    h.run->CloseClicked();
    ASSERT_TRUE(h.Loop());
    EXPECT_EQ(h.track.GetText("closetype"), "9");
  }
}

// The failed page's "send report": the report's content comes from the track record; the run quits
// with close type 10 whether it went or not, confirming only a report that went within ten seconds.
TEST(Run, FailedPageSendsTheErrorReport) {
  struct Case {
    std::string name;
    std::string installCode;  // the track record's "installcode"
    bool sent;
    int64_t seconds;  // how long sending takes
    bool confirmed;
  };
  const Case cases[] = {
      {"an installer failed, sent at once", "2", true, 3, true},
      {"sent in eleven seconds", "0", true, 11, false},
      {"not sent", "", false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.view.closeOnEndPage = false;
    h.InstallerResults(kProduct, std::vector<int>(9, 2));
    h.manager->onErrorReport = [&](const flow::ErrorReport&) {
      // The clock is moved on inside the send, so eleven seconds passes the ten-second limit and
      // gets no confirmation.
      h.env.now += c.seconds;
      return c.sent;
    };
    h.MakeRun();
    h.run->Start();
    ASSERT_TRUE(h.LoopUntil([&] { return h.run->CurrentPage() == Page::Failed; }, 60000));
    // These fields are set after the failed page is shown and before the click, so the report
    // reads them when it is sent.
    h.track.SetText("product_id", "4516");
    h.track.SetText("xmlprodcutver", "2.3.0.7");
    h.track.SetText("downcode", "0");
    h.track.SetText("installcode", c.installCode);
    h.track.SetInstallerLogPath("/tmp/ORQ-Velmoranth Demo.log");
    EXPECT_EQ(h.run->SendReportClicked("user@example.com", "It stopped."), c.sent);
    ASSERT_TRUE(h.Loop());

    ASSERT_EQ(h.manager->errorReports.size(), 1u);
    const flow::ErrorReport& r = h.manager->errorReports[0];
    EXPECT_EQ(r.productId, "4516");
    EXPECT_EQ(r.version, "2.3.0.7");
    EXPECT_EQ(r.title, "ORQ Install Failed");
    // Download code, then install code, then the user's text, each part separated by CRLF pairs.
    EXPECT_EQ(r.description, "download error_code=[ 0 ];install  error_code=[ " + c.installCode +
                                 " ].\r\n\r\nIt stopped.\r\n\r\n");
    EXPECT_EQ(r.contact, "user@example.com");
    // The installer log is attached only when installcode is "2".
    EXPECT_EQ(r.extraFile, c.installCode == "2" ? "/tmp/ORQ-Velmoranth Demo.log" : "");
    EXPECT_TRUE(Has(h.view.calls, "hide-window"));
    EXPECT_EQ(h.view.Boxes(Prompt::kReportSent), c.confirmed ? 1 : 0);
    EXPECT_EQ(h.track.GetText("closetype"), "10");
    EXPECT_EQ(h.manager->trackReportsSent, 1);
    // The click, then the confirmation's event, before the events stop.
    std::vector<std::string> names = h.events.Names();
    // Everything before the failed page's event is dropped, so only what the click caused is
    // compared.
    names.erase(names.begin(), std::find(names.begin(), names.end(), "downloader_error_pop"));
    EXPECT_EQ(names, c.sent ? (std::vector<std::string>{"downloader_error_pop", "downloader_click", "sent_log_pop"})
                            : (std::vector<std::string>{"downloader_error_pop", "downloader_click"}));
    EXPECT_EQ(h.events.Of("downloader_click"),
              (std::vector<std::string>{"button=install", "button=send_error_report"}));
    EXPECT_TRUE(h.events.stopped);
  }
}

// ---- the checks before the download -------------------------------------------------------------

class Checks : public ::testing::Test {
 protected:
  // Each call builds a new harness, replacing the last one, and stops once preparation is done
  // with the page waiting.
  void Prepare(const ProductOptions& options = {}) {
    h = std::make_unique<Harness>(options);
    h->MakeRun();
    h->view.onPrepared = [] {};
    h->run->Start();
    ASSERT_TRUE(h->LoopUntil([&] { return h->run->PreparationDone(); }));
    // Every check starts from this install folder, set after preparation.
    h->view.installDir = h->dir + "/opt/";
  }
  std::unique_ptr<Harness> h;
};

TEST_F(Checks, CoverPromptOnlyForTheSameOrANewerInstalledVersion) {
  struct Case {
    std::string installed, server;
    int answer;
    bool asked, result;
    std::string event;
  };
  const Case cases[] = {
      {"", "1.2.0", 0, false, true, ""},
      {"1.2.0", "1.2.0", flow::kBoxFirstButton, true, true, "cover_version=1.2.0,button=downloader_cover_yes"},
      {"1.2.0", "1.2.0", flow::kBoxClosed, true, false, "cover_version=1.2.0,button=downloader_cover_no"},
      {"1.2.0", "1.3.0", 0, false, true, ""},
      {"1.3.0", "1.2.0", flow::kBoxSecondButton, true, false, "cover_version=1.3.0,button=downloader_cover_no"},
      {"1.2.0", "1.2.0.0", flow::kBoxFirstButton, true, true, "cover_version=1.2.0,button=downloader_cover_yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed + " vs " + c.server);
    // Prepare builds a fresh harness for each case, so boxes and events do not carry over between
    // cases.
    Prepare();
    h->env.installed["Version"] = c.installed;
    h->mgr->Runtime().version = c.server;
    if (c.answer) h->view.answers[Prompt::kCoverInstalled] = {c.answer};
    EXPECT_EQ(h->run->ConfirmCoverInstall(), c.result);
    EXPECT_EQ(h->view.Boxes(Prompt::kCoverInstalled), c.asked ? 1 : 0);
    const std::vector<std::string> events = h->events.Of("downloader_cover");
    EXPECT_EQ(events, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
  }
}

TEST_F(Checks, RunningProductStopsTheInstall) {
  Prepare();
  EXPECT_FALSE(h->run->WarnIfProductRunning());  // nothing installed: nothing asked
  h->env.installed["InstallName"] = "/opt/Velmoranth/Velmoranth Demo/velmoranth-demo";
  EXPECT_FALSE(h->run->WarnIfProductRunning());  // installed, not running
  h->env.running.insert("/opt/Velmoranth/Velmoranth Demo/velmoranth-demo");
  h->view.answers[Prompt::kProductRunning] = {flow::kBoxFirstButton};
  EXPECT_TRUE(h->run->WarnIfProductRunning());
  ASSERT_EQ(h->view.boxes.size(), 1u);
  // The box names the running program by its file name only, not its full path.
  EXPECT_EQ(h->view.boxes[0].text, "velmoranth-demo is running. Please close it before installing.");
  EXPECT_EQ(h->events.Of("pop_click"), (std::vector<std::string>{"page=install_error_software,button=ok"}));
  // Install stops there.
  EXPECT_FALSE(h->run->Install());
  EXPECT_EQ(h->service->Adds(kProduct), 0);
}

TEST_F(Checks, AdminFoldersFollowTheServerThenTheProductSetting) {
  struct Case {
    std::string server, product;
    bool isProtected, allowed;
  };
  // A server value of "1" or "0" decides on its own. With an empty server value, only a product
  // value of "0" refuses; "NaN" and "" allow.
  const Case cases[] = {
      {"", "0", true, false}, {"", "0", false, true},  {"1", "0", true, true},
      {"0", "1", true, false}, {"", "NaN", true, true}, {"", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("server=" + c.server + " product=" + c.product);
    Prepare(ProductOptions{.allowAdminPath = c.product});
    h->mgr->Runtime().is_allow_install_admin_path = c.server;
    // /usr/ marked as protected covers the /usr/local/ being checked.
    if (c.isProtected) h->env.protectedFolders.insert("/usr/");
    h->view.answers[Prompt::kAdminPath] = {flow::kBoxFirstButton};
    EXPECT_EQ(h->run->CheckAdminPath("/usr/local/"), c.allowed);
    EXPECT_EQ(h->view.Boxes(Prompt::kAdminPath), c.allowed ? 0 : 1);
    // A refused folder from the chooser leaves the earlier one in place.
    const std::string before = h->view.installDir;
    // The chooser's answer has no trailing slash; a folder that is taken comes back with one.
    h->view.chooser = {"/usr/local"};
    EXPECT_EQ(h->run->SelectInstallFolder(), c.allowed);
    EXPECT_EQ(h->view.installDir, c.allowed ? "/usr/local/" : before);
  }
}

TEST_F(Checks, UnwritableFolderCanBeChangedOrAbandoned) {
  Prepare();
  const std::string bad = h->dir + "/opt/";
  const std::string good = h->dir + "/good/";
  h->env.unwritable.insert(bad);
  // The first button opens the chooser, which supplies the writable folder.
  h->view.answers[Prompt::kFolderUnusable] = {flow::kBoxFirstButton};
  h->view.chooser = {h->dir + "/good"};
  EXPECT_TRUE(h->run->CheckInstallPath());
  EXPECT_EQ(h->view.installDir, good);
  EXPECT_EQ(h->view.Boxes(Prompt::kFolderUnusable), 1);

  // The single scripted answer was used up above, so this box is closed.
  h->view.installDir = bad;
  EXPECT_FALSE(h->run->CheckInstallPath());  // the box closed
  EXPECT_EQ(h->events.Of("pop_click"), (std::vector<std::string>{"page=install_error_folder,button=ok",
                                                                  "page=install_error_folder,button=close"}));
}

TEST_F(Checks, DiskSpaceForThePackageAndTheInstalledProduct) {
  // The package is 4 MiB: the folder needs 16 MiB, or 4 MiB when the user closes the box.
  struct Case {
    uint64_t free;
    std::vector<int> answers;
    bool result;
    int cleanups;
    int chooser;
  };
  // With 3 MiB free, the second button cleans once and the box comes back, then closes. The first
  // button picks the chooser's folder, for which no free space is scripted, and it passes.
  const Case cases[] = {
      {16 * kMiB, {}, true, 0, 0},
      {15 * kMiB, {flow::kBoxClosed}, true, 0, 0},           // the package alone fits
      {3 * kMiB, {flow::kBoxClosed}, false, 0, 0},           // not even that
      {3 * kMiB, {flow::kBoxSecondButton, flow::kBoxClosed}, false, 1, 0},
      {3 * kMiB, {flow::kBoxFirstButton}, true, 0, 1},       // another folder with room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free / kMiB) + " MiB free");
    Prepare();
    h->env.freeSpace[h->dir + "/opt/"] = c.free;
    // Each box takes the next scripted answer, so the box count equals the number of answers.
    h->view.answers[Prompt::kDiskSpace] = std::deque<int>(c.answers.begin(), c.answers.end());
    h->view.chooser = {h->dir + "/big"};
    EXPECT_EQ(h->run->CheckInstallPath(), c.result);
    EXPECT_EQ(h->env.cleanups, c.cleanups);
    // Counts how often the chooser was opened, taken from the view's recorded calls.
    EXPECT_EQ(std::count(h->view.calls.begin(), h->view.calls.end(), "chooser"), c.chooser);
    EXPECT_EQ(h->view.Boxes(Prompt::kDiskSpace), static_cast<int>(c.answers.size()));
  }
}

TEST_F(Checks, InstallNeedsConsentAndAFolderThatCanBeMade) {
  Prepare();
  h->view.consent = false;
  EXPECT_FALSE(h->run->Install());
  EXPECT_TRUE(h->view.boxes.empty());
  // Install without consent asks nothing and records no isjoinexp.
  EXPECT_EQ(h->track.GetText("isjoinexp"), "");

  h->view.consent = true;
  // With folder creation failing, Install shows the error box and stops.
  h->env.createFails = true;
  EXPECT_FALSE(h->run->Install());
  ASSERT_EQ(h->view.Boxes(Prompt::kPathNotCreated), 1);
  EXPECT_EQ(h->view.boxes.back().type, flow::kBoxError);
  EXPECT_EQ(h->view.boxes.back().text, h->texts.GetText("errmsg_pathnoexist"));

  h->env.createFails = false;
  // A folder given without a trailing slash is stored with one.
  h->view.installDir = h->dir + "/new";
  EXPECT_TRUE(h->run->Install());
  EXPECT_EQ(h->mgr->Run().InstallPath, h->dir + "/new/");
}

}  // namespace
}  // namespace flowtest
