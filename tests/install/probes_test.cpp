// The environment probes against the real registry store, real files and real programs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "install/launch.h"
#include "install/probes.h"
#include "install_fixture.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace installtest {
namespace {

using platform::reg::Hive;
using platform::reg::Key;
using platform::reg::View;

using ProbeTest = InstallTest;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Only the pointer to name is kept, so callers pass string literals that outlive the object.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again rather than left set to empty.
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(CompareVersion, PartByPart) {
  struct Case {
    std::string a, b;
    int expected;
  } cases[] = {
      {"1.2", "1.2.0.0", 0},         {"1.2.3.4", "1.2.3.5", -1}, {"2.0", "1.9.9.9", 1},
      {"10.0.0.0", "9.99.0.0", 1},   {"", "0.0.0.0", 0},          {"1.x.3", "1.0.0.0", 0},
      {"1.2.3.4.5", "1.2.3.4", 0},   {"4.8.04084", "4.8.4084", 0}, {"-1", "0", -1},
      {"99999999999.0", "2147483647", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install::CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, so each case checks both orders.
    EXPECT_EQ(install::CompareVersion(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// Records a runtime under kNdpKey in the machine's 32-bit view, with the given Install flag and
// Version.
void InstallRuntime(const std::string& subkey, uint32_t install, const std::string& version) {
  auto k = Key::Create(Hive::LocalMachine, std::string(install::kNdpKey) + "\\" + subkey, View::Wow32);
  ASSERT_TRUE(k);
  k->SetDword("Install", install);
  k->SetString("Version", version);
}

// Every case has v1.1 installed and v3.0 present with Install 0. A v4 entry of 4.8.04084 satisfies
// "4", "4.5" and "4.8" but not "4.9", "2.0" or "3.5". v2 satisfies "2.0", and "3.0" is not
// satisfied even with v2 present. "1.1", "5.0" and an empty requirement are never satisfied.
TEST_F(ProbeTest, DotNetRegistryAnswer) {
  struct Case {
    std::string required;
    bool withV2, with4, expected;
  } cases[] = {
      {"4.5", false, true, true},  {"4.8", false, true, true},  {"4.9", false, true, false},
      {"2.0", false, true, false}, {"3.5", false, true, false}, {"2.0", true, false, true},
      {"1.1", true, true, false},  {"5.0", true, true, false},  {"3.0", true, false, false},
      {"4", false, true, true},    {"", true, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own store through ORQ_REGISTRY_DIR, so runtimes written by earlier cases
    // do not leak into later answers.
    const std::string store = Path("registry-" + std::to_string(n++));
    std::filesystem::create_directories(store);
    ScopedEnv registry("ORQ_REGISTRY_DIR", store);
    InstallRuntime("v1.1.4322", 1, "1.1.4322");
    InstallRuntime("v3.0", 0, "3.0.30729");  // present but not installed
    if (c.withV2) InstallRuntime("v2.0.50727", 1, "2.0.50727.4927");
    if (c.with4) InstallRuntime("v4\\Full", 1, "4.8.04084");
    EXPECT_EQ(install::DotNetSatisfiedByRegistry(c.required), c.expected)
        << c.required << " v2=" << c.withV2 << " v4=" << c.with4;
  }
}

// The embedded checker decides "2.0": it looks for the runtime program and the assemblies of its
// global assembly cache, and both of its files are gone afterwards.
TEST_F(ProbeTest, DotNetCheckerDecidesVersion2) {
  const std::string bin = Path("bin");
  // A mono script that exits 0 is the runtime program the checker looks for on PATH.
  WriteFile(bin + "/mono", "#!/bin/sh\nexit 0\n", 0755);
  const char* assemblies[] = {"System.Drawing", "System.Xml", "System.Windows.Forms", "System.Management",
                              "System.Configuration", "System.Transactions", "System.Data", "Accessibility",
                              "System.ServiceProcess", "System.Configuration.Install",
                              "System.Runtime.Serialization.Formatters.Soap"};
  // One empty dll per assembly, laid out under the prefix that MONO_GAC_PREFIX points to.
  for (const char* a : assemblies)
    WriteFile(Path("gac/lib/mono/gac/") + a + "/2.0.0.0__b77a5c561934e089/" + a + ".dll", "");
  // Only v4 is in the registry, so a true answer for "2.0" can come only from the checker.
  InstallRuntime("v4\\Full", 1, "4.8.04084");  // the registry alone would say no
  ScopedEnv gac("MONO_GAC_PREFIX", Path("gac"));
  const std::string folder = Path("download");
  {
    ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
    EXPECT_TRUE(install::IsDotNetSatisfied("2.0", folder));
    // Taking away one assembly turns the answer to false.
    std::filesystem::remove(Path("gac/lib/mono/gac/System.Data/2.0.0.0__b77a5c561934e089/System.Data.dll"));
    EXPECT_FALSE(install::IsDotNetSatisfied("2.0", folder));
  }
  {
    // With no runtime program on PATH, the answer is false.
    ScopedEnv path("PATH", "/usr/bin:/bin");  // no runtime program
    EXPECT_FALSE(install::IsDotNetSatisfied("2.0", folder));
  }
  // The checker's two files are written into the folder for the check and are gone afterwards.
  EXPECT_FALSE(std::filesystem::exists(folder + "/NFWCHK.exe"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/NFWCHK.exe.config"));
  // An empty requirement is satisfied here, whereas DotNetSatisfiedByRegistry gives false for it.
  EXPECT_TRUE(install::IsDotNetSatisfied("", folder));
  // Versions other than "2.0" skip the checker, and the registry's 4.8.04084 satisfies "4.5".
  EXPECT_TRUE(install::IsDotNetSatisfied("4.5", folder)) << "other versions: the registry";
}

// AutoSelectFolder takes the last root whose free space is greater than the size and creates the
// root plus kAutoFolderTail there. With 100 and 100 it picks b. With 100 and 50 it picks a,
// because 50 is not more than 50. With no such root it returns empty.
TEST_F(ProbeTest, AutomaticFolderTakesTheLastDiskWithRoom) {
  const std::string a = Path("diskA") + "/", b = Path("diskB") + "/";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  struct Case {
    uint64_t freeA, freeB;
    std::string expected;
  } cases[] = {
      {100, 100, b + install::kAutoFolderTail},
      {100, 50, a + install::kAutoFolderTail},
      {50, 50, ""},  // free space must be greater than the size
      {10, 10, ""},
  };
  for (const Case& c : cases) {
    auto free = [&](const std::string& root) { return root == a ? c.freeA : c.freeB; };
    std::string chosen = install::AutoSelectFolder(50, {a, b}, free);
    EXPECT_EQ(chosen, c.expected);
    if (!chosen.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(chosen));
    }
  }
}

// Another user prepared the folder on the disk with the most room: root would save packages there and
// run them. That disk is passed over, whatever the other user put there is left alone.
TEST_F(ProbeTest, AutomaticFolderIsNeverAnotherUsersOrALink) {
  // Handing folders to another uid needs chown, which an unprivileged user cannot do.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another user";
  namespace fs = std::filesystem;
  const std::string a = Path("own-disk") + "/", b = Path("shared-disk") + "/";
  // The uid and gid given to the other user's folders.
  const uid_t other = 65534;
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"the folder belongs to another user",
       [&] {
         fs::create_directories(b + install::kAutoFolderTail);
         ASSERT_EQ(chown((b + "Velmoranth/Download").c_str(), other, other), 0);
       }},
      {"its parent belongs to another user",
       [&] {
         fs::create_directories(b + "Velmoranth");
         ASSERT_EQ(chown((b + "Velmoranth").c_str(), other, other), 0);
       }},
      {"the folder is a link",
       [&] {
         fs::create_directories(b + "Velmoranth");
         fs::create_directories(b + "elsewhere");
         fs::create_symlink(b + "elsewhere", b + "Velmoranth/Download");
       }},
      {"the folder can be written by anybody",
       [&] {
         fs::create_directories(b + install::kAutoFolderTail);
         fs::permissions(b + "Velmoranth/Download", fs::perms::all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both roots start empty in every case, so one case's setup cannot affect the next.
    fs::remove_all(a);
    fs::remove_all(b);
    fs::create_directories(a);
    fs::create_directories(b);
    c.prepare();
    auto free = [&](const std::string& root) -> uint64_t { return root == b ? 1000 : 100; };
    // b has ten times a's free space yet is passed over in each case, and a's folder is chosen.
    EXPECT_EQ(install::AutoSelectFolder(50, {a, b}, free), a + install::kAutoFolderTail);
    // The other user's folder is still what it was.
    EXPECT_TRUE(fs::exists(fs::symlink_status(b + "Velmoranth")));
  }
  // A disk of one's own that already has the folder keeps it.
  fs::remove_all(b);
  fs::create_directories(b + install::kAutoFolderTail);
  // An existing folder owned by the running user, with no link, is accepted and chosen on the disk
  // with room.
  EXPECT_EQ(install::AutoSelectFolder(50, {a, b}, [](const std::string&) -> uint64_t { return 1000; }),
            b + install::kAutoFolderTail);
}

TEST_F(ProbeTest, InstallSpaceNeedsFourTimesThePackageWithTheInstall) {
  // The package size must fit into the free space alone when the flag is false, and four times
  // over when it is true. free/2 then needs twice the free space and fails, while free/40*9 needs
  // nine tenths and passes.
  const uint64_t free = install::FreeSpace(Path("download"));
  ASSERT_GT(free, 1000u);
  // Other programs write to the same disk meanwhile: the cases keep a tenth of the space in hand.
  EXPECT_TRUE(install::CheckInstallSpace(Path("download"), false, free / 10 * 9));
  EXPECT_FALSE(install::CheckInstallSpace(Path("download"), true, free / 2));
  EXPECT_TRUE(install::CheckInstallSpace(Path("download"), true, free / 40 * 9));
  // A folder that does not exist gives false even for one byte.
  EXPECT_FALSE(install::CheckInstallSpace(Path("missing"), false, 1));
}

TEST(ProtectedFolder, SystemAndProgramFolders) {
  // The Program Files folder as the machine has it, and as ORQ_PROGRAM_FILES_DIR moves it.
  const char* moved = std::getenv("ORQ_PROGRAM_FILES_DIR");
  const std::string saved = moved ? moved : "";
  unsetenv("ORQ_PROGRAM_FILES_DIR");
  const std::pair<std::string, bool> cases[] = {
      {"/usr/local/app", true}, {"/opt/Velmoranth/", true}, {"/opt", true},  {"/etc", true},
      {"/home/me/opt/", false}, {"/optional/x", false},     {"/srv/apps", false}, {"", false},
  };
  // Only whole path components match: "/optional/x" and "/home/me/opt/" are not protected, while
  // "/opt" is, with or without more after it. An empty path is not protected.
  for (const auto& [path, expected] : cases) EXPECT_EQ(install::IsProtectedFolder(path), expected) << path;
  // Setting ORQ_PROGRAM_FILES_DIR replaces /opt as the program folder: paths below the new folder
  // are protected and /opt is no longer.
  setenv("ORQ_PROGRAM_FILES_DIR", "/srv/programs", 1);
  EXPECT_TRUE(install::IsProtectedFolder("/srv/programs/Velmoranth"));
  EXPECT_FALSE(install::IsProtectedFolder("/opt/Velmoranth/"));
  // The variable is put back as it was, or removed if it was unset.
  if (moved)
    setenv("ORQ_PROGRAM_FILES_DIR", saved.c_str(), 1);
  else
    unsetenv("ORQ_PROGRAM_FILES_DIR");
}

TEST_F(ProbeTest, FileVersionOfPackages) {
  // GetFileVersion reads a "# FileVersion:" line from a script and needs four parts ("1.2.3" gives
  // nothing). A file without #! is not read as a script, and a missing file gives false.
  WriteFile(Path("a.sh"), "#!/bin/sh\n# FileVersion: 2.3.0.7\necho\n");
  WriteFile(Path("b.sh"), "#!/bin/sh\necho\n");
  WriteFile(Path("c.sh"), "#!/bin/sh\n# FileVersion: 1.2.3\n");
  WriteFile(Path("d.bin"), "# FileVersion: 1.2.3.4\n");  // not a script
  struct Case {
    std::string path;
    bool found;
    std::string version;
  } cases[] = {
      {Path("a.sh"), true, "2.3.0.7"},  {Path("b.sh"), false, ""}, {Path("c.sh"), false, ""},
      {Path("d.bin"), false, ""},       {Path("missing"), false, ""},
      {BuildDir() + "/tools/orq", true, "*"},  // a program with the version resource
  };
  for (const Case& c : cases) {
    std::string v;
    EXPECT_EQ(install::GetFileVersion(c.path, v), c.found) << c.path;
    // "*" accepts any four dotted numbers, since the built tool's version is not fixed by this
    // test.
    if (c.version == "*") {
      EXPECT_TRUE(std::regex_match(v, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << v;
    } else if (c.found) {
      EXPECT_EQ(v, c.version) << c.path;
    }
  }
}

// The browser engine: the window's registered engine, else the system's (Internet Explorer's version
// in the machine's 32-bit view), else "-".
TEST_F(ProbeTest, VersionTexts) {
  // WindowsVersion is three dotted numbers.
  EXPECT_TRUE(std::regex_match(install::WindowsVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << install::WindowsVersion();
  // A version set by SetBrowserEngineVersion wins. Otherwise the Version value in the machine's
  // 32-bit view of the key is used, and otherwise "-". A value only in the 64-bit view is not
  // read, and setting "" falls back to the registry.
  EXPECT_EQ(install::BrowserEngineVersion(), "-");
  using platform::reg::Key;
  ASSERT_TRUE(Key::Create(platform::reg::Hive::LocalMachine, "Software\\Microsoft\\Internet Explorer",
                          platform::reg::View::Wow64)
                  ->SetString("Version", "9.0.8112.16421"));
  EXPECT_EQ(install::BrowserEngineVersion(), "-") << "the 64-bit view is not asked";
  ASSERT_TRUE(Key::Create(platform::reg::Hive::LocalMachine, "Software\\Microsoft\\Internet Explorer",
                          platform::reg::View::Wow32)
                  ->SetString("Version", "11.0.9600.19036"));
  EXPECT_EQ(install::BrowserEngineVersion(), "11.0.9600.19036");
  install::SetBrowserEngineVersion("2.42.1");
  EXPECT_EQ(install::BrowserEngineVersion(), "2.42.1");
  install::SetBrowserEngineVersion("");
  EXPECT_EQ(install::BrowserEngineVersion(), "11.0.9600.19036");
}

TEST_F(ProbeTest, ProcessRunningMeansThatVeryFile) {
  // The same program under two paths: only the running one counts.
  const std::string original = Path("bin/sleeper");
  const std::string twin = Path("other/sleeper");
  std::filesystem::create_directories(Path("bin"));
  std::filesystem::create_directories(Path("other"));
  // Both copies are the same program; only the one at original is started.
  std::filesystem::copy_file("/bin/sleep", original);
  std::filesystem::copy_file("/bin/sleep", twin);
  ::chmod(original.c_str(), 0755);
  // The child replaces itself with the copy, named sleeper, for 30 seconds. If execl fails, it
  // leaves with _exit(127) so that no test code runs a second time in the child.
  pid_t pid = fork();
  if (pid == 0) {
    execl(original.c_str(), "sleeper", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // This is waited for because the exec may not have happened yet when fork returns.
  EXPECT_TRUE(WaitFor([&] { return install::IsProcessRunning(original); }, 5));
  EXPECT_FALSE(install::IsProcessRunning(twin));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child was killed and reaped by waitpid, so it is gone from the process list before this
  // check.
  EXPECT_FALSE(install::IsProcessRunning(original));
}

TEST_F(ProbeTest, RegistrySettings) {
  // A 60-character layer is stored as its first 50 characters, with the package path as the value
  // name, in both machine views.
  install::SetCompatibilityLayer(std::string(60, 'L'), "/tmp/pkg");
  for (View view : {View::Wow64, View::Wow32}) {
    auto k = Key::Open(Hive::LocalMachine, install::kCompatLayersKey, view);
    ASSERT_TRUE(k);
    std::string layer;
    EXPECT_TRUE(k->GetString("/tmp/pkg", layer));
    EXPECT_EQ(layer, std::string(50, 'L'));
  }
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  // Reading a value that is absent yields 0.
  EXPECT_EQ(install::ReadUserDword(key, "SecureProtocols"), 0u);
  EXPECT_FALSE(install::WriteUserDword(key, "SecureProtocols", 0xA00)) << "the key is not created";
  ASSERT_TRUE(Key::Create(Hive::CurrentUser, key));
  // Once the key exists, the written value reads back unchanged.
  EXPECT_TRUE(install::WriteUserDword(key, "SecureProtocols", 0xA00));
  EXPECT_EQ(install::ReadUserDword(key, "SecureProtocols"), 0xA00u);
}

// The sample installers leave what the probes look for: the .NET runtime's key, the companion's
// executable, the product's installed-product values.
TEST_F(ProbeTest, SampleInstallersRecordWhatTheProbesFind) {
  // Before the sample installers run, neither the runtime nor the companion is found. Afterwards
  // the runtime satisfies "4.5" but not "4.9", and the companion's path is the install folder plus
  // its executable name.
  ASSERT_TRUE(MakeInstaller(Path("download/netfx"), {"netfx", "netfx", "v4\\Full", "4.8.04084"}));
  ASSERT_TRUE(MakeInstaller(Path("download/companion"), {"companion", "10819", "Velmoranth", "Velmoranth Pellavine",
                                                         "pellavine", "5.1.0.0", "10819"}));
  EXPECT_FALSE(install::DotNetSatisfiedByRegistry("4.5"));
  EXPECT_FALSE(install::CompanionInstalled());
  EXPECT_EQ(install::RunInstaller(Path("download/netfx"), "/VERYSILENT /NOPAGE ", false), 0);
  const std::string dir = Path("opt") + "/Velmoranth/Velmoranth Pellavine/";
  EXPECT_EQ(install::RunInstaller(Path("download/companion"),
                                  "/VERYSILENT /NOPAGE /LANG=en /DIR=" + install::QuoteParameter(dir) + " /PID=10819",
                                  false),
            0);
  EXPECT_TRUE(install::DotNetSatisfiedByRegistry("4.5"));
  EXPECT_FALSE(install::DotNetSatisfiedByRegistry("4.9"));
  EXPECT_EQ(install::CompanionPath(), dir + "pellavine");
  std::string name;
  EXPECT_TRUE(install::InstalledProductValue("Velmoranth", "10819", "InstallName", name));
  EXPECT_EQ(name, dir + "pellavine");
}

TEST(DesktopEntry, ValuesAreQuotedAndEscaped) {
  // Exec holds the quoted full path of the program, and Path holds the folder with a trailing
  // slash.
  EXPECT_EQ(install::DesktopEntryText("orq", "/opt/x y"),
            "[Desktop Entry]\nType=Application\nName=orq\nExec=\"/opt/x y/orq\"\nPath=/opt/x y/\nTerminal=false\n");
  // In Exec, a double quote becomes \\", a backslash becomes four backslashes, $ becomes \\$ and %
  // becomes %%. In Path only the backslash is doubled, and Name is written as given.
  EXPECT_EQ(install::DesktopEntryText("a$b%c", "/p\"q\\r"),
            "[Desktop Entry]\nType=Application\nName=a$b%c\n"
            "Exec=\"/p\\\\\"q\\\\\\\\r/a\\\\$b%%c\"\nPath=/p\"q\\\\r/\nTerminal=false\n");
}

TEST_F(ProbeTest, DesktopShortcutsBelongToTheDesktopUser) {
  ScopedEnv home("HOME", Path("home"));
  std::filesystem::create_directories(Path("home/Desktop"));
  // With HOME moved, the launcher goes into $HOME/Desktop and contains exactly what
  // DesktopEntryText returns.
  EXPECT_TRUE(install::CreateDesktopShortcut("orq", "/opt/orq"));
  const std::string link = Path("home/Desktop/orq.desktop");
  EXPECT_EQ(ReadFile(link), install::DesktopEntryText("orq", "/opt/orq"));
  // A name containing a newline is refused.
  EXPECT_FALSE(install::CreateDesktopShortcut("bad\nname", "/opt"));

  // A desktop folder named in user-dirs.dirs.
  WriteFile(Path("home/.config/user-dirs.dirs"), "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  std::filesystem::create_directories(Path("home/Schreibtisch"));
  // XDG_DESKTOP_DIR from user-dirs.dirs is used even though Desktop exists, with $HOME expanded
  // and a trailing slash added.
  EXPECT_EQ(platform::shell::DesktopFolder(), Path("home/Schreibtisch") + "/");

  // Written for someone else by root: the file is theirs.
  if (::geteuid() == 0) {
    // Under root, SUDO_UID names the desktop user, and WriteUserFile gives the file to that uid.
    ScopedEnv sudo("SUDO_UID", "65534");
    const std::string path = Path("home/Schreibtisch/other.desktop");
    ASSERT_TRUE(platform::shell::WriteUserFile(path, "x", 0644));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }
  // A link planted where the launcher goes is replaced, not followed.
  std::filesystem::create_symlink(Path("victim"), Path("home/Schreibtisch/orq.desktop"));
  // A symlink at the launcher's path is replaced by a regular file, and its target is never
  // created.
  EXPECT_TRUE(install::CreateDesktopShortcut("orq", "/opt/orq"));
  EXPECT_FALSE(std::filesystem::exists(Path("victim")));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("home/Schreibtisch/orq.desktop")));
}

}  // namespace
}  // namespace installtest
