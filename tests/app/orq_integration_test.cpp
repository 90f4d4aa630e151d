// The built orq and orqtool, started as separate processes the way users and makers start them.
#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/fork_launch.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/resources.h"

// The test's own environment, which Start copies into each child's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, which LockHolder and the stderr checks read
// as no content.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each test gets a folder named by this process's id and the test name, with tmp inside it. Every
// program started through Start is killed and reaped in TearDown unless Wait has already reaped
// it.
class OrqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orq-it-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything already at that path is removed first, so the test starts from empty folders.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    // Both folders are opened to everyone so that a program run through setpriv as uid 65534 can
    // create its log folder and files below tmp.
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(dir_ / "tmp", fs::perms::all);
  }
  void TearDown() override {
    // Programs still running are killed and waited for, so none of them keeps an instance lock
    // into the next test.
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
    }
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Start points TMPDIR at Path("tmp"), so the programs' logs land below it in this folder.
  std::string LogFolder() const { return Path("tmp/Velmoranth/ORQ/"); }
  std::string RuntimeDir() const { return Path("run"); }

  // Starts a program with this test's temporary and runtime folders; stderr goes to a file. A plain
  // orq needs a display for its window: the programs see one named unless display_ is false (this
  // build's window-less orq then waits for its quit request).
  pid_t Start(std::vector<std::string> argv, bool asNobody = false, const std::string& errName = "stderr") {
    // setpriv runs the program as uid and gid 65534 with no extra groups. Switching users needs
    // root, which every test that passes asNobody checks first.
    if (asNobody)
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool own = false;
      // rfind(k, 0) == 0 is a prefix test. These four variables are dropped from the inherited
      // environment, so only the values set below reach the child and a real display never does.
      for (const char* k : {"TMPDIR=", "ORQ_RUNTIME_DIR=", "DISPLAY=", "WAYLAND_DISPLAY="}) own = own || v.rfind(k, 0) == 0;
      if (!own) env.push_back(v);
    }
    env.push_back("TMPDIR=" + Path("tmp"));
    env.push_back("ORQ_RUNTIME_DIR=" + RuntimeDir());
    // The name only makes a display appear set; it is not a reachable display.
    if (display_) env.push_back("DISPLAY=:orq-test");
    std::vector<char*> a, e;
    // The char pointers point into argv and env, which live until the function returns, past
    // posix_spawnp.
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = Path(errName);
    // Standard error goes to a file opened with O_TRUNC. Each Start with the same errName
    // therefore replaces what the previous program wrote, and ReadAll(Path("stderr")) shows only
    // the latest program.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    pid_t pid = 0;
    // posix_spawnp searches PATH, which lets a bare "setpriv" be found.
    int rc = posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << argv[0];
    // Only a program that did start is remembered; a failed start returns -1.
    if (rc == 0) started_.push_back(pid);
    return rc == 0 ? pid : -1;
  }

  // The exit status of a started program (bounded wait; -1 when it did not end).
  int Wait(pid_t pid) {
    // 6000 polls 10 ms apart bound the wait at about 60 seconds.
    for (int i = 0; i < 6000; ++i) {
      int status = 0;
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        // The reaped pid leaves started_, so TearDown does not signal a pid that may have been
        // reused.
        started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
        // A death by signal is reported as 128 plus the signal number, as shells do; SIGKILL (9)
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  int Run(std::vector<std::string> argv, bool asNobody = false) { return Wait(Start(std::move(argv), asNobody)); }

  // Everything logged so far under one log name: rotated files and the live one.
  std::string Logs(const std::string& name) const {
    // Files are picked by name prefix, so rotated copies count too, and they are read in file-name
    // order. A missing folder sets ec and gives an empty string.
    std::string all;
    std::error_code ec;
    std::vector<std::string> files;
    for (auto& entry : fs::directory_iterator(LogFolder(), ec))
      if (entry.path().filename().string().rfind(name, 0) == 0) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (auto& f : files) all += ReadAll(f);
    return all;
  }

  // Waits (bounded) until the log of that name holds `text` `count` times.
  bool WaitForLog(const std::string& name, const std::string& text, int count = 1) const {
    // 3000 polls 10 ms apart bound the wait at about 30 seconds, and the log files are read again
    // on every poll.
    for (int i = 0; i < 3000; ++i) {
      std::string logs = Logs(name);
      int n = 0;
      // Each search restarts one character after the last hit, so every occurrence is counted.
      for (size_t p = logs.find(text); p != std::string::npos; p = logs.find(text, p + 1)) ++n;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The pid written into a held lock file.
  pid_t LockHolder(const std::string& lockName) const {
    // A lock file with no text gives -1; otherwise std::stoi reads the leading number.
    std::string text = ReadAll(RuntimeDir() + "/" + platform::InstanceLock::FileNameFor(lockName));
    return text.empty() ? -1 : std::stoi(text);
  }

  fs::path dir_;
  std::vector<pid_t> started_;
  // Set to false before Start to keep DISPLAY unset for the programs.
  bool display_ = true;
};

// A start refused for lack of administrator rights ends with status 255, is logged, and is shown
// on stderr.
TEST_F(OrqTest, WithoutAdministratorRightsItRefusesToStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run it as another user";
  EXPECT_EQ(Run({ORQ_EXE}, true), 255);
  std::string log = Logs("qxORQ.log");
  EXPECT_NE(log.find("- start, fork=[0]."), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] "), std::string::npos);
  EXPECT_NE(log.find(" - You must be logged in as administrator when installing this program."), std::string::npos);
  EXPECT_EQ(log.find("MessageLoop"), std::string::npos);
  EXPECT_NE(ReadAll(Path("stderr")).find("You must be logged in as administrator"), std::string::npos);
  // The live log is gone after exit, yet Logs found its lines above in the rotated files.
  EXPECT_FALSE(fs::exists(LogFolder() + "qxORQ.log"));  // rotated at exit

  // A fork instance only writes its log.
  EXPECT_EQ(Run({ORQ_EXE, "OnlyForkInstallDependent=1"}, true), 255);
  EXPECT_NE(Logs("qxForkORQ.log").find(" - You must be logged in as administrator"), std::string::npos);
  EXPECT_EQ(ReadAll(Path("stderr")), "");
}

TEST_F(OrqTest, OneInstanceOfEachKindAndAnOrderlyEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  pid_t normal = Start({ORQ_EXE});
  // The newline keeps this from matching "MessageLoop end", which is written when the loop stops.
  ASSERT_TRUE(WaitForLog("qxORQ.log", " - MessageLoop\n"));

  // A second normal instance gives way, and says why; a headless one too.
  EXPECT_EQ(Run({ORQ_EXE, "HostLang=English"}), 255);
  EXPECT_TRUE(WaitForLog("qxORQ.log", "[WARN] "));
  EXPECT_NE(Logs("qxORQ.log").find(" - Already exist PreInstance."), std::string::npos);
  // An exact comparison holds because the stderr file is truncated for each Run.
  const std::string running =
      "orq: the Velmoranth Demo installer is already running (process " + std::to_string(normal) + "); this one ends\n";
  EXPECT_EQ(ReadAll(Path("stderr")), running);
  EXPECT_EQ(Run({ORQ_EXE, "--headless", "--accept-license"}), 255);
  EXPECT_NE(ReadAll(Path("stderr")).find(running), std::string::npos) << ReadAll(Path("stderr"));

  // A fork instance runs beside it; a second fork instance gives way.
  pid_t fork = Start({ORQ_EXE, "OnlyForkInstallDependent=1", "HostHwnd=4660"});
  ASSERT_TRUE(WaitForLog("qxForkORQ.log", " - MessageLoop\n"));
  EXPECT_EQ(Run({ORQ_EXE, "OnlyForkInstallDependent=1"}), 255);
  EXPECT_NE(Logs("qxForkORQ.log").find(" - Already exist PreInstance."), std::string::npos);
  // HostHwnd=4660 comes back as [1234] because 4660 is 0x1234: the handle is logged in
  // hexadecimal.
  EXPECT_NE(Logs("qxForkORQ.log").find(" - set host hwnd=[1234]."), std::string::npos);
  // Each kind holds its own lock file, whose text is the holder's pid.
  EXPECT_EQ(LockHolder("Velmoranth Demo_orq"), normal);
  EXPECT_EQ(LockHolder("Velmoranth Demo_orq_fork"), fork);

  // The session ends: both end in order.
  kill(fork, SIGTERM);
  // SIGTERM here and SIGINT below both end an instance with status 0, with "MessageLoop end"
  // written before "exit!".
  EXPECT_EQ(Wait(fork), 0);
  kill(normal, SIGINT);
  EXPECT_EQ(Wait(normal), 0);
  for (const char* name : {"qxORQ.log", "qxForkORQ.log"}) {
    std::string log = Logs(name);
    size_t end = log.find(" - MessageLoop end");
    size_t exitLine = log.find(" - exit!");
    ASSERT_NE(end, std::string::npos) << log;
    ASSERT_NE(exitLine, std::string::npos) << log;
    EXPECT_LT(end, exitLine);
    EXPECT_FALSE(fs::exists(LogFolder() + name)) << name << " was not rotated";
  }
  // The locks are free: a new normal instance starts.
  pid_t again = Start({ORQ_EXE});
  // The count is 2 because the first instance's line stays in the rotated logs.
  EXPECT_TRUE(WaitForLog("qxORQ.log", " - MessageLoop\n", 2));
  kill(again, SIGTERM);
  EXPECT_EQ(Wait(again), 0);
}

// SIGKILL gives the first instance no chance to clean up, yet the second reaches its message loop,
// so the lock does not outlive its process.
TEST_F(OrqTest, KilledInstanceLeavesNoLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  pid_t first = Start({ORQ_EXE});
  ASSERT_TRUE(WaitForLog("qxORQ.log", " - MessageLoop\n"));
  kill(first, SIGKILL);
  Wait(first);
  pid_t second = Start({ORQ_EXE});
  EXPECT_TRUE(WaitForLog("qxORQ.log", " - MessageLoop\n", 2));
  kill(second, SIGTERM);
  EXPECT_EQ(Wait(second), 0);
}

// A program's standard output and exit status (its standard error is dropped).
std::string Capture(const std::vector<std::string>& argv, int& status);

// Every program and sub-command explains itself on the standard output and ends; a plain orq
// without a display says that it needs one instead of waiting.
TEST_F(OrqTest, HelpAndVersionAnswerAndEnd) {
  struct Case {
    std::vector<std::string> argv;
    const char* says;
  } cases[] = {
      {{ORQ_EXE, "--help"}, "--headless"},
      {{ORQ_EXE, "-h"}, "255 the installer did not start"},
      {{ORQ_EXE, "--version"}, "orq 3.0.5."},
      {{ORQ_EXE, "-V"}, "orq 3.0.5."},
      {{ORQ_EXE, "--headless", "--help"}, "--accept-license"},
      {{ORQTOOL_EXE, "--help"}, "orqtool pack"},
      {{ORQTOOL_EXE, "-h"}, "orqtool res"},
      {{ORQTOOL_EXE, "help"}, "orqtool reg"},
      {{ORQTOOL_EXE, "--version"}, "orqtool 3.0.5."},
      {{ORQTOOL_EXE, "-V"}, "orqtool 3.0.5."},
      {{ORQTOOL_EXE, "pack", "--help"}, "--base PROGRAM"},
      {{ORQTOOL_EXE, "pack", "-o", "x", "-h"}, "--base PROGRAM"},
      {{ORQTOOL_EXE, "help", "pack"}, "--base PROGRAM"},
      {{ORQTOOL_EXE, "res", "--help"}, "--list"},
      {{ORQTOOL_EXE, "reg", "query", "HKLM\\Software", "--help"}, "orqtool reg query"},
      {{ORQTOOL_EXE, "notify", "--help"}, "Exit status"},
      {{ORQTOOL_EXE, "get", "--help"}, "exit status (the download engine's result)"},
  };
  // With no display set, the plain orq at the end must report that instead of waiting; the help
  // and version cases run the same way.
  display_ = false;
  for (const Case& c : cases) {
    // The label is the first and last arguments, or the program alone.
    const std::string what = c.argv.size() > 1 ? c.argv[1] + " " + c.argv.back() : c.argv[0];
    int status = -1;
    const std::string out = Capture(c.argv, status);
    EXPECT_EQ(status, 0) << what;
    EXPECT_NE(out.find(c.says), std::string::npos) << what << ":\n" << out;
    // Capture drops stderr, so each case runs again through Run to check that stderr stays empty.
    EXPECT_EQ(Run(c.argv), 0) << what;
    EXPECT_EQ(ReadAll(Path("stderr")), "") << what;
  }
  // Bad usage goes to the standard error with status 2.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {ORQ_EXE, "-x"}, {ORQ_EXE, "--bogus"}, {ORQTOOL_EXE}, {ORQTOOL_EXE, "bogus"}}) {
    EXPECT_EQ(Run(argv), 2) << argv.back();
    EXPECT_NE(ReadAll(Path("stderr")).find("sage"), std::string::npos) << ReadAll(Path("stderr"));  // [Uu]sage
  }

  // Without a display.
  EXPECT_EQ(Run({ORQ_EXE}), 255);
  // A plain orq without a display ends with 255 and names the headless command line to use
  // instead.
  const std::string err = ReadAll(Path("stderr"));
  EXPECT_NE(err.find("no display"), std::string::npos) << err;
  EXPECT_NE(err.find("orq --headless --accept-license"), std::string::npos) << err;
}

// The host starts its fork instance with the command line it builds.
TEST_F(OrqTest, ForkLaunchStartsAForkInstance) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // LaunchForkInstance starts the instance from this process. TMPDIR and ORQ_RUNTIME_DIR are set
  // here so its log and lock land in this test's folders, then restored right after for the rest
  // of the run.
  const char* oldTmp = getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", Path("tmp").c_str(), 1);
  setenv("ORQ_RUNTIME_DIR", RuntimeDir().c_str(), 1);
  // The last argument, 77, is 0x4d and shows up in the log as hwnd [4d].
  std::string line = app::BuildForkCommandLine(ORQ_EXE, "Bahasa Indonesia", "5.2.0.11", 77);
  bool launched = app::LaunchForkInstance(line);
  unsetenv("ORQ_RUNTIME_DIR");
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(launched);
  ASSERT_TRUE(WaitForLog("qxForkORQ.log", " - MessageLoop\n"));
  std::string log = Logs("qxForkORQ.log");
  EXPECT_NE(log.find(" - start, fork=[1]."), std::string::npos) << log;
  EXPECT_NE(log.find(" - set select lang=[Bahasa Indonesia]."), std::string::npos) << log;
  EXPECT_NE(log.find(" - set host hwnd=[4d]."), std::string::npos) << log;
  // The fork instance was not started through Start, so TearDown would not kill it; it is found
  // through its lock file and stopped here.
  pid_t fork = LockHolder("Velmoranth Demo_orq_fork");
  ASSERT_GT(fork, 0);
  kill(fork, SIGTERM);
  EXPECT_TRUE(WaitForLog("qxForkORQ.log", " - exit!"));
}

// ---- orqtool pack and res --------------------------------------------------------------------------

std::string Fixture(const std::string& name) { return std::string(ORQ_FIXTURES) + "/" + name; }
// The shipped skin as the build renders it: its layouts and images in one folder.
std::string Skin() { return std::string(ORQ_BINARY_DIR) + "/generated/skin"; }
// The files below a folder, by their relative path with "/", in name order.
std::vector<std::string> FolderNames(const std::string& dir) {
  // generic_string gives "/" separators whatever the platform's own are.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Capture(const std::vector<std::string>& argv, int& status) {
  std::string cmd;
  // Every argument is single-quoted so paths with blanks, such as "Fixture Setup", reach the
  // program whole.
  for (const std::string& a : argv) cmd += "'" + a + "' ";
  // Standard error goes to /dev/null.
  FILE* p = popen((cmd + "2>/dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // A program ended by a signal gives status -1.
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::vector<std::string> ZipNames(const std::string& zipPath) {
  std::vector<std::string> names;
  unzFile uf = unzOpen64(zipPath.c_str());
  if (!uf) return names;
  // Entries come in archive order. A name that cannot be read is left out, and a file that is not
  // a zip gives an empty list.
  for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
    char name[512];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK) names.push_back(name);
  }
  unzClose(uf);
  return names;
}

TEST_F(OrqTest, PackedProgramCarriesTheNewResources) {
  const std::string out = Path("Fixture Setup");
  EXPECT_EQ(Run({ORQTOOL_EXE, "pack", "--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin",
                 Skin(), "-o", out}),
            0)
      << ReadAll(Path("stderr"));
  ASSERT_TRUE(fs::exists(out));
  // The packed program must be executable by its owner.
  EXPECT_NE(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);

  int status = 0;
  // The product configuration comes back byte for byte as resource XML:106.
  EXPECT_EQ(Capture({ORQTOOL_EXE, "res", "--exe", out, "XML:106"}, status), ReadAll(Fixture("product.xml")));
  EXPECT_EQ(status, 0);
  // 131, given without a type, selects the language table here.
  EXPECT_EQ(Capture({ORQTOOL_EXE, "res", "--exe", out, "131"}, status), ReadAll(Fixture("lang.xml")));
  EXPECT_EQ(Capture({ORQTOOL_EXE, "res", "--exe", out, "VERSION:1"}, status).rfind("3.0.5.", 0), 0u);
  EXPECT_EQ(Run({ORQTOOL_EXE, "res", "--exe", out, "ZIPRES:133", "-o", Path("skin.zip")}), 0);
  const std::vector<std::string> names = ZipNames(Path("skin.zip"));
  // ZipNames keeps archive order while FolderNames sorts, so equality also means the archive
  // stores the skin's files in name order.
  EXPECT_EQ(names, FolderNames(Skin()));
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "skin.xml"));

  // Packing the packed program again replaces its bundle instead of stacking a second one; a zip
  // serves as the skin too.
  const std::string again = Path("again");
  const std::string otherProduct =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Product><ProductName>Other</ProductName></Product>\n";
  ASSERT_TRUE(platform::files::WriteWholeFile(Path("other.xml"), otherProduct));
  EXPECT_EQ(Run({ORQTOOL_EXE, "pack", "--product", Path("other.xml"), "--lang", Fixture("lang.xml"), "--skin",
                 Path("skin.zip"), "-o", again, "--base", out}),
            0);
  // Only the product configuration changed size. The new program is the old one minus product.xml
  // plus the new text, so the old bundle was replaced rather than kept beside a new one.
  EXPECT_EQ(fs::file_size(again), fs::file_size(out) - fs::file_size(Fixture("product.xml")) + otherProduct.size());
  EXPECT_EQ(Capture({ORQTOOL_EXE, "res", "--exe", again, "XML:106"}, status), otherProduct);
  // pack refuses a product configuration that is not one; written by hand, the program refuses to
  // start (below).
  std::string bytes = ReadAll(again);
  platform::res::AppendedBundle bundle = platform::res::DecodeBundle(bytes);
  ASSERT_EQ(bundle.state, platform::res::BundleState::Valid);
  for (auto& r : bundle.resources)
    if (r.type == "XML" && r.id == 106) r.data = ReadAll(Fixture("lang.xml"));
  bytes.resize(bundle.start);
  ASSERT_TRUE(platform::files::WriteWholeFile(again, bytes + platform::res::EncodeBundle(bundle.resources), 0755));

  // It runs, and says where its resources came from.
  if (geteuid() != 0) return;
  pid_t pid = Start({out});
  ASSERT_TRUE(WaitForLog("qxORQ.log", " - MessageLoop\n"));
  // The log names the file the bundle was read from and its entry count.
  EXPECT_NE(Logs("qxORQ.log").find(" - resource bundle appended to [" + out + "]: 3 entries."), std::string::npos)
      << Logs("qxORQ.log");
  EXPECT_EQ(LockHolder("Fixture Product_orq"), pid);  // the packed product configuration names the lock
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);

  // A program whose product configuration is not one refuses to start.
  EXPECT_EQ(Run({again}), 255);
  // The start stops at LoadLocalXml with status 255, and stderr says the product xml could not be
  // loaded.
  EXPECT_NE(Logs("qxORQ.log").find(" - LoadLocalXml failed!"), std::string::npos);
  EXPECT_NE(ReadAll(Path("stderr")).find("Load product xml error."), std::string::npos);
}

// By default pack brands the build's stripped orq and says how large the result is; res names what
// it lists and writes binary resources only where it is told to.
TEST_F(OrqTest, PackTakesTheStrippedBaseAndResNamesTheResources) {
  const std::string out = Path("Setup");
  int status = -1;
  const std::string said = Capture({ORQTOOL_EXE, "pack", "--product", Fixture("product.xml"), "--lang",
                                    Fixture("lang.xml"), "--skin", Skin(), "-o", out},
                                   status);
  ASSERT_EQ(status, 0);
  // The stripped base is expected beside orq, under the name orq-base.
  const std::string stripped = fs::path(ORQ_EXE).parent_path().string() + "/orq-base";
  ASSERT_TRUE(fs::exists(stripped)) << "the build leaves no stripped orq beside orqtool";
  // pack's standard output gives the size of the result and of the base it used, and both are
  // checked against the files.
  EXPECT_NE(said.find("packed " + out + ": " + std::to_string(fs::file_size(out)) + " bytes"), std::string::npos) << said;
  EXPECT_NE(said.find("base " + stripped + " " + std::to_string(fs::file_size(stripped)) + " bytes"), std::string::npos)
      << said;
  EXPECT_LT(fs::file_size(stripped), fs::file_size(ORQ_EXE));
  // readelf -S lists the sections; the stripped base must have neither debug information nor a
  // symbol table.
  EXPECT_EQ(Capture({"readelf", "-S", stripped}, status).find(".debug_info"), std::string::npos);
  EXPECT_EQ(Capture({"readelf", "-S", stripped}, status).find(".symtab"), std::string::npos);

  const std::string list = Capture({ORQTOOL_EXE, "res", "--exe", out, "--list"}, status);
  EXPECT_EQ(status, 0);
  // The listing must show the type and id, what each resource holds, and the words "appended" and
  // "default".
  for (const char* line : {"XML        106", "product configuration (product.xml)", "language table (lang.xml)",
                           "skin archive (zip)", "program version", "appended", "default"})
    EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;

  // Binary: refused on the standard output unless asked for with "-o -".
  EXPECT_EQ(Run({ORQTOOL_EXE, "res", "--exe", out, "ZIPRES:133"}), 2);
  // A binary resource requested with no -o is refused with status 2 and a hint to use -o FILE.
  EXPECT_NE(ReadAll(Path("stderr")).find("-o FILE"), std::string::npos) << ReadAll(Path("stderr"));
  const std::string zip = Capture({ORQTOOL_EXE, "res", "--exe", out, "ZIPRES:133", "-o", "-"}, status);
  EXPECT_EQ(status, 0);
  // A zip archive begins with "PK".
  EXPECT_EQ(zip.substr(0, 2), "PK");
  // The bare id 133 selects the same archive as ZIPRES:133, since the file written equals the
  // bytes from "-o -".
  EXPECT_EQ(Run({ORQTOOL_EXE, "res", "--exe", out, "133", "-o", Path("skin.zip")}), 0);
  EXPECT_EQ(ReadAll(Path("skin.zip")), zip);
  // Text goes to the standard output as it is.
  EXPECT_EQ(Capture({ORQTOOL_EXE, "res", "--exe", out, "XML:106"}, status), ReadAll(Fixture("product.xml")));
}

// A skin whose layouts name pictures it does not hold is packed, with a warning per picture: the
// shipped skin's source folder (SVG, not yet rendered) is the case a maker meets.
TEST_F(OrqTest, PackWarnsAboutPicturesTheSkinLacks) {
  struct Case {
    std::string skin;
    bool warns;
  } cases[] = {{std::string(ORQ_SOURCE_DIR) + "/resources/skin", true}, {Skin(), false}, {Skin() + ".zip", false}};
  // The source folder holds the pictures' sources rather than the files skin.xml names, so it
  // draws the warnings; the rendered folder and its ".zip" form do not.
  for (const Case& c : cases) {
    EXPECT_EQ(Run({ORQTOOL_EXE, "pack", "--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin",
                   c.skin, "-o", Path("Setup")}),
              0)
        << c.skin;
    // pack succeeds in every case; only the warnings differ.
    const std::string said = ReadAll(Path("stderr"));
    EXPECT_EQ(said.find("skin.xml names btn_normal.png, which the skin does not hold") != std::string::npos, c.warns)
        << c.skin << "\n" << said;
    EXPECT_EQ(said.find("looks like the pictures' sources") != std::string::npos, c.warns) << c.skin;
  }
}

// A branded program whose appended bundle is damaged, or cut short as a partial download cuts it,
// never starts as the base product: it refuses the start as without a product configuration, with a
// line that says why.
TEST_F(OrqTest, DamagedBundleRefusesTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string packed = Path("packed");
  ASSERT_EQ(Run({ORQTOOL_EXE, "pack", "--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin",
                 Skin(), "-o", packed}),
            0);
  std::string bytes = ReadAll(packed);
  // The first case is damaged inside its data, so its checksum fails. The others lose their last
  // 300 or 700 bytes and read as truncated.
  struct Case {
    const char* name;
    std::string content;
    const char* problem;
  } cases[] = {
      {"flipped", bytes, "data checksum mismatch"},
      {"cut", bytes.substr(0, bytes.size() - 300), "truncated"},
      {"cut-after-its-header", bytes.substr(0, bytes.size() - 700), "truncated"},
  };
  // cases holds copies of bytes, so flipping one bit 200 bytes from the end of the first copy
  // leaves bytes, and the cut cases taken from it, as packed.
  cases[0].content[bytes.size() - 200] ^= 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string exe = Path(c.name);
    ASSERT_TRUE(platform::files::WriteWholeFile(exe, c.content, 0755));
    // Every damaged program ends with 255, headless or not.
    EXPECT_EQ(Run({exe, "--headless", "--accept-license"}), 255);
    const std::string log = Logs("qxORQ.log");
    // The search starts at the first error in the log. The log holds every case so far, but the
    // program's own path picks out its line.
    size_t at = log.find("[ERROR] ");
    at = log.find(" - resource bundle appended to [" + exe + "] is damaged: ", at);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.problem, at), std::string::npos) << log;
    EXPECT_NE(log.find(" - LoadLocalXml failed!", at), std::string::npos) << log;
    // Nothing after that line reaches the message loop.
    EXPECT_EQ(log.find(" - MessageLoop", at), std::string::npos) << log;
    const std::string err = ReadAll(Path("stderr"));
    EXPECT_NE(err.find("this program's resources are damaged"), std::string::npos) << err;
    EXPECT_NE(err.find("Load product xml error."), std::string::npos) << err;

    int status = 0;
    // orqtool res is run on the damaged file too; whatever it prints must not be the packed
    // product configuration.
    std::string product = Capture({ORQTOOL_EXE, "res", "--exe", exe, "XML:106"}, status);
    EXPECT_NE(product, ReadAll(Fixture("product.xml"))) << "the damaged bundle must not be used";
  }
}

TEST_F(OrqTest, PackRefusesBadInput) {
  // Mine writes the text, after an XML declaration, into this test's folder. MineSkin makes a skin
  // folder whose only file is the given skin.xml.
  auto Mine = [this](const std::string& name, const std::string& text) {
    EXPECT_TRUE(platform::files::WriteWholeFile(Path(name), "<?xml version=\"1.0\"?>\n" + text));
    return Path(name);
  };
  auto MineSkin = [this](const std::string& layout) {
    fs::create_directories(Path("bad-skin"));
    EXPECT_TRUE(platform::files::WriteWholeFile(Path("bad-skin/skin.xml"), layout));
    return Path("bad-skin");
  };
  // Missing options end with status 2, and input pack cannot use ends with 1; the message must
  // appear somewhere in stderr.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--lang", Fixture("lang.xml"), "--skin", Skin(), "-o", Path("o")}, 2, "--product is required"},
      {{"--product", Fixture("product.xml"), "--skin", Skin(), "-o", Path("o")}, 2, "--lang is required"},
      {{"--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "-o", Path("o")}, 2, "--skin is required"},
      {{"--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin", Skin()}, 2,
       "-o is required"},
      {{"--product", Path("missing.xml"), "--lang", Fixture("lang.xml"), "--skin", Skin(), "-o", Path("o")}, 1,
       "does not exist"},
      {{"--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin", std::string(ORQ_FIXTURES), "-o",
        Path("o")},
       1, "has no skin.xml"},
      {{"--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin", Fixture("lang.xml"), "-o",
        Path("o")},
       1, "is not a zip archive"},
      {{"--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin", Skin(), "-o", Path("o"),
        "--base", Fixture("lang.xml")},
       1, "is not an orq program"},
      {{"--product", Fixture("product.xml"), "--bogus", "x"}, 2, "unknown argument"},
      // What the installer could not use is refused, with the reason.
      {{"--product", Mine("unclosed.xml", "<Product><ProductName>X</ProductName>"), "--lang", Fixture("lang.xml"),
        "--skin", Skin(), "-o", Path("o")},
       1, "the product configuration is not well-formed XML"},
      {{"--product", Mine("page.html", "<!DOCTYPE html><html><body><p>Not found<br></body></html>"), "--lang",
        Fixture("lang.xml"), "--skin", Skin(), "-o", Path("o")},
       1, "the product configuration is not well-formed XML"},
      {{"--product", Mine("noroot.xml", "<Config><ProductName>X</ProductName></Config>"), "--lang", Fixture("lang.xml"),
        "--skin", Skin(), "-o", Path("o")},
       1, "has no Product root element"},
      {{"--product", Fixture("product.xml"), "--lang", Mine("lang-broken.xml", "<broken"), "--skin", Skin(),
        "-o", Path("o")},
       1, "the language table is not well-formed XML"},
      {{"--product", Fixture("product.xml"), "--lang", Fixture("product.xml"), "--skin", Skin(), "-o",
        Path("o")},
       1, "the language table has no Lang root element"},
      {{"--product", Mine("letters.xml", "<Product><ProductID>abc</ProductID></Product>"), "--lang", Fixture("lang.xml"),
        "--skin", Skin(), "-o", Path("o")},
       1, "ProductID \"abc\" is not a number"},
      {{"--product", Mine("ftp.xml", "<Product><ServerHost>ftp://cfg.example/</ServerHost></Product>"), "--lang",
        Fixture("lang.xml"), "--skin", Skin(), "-o", Path("o")},
       1, "ServerHost \"ftp://cfg.example/\" uses ftp://"},
      {{"--product", Mine("dep.xml", "<Product><Dependent><item><ProductID>7</ProductID><Url_Down>file:///etc/passwd"
                                     "</Url_Down></item></Dependent></Product>"),
        "--lang", Fixture("lang.xml"), "--skin", Skin(), "-o", Path("o")},
       1, "Dependent item 1: Url_Down \"file:///etc/passwd\" uses file://"},
      {{"--product", Fixture("product.xml"), "--lang", Fixture("lang.xml"), "--skin", MineSkin("<Window><Label"), "-o",
        Path("o")},
       1, "the skin's skin.xml is not well-formed XML"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ORQTOOL_EXE, "pack"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(argv), c.status) << c.message;
    EXPECT_NE(ReadAll(Path("stderr")).find(c.message), std::string::npos) << ReadAll(Path("stderr"));
    // No refused pack leaves an output file behind.
    EXPECT_FALSE(fs::exists(Path("o"))) << c.message;
  }
  // Odd but allowed: a warning, and the program is written.
  EXPECT_EQ(Run({ORQTOOL_EXE, "pack", "--product",
                 Mine("odd.xml", "<Product><ProductID>12</ProductID><ProductName>A/B</ProductName><Downurl><Url_Down>"
                                 "http://dl.example/p.exe</Url_Down></Downurl><InstallTime>9999</InstallTime></Product>"),
                 "--lang", Fixture("lang.xml"), "--skin", Skin(), "-o", Path("o")}),
            0);
  // Odd but usable input draws one warning per oddity and exits with 0: a slash in ProductName, a
  // plain http download address and the InstallTime value.
  const std::string err = ReadAll(Path("stderr"));
  EXPECT_NE(err.find("warning: ProductName \"A/B\" becomes part of folder names as \"A_B\""), std::string::npos) << err;
  EXPECT_NE(err.find("warning: the download address \"http://dl.example/p.exe\" is plain http"), std::string::npos) << err;
  EXPECT_NE(err.find("warning: InstallTime \"9999\""), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(Path("o")));
}

}  // namespace
