// What the tests that run the whole installer as a user starts it share: orq packed with orqtool for
// the test's own services, started as a separate process with a private environment and its output
// in files, waited for with a bound, and its logs read back.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orqit {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `cond` until it holds or `seconds` have passed; whether it held.
inline bool WaitFor(const std::function<bool()>& cond, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

// Every file of a log folder (rotated logs and the live one), in name order, one after the other.
inline std::string LogsIn(const std::string& folder) {
  std::string all;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) all += ReadAll(f);
  return all;
}

// What the product configuration a test packs orq with names.
struct ProductSettings {
  std::string brand, name, exe, id;
  std::string url;         // the product's download address
  std::string services;    // base address of the configuration and track stand-in (HTTP)
  std::string secure;      // host:port of the analytics, support and product web stand-in (HTTPS)
  std::string dependents;  // the <item> elements of <Dependent>
};

inline std::string ProductXml(const ProductSettings& p) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Product><ProductBrand>" + p.brand +
         "</ProductBrand><ProductName>" + p.name + "</ProductName><ProductExe>" + p.exe +
         "</ProductExe><FoldBottom>1</FoldBottom><IsAllowInstallAdminPath>1</IsAllowInstallAdminPath><ServerHost>" +
         p.services + "</ServerHost><ProductID>" + p.id +
         "</ProductID><Channel>test</Channel><Downurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>" + p.url +
         "</Url_Down></Downurl><Downurl_x64><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>" + p.url +
         "</Url_Down></Downurl_x64><InstallTime>120</InstallTime><Languages>English,Deutsch</Languages>"
         "<Dependent>" + p.dependents + "</Dependent>"
         "<Services><ConfigHost>" + p.services + "</ConfigHost><TrackHost>" + p.services +
         "</TrackHost><AnalyticsHost>" + p.secure + "</AnalyticsHost><AnalyticsBackupHost>" + p.secure +
         "</AnalyticsBackupHost><SupportHost>" + p.secure + "</SupportHost><SupportBackupHost>" + p.secure +
         "</SupportBackupHost><ProductWebHost>" + p.secure + "</ProductWebHost>"
         "<SupportAppKey>test-app-key</SupportAppKey><SupportAppSecret>test-app-secret</SupportAppSecret>"
         "<HttpDnsResolver>https://127.0.0.1:1</HttpDnsResolver>"
         "<HttpDnsBackupResolver>https://127.0.0.1:1</HttpDnsBackupResolver></Services></Product>";
}

// Writes the product configuration beside `out` (as `dir`/product.xml) and packs the build's orq with
// it, the shipped language table and skin into `out`.
inline ::testing::AssertionResult PackOrq(const std::string& dir, const ProductSettings& product,
                                          const std::string& out) {
  {
    std::ofstream xml(dir + "/product.xml");
    xml << ProductXml(product);
  }
  const std::string tools = std::string(ORQ_BINARY_DIR) + "/tools";
  const std::string cmd = "'" + tools + "/orqtool' pack --product '" + dir + "/product.xml' --lang '" +
                          ORQ_SOURCE_DIR + "/resources/lang.xml' --skin '" + ORQ_BINARY_DIR +
                          "/generated/skin.zip' --base '" + tools + "/orq' -o '" + out + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) return ::testing::AssertionFailure() << cmd;
  return ::testing::AssertionSuccess();
}

// This process's environment without the variables `set` names or `drop` lists (each "NAME="),
// followed by `set`.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set,
                                                 std::initializer_list<const char*> drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool own = false;
    for (const std::string& s : set) own = own || v.rfind(s.substr(0, s.find('=') + 1), 0) == 0;
    for (const char* k : drop) own = own || v.rfind(k, 0) == 0;
    if (!own) env.push_back(v);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// The programs a test started; those still running at the end are killed (KillAll, from TearDown).
class Children {
 public:
  // Starts args[0] (a path) with `env`; its output is appended to `out` and `err`. -1 when it could
  // not be started.
  pid_t Start(std::vector<std::string> args, std::vector<std::string> env, const std::string& out,
              const std::string& err) {
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return -1;
    started_.push_back(pid);
    return pid;
  }

  // The exit status (128 + the signal when one ended it); -1 when it did not end within `seconds`.
  int Wait(pid_t pid, int seconds) {
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) return -1;
    started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void KillAll() {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    started_.clear();
  }

 private:
  std::vector<pid_t> started_;
};

}  // namespace orqit
