// The servers a test starts end with it: when the test stops them, and when the test process dies
// without a word (a crash, a time-out's SIGKILL).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/nginx_host.h"
#include "testing/services.h"

extern char** environ;

namespace {

// The killed test process of ServersEndWithTheirTest: starts both servers, says where they live and
// waits to be killed. Runs before the tests when the variable names the report file.
const bool g_child = [] {
  const char* report = std::getenv("ORQ_FIXTURES_CHILD_REPORT");
  if (!report) return false;
  auto* host = new orqtest::NginxHost();
  auto* maker = new orqtest::MakerServices();
  const bool ok = host->Start({orqtest::NginxAddress("127.0.0.1")}, false) && maker->Start();
  std::ofstream(report) << (ok ? host->Dir() + "\n" + maker->StateDir() + "\n" : std::string("failed\n"));
  for (;;) pause();  // killed here, with both servers running and nothing stopped
}();

// Running: it exists and is not a zombie (an orphan's parent may be slow to reap it).
bool Alive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

// Waits (bounded) until the process is gone.
bool Ends(pid_t pid) {
  for (int i = 0; i < 400 && Alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return !Alive(pid);
}

// The services stand-in's process: the python process whose command line names its state folder.
pid_t ServicesPid(const std::string& stateDir) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* f = std::fopen((e.path() / "cmdline").c_str(), "r");
    if (!f) continue;
    std::string cmd;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) cmd.append(buf, n);
    std::fclose(f);
    if (cmd.find("server.py") != std::string::npos && cmd.find(stateDir) != std::string::npos) return std::stoi(name);
  }
  return -1;
}

pid_t NginxPid(const std::string& dir) {
  FILE* f = std::fopen((dir + "/nginx.pid").c_str(), "r");
  int pid = -1;
  if (f) {
    if (std::fscanf(f, "%d", &pid) != 1) pid = -1;
    std::fclose(f);
  }
  return pid;
}

TEST(Fixtures, ServersEndWithTheirTest) {
  // Stopped in order.
  pid_t nginx = -1, services = -1;
  std::string nginxDir, stateDir;
  {
    orqtest::NginxHost host;
    orqtest::MakerServices maker;
    ASSERT_TRUE(host.Start({orqtest::NginxAddress("127.0.0.1")}, false)) << host.Error();
    ASSERT_TRUE(maker.Start());
    nginxDir = host.Dir();
    stateDir = maker.StateDir();
    nginx = NginxPid(nginxDir);
    services = ServicesPid(stateDir);
    ASSERT_TRUE(Alive(nginx));
    ASSERT_TRUE(Alive(services));
  }
  EXPECT_TRUE(Ends(nginx));
  EXPECT_TRUE(Ends(services));
  EXPECT_FALSE(std::filesystem::exists(nginxDir));
  EXPECT_FALSE(std::filesystem::exists(stateDir));

  // A test process that is killed: its servers end all the same, and their files go. The process is
  // this program again, started so that it runs g_child's start instead of the tests.
  const std::string report = std::filesystem::temp_directory_path() / ("orq-fixtures-" + std::to_string(getpid()));
  std::filesystem::remove(report);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string env = "ORQ_FIXTURES_CHILD_REPORT=" + report;
  char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{child};
  std::string text;
  for (int i = 0; i < 1200 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(report);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(report);
  const size_t nl = text.find('\n');
  ASSERT_NE(text, "failed\n");
  ASSERT_NE(nl, std::string::npos) << text;
  nginxDir = text.substr(0, nl);
  stateDir = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  nginx = NginxPid(nginxDir);
  services = ServicesPid(stateDir);
  ASSERT_TRUE(Alive(nginx));
  ASSERT_TRUE(Alive(services));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  reap.pid = -1;
  EXPECT_TRUE(Ends(nginx));
  EXPECT_TRUE(Ends(services));
  for (int i = 0; i < 200 && (std::filesystem::exists(nginxDir) || std::filesystem::exists(stateDir)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(std::filesystem::exists(nginxDir));
  EXPECT_FALSE(std::filesystem::exists(stateDir));
  if (Alive(nginx)) kill(nginx, SIGKILL);
  if (Alive(services)) kill(services, SIGKILL);
}

}  // namespace
