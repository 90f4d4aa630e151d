// The download engine against real nginx on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "download/download_manager.h"
#include "download/downloader_manager.h"
#include "download/host_pool.h"
#include "download/segments.h"
#include "log/log.h"
#include "platform/fileio.h"
#include "testing/hostile_http.h"
#include "testing/nginx_host.h"

using namespace ns_TRV;
using orqtest::NginxAddress;

namespace {

constexpr int64_t kSplitSize = 1000003;
constexpr int64_t kMainSize = 3 * 1024 * 1024 + 77;
constexpr int64_t kOtherSize = 2 * 1024 * 1024 + 5;  // the different file of the voting address
constexpr int64_t kKillSize = 24 * 1024 * 1024 + 3;  // outlasts several kills on the slow address
// mixed.test's per-connection rates: a piece of the file takes a third of a second on a fast
// connection, about three seconds on a slow one.
constexpr int64_t kMixedFastRate = 6 * 1024 * 1024;
constexpr int64_t kMixedSlowRate = 768 * 1024;
constexpr int64_t kMixedSize = 48 * 1024 * 1024 + 11;

struct Recorder : IObserver {
  void Notify(const DownloadEvent& e, uintptr_t) override {
    std::lock_guard<std::mutex> lk(mu);
    if (e.type == kEventSegmentBuffered) return;
    events.push_back(e);
  }
  int Count(int type) {
    std::lock_guard<std::mutex> lk(mu);
    int n = 0;
    for (auto& e : events) n += e.type == type;
    return n;
  }
  std::vector<int> Types() {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<int> t;
    for (auto& e : events)
      if (e.type != kEventSegmentWritten && e.type != kEventProgress && e.type != kEventSegmentLength &&
          e.type != kEventHostAddress)
        t.push_back(e.type);
    return t;
  }
  std::mutex mu;
  std::vector<DownloadEvent> events;
};

class Env {
 public:
  static Env& Get() {
    static Env env;
    return env;
  }
  orqtest::NginxHost host;
  std::string hostsFile, work, md5Main, md5Split, md5Other, md5Kill, md5Mixed;
  bool ok = false;

  std::string Url(const std::string& name, const std::string& path) const {
    return "http://" + name + ":" + std::to_string(host.Port()) + path;
  }
  std::string TlsUrl(const std::string& name, const std::string& path) const {
    return "https://" + name + ":" + std::to_string(host.TlsPort()) + path;
  }

 private:
  Env() {
    std::vector<NginxAddress> addrs = {
        {"127.0.0.2"}, {"127.0.0.3"}, {"127.0.0.4"},               // cdn.test
        {"127.0.0.5"}, {"127.0.0.6"}, {"127.0.0.7", 0, true},      // vote.test, tie.test
        {"127.0.0.9", 150 * 1024},                                 // slow
        {"127.0.0.12", 0, false, true},                            // rogue certificate
        {"127.0.0.13", 1024 * 1024},                               // killmd5.test
        {"127.0.0.15", 4 * 1024},                                  // race.test, with .2
    };
    // mixed.test: two addresses and a much slower one, each capped per connection (not per request,
    // so that pieces asked over a kept connection cannot burst through the cap).
    for (const char* fast : {"127.0.0.22", "127.0.0.23"}) {
      NginxAddress a{fast};
      a.shapeRate = kMixedFastRate;
      addrs.push_back(a);
    }
    NginxAddress mixedSlow{"127.0.0.24"};
    mixedSlow.shapeRate = kMixedSlowRate;
    mixedSlow.logRanges = true;
    addrs.push_back(mixedSlow);
    NginxAddress primary{"127.0.0.10"};
    primary.dnsResolver = true;
    primary.logRequests = true;
    NginxAddress secondary{"127.0.0.11"};
    secondary.dnsResolver = true;
    secondary.dnsAnswer = "[\"127.0.0.2\",\"127.0.0.3\"]";
    secondary.logRequests = true;
    addrs.push_back(primary);
    addrs.push_back(secondary);
    NginxAddress ranged{"127.0.0.18"};  // killmd5.test's resumed run: which bytes were sent again
    ranged.logRanges = true;
    addrs.push_back(ranged);
    if (!host.Start(addrs)) {
      std::fprintf(stderr, "nginx: %s\n", host.Error().c_str());
      return;
    }
    orqtest::WriteRandomFile(host.Root() + "/file.bin", kMainSize, 1);
    orqtest::WriteRandomFile(host.Root() + "/split.bin", kSplitSize, 2);
    orqtest::WriteRandomFile(host.OtherRoot() + "/file.bin", kOtherSize, 3);
    orqtest::WriteRandomFile(host.Root() + "/kill.bin", kKillSize, 4);
    md5Kill = orqtest::Md5OfFile(host.Root() + "/kill.bin");
    orqtest::WriteRandomFile(host.Root() + "/mixed.bin", kMixedSize, 5);
    md5Mixed = orqtest::Md5OfFile(host.Root() + "/mixed.bin");
    md5Main = orqtest::Md5OfFile(host.Root() + "/file.bin");
    md5Split = orqtest::Md5OfFile(host.Root() + "/split.bin");
    md5Other = orqtest::Md5OfFile(host.OtherRoot() + "/file.bin");
    hostsFile = host.Dir() + "/hosts";
    WriteHosts({});
    setenv("ORQ_HOSTS_FILE", hostsFile.c_str(), 1);
    setenv("SSL_CERT_FILE", host.CaFile().c_str(), 1);
    setenv("CURL_CA_BUNDLE", host.CaFile().c_str(), 1);
    work = orqtest::MakeTempDir("orq-download-test");
    if (std::getenv("ORQ_TEST_LOG")) orqlog::OpenLog("qxDownloadTest.log");
    HttpDnsSettings dns;
    dns.primaryResolver = "https://127.0.0.10:" + std::to_string(host.TlsPort());
    dns.secondaryResolver = "https://127.0.0.11:" + std::to_string(host.TlsPort());
    dns.accountId = "100000";
    dns.secretKey = "test-secret";
    dns.accessKeyId = "test-ak";
    HostAddressPool::Instance().SetHttpDnsSettings(dns);
    ok = true;
  }

 public:
  void WriteHosts(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> lines = {
        {"127.0.0.2", "cdn.test"},  {"127.0.0.3", "cdn.test"},  {"127.0.0.4", "cdn.test"},
        {"127.0.0.2", "tls.test"},  {"127.0.0.5", "vote.test"}, {"127.0.0.6", "vote.test"},
        {"127.0.0.7", "vote.test"}, {"127.0.0.5", "tie.test"},  {"127.0.0.7", "tie.test"},
        {"127.0.0.20", "dead.test"}, {"127.0.0.21", "dead.test"}, {"127.0.0.2", "steal.test"},
        {"127.0.0.9", "steal.test"}, {"127.0.0.9", "slow.test"}, {"127.0.0.12", "rogue.test"},
        {"-", "nodns.test"}, {"127.0.0.2", "single.test"},
    };
    lines.insert(lines.end(), extra.begin(), extra.end());
    orqtest::WriteHostsFile(hostsFile, lines);
  }
};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = &Env::Get();
    if (!env_->ok) GTEST_SKIP() << "nginx could not be started";
    HostAddressPool::Instance().Clear();
    dir_ = orqtest::MakeTempDir("orq-dl");
  }
  void TearDown() override {
    if (!dir_.empty()) orqtest::Run("rm -rf '" + dir_ + "'");
  }
  // Runs one job to its end.
  int Fetch(const std::string& url, Recorder& rec, const std::string& md5 = "", int count = 6,
            const std::string& dir = "") {
    CDownloadManager job;
    job.SetObserver(&rec);
    job.SetTaskId(1);
    job.SetMd5Check(true);
    job.SetMd5List(md5);
    job.SetThreadCount(count);
    if (!job.Prepare(url, dir.empty() ? dir_ : dir, "", 1, false)) return job.Result();
    job.WaitFinished(util::kInfinite);
    last_target_ = job.TargetPath();
    last_temp_ = job.TempPath();
    return job.Result();
  }
  // Downloads the main file with its digest and has another thread stop the job as soon as a check
  // of the file begins. The result of the job, or -1 when it did not start or no check began.
  int StopAtTheCheck(Recorder& rec) {
    CDownloadManager job;
    job.SetObserver(&rec);
    job.SetMd5Check(true);
    job.SetMd5List(env_->md5Main);
    std::thread stopper;
    std::atomic<bool> asked{false};
    job.SetVerifyProgress([&](int64_t, int64_t) {
      if (asked.exchange(true)) return;
      stopper = std::thread([&] { job.StopDownload(); });
      for (int i = 0; i < 500 && !job.Stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    if (!job.Prepare(env_->Url("cdn.test", "/file.bin"), dir_, "", 1, false)) return -1;
    // The stopper joins the job's thread: this thread only waits for the finished event.
    for (int i = 0; i < 6000 && rec.Count(kEventFinished) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stopper.joinable()) stopper.join();
    return asked.load() ? job.Result() : -1;
  }
  Env* env_ = nullptr;
  std::string dir_, last_target_, last_temp_;
};

std::vector<SegmentRecord> ReadTable(const std::string& temp, int64_t size) {
  std::ifstream in(temp, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int count = 0;
  std::vector<SegmentRecord> table;
  if (all.size() < 4 || !DecodeSegmentCount(std::string_view(all).substr(all.size() - 4), count)) return table;
  if (static_cast<int64_t>(all.size()) != TempFileSize(size, count)) return table;
  DecodeSegmentTable(std::string_view(all).substr(static_cast<size_t>(size)), count, table);
  return table;
}

TEST_F(Download, FetchesOverSixConnectionsWithEventsInOrder) {
  Recorder rec;
  ASSERT_EQ(Fetch(env_->Url("cdn.test", "/file.bin"), rec, env_->md5Main), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);
  EXPECT_FALSE(platform::FileExists(dir_ + "/file.bin.~P2S"));
  auto t = rec.Types();
  // prepare, started, attempt 0, info known (DNS), name, size, ..., MD5, matched, mark, finished
  std::vector<int> expected = {kEventPrepare, kEventStarted, kEventRetry,     kEventDnsQueried, kEventFileName,
                               kEventFileSize, kEventPackageMd5, kEventMd5Matched, kEventMark, kEventFinished};
  EXPECT_EQ(t, expected);
  EXPECT_GE(rec.Count(kEventSegmentLength), 6);
  // Connections spread over the addresses. On loopback a segment may end before the last worker
  // connects, freeing its address for that worker, so two of the three are all that is certain; the
  // least-used pick itself is covered by the pool's own tests.
  std::set<std::string> used;
  for (auto& e : rec.events)
    if (e.type == kEventHostAddress && e.index >= 0) used.insert(e.text);
  EXPECT_GE(used.size(), 2u);
}

TEST_F(Download, InterruptedRunKeepsThePlannedSplitAndResumes) {
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  job.SetMd5Check(true);
  job.SetMd5List(env_->md5Split);
  ASSERT_TRUE(job.Prepare(env_->Url("slow.test", "/split.bin"), dir_, "", 7, false));
  // Wait until data is being written, then stop.
  for (int i = 0; i < 200 && rec.Count(kEventSegmentWritten) < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  job.StopDownload();
  EXPECT_TRUE(job.Finished());
  EXPECT_EQ(job.Result(), kResultCancelled);
  auto table = ReadTable(dir_ + "/split.bin.~P2S", kSplitSize);
  ASSERT_EQ(table.size(), 6u);
  const int64_t lengths[] = {166668, 166667, 166667, 166667, 166667, 166667};
  const int64_t starts[] = {0, 166668, 333335, 500002, 666669, 833336};
  std::ifstream src(env_->host.Root() + "/split.bin", std::ios::binary);
  std::ifstream tmp(dir_ + "/split.bin.~P2S", std::ios::binary);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(table[i].start, starts[i]);
    EXPECT_EQ(table[i].length, lengths[i]);
    EXPECT_GT(table[i].downloaded, 0);
    // What the table claims is really in the file.
    std::string a(static_cast<size_t>(table[i].downloaded), '\0'), b = a;
    src.seekg(table[i].start);
    src.read(a.data(), static_cast<std::streamsize>(a.size()));
    tmp.seekg(table[i].start);
    tmp.read(b.data(), static_cast<std::streamsize>(b.size()));
    EXPECT_TRUE(a == b) << "segment " << i;
  }
  // The next run (now from a fast address) resumes from the table.
  env_->WriteHosts({{"127.0.0.2", "slow2.test"}});
  HostAddressPool::Instance().Clear();
  HostAddressPool::Instance().SetTable("slow.test", {0x7F000002});
  Recorder again;
  CDownloadManager job2;
  job2.SetObserver(&again);
  job2.SetMd5Check(true);
  job2.SetMd5List(env_->md5Split);
  ASSERT_TRUE(job2.Prepare(env_->Url("slow.test", "/split.bin"), dir_, "", 7, false));
  job2.WaitFinished(util::kInfinite);
  EXPECT_EQ(job2.Result(), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/split.bin"), env_->md5Split);
  uint64_t written = job2.BytesReceived();
  int64_t had = 0;
  for (auto& r : table) had += r.downloaded;
  EXPECT_EQ(static_cast<int64_t>(written), kSplitSize - had);
}

struct ShapeCase {
  const char* name;
  const char* path;
  int connections;  // segment workers the job used
};

class Shapes : public Download, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(Shapes, DownloadsTheWholeFile) {
  Recorder rec;
  const ShapeCase& c = GetParam();
  ASSERT_EQ(Fetch(env_->Url("cdn.test", c.path), rec, env_->md5Main), 0);
  EXPECT_EQ(orqtest::Md5OfFile(last_target_), env_->md5Main);
  std::set<int> segments;
  for (auto& e : rec.events)
    if (e.type == kEventSegmentLength) segments.insert(e.index);
  EXPECT_EQ(static_cast<int>(segments.size()), c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Shapes,
    ::testing::Values(ShapeCase{"ranges", "/file.bin", 6},
                      ShapeCase{"norange", "/norange/file.bin", 1},      // 200 to the range test
                      ShapeCase{"chunked", "/chunked/file.bin", 1},      // repeated as HTTP/1.0
                      ShapeCase{"nolength", "/nolength/file.bin", 1},    // ends with the connection
                      ShapeCase{"absolute", "/abs/file.bin", 6},
                      ShapeCase{"rooted", "/rooted/file.bin", 6},
                      ShapeCase{"relative", "/rel/a/x/file.bin", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, NoRangeAnswerUsesAnEmptyTemporaryFile) {
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  ASSERT_TRUE(job.Prepare(env_->Url("slow.test", "/norange/file.bin"), dir_, "", 3, false));
  for (int i = 0; i < 200 && rec.Count(kEventSegmentWritten) < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  job.StopDownload();
  EXPECT_EQ(job.Result(), kResultCancelled);
  // Nothing reserved and no table: the file holds only what arrived.
  EXPECT_LT(platform::FileSizeOf(dir_ + "/file.bin.~P2S"), kMainSize);
  EXPECT_EQ(rec.Count(kEventSegmentLength), 1);
}

TEST_F(Download, HttpsWithTrustedCertificate) {
  Recorder rec;
  ASSERT_EQ(Fetch(env_->TlsUrl("tls.test", "/file.bin"), rec, env_->md5Main), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);
}

TEST_F(Download, ExistingTargetAcceptedOnlyByFirstDigest) {
  std::string target = dir_ + "/file.bin";
  orqtest::Run("cp " + env_->host.Root() + "/file.bin " + target);
  Recorder first;
  ASSERT_EQ(Fetch(env_->Url("cdn.test", "/file.bin"), first, env_->md5Main + "," + env_->md5Other), 0);
  EXPECT_EQ(first.Count(kEventSegmentLength), 0);  // nothing fetched
  EXPECT_EQ(first.Count(kEventMd5Matched), 1);
  Recorder second;
  ASSERT_EQ(Fetch(env_->Url("cdn.test", "/file.bin"), second, env_->md5Other + "," + env_->md5Main), 0);
  EXPECT_GE(second.Count(kEventSegmentLength), 6);  // fetched again, then matched the second value
  EXPECT_EQ(orqtest::Md5OfFile(target), env_->md5Main);
}

TEST_F(Download, DiskFullEndsAtOnceWithTen) {
  std::string mnt = dir_ + "/small";
  orqtest::Run("mkdir -p " + mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  Recorder rec;
  int r = Fetch(env_->Url("cdn.test", "/file.bin"), rec, "", 6, mnt);
  umount(mnt.c_str());
  EXPECT_EQ(r, kResultDiskFull);
  EXPECT_EQ(rec.Count(kEventRetry), 1);  // no further attempts
}

TEST_F(Download, DiskFullWhileWritingAFileOfUnknownLengthEndsWithTen) {
  std::string mnt = dir_ + "/small";
  orqtest::Run("mkdir -p " + mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  Recorder rec;
  int r = Fetch(env_->Url("cdn.test", "/nolength/file.bin"), rec, "", 6, mnt);
  umount(mnt.c_str());
  EXPECT_EQ(r, kResultDiskFull);
  EXPECT_EQ(rec.Count(kEventRetry), 1);
}

// Every case that fails runs its ten attempts; they run side by side.
struct FailCase {
  const char* name;
  std::string url;
  int result;
  std::string md5;
  bool readOnlyFolder = false;
};

TEST_F(Download, FailuresEndWithTheirResults) {
  std::string ro = dir_ + "/ro";
  orqtest::Run("mkdir -p " + ro);
  bool roMounted = mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
  std::vector<FailCase> cases = {
      {"error content type", env_->Url("cdn.test", "/error/file.bin"), kResultSiteInfo, ""},
      {"redirect loop", env_->Url("cdn.test", "/loop"), kResultSiteInfo, ""},
      {"untrusted certificate", env_->TlsUrl("rogue.test", "/file.bin"), kResultSiteInfo, ""},
      {"https redirected to http", env_->TlsUrl("tls.test", "/tohttp/file.bin"), kResultSiteInfo, ""},
      {"md5 mismatch", env_->Url("cdn.test", "/file.bin"), kResultMd5, "0123456789ABCDEF0123456789ABCDEF"},
      {"no such file", env_->Url("cdn.test", "/missing.bin"), kResultSiteInfo, ""},
  };
  if (roMounted) cases.push_back({"read-only folder", env_->Url("cdn.test", "/file.bin"), kResultFile, "", true});
  std::vector<std::thread> threads;
  std::vector<int> results(cases.size(), -1);
  std::vector<std::string> dirs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    dirs[i] = cases[i].readOnlyFolder ? ro : orqtest::MakeTempDir("orq-fail");
    threads.emplace_back([&, i] {
      Recorder rec;
      CDownloadManager job;
      job.SetObserver(&rec);
      job.SetMd5Check(true);
      job.SetMd5List(cases[i].md5);
      if (job.Prepare(cases[i].url, dirs[i], "", 1, false)) job.WaitFinished(util::kInfinite);
      results[i] = job.Result();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].result) << cases[i].name;
    if (cases[i].result == kResultMd5) {
      EXPECT_FALSE(platform::FileExists(dirs[i] + "/file.bin")) << "target kept after a mismatch";
      EXPECT_FALSE(platform::FileExists(dirs[i] + "/file.bin.~P2S")) << "temporary file kept";
    }
    if (!cases[i].readOnlyFolder) orqtest::Run("rm -rf '" + dirs[i] + "'");
  }
  if (roMounted) umount(ro.c_str());
  else std::fprintf(stderr, "read-only folder case skipped: cannot mount a tmpfs here\n");
}

TEST_F(Download, IdleWorkersTakeOverTheSlowAddressesWork) {
  Recorder rec;
  ASSERT_EQ(Fetch(env_->Url("steal.test", "/file.bin"), rec, env_->md5Main), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);
  // Six first ranges, then more as fast workers took over halves of the slow ones.
  EXPECT_GT(rec.Count(kEventSegmentLength), 6);
}

TEST_F(Download, StopEndsWithThirteen) {
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  ASSERT_TRUE(job.Prepare(env_->Url("slow.test", "/file.bin"), dir_, "", 1, false));
  for (int i = 0; i < 200 && rec.Count(kEventSegmentWritten) < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  job.StopDownload();
  EXPECT_TRUE(job.Finished());  // ended inside the bounded wait, nothing was killed
  EXPECT_EQ(job.Result(), kResultCancelled);
  EXPECT_EQ(rec.events.back().type, kEventFinished);
  EXPECT_EQ(rec.events.back().value, kResultCancelled);
}

TEST_F(Download, MajorityVoteOfTheAddresses) {
  auto& pool = HostAddressPool::Instance();
  struct Case {
    const char* host;
    std::vector<std::string> kept;
  } cases[] = {
      {"vote.test", {"127.0.0.5", "127.0.0.6"}},   // 3: 2 of one size, 1 of another
      {"tie.test", {"127.0.0.7"}},                 // 1 against 1: the smaller size wins
      {"dead.test", {"127.0.0.20", "127.0.0.21"}}, // no answer: all kept
  };
  for (auto& c : cases) {
    ASSERT_TRUE(pool.InitHost(env_->Url(c.host, "/file.bin"))) << c.host;
    std::vector<std::string> got;
    for (auto& [a, uses] : pool.Table(c.host)) got.push_back(platform::Ipv4ToText(a));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.kept) << c.host;
  }
}

std::string ReadAllText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int CountLines(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  std::string line;
  while (std::getline(in, line)) n += !line.empty();
  return n;
}

// nginx writes its access log after the answer has gone out: a client may read the answer before
// the line is there. Waits (at most 5 s) until the log has `atLeast` lines, then counts.
int CountLinesOnceWritten(const std::string& path, int atLeast) {
  for (int i = 0; i < 500 && CountLines(path) < atLeast; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return CountLines(path);
}

TEST_F(Download, HttpDnsOnlyWhenTheSystemResolverFails) {
  auto& pool = HostAddressPool::Instance();
  std::string logs = env_->host.Dir() + "/logs/";
  int p0 = CountLines(logs + "127.0.0.10.log"), s0 = CountLines(logs + "127.0.0.11.log");
  // Resolved by the system: no query.
  ASSERT_TRUE(pool.QueryHost("cdn.test"));
  EXPECT_EQ(CountLines(logs + "127.0.0.10.log"), p0);
  // Not resolvable: one query to the first resolver, whose empty answer sends one to the second.
  ASSERT_TRUE(pool.QueryHost("nodns.test"));
  EXPECT_EQ(CountLinesOnceWritten(logs + "127.0.0.10.log", p0 + 1), p0 + 1);
  EXPECT_EQ(CountLinesOnceWritten(logs + "127.0.0.11.log", s0 + 1), s0 + 1);
  std::vector<std::string> got;
  for (auto& [a, uses] : pool.Table("nodns.test")) got.push_back(platform::Ipv4ToText(a));
  EXPECT_EQ(got, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  // A download of that host works through those addresses and reports the query.
  Recorder rec;
  pool.Clear();
  ASSERT_EQ(Fetch(env_->Url("nodns.test", "/file.bin"), rec, env_->md5Main), 0);
  bool reported = false;
  for (auto& e : rec.events) reported = reported || (e.type == kEventDnsQueried && e.text.find("nodns.test:") == 0);
  EXPECT_TRUE(reported);
}

TEST_F(Download, RetriesOutlastAServerThatGoesAwayForAMoment) {
  orqtest::NginxHost flaky;
  ASSERT_TRUE(flaky.Start({{"127.0.0.40", 200 * 1024}}, false)) << flaky.Error();
  orqtest::WriteRandomFile(flaky.Root() + "/file.bin", kMainSize, 1);
  env_->WriteHosts({{"127.0.0.40", "flaky.test"}});
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  job.SetMd5Check(true);
  job.SetMd5List(env_->md5Main);
  ASSERT_TRUE(job.Prepare("http://flaky.test:" + std::to_string(flaky.Port()) + "/file.bin", dir_, "", 1, false));
  for (int i = 0; i < 200 && rec.Count(kEventSegmentWritten) < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The server goes away for four seconds, its connections cut, and comes back.
  flaky.Halt();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_TRUE(flaky.Resume()) << flaky.Error();
  job.WaitFinished(util::kInfinite);
  EXPECT_EQ(job.Result(), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);
  EXPECT_GT(rec.Count(kEventRetry), 1);
}

// A server that honours the range probe but answers a segment's range with other bytes: the
// segments take nothing but their own range, and the job ends with the right file all the same.
TEST_F(Download, RangesAnsweredWithOtherBytesNeverCorruptTheFile) {
  for (const char* path : {"/fickle/file.bin", "/shifted/file.bin"}) {
    std::string dir = orqtest::MakeTempDir("orq-range");
    Recorder rec;
    EXPECT_EQ(Fetch(env_->Url("cdn.test", path), rec, "", 6, dir), 0) << path;  // no digest to catch it
    EXPECT_EQ(orqtest::Md5OfFile(dir + "/file.bin"), env_->md5Main) << path;
    orqtest::Run("rm -rf '" + dir + "'");
  }
}

// Answers a server should not give: a piece's Content-Length shorter than its range with a second
// answer's head inside the body, stray bytes after the range, a range cut short, a chunked answer, a
// whole body, a file that changed size on the server, a refusal, a probe that names no total, a size
// no disk holds. No digest is given to catch a wrong file: the engine takes the bytes of the answer's
// own frame and range only, a file of another size never completes this one, and a part's length is
// never taken for the file's.
TEST_F(Download, MisframedOrChangedAnswersNeverBecomeAWrongFile) {
  orqtest::HostileHttp server;
  ASSERT_TRUE(server.Start(kSplitSize));
  const std::string right = orqtest::Md5OfFile(server.FilePath("a.bin"));
  constexpr int kFails = -1;  // any failure
  struct Case {
    const char* mode;
    int result;
  } cases[] = {
      {"headin", kResultOk}, {"extra", kResultOk},     {"short", kResultOk}, {"chunked", kResultOk},
      {"whole", kResultOk},  {"startotal", kResultOk}, {"grown", kFails},    {"r416", kFails},
      {"huge", kResultDiskFull},
  };
  for (const auto& c : cases) {
    std::string dir = orqtest::MakeTempDir("orq-hostile");
    Recorder rec;
    int r = Fetch(server.Url(c.mode), rec, "", 6, dir);
    if (c.result == kResultOk) {
      EXPECT_EQ(r, kResultOk) << c.mode;
      EXPECT_EQ(orqtest::Md5OfFile(dir + "/file.bin"), right) << c.mode;
    } else {
      if (c.result == kFails)
        EXPECT_NE(r, kResultOk) << c.mode;
      else
        EXPECT_EQ(r, c.result) << c.mode;
      EXPECT_FALSE(std::filesystem::exists(dir + "/file.bin")) << c.mode;
    }
    orqtest::Run("rm -rf '" + dir + "'");
  }
}

// The last range stalls after its connection received bytes of another version of the file; a free
// connection races it and completes the range with the right bytes, and the stalled one writes what
// it held only afterwards. Every byte is written once, by its first writer, so the digest taken from
// the writes is the digest of the file on disk: a verified download is the right file.
TEST_F(Download, ARacedRangeKeepsTheBytesTheDigestTook) {
  orqtest::HostileHttp server;
  // Six ranges of about 90 KiB: none is large enough to be split, so the stalled one is raced.
  ASSERT_TRUE(server.Start(6 * 90 * 1024 + 3));
  const std::string right = orqtest::Md5OfFile(server.FilePath("a.bin"));
  Recorder rec;
  EXPECT_EQ(Fetch(server.Url("stallswap"), rec, right), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), right);
  EXPECT_TRUE(std::filesystem::exists(server.FilePath("stalled")));
}

TEST_F(Download, StopDuringTheFinalCheckKeepsTheFile) {
  // A user's stop arrives while the finished file is being checked.
  Recorder rec;
  EXPECT_EQ(StopAtTheCheck(rec), kResultCancelled);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);
  // The next run checks the file it finds and fetches nothing.
  Recorder again;
  EXPECT_EQ(Fetch(env_->Url("cdn.test", "/file.bin"), again, env_->md5Main), 0);
  EXPECT_EQ(again.Count(kEventSegmentLength), 0);
  EXPECT_EQ(again.Count(kEventMd5Matched), 1);
}

// A stop while the file already there is being checked ends the attempt: the file stays as it was and
// no temporary file of the package's size is left beside it.
TEST_F(Download, StopDuringTheCheckOfAnExistingFileLeavesNothingBehind) {
  const std::string target = dir_ + "/file.bin";
  orqtest::Run("cp " + env_->host.Root() + "/file.bin " + target);
  Recorder rec;
  EXPECT_EQ(StopAtTheCheck(rec), kResultCancelled);
  EXPECT_EQ(rec.Count(kEventSegmentLength), 0);  // nothing fetched
  EXPECT_EQ(orqtest::Md5OfFile(target), env_->md5Main);
  EXPECT_FALSE(std::filesystem::exists(target + ".~P2S"));
}

// A peer that takes the connection and never says a word: the job ends once nothing has arrived
// for twice the silence limit, not after every try of every attempt.
TEST_F(Download, APeerThatNeverAnswersEndsTheJob) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.31", &a.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(listen(fd, 64), 0);  // the system completes the connections; nobody reads them
  env_->WriteHosts({{"127.0.0.31", "silent.test"}});
  HostAddressPool::Instance().SetTable("silent.test", {0x7F00001F});
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  job.SetSilenceLimit(1000);
  bool started = job.Prepare("http://silent.test:" + std::to_string(ntohs(a.sin_port)) + "/file.bin", dir_, "", 1, false);
  if (started) job.WaitFinished(util::kInfinite);
  close(fd);
  ASSERT_TRUE(started);
  EXPECT_EQ(job.Result(), kResultSiteInfo);
  EXPECT_LT(rec.Count(kEventRetry), 10);
}

// A server whose answer to every piece is a head that trickles in and never ends: no receive is ever
// silent for long, yet the head must have ended within the silence limit, and the job ends once
// nothing has arrived for twice that.
TEST_F(Download, AHeadThatNeverEndsEndsTheJob) {
  orqtest::HostileHttp server;
  ASSERT_TRUE(server.Start(kSplitSize));
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  job.SetSilenceLimit(1000);
  ASSERT_TRUE(job.Prepare(server.Url("driphead"), dir_, "", 1, false));
  const bool ended = job.WaitFinished(120000);  // a guard against waiting for ever, not a measure
  if (!ended) job.StopDownload();
  EXPECT_TRUE(ended);
  EXPECT_NE(job.Result(), kResultOk);
  EXPECT_LT(rec.Count(kEventRetry), 10);
}

// What failed, in words, and no more attempts where none can help.
TEST_F(Download, LastingFailuresEndAfterOneAttemptWithTheirCause) {
  struct Case {
    const char* name;
    std::string url;
    const char* cause;  // the start of LastFailure()
    bool lasting;
  } cases[] = {
      {"no such file", env_->Url("cdn.test", "/missing.bin"), "HTTP 404 Not Found", true},
      {"untrusted certificate", env_->TlsUrl("rogue.test", "/file.bin"), "TLS: ", true},
      {"refused", env_->Url("dead.test", "/file.bin"), "Connection refused (127.0.0.20:", false},
  };
  for (auto& c : cases) {
    HostAddressPool::Instance().Clear();
    Recorder rec;
    CDownloadManager job;
    job.SetObserver(&rec);
    job.SetStopOnLastingFailure(true);
    ASSERT_TRUE(job.Prepare(c.url, dir_, "", 1, false)) << c.name;
    job.WaitFinished(util::kInfinite);
    EXPECT_EQ(job.Result(), kResultSiteInfo) << c.name;
    EXPECT_EQ(job.LastFailure().rfind(c.cause, 0), 0u) << c.name << ": " << job.LastFailure();
    // The finished event carries the cause to whoever reports the failure.
    std::string said;
    {
      std::lock_guard<std::mutex> lk(rec.mu);
      for (const DownloadEvent& e : rec.events)
        if (e.type == kEventFinished) said = e.text;
    }
    EXPECT_EQ(said, job.LastFailure()) << c.name;
    if (c.lasting)
      EXPECT_EQ(rec.Count(kEventRetry), 1) << c.name;
    else
      EXPECT_GT(rec.Count(kEventRetry), 1) << c.name;
  }
}

// A name whose addresses differ in speed, each capped per connection: the connections that started
// on the slow one leave it, keeping their ranges, and the slow address is asked for nothing more.
// The caps hold per connection, not per answer, and a fast connection reads a piece in a third of
// a second: only rates measured across the pieces a connection carries tell the addresses apart.
TEST_F(Download, ConnectionsLeaveASlowAddress) {
  env_->WriteHosts({{"127.0.0.22", "mixed.test"}, {"127.0.0.23", "mixed.test"}, {"127.0.0.24", "mixed.test"}});
  const std::string ranges = env_->host.Dir() + "/logs/127.0.0.24.ranges";
  const int earlier = CountLines(ranges);  // answers of an earlier run of this test
  Recorder rec;
  ASSERT_EQ(Fetch(env_->Url("mixed.test", "/mixed.bin"), rec, env_->md5Mixed), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/mixed.bin"), env_->md5Mixed);
  platform::Ipv4 slow = 0;
  ASSERT_TRUE(platform::ParseIpv4("127.0.0.24", slow));
  EXPECT_TRUE(HostAddressPool::Instance().IsSlow("mixed.test", slow));
  // Every connection that started on the slow address went elsewhere.
  std::map<int, std::string> first, last;
  for (auto& e : rec.events) {
    if (e.type != kEventHostAddress || e.index < 0) continue;
    first.emplace(e.index, e.text);
    last[e.index] = e.text;
  }
  int startedSlow = 0, left = 0;
  for (auto& [i, a] : first) {
    if (a != "127.0.0.24") continue;
    ++startedSlow;
    left += last[i] != "127.0.0.24";
  }
  EXPECT_GT(startedSlow, 0);
  EXPECT_EQ(left, startedSlow) << "a connection stayed on the slow address";
  // The slow address's own log: it answered only the first pieces of those connections, none over a
  // kept connection and none to a new one. (The size probes, an open range and the first two bytes,
  // carry no piece.)
  std::vector<std::string> pieces;
  for (int i = 0; i < 500; ++i) {  // nginx logs an answer once it has gone out or was cut
    pieces.clear();
    std::ifstream in(ranges);
    std::string asked;
    int64_t n = 0;
    long long from = 0, to = 0;
    for (int line = 0; in >> asked >> n; ++line)
      if (line >= earlier && std::sscanf(asked.c_str(), "bytes=%lld-%lld", &from, &to) == 2 && !(from == 0 && to <= 1))
        pieces.push_back(asked + " " + std::to_string(n));
    if (static_cast<int>(pieces.size()) >= startedSlow) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string all;
  for (const auto& p : pieces) all += p + "; ";
  EXPECT_EQ(static_cast<int>(pieces.size()), startedSlow) << "pieces the slow address answered: " << all;
}

// A name with a fast address and a nearly stalled one: the fast connections split the slow ones'
// ranges until too little is left to split, then race them over the rest; the first to write the
// bytes wins, the other is cancelled, and the file is whole and right.
TEST_F(Download, TheEndOfTheFileRacesTheSlowestAddress) {
  env_->WriteHosts({{"127.0.0.2", "race.test"}, {"127.0.0.15", "race.test"}});
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  job.SetMd5Check(true);
  job.SetMd5List(env_->md5Main);
  ASSERT_TRUE(job.Prepare(env_->Url("race.test", "/file.bin"), dir_, "", 1, false));
  job.WaitFinished(util::kInfinite);
  EXPECT_EQ(job.Result(), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);
  SegmentMap::Stats stats = job.SegmentStats();
  EXPECT_GE(stats.splits, 1);
  EXPECT_GE(stats.races, 1);
  EXPECT_GE(stats.racesWon, 1);
  // Some connection started on the slow address: the races were needed.
  bool slowUsed = false;
  for (auto& e : rec.events) slowUsed = slowUsed || (e.type == kEventHostAddress && e.text == "127.0.0.15");
  EXPECT_TRUE(slowUsed);
}

// A stopped run leaves the digest of what it had beside the temporary file; the next run goes on
// from there and still ends with the right digest.
TEST_F(Download, ARunGoesOnWithTheDigestOfTheLastOne) {
  std::string state = dir_ + "/split.bin.~P2S.md5";
  {
    Recorder rec;
    CDownloadManager job;
    job.SetObserver(&rec);
    job.SetMd5Check(true);
    job.SetMd5List(env_->md5Split);
    ASSERT_TRUE(job.Prepare(env_->Url("slow.test", "/split.bin"), dir_, "", 7, false));
    for (int i = 0; i < 200 && rec.Count(kEventSegmentWritten) < 6; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the digest looks every 100 ms
    job.StopDownload();
    ASSERT_EQ(job.Result(), kResultCancelled);
  }
  ASSERT_TRUE(platform::FileExists(state));
  HostAddressPool::Instance().Clear();
  HostAddressPool::Instance().SetTable("slow.test", {0x7F000002});
  Recorder again;
  CDownloadManager job2;
  job2.SetObserver(&again);
  job2.SetMd5Check(true);
  job2.SetMd5List(env_->md5Split);
  ASSERT_TRUE(job2.Prepare(env_->Url("slow.test", "/split.bin"), dir_, "", 7, false));
  job2.WaitFinished(util::kInfinite);
  EXPECT_EQ(job2.Result(), 0);
  EXPECT_GT(job2.DigestResumed(), 0);
  EXPECT_EQ(again.Count(kEventMd5Matched), 1);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/split.bin"), env_->md5Split);
  EXPECT_FALSE(platform::FileExists(state));
}

// The service: requests go through the queue, events come back through the callback.
struct ServiceCallback : DownloaderCallBackBase {
  void OnTaskFinished(int id) override { Done(id, 0); }
  void OnTaskFailed(int id, int r) override { Done(id, r); }
  void Done(int id, int r) {
    std::lock_guard<std::mutex> lk(mu);
    results.emplace_back(id, r);
    done.Set();
  }
  std::mutex mu;
  std::vector<std::pair<int, int>> results;
  util::Event done{util::Event::Mode::Auto};
};

TEST_F(Download, ServiceQueuesTasksAndReportsResults) {
  ServiceCallback cb;
  DownloaderManager svc;
  svc.SetCallBack(&cb);
  EXPECT_FALSE(svc.RemoveAllTasks());  // nothing to remove, nothing queued
  EXPECT_EQ(svc.AddTask(env_->Url("cdn.test", "/file.bin"), dir_, "", 0, "", "", false), 0);
  ASSERT_TRUE(cb.done.Wait(10000));
  EXPECT_EQ(cb.results.back(), std::make_pair(0, static_cast<int>(kResultBadTaskId)));
  // The same id twice leaves one task.
  svc.AddTask(env_->Url("slow.test", "/file.bin"), dir_, "", 5, "", "", false);
  svc.AddTask(env_->Url("cdn.test", "/file.bin"), dir_, "", 5, "", env_->md5Main, false);
  svc.WaitIdle();
  EXPECT_EQ(svc.GetTaskCount(), 1 + 1);  // task 0 stays in the list as well
  // The first task 5 was removed (reporting 13); the second one finishes.
  for (int i = 0; i < 60; ++i) {
    {
      std::lock_guard<std::mutex> lk(cb.mu);
      if (std::find(cb.results.begin(), cb.results.end(), std::make_pair(5, 0)) != cb.results.end()) break;
    }
    cb.done.Wait(1000);
  }
  EXPECT_NE(std::find(cb.results.begin(), cb.results.end(), std::make_pair(5, 0)), cb.results.end());
  TaskInfo info;
  ASSERT_TRUE(svc.GetTaskInfo(5, &info));
  EXPECT_EQ(info.fileSize, kMainSize);
  EXPECT_EQ(info.downloaded, kMainSize);
  EXPECT_FALSE(svc.GetTaskInfo(99, &info));
  EXPECT_TRUE(svc.RemoveAllTasks());
  svc.WaitIdle();
  EXPECT_EQ(svc.GetTaskCount(), 0);
}

// orqtool get as a user runs it.
std::string Orqtool() { return std::string(ORQ_BINARY_DIR) + "/tools/orqtool"; }

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int64_t PresentInTemp(const std::string& temp, int64_t size) { return BytesPresent(size, ReadTable(temp, size)); }

// The bytes a range-logging address sent, [from, to), from its lines "bytes=A-B N"; lines without a
// range or without body bytes are left out.
struct SentRange {
  int64_t from = 0, to = 0;
  std::string asked;
};
std::vector<SentRange> SentRanges(const std::string& path) {
  std::vector<SentRange> out;
  std::ifstream in(path);
  std::string asked;
  int64_t n = 0;
  while (in >> asked >> n) {
    long long a = 0;
    if (n <= 0 || std::sscanf(asked.c_str(), "bytes=%lld-", &a) != 1) continue;
    out.push_back({a, a + n, asked});
  }
  return out;
}

TEST_F(Download, NothingIsLostWhenTheToolIsKilled) {
  // A slow address keeps the download going long enough to be killed several times.
  env_->WriteHosts({{"127.0.0.9", "kill.test"}});
  std::string temp = dir_ + "/kill.bin.~P2S";
  std::mt19937 rng(42);
  int64_t before = 0;
  int kills = 0;
  std::string log = dir_ + "/tool.log";
  for (int round = 0; round < 4; ++round) {
    pid_t pid = Spawn({Orqtool(), "get", env_->Url("kill.test", "/kill.bin"), "-d", dir_, "--md5", env_->md5Kill}, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200 + rng() % 1500));
    if (kill(pid, SIGKILL) == 0) ++kills;
    WaitExit(pid);
    int64_t now = PresentInTemp(temp, kKillSize);
    EXPECT_GE(now, before) << "round " << round;  // each run went on from where the last stopped
    before = now;
  }
  EXPECT_GT(before, 0);
  env_->WriteHosts({{"127.0.0.2", "kill.test"}});
  pid_t pid = Spawn({Orqtool(), "get", env_->Url("kill.test", "/kill.bin"), "-d", dir_, "--md5", env_->md5Kill}, log);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/kill.bin"), env_->md5Kill);
  EXPECT_GE(kills, 3);
}

// Killed while the file arrives (no chance to save anything on the way out): the next run goes on
// from the table and from the digest of the file's start saved beside it, fetches nothing the table
// claims, and the digest of the whole file still matches.
TEST_F(Download, AKilledRunResumesWithItsDigest) {
  env_->WriteHosts({{"127.0.0.13", "killmd5.test"}});  // 1 MiB/s per connection
  const std::string temp = dir_ + "/kill.bin.~P2S";
  const std::string url = env_->Url("killmd5.test", "/kill.bin");
  pid_t pid = Spawn({Orqtool(), "get", url, "-d", dir_, "--md5", env_->md5Kill}, dir_ + "/tool.log");
  auto prefixOnDisk = [&] {
    SegmentMap map;
    map.Load(ReadTable(temp, kKillSize), kKillSize, 0, false);
    return map.Count() > 0 ? map.ContiguousPrefix() : 0;
  };
  for (int i = 0; i < 600 && prefixOnDisk() < 3 * 1024 * 1024; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the digest saves its state at most every 100 ms
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  WaitExit(pid);
  ASSERT_GE(prefixOnDisk(), 3 * 1024 * 1024);
  ASSERT_TRUE(platform::FileExists(temp + ".md5"));
  auto table = ReadTable(temp, kKillSize);
  int64_t present = BytesPresent(kKillSize, table);
  // What the killed run had not written: the only bytes the next run may ask for.
  std::vector<std::pair<int64_t, int64_t>> missing;
  for (const auto& r : table)
    if (r.length > r.downloaded) missing.emplace_back(r.start + r.downloaded, r.start + r.length);
  std::sort(missing.begin(), missing.end());
  for (size_t i = 1; i < missing.size();) {
    if (missing[i].first <= missing[i - 1].second) {
      missing[i - 1].second = std::max(missing[i - 1].second, missing[i].second);
      missing.erase(missing.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  env_->WriteHosts({{"127.0.0.18", "killmd5.test"}});
  HostAddressPool::Instance().Clear();
  Recorder rec;
  CDownloadManager job;
  job.SetObserver(&rec);
  job.SetMd5Check(true);
  job.SetMd5List(env_->md5Kill);
  ASSERT_TRUE(job.Prepare(url, dir_, "", 9, false));
  job.WaitFinished(util::kInfinite);
  EXPECT_EQ(job.Result(), 0);
  EXPECT_GE(job.DigestResumed(), 1024 * 1024);
  EXPECT_EQ(rec.Count(kEventMd5Matched), 1);
  // Nothing the table claimed is fetched again. A race on a connection that looked stalled (a loaded
  // machine) fetches some missing bytes twice; only then may more arrive than was missing.
  const SegmentMap::Stats stats = job.SegmentStats();
  if (stats.races == 0)
    EXPECT_EQ(static_cast<int64_t>(job.BytesReceived()), kKillSize - present);
  else
    EXPECT_GE(static_cast<int64_t>(job.BytesReceived()), kKillSize - present) << stats.races << " races";
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/kill.bin"), env_->md5Kill);
  // Whatever raced: no byte the table held was sent again. (The site worker's probes ask for the
  // first byte or two to learn the size and range support; they fetch no data.)
  const std::string ranges = env_->host.Dir() + "/logs/127.0.0.18.ranges";
  std::vector<SentRange> sent;
  for (int i = 0; i < 500; ++i) {  // nginx logs an answer once it has gone out
    sent.clear();
    int64_t total = 0;
    for (const SentRange& r : SentRanges(ranges)) {
      if (r.asked == "bytes=0-0" || r.asked == "bytes=0-1") continue;
      sent.push_back(r);
      total += r.to - r.from;
    }
    if (total >= kKillSize - present) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(sent.empty());
  for (const SentRange& r : sent) {
    bool inside = false;
    for (const auto& [a, b] : missing) inside = inside || (a <= r.from && r.to <= b);
    EXPECT_TRUE(inside) << "sent again: " << r.from << "-" << r.to << " (asked " << r.asked << ")";
  }
}

// orqtool get asks HTTP-DNS only when its option names a resolver: a name the system cannot resolve
// otherwise simply fails, without any query.
TEST_F(Download, ToolAsksHttpDnsOnlyWhenTold) {
  const std::string logs = env_->host.Dir() + "/logs/";
  const int p0 = CountLines(logs + "127.0.0.10.log"), s0 = CountLines(logs + "127.0.0.11.log");
  const std::string log = dir_ + "/tool.log";
  pid_t pid = Spawn({Orqtool(), "get", env_->Url("nodns.test", "/file.bin"), "-d", dir_}, log);
  EXPECT_EQ(WaitExit(pid), kResultSiteInfo);
  EXPECT_EQ(CountLines(logs + "127.0.0.10.log"), p0);
  EXPECT_EQ(CountLines(logs + "127.0.0.11.log"), s0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/file.bin"));

  pid = Spawn({Orqtool(), "get", env_->Url("nodns.test", "/file.bin"), "-d", dir_, "--md5", env_->md5Main,
               "--http-dns", "https://127.0.0.11:" + std::to_string(env_->host.TlsPort()) + "/"},
              log);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(CountLinesOnceWritten(logs + "127.0.0.11.log", s0 + 1), s0 + 1);
  EXPECT_EQ(CountLines(logs + "127.0.0.10.log"), p0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);

  // Or the product configuration's settings, as the installer takes them.
  std::filesystem::remove(dir_ + "/file.bin");
  const std::string product = dir_ + "/product.xml";
  {
    std::ofstream out(product);
    out << "<?xml version=\"1.0\"?><Product><Services><HttpDnsResolver>https://127.0.0.11:"
        << env_->host.TlsPort() << "</HttpDnsResolver><HttpDnsAccountId>100000</HttpDnsAccountId>"
        << "</Services></Product>";
  }
  pid = Spawn({Orqtool(), "get", env_->Url("nodns.test", "/file.bin"), "-d", dir_, "--md5", env_->md5Main,
               "--product", product},
              log);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(CountLinesOnceWritten(logs + "127.0.0.11.log", s0 + 2), s0 + 2);
  const std::string asked = ReadAllText(logs + "127.0.0.11.log");
  EXPECT_NE(asked.find("uid=100000"), std::string::npos) << asked;
}

TEST_F(Download, ToolStopsOnInterruptAndResumes) {
  env_->WriteHosts({{"127.0.0.9", "int.test"}});
  std::string log = dir_ + "/tool.log";
  pid_t pid = Spawn({Orqtool(), "get", env_->Url("int.test", "/file.bin"), "-d", dir_, "-n", "4"}, log);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid), kResultCancelled);
  std::vector<SegmentRecord> table = ReadTable(dir_ + "/file.bin.~P2S", kMainSize);
  EXPECT_EQ(table.size(), 4u);
  env_->WriteHosts({{"127.0.0.3", "int.test"}});
  pid = Spawn({Orqtool(), "get", env_->Url("int.test", "/file.bin"), "-d", dir_, "-n", "4", "--md5", env_->md5Main},
              log);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(orqtest::Md5OfFile(dir_ + "/file.bin"), env_->md5Main);
}

// orqtool get says what went wrong, as the server or the system put it.
TEST_F(Download, ToolPrintsTheCauseOfAFailure) {
  struct Case {
    std::string url;
    const char* said;
  } cases[] = {
      {env_->Url("cdn.test", "/missing.bin"), "HTTP 404 Not Found"},
      {env_->TlsUrl("rogue.test", "/file.bin"), "TLS: "},
      {env_->Url("dead.test", "/file.bin"), "Connection refused"},
  };
  for (auto& c : cases) {
    std::string log = dir_ + "/tool.log";
    std::remove(log.c_str());
    pid_t pid = Spawn({Orqtool(), "get", c.url, "-d", dir_}, log);
    EXPECT_EQ(WaitExit(pid), kResultSiteInfo) << c.url;
    std::ifstream in(log);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find(std::string("orqtool get: ") + c.said), std::string::npos) << out;
    EXPECT_NE(out.find("(result 5)"), std::string::npos) << out;
  }
}

}  // namespace
