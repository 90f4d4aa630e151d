// The installation probes and the installer runs on Windows, against the system itself: the real
// registry (each case below a key root of its own), version resources of real programs, shell links
// on the desktop, and the sample product installers of testing/installers/win32 run as real,
// elevated processes that report to a real window.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install/launch.h"
#include "install/probes.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/window_port.h"
#include "testing/portable.h"
#include "testing/registry_root.h"
#include "util/os.h"

namespace {

namespace fs = std::filesystem;
using platform::reg::Hive;
using platform::reg::Key;
using platform::reg::View;

std::string Samples() { return std::string(ORQ_BINARY_DIR) + "/samples/"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A folder and a registry of the case's own; an environment variable set for the case.
class InstallWin : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string(info->test_suite_name()) + "-" + info->name();
    dir_ = testing_support::MakeTempFolder("orq-install-win-");
    ASSERT_FALSE(dir_.empty());
    registry_ = std::make_unique<testing_support::ScopedRegistry>(dir_, name_);
  }
  void TearDown() override {
    registry_.reset();
    for (const auto& [name, old] : env_) testing_support::SetEnv(name.c_str(), old.empty() ? nullptr : old.c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetEnv(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    env_.emplace_back(name, old ? old : "");
    testing_support::SetEnv(name.c_str(), value);
  }
  // A copy of a built sample installer in the case's folder.
  std::string Package(const std::string& sample) {
    const std::string path = dir_ + "/" + sample + "_setup.exe";
    fs::copy_file(Samples() + sample + ".exe", path, fs::copy_options::overwrite_existing);
    return path;
  }
  std::string Native(const std::string& path) const { return fs::path(path).make_preferred().string(); }

  std::string name_, dir_;
  std::unique_ptr<testing_support::ScopedRegistry> registry_;
  std::vector<std::pair<std::string, std::string>> env_;
};

TEST_F(InstallWin, ProtectedFoldersAreTheWindowsFolderAndTheProgramFoldersOfItsDrive) {
  SetEnv("windir", "C:\\Windows");
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Windows", true},
      {"C:\\Windows\\System32\\x", true},
      {"C:\\WindowsApps", false},          // only the folder itself and below
      {"C:\\Program Files\\Brand", true},
      {"C:\\Program Files", true},
      {"C:\\Program Files (x86)\\Brand", true},
      {"D:\\Program Files\\Brand", false},  // another drive's folder of that name
      {"C:\\Games\\Brand", false},
      {"C:\\program files\\Brand", false},  // compared as written
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(install::IsProtectedFolder(path), expected) << path;
  SetEnv("windir", nullptr);
  EXPECT_FALSE(install::IsProtectedFolder("C:\\Windows\\System32"));
}

TEST_F(InstallWin, ProgramFoldersOfA64BitSystemEndInABackslash) {
  ASSERT_TRUE(install::Is64BitWindows());
  const auto pf = install::ProgramFilesFolders();
  EXPECT_EQ(pf.folder32.substr(1), ":\\Program Files (x86)\\");
  EXPECT_EQ(pf.native.substr(1), ":\\Program Files\\");
  EXPECT_EQ(install::TempFolder().back(), '\\');
}

// The shell user's local (not roaming) application data is asked for with the desktop shell's
// identity; without a shell (Wine without a desktop, a service) there is no such user: empty.
TEST_F(InstallWin, ShellUsersLocalDataComesThroughTheShellsIdentity) {
  const std::string local = install::ShellUserLocalAppData();
  if (GetShellWindow() == nullptr) {
    EXPECT_EQ(local, "");
    return;
  }
  ASSERT_GT(local.size(), 6u);
  EXPECT_EQ(local.substr(local.size() - 6), "Local\\") << local;
}

TEST_F(InstallWin, FileVersionComesFromTheVersionResource) {
  std::string v;
  ASSERT_TRUE(install::GetFileVersion(Package("sample_product"), v));
  EXPECT_EQ(v, "2.3.4.5");
  ASSERT_TRUE(install::GetFileVersion(Package("sample_netfx"), v));
  EXPECT_EQ(v, "4.8.9032.0");
  testing_support::WriteText(dir_ + "/notes.txt", "#!/bin/sh\n# FileVersion: 1.2.3.4\n");
  EXPECT_FALSE(install::GetFileVersion(dir_ + "/notes.txt", v));  // scripts carry no version here
  EXPECT_FALSE(install::GetFileVersion(dir_ + "/missing.exe", v));
  EXPECT_EQ(install::OwnVersion(true).find('.'), 1u);
  const std::string windows = install::WindowsVersion();
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '.'), 2) << windows;
}

TEST_F(InstallWin, DotNetRuntimesAreReadFromTheMachinesKeysInThe32BitView) {
  auto put = [](const std::string& sub, uint32_t install, const std::string& version) {
    auto k = Key::Create(Hive::LocalMachine, std::string(install::kNdpKey) + "\\" + sub, View::Wow32);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(k->SetDword("Install", install));
    ASSERT_TRUE(k->SetString("Version", version));
  };
  EXPECT_FALSE(install::DotNetSatisfiedByRegistry("4.0"));  // nothing installed
  put("v4\\Full", 1, "4.8.09032");
  put("v3.5", 0, "3.5.30729.4926");  // not installed: Install is 0
  // The 64-bit view holds a 2.0 runtime: it does not count.
  auto other = Key::Create(Hive::LocalMachine, std::string(install::kNdpKey) + "\\v2.0.50727", View::Wow64);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->SetDword("Install", 1));
  ASSERT_TRUE(other->SetString("Version", "2.0.50727.4927"));
  const std::pair<const char*, bool> cases[] = {
      {"4.5", true}, {"4.8", true}, {"4.9", false}, {"3.5", false}, {"2.0", false}, {"5.0", false}, {"1.1", false},
  };
  for (const auto& [required, expected] : cases)
    EXPECT_EQ(install::DotNetSatisfiedByRegistry(required), expected) << required;
  put("v3.5", 1, "3.5.30729.4926");
  EXPECT_TRUE(install::DotNetSatisfiedByRegistry("3.5"));
  EXPECT_TRUE(install::DotNetSatisfiedByRegistry("2.0"));
  EXPECT_TRUE(install::IsDotNetSatisfied("", dir_));
}

TEST_F(InstallWin, CompatibilityLayerIsWrittenInBothViewsAndUserDwordsRoundTrip) {
  const std::string exe = "C:\\Games\\Sample\\setup.exe";
  install::SetCompatibilityLayer("WIN7RTM " + std::string(60, 'x'), exe);
  for (View view : {View::Wow32, View::Wow64}) {
    auto k = Key::Open(Hive::LocalMachine, install::kCompatLayersKey, view);
    ASSERT_NE(k, nullptr);
    std::string layer;
    ASSERT_TRUE(k->GetString(exe, layer));
    EXPECT_EQ(layer, "WIN7RTM " + std::string(42, 'x'));  // at most 50 characters
  }
  const std::string settings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  EXPECT_EQ(install::ReadUserDword(settings + "\\OrqMissing", "SecureProtocols"), 0u);
  EXPECT_FALSE(install::WriteUserDword(settings + "\\OrqMissing", "SecureProtocols", 1));  // never created
  ASSERT_NE(Key::Create(Hive::CurrentUser, settings), nullptr);
  ASSERT_TRUE(install::WriteUserDword(settings, "SecureProtocols", 0xA80));
  EXPECT_EQ(install::ReadUserDword(settings, "SecureProtocols"), 0xA80u);
}

TEST_F(InstallWin, DesktopShortcutIsAShellLinkThatTheProgramRemovesUnderItsOwnName) {
  const std::string desktop = platform::shell::DesktopFolder();
  ASSERT_FALSE(desktop.empty());
  platform::files::CreateFolderRecursive(desktop);
  const std::string own = platform::files::FileNameOf(platform::proc::OwnExecutablePath());
  const std::string stem = own.substr(0, own.rfind('.'));
  ASSERT_TRUE(install::CreateDesktopShortcut(stem, Native(dir_)));
  const std::string link = desktop + stem + ".lnk";
  EXPECT_TRUE(platform::files::IsRegularFile(link));
  EXPECT_EQ(ReadAll(link).substr(0, 4), std::string("\x4C\x00\x00\x00", 4));  // a shell link's header
  EXPECT_FALSE(install::CreateDesktopShortcut("a\\b", Native(dir_)));
  EXPECT_FALSE(install::CreateDesktopShortcut("bad\nname", Native(dir_)));
  EXPECT_TRUE(install::RemoveOwnDesktopShortcut());
  EXPECT_FALSE(platform::files::PathExists(link));
}

// The product's installer: the command line the installer builds, run elevated and waited for; its
// progress and events reach the window named in /ORQWIN=; its keys are what the probes read.
TEST_F(InstallWin, ProductInstallerGetsTheSwitchesReportsProgressAndRecordsTheProduct) {
  const std::string state = dir_ + "/state";
  SetEnv("ORQ_INSTALLER_STATE", Native(state).c_str());
  auto window = platform::WindowPort::Create("ORQ", "orq install test " + name_);
  ASSERT_NE(window, nullptr);
  const std::string folder = Native(dir_ + "/Program Files (x86)/OrqSample/Sample Product") + "\\";
  const std::string log = Native(dir_ + "/ORQ-Sample Product.log");
  const std::string params = "/VERYSILENT /NOPAGE /LANG=de /LOG=" + install::QuoteParameter(log) + " /ORQWIN=" +
                             platform::WindowIdToHex(window->Id()) + " /PID=4516 /installpath: " +
                             install::QuoteParameter(folder) + " /DIR=" + install::QuoteParameter(folder) +
                             " /TOKEN_PRODUCTINSTALL_ARG=--quick";
  const std::string package = Package("sample_product");
  ASSERT_EQ(install::RunInstaller(package, params, false), 0);

  EXPECT_EQ(Lines(ReadAll(state + "/product.args")),
            (std::vector<std::string>{"/VERYSILENT", "/NOPAGE", "/LANG=de", "/LOG=" + log,
                                      "/ORQWIN=" + platform::WindowIdToHex(window->Id()), "/PID=4516",
                                      "/installpath:", folder, "/DIR=" + folder, "/TOKEN_PRODUCTINSTALL_ARG=--quick"}));
  EXPECT_NE(ReadAll(log).find("Sample Product setup 2.3.4.5: lang=de silent=1 pid=4516"), std::string::npos);
  EXPECT_TRUE(platform::files::IsRegularFile(folder + "SampleProduct.exe"));

  std::vector<uint64_t> progress;
  std::vector<std::string> events;
  platform::WindowMessage m;
  while (window->Take(m, 2000)) {
    if (m.msg == platform::kMsgInstallerProgress) progress.push_back(m.wParam);
    if (m.msg == platform::kMsgCopyData) events.push_back(m.CopyDataText());
    if (progress.size() == 3 && events.size() == 2) break;
  }
  EXPECT_EQ(progress, (std::vector<uint64_t>{10, 50, 100}));
  EXPECT_EQ(events, (std::vector<std::string>{"Sample Product setup 2.3.4.5 started",
                                              "Sample Product setup 2.3.4.5 finished"}));

  std::string value;
  ASSERT_TRUE(install::InstalledProductValue("OrqSample", "4516", "Version", value));
  EXPECT_EQ(value, "2.3.4.5");
  ASSERT_TRUE(install::InstalledProductValue("OrqSample", "4516", "InstallPath", value));
  EXPECT_EQ(value, folder);
  EXPECT_FALSE(install::InstalledProductValue("OrqSample", "4517", "Version", value));
  // The keys went below this case's root, in the 32-bit view only.
  EXPECT_NE(Key::Open(Hive::LocalMachine, "Software\\OrqSample\\Sample Product", View::Wow32), nullptr);
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\OrqSample\\Sample Product", View::Wow64), nullptr);

  // Started under the product's name, the program is the product: it records its start.
  EXPECT_EQ(install::ShellStart(folder + "SampleProduct.exe", "--from-test", folder), install::kShellStarted);
  EXPECT_TRUE(testing_support::WaitForFile(state + "/product.started", 20));
  EXPECT_NE(ReadAll(state + "/product.started").find("arg=--from-test"), std::string::npos);
}

TEST_F(InstallWin, FailingInstallersReportTheirExitCodesAndAMissingPackageFails) {
  const std::string state = dir_ + "/state";
  SetEnv("ORQ_INSTALLER_STATE", Native(state).c_str());
  fs::create_directories(state);
  testing_support::WriteText(state + "/dependent.fail", "2");
  const std::string package = Package("sample_dependent");
  const std::string params = "/VERYSILENT /NOPAGE /PID=4517 /DIR=" + install::QuoteParameter(Native(dir_ + "/helper"));
  EXPECT_EQ(install::RunInstaller(package, params, false), 7);
  EXPECT_EQ(install::RunInstaller(package, params, false), 7);
  EXPECT_EQ(install::RunInstaller(package, params, false), 0);
  EXPECT_EQ(Lines(ReadAll(state + "/dependent.runs")).size(), 3u);
  EXPECT_EQ(install::RunInstaller(dir_ + "/missing_setup.exe", params, false), -1);

  // The .NET runtime's installer gets nothing but the two switches and records the runtime.
  EXPECT_FALSE(install::DotNetSatisfiedByRegistry("4.8"));
  EXPECT_EQ(install::RunInstaller(Package("sample_netfx"), "/VERYSILENT /NOPAGE ", false), 0);
  EXPECT_EQ(Lines(ReadAll(state + "/netfx.args")), (std::vector<std::string>{"/VERYSILENT", "/NOPAGE"}));
  EXPECT_TRUE(install::DotNetSatisfiedByRegistry("4.8"));
}

// The embedded checker: written beside the download, run hidden, removed again; it answers yes only
// when the runtime's global assembly cache holds every assembly it looks for.
TEST_F(InstallWin, DotNetCheckerDecidesByTheAssemblyCacheAndLeavesNothingBehind) {
  std::string windir;
  ASSERT_TRUE(platform::sys::EnvironmentValue("windir", windir));
  if (!platform::files::IsRegularFile(windir + "\\System32\\mscoree.dll"))
    GTEST_SKIP() << "this system has no .NET loader";
  const std::string folder = Native(dir_);
  EXPECT_FALSE(install::RunDotNetChecker(folder));  // an empty cache
  EXPECT_FALSE(platform::files::PathExists(folder + "\\NFWCHK.exe"));
  EXPECT_FALSE(platform::files::PathExists(folder + "\\NFWCHK.exe.config"));

  // A 2.0 cache holding every assembly (removed again whatever happens).
  const char* const kAssemblies[] = {"System.Drawing", "System.Xml", "System.Windows.Forms", "System.Management",
                                     "System.Configuration", "System.Transactions", "System.Data", "Accessibility",
                                     "System.ServiceProcess", "System.Configuration.Install",
                                     "System.Runtime.Serialization.Formatters.Soap"};
  const std::string cache = windir + "\\assembly\\GAC_MSIL";
  std::vector<std::string> made;
  struct Cleanup {
    std::vector<std::string>& folders;
    ~Cleanup() {
      for (const std::string& f : folders) {
        std::error_code ec;
        fs::remove_all(util::PathFromUtf8(f), ec);
      }
    }
  } cleanup{made};
  if (!platform::files::PathExists(windir + "\\assembly")) made.push_back(windir + "\\assembly");
  for (size_t i = 0; i < std::size(kAssemblies); ++i) {
    const std::string name = kAssemblies[i];
    const std::string top = cache + "\\" + name;
    if (platform::files::PathExists(top)) GTEST_SKIP() << "this system has an assembly cache of its own";
    made.push_back(top);
    ASSERT_TRUE(platform::files::CreateFolderRecursive(top + "\\2.0.0.0__b03f5f7f11d50a3a"));
    if (i + 1 < std::size(kAssemblies)) {  // the last one is missing at first
      ASSERT_TRUE(testing_support::WriteText(top + "\\2.0.0.0__b03f5f7f11d50a3a\\" + name + ".dll", "MZ"));
    }
  }
  EXPECT_FALSE(install::RunDotNetChecker(folder));
  const std::string last = kAssemblies[std::size(kAssemblies) - 1];
  ASSERT_TRUE(testing_support::WriteText(cache + "\\" + last + "\\2.0.0.0__b03f5f7f11d50a3a\\" + last + ".dll", "MZ"));
  EXPECT_TRUE(install::RunDotNetChecker(folder));
  EXPECT_TRUE(install::IsDotNetSatisfied("2.0", folder));  // exactly "2.0": the checker decides
  EXPECT_FALSE(platform::files::PathExists(folder + "\\NFWCHK.exe"));
}

TEST_F(InstallWin, ShimGuardSetsNoGuiFromShimOnlyWhereTheRuntimeIsAndPutsItBack) {
  const std::string root = install::kNetFrameworkKey;
  auto value = [&](uint32_t& out) {
    auto k = Key::Open(Hive::LocalMachine, root, View::Wow32);
    return k && k->GetDword("NoGuiFromShim", out);
  };
  uint32_t v = 0;
  {  // no runtime recorded: nothing is touched
    install::DotNetShimGuard guard("2.0");
    EXPECT_FALSE(guard.Applied());
  }
  auto framework = Key::Create(Hive::LocalMachine, root, View::Wow32);
  ASSERT_NE(framework, nullptr);
  ASSERT_TRUE(framework->SetString("InstallRoot", "C:\\Windows\\Microsoft.NET\\Framework\\"));
  {  // the install root alone is not enough: a 2.0 policy key must exist
    install::DotNetShimGuard guard("2.0");
    EXPECT_FALSE(guard.Applied());
  }
  ASSERT_NE(Key::Create(Hive::LocalMachine, root + "\\policy\\v2.0.50727", View::Wow32), nullptr);
  {
    install::DotNetShimGuard guard("2.0");
    EXPECT_TRUE(guard.Applied());
    ASSERT_TRUE(value(v));
    EXPECT_EQ(v, 1u);
  }
  EXPECT_FALSE(value(v));  // deleted again
  {
    install::DotNetShimGuard none("");  // no version required: nothing
    EXPECT_FALSE(none.Applied());
  }
  ASSERT_TRUE(framework->SetDword("NoGuiFromShim", 0));
  { install::DotNetShimGuard guard("2.0"); EXPECT_TRUE(guard.Applied()); }
  EXPECT_FALSE(value(v));  // a 0 counts as missing: set, then deleted
  ASSERT_TRUE(framework->SetDword("NoGuiFromShim", 1));
  { install::DotNetShimGuard guard("2.0"); EXPECT_FALSE(guard.Applied()); }
  ASSERT_TRUE(value(v));  // the user's own setting stays
  EXPECT_EQ(v, 1u);
}

TEST_F(InstallWin, HiddenProcessesSucceedOnExitCodeZeroOnly) {
  const std::string state = dir_ + "/state";
  SetEnv("ORQ_INSTALLER_STATE", Native(state).c_str());
  fs::create_directories(state);
  const std::string package = Native(Package("sample_dependent"));
  EXPECT_TRUE(install::RunHiddenProcess(package + " /VERYSILENT"));
  testing_support::WriteText(state + "/dependent.fail", "1");
  EXPECT_FALSE(install::RunHiddenProcess(package + " /VERYSILENT"));
  EXPECT_FALSE(install::RunHiddenProcess(Native(dir_ + "/missing.exe")));
  EXPECT_FALSE(install::RunHiddenProcess(package + " " + std::string(300, 'x')));  // too long: not run
  EXPECT_EQ(Lines(ReadAll(state + "/dependent.runs")).size(), 2u);
}

// Web pages go to the browser registered under App Paths (chrome, firefox, Safari; each in the
// program's own view, then the 32-bit view), else to Opera's open command; a registration naming a
// missing file does not count.
TEST_F(InstallWin, PreferredBrowserComesFromAppPathsThenOpera) {
  const std::string browser = Native(Package("sample_dependent"));
  const std::string appPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  EXPECT_EQ(install::FindPreferredBrowser(), "");

  ASSERT_TRUE(Key::Create(Hive::LocalMachine, appPaths + "firefox.exe", View::Wow32)->SetString("", browser));
  ASSERT_TRUE(Key::Create(Hive::LocalMachine, appPaths + "chrome.exe")->SetString("", Native(dir_ + "/gone.exe")));
  EXPECT_EQ(install::FindPreferredBrowser(), browser);

  ASSERT_TRUE(Key::DeleteTree(Hive::LocalMachine, appPaths + "firefox.exe", View::Wow32));
  EXPECT_EQ(install::FindPreferredBrowser(), "");
  const std::string opera = "Applications\\opera.exe\\shell\\open\\command";
  ASSERT_TRUE(Key::Create(Hive::ClassesRoot, opera)->SetString("", "\"" + browser + "\" \"%1\""));
  EXPECT_EQ(install::FindPreferredBrowser(), browser);
  EXPECT_TRUE(Key::DeleteTree(Hive::ClassesRoot, "Applications"));
}

}  // namespace
