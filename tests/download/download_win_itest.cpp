// orqtool.exe get (the Windows build, under wine64) against the loopback nginx: a large file over six
// connections, a run killed midway and resumed, and TLS over Schannel checked against the test
// authority. Runs on the Linux host; Wine reaches the host's loopback addresses directly. The Wine
// prefix is a private copy of the Windows build's prefix, ended (wineserver -k) and removed at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/segments.h"
#include "tests/integration/wine_host.h"
#include "testing/nginx_host.h"

namespace {

using orqtest::NginxAddress;
using orqtest::NginxHost;
using namespace std::chrono_literals;
using winit::Exists;
using winit::kBasePrefix;
using winit::kWine;
using winit::WinPath;

constexpr int64_t kBigSize = 256ll * 1024 * 1024;
constexpr int64_t kSmallSize = 3 * 1024 * 1024 + 17;

const std::string kTool = std::string(ORQ_WIN_BUILD_DIR) + "/tools/orqtool.exe";

struct Env {
  NginxHost host;
  std::string prefix, work, hosts, md5Big, md5Small, skip;

  Env() {
    if (kWine.empty() || !Exists(kWine)) {
      skip = "wine64 is not installed";
      return;
    }
    if (!Exists(kTool) || !Exists(kBasePrefix + "/system.reg")) {
      skip = "the Windows build (scripts/build win) is not there";
      return;
    }
    work = orqtest::MakeTempDir("orq-win-get");
    // A private prefix: the files Wine never rewrites are shared by hard links, the registry is copied.
    prefix = work + "/prefix";
    if (!winit::CopyPrefix(prefix)) {
      skip = "cannot copy the Wine prefix";
      return;
    }
    std::vector<NginxAddress> addresses = {{"127.0.0.2", 4 * 1024 * 1024}, {"127.0.0.3"}, {"127.0.0.4", 0, false, true},
                                           {"127.0.0.5"}, {"127.0.0.6", 0, true}};
    addresses[1].logRequests = true;
    addresses[4].logRequests = true;
    if (!host.Start(addresses)) {
      skip = "nginx could not be started: " + host.Error();
      return;
    }
    orqtest::WriteRandomFile(host.Root() + "/big.bin", kBigSize, 7);
    orqtest::WriteRandomFile(host.Root() + "/small.bin", kSmallSize, 8);
    orqtest::WriteRandomFile(host.OtherRoot() + "/small.bin", kSmallSize + 1000, 9);
    md5Big = orqtest::Md5OfFile(host.Root() + "/big.bin");
    md5Small = orqtest::Md5OfFile(host.Root() + "/small.bin");
    hosts = work + "/hosts";
    winit::UsePrefix(prefix);
    setenv("ORQ_HOSTS_FILE", WinPath(hosts).c_str(), 1);
    setenv("CURL_CA_BUNDLE", WinPath(host.CaFile()).c_str(), 1);
    setenv("SSL_CERT_FILE", WinPath(host.CaFile()).c_str(), 1);
  }

  ~Env() {
    if (!prefix.empty() && Exists(prefix)) {
      // Ends the Wine server of this prefix (and whatever still runs in it), then removes it all.
      winit::EndWineServer(prefix);
    }
    host.Stop();
    if (!work.empty()) orqtest::Run("rm -rf '" + work + "'");
  }

  std::string Url(const std::string& name, const std::string& path, bool tls = false) const {
    return (tls ? "https://" : "http://") + name + ":" + std::to_string(tls ? host.TlsPort() : host.Port()) + path;
  }
};

Env* env = nullptr;

class WinGet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env = new Env; }
  static void TearDownTestSuite() {
    delete env;
    env = nullptr;
  }
  void SetUp() override {
    if (!env->skip.empty()) GTEST_SKIP() << env->skip;
    dir_ = env->work + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    orqtest::Run("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'");
  }

  void MapName(const std::string& address, const std::string& name) {
    ASSERT_TRUE(orqtest::WriteHostsFile(env->hosts, {{address, name}}));
  }
  void MapName(const std::vector<std::string>& addresses, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& a : addresses) lines.emplace_back(a, name);
    ASSERT_TRUE(orqtest::WriteHostsFile(env->hosts, lines));
  }

  // Starts orqtool.exe get under wine64 with its output going to `log`.
  static pid_t Start(const std::vector<std::string>& getArgs, const std::string& log) {
    std::vector<std::string> args = {kTool, "get"};
    args.insert(args.end(), getArgs.begin(), getArgs.end());
    return winit::StartWine(args, log);
  }

  // The exit status, or -1 when it did not end in `limit` (it is killed then).
  static int Wait(pid_t pid, std::chrono::seconds limit) { return winit::WaitOrKill(pid, limit); }

  int Get(const std::vector<std::string>& args, std::string* output = nullptr) {
    const std::string log = dir_ + "/tool.log";
    std::remove(log.c_str());
    int rc = Wait(Start(args, log), 600s);
    if (output) *output = Text(log);
    return rc;
  }

  static std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Bytes the resume table of a temporary file says are on disk.
  static int64_t Present(const std::string& temp, int64_t size) {
    std::string all = Text(temp);
    int count = 0;
    std::vector<ns_TRV::SegmentRecord> table;
    if (all.size() < 4 || !ns_TRV::DecodeSegmentCount(std::string_view(all).substr(all.size() - 4), count) ||
        static_cast<int64_t>(all.size()) != ns_TRV::TempFileSize(size, count) ||
        !ns_TRV::DecodeSegmentTable(std::string_view(all).substr(static_cast<size_t>(size)), count, table))
      return 0;
    return ns_TRV::BytesPresent(size, table);
  }

  // Requests of the address whose request line starts with `method`.
  static int Requests(const std::string& address, const std::string& method) {
    std::istringstream lines(Text(env->host.Dir() + "/logs/" + address + ".log"));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find("\"" + method + " ") != std::string::npos;
    return n;
  }

  // Body bytes the address sent, from its access log (combined format: status, then bytes).
  static int64_t BytesSent(const std::string& address) {
    std::istringstream lines(Text(env->host.Dir() + "/logs/" + address + ".log"));
    int64_t sent = 0;
    for (std::string line; std::getline(lines, line);) {
      size_t q = line.find("\" ");
      if (q == std::string::npos) continue;
      std::istringstream rest(line.substr(q + 2));
      int status = 0;
      int64_t bytes = 0;
      if (rest >> status >> bytes) sent += bytes;
    }
    return sent;
  }

  std::string dir_;
};

TEST_F(WinGet, SixConnectionsKilledMidwayResumeWithTheRightDigest) {
  // A slowed address first, so that the run is still going when it is killed.
  MapName("127.0.0.2", "big.test");
  const std::string temp = dir_ + "/big.bin.~P2S";
  const std::vector<std::string> args = {env->Url("big.test", "/big.bin"), "-d", WinPath(dir_), "-n", "6", "--md5",
                                         env->md5Big};
  pid_t pid = Start(args, dir_ + "/killed.log");
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (Present(temp, kBigSize) < 24 * 1024 * 1024 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(200ms);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  Wait(pid, 30s);
  const int64_t present = Present(temp, kBigSize);
  ASSERT_GT(present, 0) << Text(dir_ + "/killed.log");
  ASSERT_LT(present, kBigSize);
  auto table = [&] {
    std::string all = Text(temp);
    int count = 0;
    ns_TRV::DecodeSegmentCount(std::string_view(all).substr(all.size() - 4), count);
    return count;
  }();
  EXPECT_EQ(table, 6);

  // The rest from a fast address under the same name: the run goes on from the table.
  const int64_t sentBefore = BytesSent("127.0.0.3");
  MapName("127.0.0.3", "big.test");
  std::string out;
  ASSERT_EQ(Get(args, &out), 0) << out;
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/big.bin"), env->md5Big);
  const int64_t sent = BytesSent("127.0.0.3") - sentBefore;
  // Not from byte 0: about the rest, plus what connections handing work over to each other cut off.
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, kBigSize - present / 2) << "the resumed run fetched bytes that were already on disk";
  EXPECT_FALSE(Exists(temp));
}

// Ctrl+C (SIGINT, which Wine turns into the console's control event) stops the job in order: result
// 13, the table saved, and the next run goes on from it.
TEST_F(WinGet, InterruptStopsInOrderAndTheNextRunResumes) {
  MapName("127.0.0.2", "big.test");
  const std::string temp = dir_ + "/big.bin.~P2S";
  const std::vector<std::string> args = {env->Url("big.test", "/big.bin"), "-d", WinPath(dir_), "--md5", env->md5Big};
  const std::string log = dir_ + "/stopped.log";
  pid_t pid = Start(args, log);
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (Present(temp, kBigSize) < 8 * 1024 * 1024 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(200ms);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(Wait(pid, 60s), 13) << Text(log);
  EXPECT_NE(Text(log).find("orqtool get: stopping, the download resumes when run again"), std::string::npos)
      << Text(log);
  const int64_t present = Present(temp, kBigSize);
  EXPECT_GE(present, 8 * 1024 * 1024);

  MapName("127.0.0.3", "big.test");
  const int64_t sentBefore = BytesSent("127.0.0.3");
  std::string out;
  ASSERT_EQ(Get(args, &out), 0) << out;
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/big.bin"), env->md5Big);
  EXPECT_LT(BytesSent("127.0.0.3") - sentBefore, kBigSize - present / 2);
}

TEST_F(WinGet, HttpsIsVerifiedByTheSystem) {
  struct Case {
    const char* what;
    const char* address;
    const char* name;
    bool trustTestAuthority;
    const char* failure;  // nullptr: the file arrives
  } cases[] = {
      {"host name of the certificate", "127.0.0.3", "localhost", true, nullptr},
      {"name not in the certificate", "127.0.0.3", "other.test", true, "TLS: certificate does not name the server"},
      {"authority nobody trusts", "127.0.0.4", "localhost", true, "TLS: certificate not issued by a trusted authority"},
      {"test authority not trusted", "127.0.0.3", "localhost", false,
       "TLS: certificate not issued by a trusted authority"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapName(c.address, c.name);
    // Without the test authority, the trusted ones are the system's (through the same variables).
    const std::string bundle = c.trustTestAuthority ? WinPath(env->host.CaFile()) : std::string();
    if (bundle.empty()) {
      unsetenv("CURL_CA_BUNDLE");
      unsetenv("SSL_CERT_FILE");
    }
    const std::string target = dir_ + "/" + std::to_string(&c - cases);
    orqtest::Run("mkdir -p '" + target + "'");
    std::string out;
    int rc = Get({env->Url(c.name, "/small.bin", true), "-d", WinPath(target), "-n", "2"}, &out);
    setenv("CURL_CA_BUNDLE", WinPath(env->host.CaFile()).c_str(), 1);
    setenv("SSL_CERT_FILE", WinPath(env->host.CaFile()).c_str(), 1);
    if (!c.failure) {
      EXPECT_EQ(rc, 0) << out;
      EXPECT_EQ(orqtest::Md5OfFile(target + "/small.bin"), env->md5Small);
    } else {
      EXPECT_NE(rc, 0) << out;
      EXPECT_NE(out.find(c.failure), std::string::npos) << out;
      EXPECT_FALSE(Exists(target + "/small.bin"));
    }
  }
}

// A name with several addresses: each is asked for the size over TLS (the connection to that address,
// the certificate checked for the name), and the one that has another file of that name is left out.
TEST_F(WinGet, AddressesWithAnotherFileAreLeftOutOverHttps) {
  MapName(std::vector<std::string>{"127.0.0.3", "127.0.0.5", "127.0.0.6"}, "cdn.test");
  const int headsBefore = Requests("127.0.0.6", "HEAD"), getsBefore = Requests("127.0.0.6", "GET");
  std::string out;
  ASSERT_EQ(Get({env->Url("cdn.test", "/small.bin", true), "-d", WinPath(dir_), "-n", "6", "--md5", env->md5Small}, &out),
            0)
      << out;
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/small.bin"), env->md5Small);
  EXPECT_GT(Requests("127.0.0.6", "HEAD"), headsBefore);
  EXPECT_EQ(Requests("127.0.0.6", "GET"), getsBefore);
}

}  // namespace
