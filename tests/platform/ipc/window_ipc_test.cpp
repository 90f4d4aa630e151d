// Window messages between real processes: a product installer's reports through orqtool notify,
// and windows of other processes found, reached, and forgotten when their process dies.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window_port.h"

// Spawned programs get this environment, including the XDG_RUNTIME_DIR that SetUp points at the
// test's scratch folder.
extern char** environ;

namespace {

using platform::SendResult;
using platform::WindowMessage;
using platform::WindowPort;

// Milliseconds to wait for a message or a line of output before giving up. It is also the poll
// time-out in Host::ReadLine.
constexpr uint32_t kWait = 5000;
// ORQ_BINARY_DIR is supplied by the build, so these name the built tool and host programs.
const std::string kOrqtool = ORQ_BINARY_DIR "/tools/orqtool";
const std::string kHost = ORQ_BINARY_DIR "/tests/platform/ipc/window_host";

// The pointers point into the strings' own buffers and end with the null that exec-style argv
// needs. args must stay alive and unchanged while the result is used.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Reads the file byte for byte. A missing or unreadable file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct RunResult {
  // Stays -1 when the program could not be spawned.
  int exitCode = -1;
  std::string out, err;
};

// Runs a program to its end with its output captured.
RunResult RunProgram(std::vector<std::string> args, const std::string& scratch) {
  RunResult r;
  // Output goes to fixed files in scratch, truncated on each run, so each result holds only that
  // run's output. Runs must therefore be sequential.
  std::string outPath = scratch + "/out", errPath = scratch + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  auto argv = Argv(args);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is reported as 128 plus the signal number, as shells do. SIGKILL, for
  // example, gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// A window_host process: its window id, the lines it prints, and its end.
class Host {
 public:
  // The pipes are close-on-exec, so only the copies that dup2 puts on descriptors 0 and 1 reach
  // the child. The host's first line is its window id in hexadecimal. If spawning or reading
  // fails, id_ stays kNoWindow.
  Host(const std::string& cls, const std::string& title) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args{kHost, cls, title};
    auto argv = Argv(args);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. Closing stdin_ later then gives the host end of input,
    // and reads of stdout_ end once the host exits.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    std::string line;
    if (pid_ > 0 && ReadLine(line)) platform::ParseWindowId(line, 16, id_);
  }
  // stdin_ is closed before waiting because end of input is what makes window_host return. The
  // other way round, waitpid would block forever.
  ~Host() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (stdout_ >= 0) close(stdout_);
  }

  // Returns the next line without its newline and keeps any further bytes in buffered_ for later
  // calls. It gives false after kWait ms with no data, at end of output, or on a read error.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return true;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(kWait)) != 1) return false;
      char buf[4096];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return false;
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }
  // Ends the process the hard way: its window is never closed, its entry stays behind.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Already reaped, so the destructor must not wait on this pid again.
    pid_ = -1;
  }
  platform::WindowId Id() const { return id_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string buffered_;
  platform::WindowId id_ = platform::kNoWindow;
};

class WindowIpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orq-window-ipc-XXXXXX";
    // Each test gets a fresh scratch folder as its runtime directory, and so do the processes it
    // starts.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    scratch_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", scratch_.c_str(), 1);  // the children inherit it
    ASSERT_TRUE(std::filesystem::exists(kOrqtool));
    ASSERT_TRUE(std::filesystem::exists(kHost));
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(scratch_, ec);
  }
  RunResult Notify(std::vector<std::string> args) {
    // Puts the tool path and the notify subcommand in front of the caller's arguments.
    args.insert(args.begin(), {kOrqtool, "notify"});
    return RunProgram(std::move(args), scratch_);
  }
  std::string scratch_;
};

TEST_F(WindowIpcTest, ProgressAndEventTextsFromOrqtoolArriveInOrder) {
  auto port = WindowPort::Create("ORQ", "Installer under test");
  ASSERT_TRUE(port && port->Reachable());
  const std::string hex = platform::WindowIdToHex(port->Id());  // as /ORQWIN= carries it

  const std::string unicode = "\xC3\x9Cnic\xC3\xB6" "de \xE2\x80\x93 \xE5\xAE\x8C\xE6\x88\x90";
  struct Step {
    std::vector<std::string> args;
    uint32_t msg;
    uint64_t w;
    std::string text;
  } steps[] = {
      {{hex, "progress", "0"}, platform::kMsgInstallerProgress, 0, ""},
      {{hex, "progress", "57"}, platform::kMsgInstallerProgress, 57, ""},
      {{"0x" + hex, "progress", "100"}, platform::kMsgInstallerProgress, 100, ""},
      {{hex, "progress", "150"}, platform::kMsgInstallerProgress, 150, ""},  // the window decides to ignore it
      {{hex, "event", "setup started"}, platform::kMsgCopyData, 0, "setup started"},
      {{hex, "event", unicode}, platform::kMsgCopyData, 0, unicode},
      {{hex, "event", ""}, platform::kMsgCopyData, 0, ""},
      {{hex, "activate"}, platform::kMsgActivate, 0, ""},
  };
  // All eight notify runs finish before anything is taken, so the port must have queued them. The
  // second loop checks they arrive in sending order.
  for (const Step& s : steps) {
    RunResult r = Notify(s.args);
    EXPECT_EQ(r.exitCode, 0) << s.args[1] << ": " << r.err;
  }
  for (const Step& s : steps) {
    WindowMessage m;
    ASSERT_TRUE(port->Take(m, kWait)) << s.args[1] << " " << s.args.back();
    EXPECT_EQ(m.msg, s.msg);
    EXPECT_EQ(m.wParam, s.w);
    EXPECT_EQ(m.copyData, s.text);
    EXPECT_GT(m.senderPid, 0);
    // Each message records the pid of the orqtool run that sent it, not this test process.
    EXPECT_NE(m.senderPid, getpid());
  }
  WindowMessage extra;
  // Exactly the eight steps were queued, with no duplicates.
  EXPECT_FALSE(port->Take(extra, 0));
}

TEST_F(WindowIpcTest, OrqtoolNotifyFailsClearlyOnBadInputAndMissingWindows) {
  auto port = WindowPort::Create("ORQ", "Exit codes");
  ASSERT_TRUE(port);
  const std::string live = platform::WindowIdToHex(port->Id());
  std::string gone;
  {
    // closed is destroyed at the end of this block, so gone names a window that no longer exists.
    auto closed = WindowPort::Create("ORQ", "Closed");
    ASSERT_TRUE(closed);
    gone = platform::WindowIdToHex(closed->Id());
  }
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* errContains;
  } cases[] = {
      {{gone, "progress", "10"}, 1, "no window"},
      {{gone, "event", "x"}, 1, "no window"},
      {{"--find", "ORQ", "No such product"}, 1, "no window"},
      {{}, 2, "usage"},
      {{live}, 2, "usage"},
      {{"zz", "progress", "1"}, 2, "not a window id"},
      {{"0", "progress", "1"}, 2, "not a window id"},
      {{live, "progress", "-1"}, 2, "not a progress value"},
      {{live, "progress", "4294967296"}, 2, "not a progress value"},
      {{live, "progress"}, 2, "one number"},
      {{live, "event"}, 2, "one text"},
      {{live, "event", std::string(platform::kMaxCopyDataBytes + 1, 'x')}, 2, "at most"},
      {{live, "activate", "now"}, 2, "no value"},
      {{live, "quit"}, 2, "unknown message"},
      {{"--find", "ORQ"}, 2, "class name and a title"},
  };
  // Exit code 1 means the target window was not found. Exit code 2 means the arguments were
  // refused before anything was sent.
  for (const Case& c : cases) {
    RunResult r = Notify(c.args);
    // Labels a failure with the first one or two arguments only, since some cases carry very long
    // text.
    std::string shown = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << ": " << r.err;
    EXPECT_NE(r.err.find(c.errContains), std::string::npos) << shown << ": " << r.err;
  }
  WindowMessage m;
  EXPECT_FALSE(port->Take(m, 0));  // none of the refused calls reached the live window
}

TEST_F(WindowIpcTest, WindowsOfOtherProcessesAreFoundReachedAndForgottenWhenTheyDie) {
  const std::string title = "Product \xE2\x84\xA2 Setup";
  Host first("ORQ", title);
  ASSERT_NE(first.Id(), platform::kNoWindow);
  const platform::WindowId dead = first.Id();
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", title), dead);
  // The kill leaves a registry entry for a dead process, which the lookups below must not return.
  first.Kill();  // leaves its registry entry behind

  Host second("ORQ", title);
  ASSERT_NE(second.Id(), platform::kNoWindow);
  EXPECT_EQ(platform::FindWindowByTitle("ORQ", title), second.Id());
  // The lower-case class still finds the window, so --find matches the class regardless of case.
  // It prints the id in hexadecimal plus a newline.
  RunResult found = Notify({"--find", "orq", title});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, platform::WindowIdToHex(second.Id()) + "\n");
  platform::WindowInfo info;
  ASSERT_TRUE(platform::GetWindowInfo(second.Id(), info));
  EXPECT_EQ(info.pid, second.Pid());
  EXPECT_EQ(info.title, title);

  // The dead window: gone from the registry and unreachable.
  std::string dir = platform::WindowRegistryDir();
  // By now the dead window's registry file has been removed, and every way of reaching it reports
  // no window.
  EXPECT_FALSE(std::filesystem::exists(dir + "/window-" + std::to_string(dead)));
  EXPECT_FALSE(platform::IsWindowAlive(dead));
  EXPECT_FALSE(platform::GetWindowInfo(dead, info));
  EXPECT_EQ(platform::PostWindowMessage(dead, platform::kMsgInstallerProgress, 1), SendResult::kNoWindow);
  EXPECT_EQ(Notify({platform::WindowIdToHex(dead), "progress", "1"}).exitCode, 1);

  // The live one hears what crosses processes, in order, and refuses the rest.
  EXPECT_TRUE(platform::IsWindowAlive(second.Id()));
  // This message number is refused rather than delivered, so the host prints no line for it.
  EXPECT_EQ(platform::PostWindowMessage(second.Id(), 0x81BC), SendResult::kRejected);
  EXPECT_EQ(platform::PostWindowMessage(second.Id(), platform::kMsgInstallerProgress, 33, 4), SendResult::kOk);
  EXPECT_EQ(platform::SendCopyData(second.Id(), 9, "hello"), SendResult::kOk);
  EXPECT_EQ(platform::ActivateWindow(second.Id()), SendResult::kOk);
  // One line per delivered message in sending order: the progress post, the copy data, then the
  // activation. msg is printed in hexadecimal.
  const char* expected[] = {
      "msg=46f w=33 l=4 n=0 text=",
      "msg=4a w=0 l=0 n=9 text=hello",
      "msg=c001 w=0 l=0 n=0 text=",
  };
  for (const char* e : expected) {
    std::string line;
    ASSERT_TRUE(second.ReadLine(line)) << "waiting for " << e;
    EXPECT_EQ(line, e);
  }
}

}  // namespace
