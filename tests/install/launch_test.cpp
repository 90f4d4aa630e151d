// What the installer starts: installers, helper programs, the product, the companion application and
// web pages — real processes; the browser and xdg-open are stand-ins on PATH that record their
// arguments.
#include "config/identity.h"
#include "install/launch.h"
#include "install/orq_mgr.h"
#include "install_fixture.h"
#include "platform/registry.h"
#include "report/track_store.h"

namespace installtest {
namespace {

using install::DownTask;
using install::OrqMgr;

// Every test of this fixture gets a bin folder at the front of PATH holding an xdg-open script
// that appends one line "xdg-open <argument>" per argument to opened.txt. The addresses handed to
// the default handler can then be read back from that file. TearDown puts the earlier PATH back.
class LaunchTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    const char* path = ::getenv("PATH");
    // getenv gives null when PATH is unset. An empty string is kept in that case, so TearDown sets
    // PATH to empty instead of removing it.
    oldPath_ = path ? path : "";
    // A stand-in that appends its arguments (one per line) to opened.txt.
    WriteFile(Path("bin/xdg-open"),
              "#!/bin/sh\nfor a in \"$@\"; do printf 'xdg-open %s\\n' \"$a\" >> '" + Path("opened.txt") + "'; done\n",
              0755);
    ::setenv("PATH", (Path("bin") + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    InstallTest::TearDown();
  }
  // Scripts launched by OpenUrl may write after the call has returned. This waits, with a limit of
  // 10, until opened.txt has at least count lines and then returns every line. On a timeout it
  // still returns what is there, and the test's comparison fails.
  std::vector<std::string> Opened(size_t count) {
    WaitFor([&] { return Lines(ReadFile(Path("opened.txt"))).size() >= count; }, 10);
    return Lines(ReadFile(Path("opened.txt")));
  }
  // PATH as it was before SetUp changed it.
  std::string oldPath_;
};

// The property checked is a round trip. A value quoted by QuoteParameter and placed between /A and
// /B splits back into exactly three arguments, with the middle one equal to the value. This holds
// for empty text, embedded quotes, trailing backslashes, backslashes before a quote, a tab and a
// doubled leading backslash.
TEST(Parameters, QuotedValuesSplitBackUnchanged) {
  const std::string values[] = {"/opt/Velmoranth/Velmoranth Demo/", "", "a\"b", "trailing\\", "x\\\\\"y",
                                "tab\there", "\\\\server\\share\\"};
  for (const std::string& v : values) {
    std::vector<std::string> args = install::SplitParameters("/A " + install::QuoteParameter(v) + " /B");
    ASSERT_EQ(args.size(), 3u) << v;
    EXPECT_EQ(args[1], v);
    EXPECT_EQ(args[2], "/B");
  }
  // A value with a space but no quote or backslash is only wrapped in double quotes.
  EXPECT_EQ(install::QuoteParameter("/opt/x y/"), "\"/opt/x y/\"");
  // An empty command line gives no arguments at all, not one empty argument.
  EXPECT_TRUE(install::SplitParameters("").empty());
}

TEST_F(LaunchTest, RunInstallerWaitsAndReturnsTheExitCode) {
  const std::string pkg = Path("download/setup");
  // body is the script's last line; expected is what RunInstaller must return for it.
  struct Case {
    std::string body;
    int expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  // Each pass rewrites the package with mode 0644, so a passing case shows that RunInstaller
  // starts a file without an execute bit. The script first writes each argument it received on its
  // own line to args.
  for (const Case& c : cases) {
    // Written like a download: not executable.
    WriteFile(pkg, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + Path("args") + "'\n" + c.body + "\n", 0644);
    // A script killed by SIGTERM yields 128 plus the signal number, as a shell reports it. A
    // normal exit yields its status unchanged.
    EXPECT_EQ(install::RunInstaller(pkg, "/VERYSILENT /DIR=\"/opt/a b/\" /PID=7", false), c.expected) << c.body;
    // The quoted /DIR value reaches the script as one argument, with its quotes removed and its
    // space kept.
    EXPECT_EQ(Lines(ReadFile(Path("args"))), std::vector<std::string>({"/VERYSILENT", "/DIR=/opt/a b/", "/PID=7"}));
  }
  // A package that does not exist returns -1, and the failure is written to the log with its error
  // number.
  EXPECT_EQ(install::RunInstaller(Path("download/missing"), "", false), -1);
  EXPECT_NE(ReadFile(orqlog::LogPath()).find("RunExe failed! err=[2]"), std::string::npos);
  // A bare name (the disk clean-up tool) is looked up on PATH and not held.
  WriteFile(Path("bin/cleanup-tool"), "#!/bin/sh\nexit 3\n", 0755);
  // The bare name resolves through the test's bin folder on PATH, and the script's exit status 3
  // comes back.
  EXPECT_EQ(install::RunInstaller("cleanup-tool", "", true), 3);
}

// RunHiddenProcess is true only for a program that exits 0. A nonzero exit, a missing file and a
// command line over 259 characters all give false.
TEST_F(LaunchTest, HiddenProcess) {
  WriteFile(Path("bin/ok"), "#!/bin/sh\nexit 0\n", 0755);
  WriteFile(Path("bin/bad"), "#!/bin/sh\nexit 1\n", 0755);
  EXPECT_TRUE(install::RunHiddenProcess(Path("bin/ok")));
  EXPECT_FALSE(install::RunHiddenProcess(Path("bin/bad")));
  EXPECT_FALSE(install::RunHiddenProcess(Path("bin/none")));
  // The path plus 260 spaces and an x is far past the limit, so this refusal comes from the
  // length, not from the program.
  EXPECT_FALSE(install::RunHiddenProcess(Path("bin/ok") + std::string(260, ' ') + "x")) << "longer than 259";
}

TEST_F(LaunchTest, OpenUrlUsesThePreferredBrowserElseTheDefaultHandler) {
  // With no preferred browser on PATH, the address goes to xdg-open as one unchanged argument,
  // query and ampersand included. The track field installpageopencode records kShellStarted.
  EXPECT_TRUE(install::OpenUrl("http://t.example/a?b=1&c=2", true));
  EXPECT_EQ(Opened(1), std::vector<std::string>({"xdg-open http://t.example/a?b=1&c=2"}));
  EXPECT_EQ(report::GetTrackText("installpageopencode"), std::to_string(install::kShellStarted));

  // A file address and text starting with dashes are refused before anything is launched.
  // Opened(2) below finds only two lines, which confirms that neither reached a handler.
  EXPECT_FALSE(install::OpenUrl("file:///etc/passwd", false));
  EXPECT_FALSE(install::OpenUrl("--new-instance", false));

  // Once a firefox script is on PATH, FindPreferredBrowser returns its full path, and OpenUrl uses
  // it in place of xdg-open.
  WriteFile(Path("bin/firefox"),
            "#!/bin/sh\nfor a in \"$@\"; do printf 'firefox %s\\n' \"$a\" >> '" + Path("opened.txt") + "'; done\n", 0755);
  EXPECT_EQ(install::FindPreferredBrowser(), Path("bin/firefox"));
  EXPECT_TRUE(install::OpenUrl("https://t.example/", false));
  EXPECT_EQ(Opened(2), std::vector<std::string>({"xdg-open http://t.example/a?b=1&c=2", "firefox https://t.example/"}));

  ::setenv("PATH", Path("nothing").c_str(), 1);
  // PATH now names a folder holding neither script, so no handler is found and OpenUrl reports
  // false.
  EXPECT_FALSE(install::OpenUrl("https://t.example/", false)) << "no handler at all";
}

class StartTest : public LaunchTest {
 protected:
  // Returns a manager with tasks prepared and install parameters built. It also writes an
  // executable product script at the install path, under the brand folder and product folder,
  // named ProductExe. The script writes its working folder and each argument as lines of started.
  std::unique_ptr<OrqMgr> Installed(const std::string& productArg) {
    auto mgr = NewMgr(TestEnv());
    config::ProductConfig& p = mgr->Product();
    p.ProductBrand = "Velmoranth";
    p.ProductName = "Demo";
    p.ProductExe = "demo";
    p.ProductArg = productArg;
    p.ProductID = "4516";
    p.Downurl_x64.Url = "http://dl/demo_cbs_down_x64?k=cbs_down";
    // Entries are split on semicolons. "word" is not an address and is logged as invalid, the
    // empty entry opens nothing, and the two addresses open, as JumpAndThankYouPagesCarryTheQuery
    // shows.
    p.Url_Jump = "word;;https://j.example/p?x=1;http://j2.example/";
    p.Installurl = {"1", "http://t.example/thanks"};
    p.InstallErrorUrl = "http://help.example/local";
    // With the trailing slash, the product folder comes out as opt/ followed by the brand and
    // product names, which is the working folder the cases below expect.
    mgr->Run().InstallPath = Path("opt") + "/";
    mgr->PrepareTasks();
    mgr->BuildInstallPara("en");
    WriteFile(Path("opt/Velmoranth/Demo/demo"),
              "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done; } > '" + Path("started") + "'\n",
              0755);
    return mgr;
  }
};

TEST_F(StartTest, ProductStartsDetachedInItsFolderWithItsArguments) {
  struct Case {
    std::string productArg;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"cwd=" + Path("opt/Velmoranth/Demo")}},
      {"admin_run \"two words\"", {"cwd=" + Path("opt/Velmoranth/Demo"), "arg=admin_run", "arg=two words"}},
  };
  for (const Case& c : cases) {
    // The previous case's file is removed so that old output cannot satisfy the wait below.
    std::filesystem::remove(Path("started"));
    // ProductArg is split like a command line: with admin_run "two words", the script receives two
    // arguments, the quoted pair as one.
    auto mgr = Installed(c.productArg);
    EXPECT_TRUE(mgr->StartProduct());
    // StartProduct returns without waiting for the product, so the test waits for exactly the
    // expected number of lines before reading them.
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(Path("started"))).size() == c.expected.size(); }, 10));
    EXPECT_EQ(Lines(ReadFile(Path("started"))), c.expected);
    EXPECT_EQ(report::GetTrackText("prodstartcode"), std::to_string(install::kShellStarted));
  }
  auto mgr = Installed("");
  mgr->Product().StartupProduct = "999";
  // StartupProduct names an id for which PrepareTasks made no task, so nothing is started.
  EXPECT_FALSE(mgr->StartProduct()) << "no task for the startup product";
}

TEST_F(StartTest, JumpAndThankYouPagesCarryTheQuery) {
  auto mgr = Installed("");
  // Fixing the clock makes installtime in the query exactly 1700000123.
  now_ = 1700000123;
  EXPECT_TRUE(mgr->OpenJumpAndThankPages());
  const std::string query = "client_sign=" + config::GetClientSign("Velmoranth") +
                            "&m_nProductID=4516&installtime=1700000123&product_version=";
  std::vector<std::string> opened = Opened(3);
  std::sort(opened.begin(), opened.end());  // the jump pages open concurrently
  EXPECT_EQ(opened, std::vector<std::string>({"xdg-open http://j2.example/?" + query,
                                              "xdg-open http://t.example/thanks?" + query,
                                              "xdg-open https://j.example/p?x=1&" + query}));
  EXPECT_NE(ReadFile(orqlog::LogPath()).find("jump url=[word] is invalid."), std::string::npos);

  auto none = Installed("");
  none->Product().Installurl = {"1", ""};
  none->PrepareTasks();
  // With an empty thank-you address, OpenJumpAndThankPages reports false even though the jump
  // addresses are still configured.
  EXPECT_FALSE(none->OpenJumpAndThankPages()) << "no thank-you page";
}

TEST_F(StartTest, PackageAndErrorPages) {
  auto mgr = Installed("");
  EXPECT_TRUE(mgr->OpenPackagePage());
  // The package page is the product's download address with cbs_down replaced by retry, in the
  // path and in the query alike. The track field browserdown becomes 1.
  EXPECT_EQ(Opened(1), std::vector<std::string>({"xdg-open http://dl/demo_retry_x64?k=retry"}));
  EXPECT_EQ(report::GetTrackText("browserdown"), "1");

  // With no runtime address, the product's InstallErrorUrl is opened. Once
  // Runtime().install_error_url is set, that address is opened instead, as the order of lines in
  // Opened(3) shows.
  EXPECT_TRUE(mgr->OpenInstallErrorPage());
  mgr->Runtime().install_error_url = "http://help.example/server";
  EXPECT_TRUE(mgr->OpenInstallErrorPage());
  EXPECT_EQ(Opened(3), std::vector<std::string>({"xdg-open http://dl/demo_retry_x64?k=retry",
                                                 "xdg-open http://help.example/local",
                                                 "xdg-open http://help.example/server"}));
  mgr->Runtime().install_error_url.clear();
  mgr->Product().InstallErrorUrl.clear();
  // With both addresses empty, nothing is opened and the call reports false.
  EXPECT_FALSE(mgr->OpenInstallErrorPage());
}

TEST_F(LaunchTest, CompanionPathNamesAnExistingFile) {
  using platform::reg::Hive;
  using platform::reg::Key;
  using platform::reg::View;
  // With no key, CompanionPath is empty. A 64-bit view value naming a missing file does not count
  // as installed. The 32-bit view's value is taken when it names a file that exists.
  EXPECT_EQ(install::CompanionPath(), "");
  WriteFile(Path("pellavine"), "#!/bin/sh\nexit 0\n", 0755);
  Key::Create(Hive::LocalMachine, install::kCompanionKey, View::Wow64)->SetString("InstallName", Path("gone"));
  EXPECT_FALSE(install::CompanionInstalled());
  Key::Create(Hive::LocalMachine, install::kCompanionKey, View::Wow32)->SetString("InstallName", Path("pellavine"));
  EXPECT_EQ(install::CompanionPath(), Path("pellavine")) << "the 32-bit view when the 64-bit one names no file";
  EXPECT_TRUE(install::CompanionInstalled());
}

}  // namespace
}  // namespace installtest
