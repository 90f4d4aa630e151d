/*
 * Tests the process helpers. They split a command line by Windows quoting rules and quote
 * arguments so they split back unchanged. They run a program to its end, or hidden with a
 * time-out, and start a detached program in its own session, dropping root to the desktop user
 * when asked. They also find whether a given executable file is running. Background programs
 * report by writing a file, which WaitForFile polls until a full line appears. WaitUntilGone polls
 * for a pid to vanish.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/platform/test_dir.h"

namespace {

using testing_support::ReadText;
using testing_support::ScopedEnv;
using testing_support::TestDir;
namespace proc = platform::proc;

// Waits (bounded) for a file a started program writes; its content, or "" after the wait.
std::string WaitForFile(const std::string& path) {
  // Up to 1000 tries 10 ms apart, about ten seconds. Text counts only once it ends in a newline,
  // so a half-written line is never returned.
  for (int i = 0; i < 1000; ++i) {
    std::string text = ReadText(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

bool WaitUntilGone(int pid) {
  // Same bound as WaitForFile: true as soon as the pid is no longer alive, false after about ten
  // seconds.
  for (int i = 0; i < 1000; ++i) {
    if (!proc::IsProcessAlive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SplitCommandLineTest, WindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"prog  \t a\t\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"C:\\dir\\x.exe a", {"C:\\dir\\x.exe", "a"}},
      {"\"C:\\dir\\\"x a", {"C:\\dir\\", "x", "a"}},  // the program ends at the quote, no escapes
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"\"", {"prog", ""}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog a\\\\b", {"prog", "a\\\\b"}},          // backslashes not before a quote are literal
      {"prog a\\\"b", {"prog", "a\"b"}},            // 2n+1 backslashes: n and a literal quote
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},    // 2n backslashes: n and the quote groups
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
      {"prog \"a\"\"b\" c", {"prog", "a\"b c"}},  // doubled quote in a group: literal, group ends;
                                                  // the next quote opens a group again
      {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},
      {"prog \"\"\"\"", {"prog", "\""}},
      {"prog a=b=c", {"prog", "a=b=c"}},
      {"prog HostLang=\"Bahasa Indonesia\" x", {"prog", "HostLang=Bahasa Indonesia", "x"}},
      {"prog \"unterminated group", {"prog", "unterminated group"}},
      {"OnlyForkInstallDependent=1 HostLang=English", {"OnlyForkInstallDependent=1", "HostLang=English"}},
  };
  // In these cases the first word ends at a closing quote with no backslash escapes. Later words
  // use the backslash-before-quote rules, and an unterminated group runs to the end of the line.
  for (const Case& c : cases) EXPECT_EQ(proc::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(SplitCommandLineTest, EmptyLineGivesTheOwnPath) {
  std::vector<std::string> expected = {proc::OwnExecutablePath()};
  // A blank line gives this test binary's own path as the only argument, not an empty list.
  EXPECT_EQ(proc::SplitCommandLine(""), expected);
  EXPECT_EQ(proc::SplitCommandLine("  "), expected);
}

TEST(SplitCommandLineTest, QuotedArgumentsSplitBackUnchanged) {
  const std::string args[] = {"plain", "", "a b", "tab\there", "quote\"inside", "\"", "trail\\", "two\\\\",
                              "x\\\"y", "end with space ", "\\\\server\\share\\", "a\"\"b", "中文 繁體"};
  for (const std::string& a : args) {
    // Each awkward argument sits between two plain words. It must come back as exactly one
    // argument with its exact bytes, without merging into "next".
    std::vector<std::string> split = proc::SplitCommandLine("prog " + proc::QuoteArgument(a) + " next");
    std::vector<std::string> expected = {"prog", a, "next"};
    EXPECT_EQ(split, expected) << "[" << a << "] quoted as [" << proc::QuoteArgument(a) << "]";
  }
  // An argument that needs no quoting is returned as it is.
  EXPECT_EQ(proc::QuoteArgument("simple"), "simple");
}

TEST(ProcessTest, RunReturnsTheExitCode) {
  struct Case {
    std::vector<std::string> argv;
    bool exited;
    int code;
  } cases[] = {
      {{"true"}, true, 0},
      {{"/bin/sh", "-c", "exit 7"}, true, 7},
      {{"/bin/sh", "-c", "exit 255"}, true, 255},
      {{"/bin/sh", "-c", "kill -TERM $$"}, false, -1},
  };
  // exited and exitCode describe a normal end. A shell that kills itself with SIGTERM counts as
  // not exited, with exitCode -1 and the signal in signal.
  for (const Case& c : cases) {
    proc::RunResult r = proc::Run(c.argv);
    EXPECT_TRUE(r.started) << c.argv.back();
    EXPECT_EQ(r.exited, c.exited) << c.argv.back();
    EXPECT_EQ(r.exitCode, c.code) << c.argv.back();
  }
  proc::RunResult killed = proc::Run({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.signal, SIGTERM);

  // A missing program is reported as not started, with ENOENT in error. An empty argv is also not
  // started.
  proc::RunResult missing = proc::Run({"/no/such/program"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(proc::Run({}).started);
}

TEST(ProcessTest, ArgumentsNeverGoThroughAShell) {
  TestDir dir;
  // The text is passed as $1 to a script that prints it. If the arguments were joined into one
  // shell line, the semicolon, $() and backticks would run and create the pwned files.
  const std::string hostile = "a b; touch " + (dir / "pwned") + " $(touch " + (dir / "pwned2") + ") `id`";
  proc::RunOptions options;
  options.workDir = dir.Path();
  proc::RunResult r = proc::Run({"/bin/sh", "-c", "printf '%s\\n' \"$1\" > out; pwd >> out", "sh", hostile}, options);
  ASSERT_TRUE(r.Succeeded());
  // The second line comes from pwd, showing workDir became the child's current folder.
  EXPECT_EQ(ReadText(dir / "out"), hostile + "\n" + dir.Path() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned2"));
}

// A relative program path is found from the current folder, whatever the working folder.
TEST(ProcessTest, RelativeProgramPathsAreFromTheCurrentFolder) {
  TestDir dir;
  testing_support::WriteText(dir / "prog.sh", "#!/bin/sh\npwd > \"$1\"\n");
  chmod((dir / "prog.sh").c_str(), 0755);
  std::filesystem::create_directories(dir / "work");
  const auto previous = std::filesystem::current_path();
  // The current folder is changed only around the two starts and restored before any check.
  std::filesystem::current_path(dir.Path());
  proc::RunOptions options;
  options.workDir = dir / "work";
  // ./prog.sh is resolved against dir, the current folder, not against workDir. The script then
  // records its own working folder, which must be work.
  proc::RunResult run = proc::Run({"./prog.sh", dir / "run"}, options);
  proc::DetachedOptions detached;
  detached.workDir = dir / "work";
  int pid = proc::StartDetached({"./prog.sh", dir / "detached"}, detached);
  std::filesystem::current_path(previous);
  EXPECT_TRUE(run.Succeeded());
  EXPECT_EQ(ReadText(dir / "run"), dir / "work" + "\n");
  EXPECT_GT(pid, 0);
  EXPECT_EQ(WaitForFile(dir / "detached"), dir / "work" + "\n");
}

TEST(ProcessTest, HiddenRunHasNoTerminalAndKillsAtTheTimeOut) {
  TestDir dir;
  proc::RunResult quick =
      proc::RunHidden({"/bin/sh", "-c", "readlink /proc/self/fd/0 /proc/self/fd/2 > \"$0\"", dir / "fds"}, 10000);
  EXPECT_TRUE(quick.Succeeded());
  // The hidden program's standard input and error are both /dev/null.
  EXPECT_EQ(ReadText(dir / "fds"), "/dev/null\n/dev/null\n");

  proc::RunResult failing = proc::RunHidden({"/bin/sh", "-c", "exit 3"}, 10000);
  EXPECT_FALSE(failing.Succeeded());
  EXPECT_TRUE(failing.exited);
  EXPECT_EQ(failing.exitCode, 3);

  // Still running at the time-out: it and what it started are killed, and it is reported so.
  proc::RunResult slow = proc::RunHidden(
      {"/bin/sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", dir / "child"}, 300);
  EXPECT_TRUE(slow.started);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.exited);
  EXPECT_FALSE(slow.Succeeded());
  EXPECT_FALSE(proc::IsProcessAlive(slow.pid));
  std::string child = WaitForFile(dir / "child");
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(WaitUntilGone(std::stoi(child)));
}

TEST(ProcessTest, DetachedRunsInItsOwnSessionWithoutOurDescriptors) {
  TestDir dir;
  // A descriptor this process would leak if the detached program inherited it.
  int leak = open(dir.Path().c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leak, 0);
  // F_DUPFD gives the lowest free descriptor at or above 47 without close-on-exec. The script then
  // checks for that exact number in its own /proc fd list.
  int fd = fcntl(leak, F_DUPFD, 47);
  close(leak);
  // Fields 6 and 4 of /proc/PID/stat are the session id and the parent pid. The script prints
  // those, whether the descriptor is present, its effective uid and its working folder.
  const std::string script =
      "sid=$(cut -d' ' -f6 /proc/$$/stat); ppid=$(cut -d' ' -f4 /proc/$$/stat);"
      "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then l=leaked; else l=clean; fi;"
      "echo \"$$ $sid $ppid $l $(id -u) $(pwd)\" > \"$0\"";
  proc::DetachedOptions options;
  options.workDir = dir.Path();
  int error = -1;
  int pid = proc::StartDetached({"sh", "-c", script, dir / "out"}, options, &error);
  // Closed only after the start, so the descriptor was open while the detached program was
  // created.
  close(fd);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(error, 0);
  std::string out = WaitForFile(dir / "out");
  std::istringstream in(out);
  int seenPid = 0, sid = 0, ppid = 0;
  std::string leaked, uid, cwd;
  in >> seenPid >> sid >> ppid >> leaked >> uid >> cwd;
  EXPECT_EQ(seenPid, pid);
  EXPECT_EQ(sid, pid);          // a session of its own
  EXPECT_NE(ppid, getpid());    // not our child
  EXPECT_EQ(leaked, "clean");
  EXPECT_EQ(uid, std::to_string(geteuid()));
  EXPECT_EQ(cwd, dir.Path());
}

TEST(ProcessTest, DetachedAsDesktopUserDropsRootPrivileges) {
  // Runs only as root. SUDO_UID, or PKEXEC_UID when SUDO_UID is unset, names the account to drop
  // to, and the test expects uid 65534 to resolve to nobody. An unknown uid makes the start fail,
  // and with neither variable set the program keeps running as root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDir dir;
  // Cleared so that only SUDO_UID decides in the first block.
  ScopedEnv pkexec("PKEXEC_UID", nullptr);
  proc::DetachedOptions options;
  options.asDesktopUser = true;
  options.workDir = dir.Path();
  {
    ScopedEnv sudo("SUDO_UID", "65534");
    int pid = proc::StartDetached(
        {"/bin/sh", "-c", "echo \"$(id -u) $(id -g) $(id -G) $HOME $USER\" > \"$0\"", dir / "nobody"}, options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForFile(dir / "nobody"), "65534 65534 65534 /nonexistent nobody\n");
  }
  {
    ScopedEnv sudo("SUDO_UID", nullptr);
    ScopedEnv pk("PKEXEC_UID", "65534");
    int pid = proc::StartDetached({"/bin/sh", "-c", "id -u > \"$0\"", dir / "pk"}, options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForFile(dir / "pk"), "65534\n");
  }
  {
    // An account that does not exist: nothing is started rather than running as root.
    ScopedEnv sudo("SUDO_UID", "4000000000");
    int error = 0;
    EXPECT_EQ(proc::StartDetached({"/bin/sh", "-c", "id -u > \"$0\"", dir / "none"}, options, &error), 0);
    EXPECT_NE(error, 0);
  }
  {
    ScopedEnv sudo("SUDO_UID", nullptr);
    int pid = proc::StartDetached({"/bin/sh", "-c", "id -u > \"$0\"", dir / "root"}, options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForFile(dir / "root"), "0\n");
  }
  // The refused start must never produce its file. The pause gives a program that was started
  // anyway time to write it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(ProcessTest, DetachedStartFailuresAreReported) {
  int error = 0;
  // A failed start returns 0 and puts the error number in error. A missing working folder is also
  // ENOENT, and an empty argv starts nothing.
  EXPECT_EQ(proc::StartDetached({"/no/such/program"}, {}, &error), 0);
  EXPECT_EQ(error, ENOENT);
  proc::DetachedOptions options;
  options.workDir = "/no/such/folder";
  EXPECT_EQ(proc::StartDetached({"true"}, options, &error), 0);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(proc::StartDetached({}, {}, &error), 0);
}

TEST(ProcessTest, OwnExecutablePath) {
  std::string self = proc::OwnExecutablePath();
  // The path must equal the canonical target of /proc/self/exe.
  EXPECT_EQ(self, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(self));
}

// Two byte-identical copies in different folders, and only the started one counts, so the match is
// on the full path rather than the name or the contents.
TEST(ProcessTest, ExecutableRunningMatchesTheVeryFile) {
  TestDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::copy_file("/bin/sleep", dir / "a/sleeper");
  std::filesystem::copy_file("/bin/sleep", dir / "b/sleeper");
  EXPECT_FALSE(proc::IsExecutableRunning(dir / "a/sleeper"));
  int pid = proc::StartDetached({dir / "a/sleeper", "60"}, {});
  ASSERT_GT(pid, 0);
  bool seen = false;
  // Polls up to 500 times 10 ms apart, about five seconds, because the program may not show as
  // running right after StartDetached returns.
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = proc::IsExecutableRunning(dir / "a/sleeper");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(proc::IsExecutableRunning(dir / "b/sleeper"));  // same name, other folder
  EXPECT_FALSE(proc::IsExecutableRunning(proc::OwnExecutablePath()));  // this process does not count
  kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntilGone(pid));
  EXPECT_FALSE(proc::IsExecutableRunning(dir / "a/sleeper"));
  // An empty path is never reported as running.
  EXPECT_FALSE(proc::IsExecutableRunning(""));
}

}  // namespace
