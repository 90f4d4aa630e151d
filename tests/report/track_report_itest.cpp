// The track report posted to the maker's services stand-in: what the service receives, the copies in
// the temporary folder, fork instances, failures, TLS and the fields lock.
#include <cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "report/track_report.h"
#include "senders_env.h"
#include "testing/services.h"
#include "tests/report/services_suite.h"

namespace {

using orqtest::Answer;
using orqtest::MakerServices;
using orqtest::RecordedRequest;
using report::TrackMachineFacts;
using report::TrackStore;
using senderstest::TempDir;

using Members = std::vector<std::pair<std::string, std::string>>;

// A fixed send time, so the copy's file name and the orqend and orqclose members are known in
// advance. Tests that send more than once add seconds to it, which gives each copy its own name.
constexpr int64_t kNow = 1700000100;  // 2023-11-14 22:15:00 UTC
// The test expects this identity to reach the query unchanged and to appear as the client_sign
// member, so its characters must pass the URL encoding untouched.
const char* const kSign = "{0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5dG}";

// Walks the top-level members with cJSON in document order and keeps each key with its string
// value. A value that is not a string fails the check and is kept as "", so the later comparison
// still shows where it sits. A body that does not parse fails the object check and gives an empty
// list, because cJSON's loop and delete accept null.
Members MembersOf(const std::string& json) {
  Members out;
  cJSON* root = cJSON_Parse(json.c_str());
  EXPECT_TRUE(cJSON_IsObject(root)) << json;
  const cJSON* item;
  cJSON_ArrayForEach(item, root) {
    EXPECT_TRUE(cJSON_IsString(item)) << "every value is a JSON string: " << item->string;
    out.emplace_back(item->string, cJSON_IsString(item) ? item->valuestring : "");
  }
  cJSON_Delete(root);
  return out;
}

// Returns the first member with this key. A missing key records a non-fatal failure and returns
// "", so the rest of the test still runs.
std::string Value(const Members& m, const std::string& key) {
  for (const auto& [k, v] : m)
    if (k == key) return v;
  ADD_FAILURE() << "no member " << key;
  return {};
}

// Formats a time in the current local zone as 14 digits, year to seconds, the same way the copy's
// file name is stamped. It depends on the TZ that SetUp installs, so call it only inside a test.
std::string LocalStamp(int64_t when) {
  time_t t = static_cast<time_t>(when);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// Lists only names starting with "ORQ_", sorted, so tests can compare against an exact list
// whatever else the folder holds.
std::vector<std::string> Copies() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(TempDir())) {
    std::string name = e.path().filename().string();
    if (name.rfind("ORQ_", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The digits 4516 in the file name become orqnamepid. is64Bit false gives winbits "32", and the
// empty browserVersion becomes iever "-". tempFolder points where Copies() looks.
TrackMachineFacts Facts() {
  TrackMachineFacts f;
  f.programFile = "/home/u/Downloads/setup_full4516.exe";
  f.programVersion = "3.1.0.7";
  f.osVersion = "6.1.0";
  f.is64Bit = false;
  f.browserVersion = "";  // none known
  f.systemLocaleId = 1033;
  f.screenWidth = 1366;
  f.screenHeight = 768;
  f.tempFolder = TempDir();
  return f;
}

// Each test starts with the service's recorded requests and answers reset, with no ORQ_ copies,
// and with TZ fixed to CST-8. That makes the timezone member "8" and the file stamps repeatable.
class TrackReport : public analytics_testing::ServicesSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(services_ && services_->Running());
    ASSERT_TRUE(services_->Reset());
    // Leftover copies must go: AnExistingCopyIsLeftAlone shows a copy with the same name is never
    // overwritten, and tests compare exact file lists.
    for (const std::string& name : Copies()) std::filesystem::remove(TempDir() + name);
    // tzset must follow setenv, or localtime_r here and in the sender keeps the old zone.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    // Re-reads the zone after TZ is removed, so later tests see the default zone again.
    tzset();
  }

  // A store as a finished run of product 10086 leaves it.
  static void FillRun(TrackStore& store) {
    store.SetServer(services_->BaseUrl());
    store.SetUserExperience(true);
    store.SetText("product_id", "10086");
    store.SetText("client_sign", kSign);
    store.SetText("channel", "web");
    store.SetText("winver", "caller's");   // a field wins over the computed value
    store.SetText("orqver", "999");         // but not over the program's own members
    store.SetText("downstatus", "2");
    store.SetText("downcode", "7");
    store.SetText("installstatus", "2");
    store.SetText("installcode", "5");
    // 5 GiB does not fit in 32 bits. The record must show "5368709120", not the low half.
    store.SetNumber64("packagesize", 5368709120ull);
    store.SetText("selectlang", "\xE4\xB8\xAD\xE6\x96\x87");  // not ASCII
    store.CountCdnAddress("10.0.0.2");
    store.CountCdnAddress("10.0.0.1");
    store.CountCdnAddress("10.0.0.2");
    store.CountCdnUrl("http://dl.example/b.exe");
    store.CountCdnUrl("http://dl.example/a.exe");
    // 205 is unforced and 101 forced. Bind lists come out in id order, so bindtasks is
    // "101,1;205,0".
    store.MarkBindProduct(205, false);
    store.MarkBindProduct(101, true);
    store.SetBindDownError(205, 13);
    store.SetBindInstallResult(101, -1);
    // Only 101 gets times. 205 shows "0,0" in both time lists.
    store.SetBindTimes(101, 1700000001, 1700000002, 5000000000, 5000000003);
    // An unquoted "1" is written as the number 1. The quoted value keeps its inner quote escaped,
    // as remark1 shows.
    store.AddExtra("a", "1", false);
    store.AddExtra("b", "x\"y", true);
    // The first member's value becomes the key in remark2, and event, time and data are joined
    // with commas.
    store.AddInstallerEvent(R"({"abc":"X","event":"E","time":"T","data":"D"})");
    store.AddInstallerEvent(R"({"abc":"Y","event":"F","time":"U","data":"G"})");
    store.SetWebTrackId("trk-1");
  }
};

TEST_F(TrackReport, TheServiceReceivesTheRecordInOrderAndACopyIsKept) {
  TrackStore store;
  FillRun(store);
  // 1 is the number of records sent for a run that is not a fork.
  ASSERT_EQ(report::SendTrackReport(store, Facts(), kNow), 1);

  auto got = services_->Requests("track");
  ASSERT_EQ(got.size(), 1u);
  const RecordedRequest& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/rest/v2/downloader/track");
  EXPECT_EQ(r.query, std::string("client_sign=") + kSign);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  // The body is compact JSON with no whitespace anywhere. The raw bytes are checked because
  // MembersOf would accept formatted JSON.
  EXPECT_EQ(r.body.find_first_of(" \r\n\t"), std::string::npos) << "unformatted";

  // The program's own four members come first, then the store's fields, skipping keys already
  // written. Computed members follow. downstate 1007 comes from downstatus 2 with downcode 7, and
  // installstate 2002 from installstatus 2 with installcode 5.
  const Members expected = {
      {"product_id", "10086"}, {"orqver", "204"}, {"orqversion", "3.1.0.7"}, {"orqnamepid", "4516"},
      // the store's fields in byte order, "orqver" and "product_id" already taken
      {"channel", "web"}, {"client_sign", kSign}, {"downcode", "7"}, {"downstatus", "2"},
      {"installcode", "5"}, {"installstatus", "2"}, {"packagesize", "5368709120"},
      {"selectlang", "\xE4\xB8\xAD\xE6\x96\x87"}, {"winver", "caller's"},
      {"winbits", "32"}, {"iever", "-"},
      {"orqstart", std::to_string(store.StartTime())}, {"orqend", std::to_string(kNow)},
      {"downstate", "1007"}, {"installstate", "2002"},
      {"cdniplist", "10.0.0.1,10.0.0.2"}, {"cdnurllist", "http://dl.example/a.exe,http://dl.example/b.exe"},
      {"bindtasks", "101,1;205,0"}, {"binddownfail", "101,0;205,13"}, {"bindinstallfail", "101,-1;205,0"},
      {"binddowntime", "101:1700000001,1700000002;205:0,0"},
      {"bindinstalltime", "101:5000000000,5000000003;205:0,0"},
      {"crash", "0"}, {"crashcode", "0"}, {"crashattr", "0x00000000"}, {"crashoffset", "0"},
      {"crashfilename", "-"}, {"crashsection", "-"},
      {"timezone", "8"}, {"syslcid", "1033"}, {"srceensize", "1366*768"},
      {"orqclose", std::to_string(kNow)},
      {"remark1", R"({"a":1},{"b":"x\"y"})"},
      {"remark2", R"({"X":"E,T,D"},{"Y":"F,U,G"})"},
      {"remark3", ""}, {"orqtrackid", "trk-1"},
  };
  // Comparing vectors checks member order as well as content.
  EXPECT_EQ(MembersOf(r.body), expected);

  // The copy is named "ORQ_", the product id, "_T" and the local stamp, plus ".json". It holds
  // exactly the posted body.
  const std::string copy = "ORQ_10086_T" + LocalStamp(kNow) + ".json";
  ASSERT_EQ(Copies(), std::vector<std::string>{copy});
  EXPECT_EQ(senderstest::ReadFile(TempDir() + copy), r.body);

  // Nothing is cleared: a second send (a crash after closing) repeats the record with today's values.
  store.SetText("closetype", "5");
  ASSERT_EQ(report::SendTrackReport(store, Facts(), kNow + 1), 1);
  got = services_->Requests("track");
  ASSERT_EQ(got.size(), 2u);
  const Members second = MembersOf(got[1].body);
  EXPECT_EQ(Value(second, "closetype"), "5");
  EXPECT_EQ(Value(second, "remark2"), R"({"X":"E,T,D"},{"Y":"F,U,G"})");
  // kNow + 1 changes the stamp, so the second send leaves a second file beside the first.
  EXPECT_EQ(Copies().size(), 2u);
}

TEST_F(TrackReport, AForkInstancePostsOneRecordPerBoundProduct) {
  TrackStore store;
  store.SetServer(services_->BaseUrl());
  store.SetUserExperience(true);
  // In a fork instance each bound product gets its own record, and the run's own states are
  // ignored.
  store.SetFork(true);
  store.SetText("product_id", "10086");
  store.SetText("startupproduct", "10086");
  store.SetText("serverxmlmd5", "main-digests");
  store.SetText("client_sign", kSign);
  store.SetText("downstatus", "1");       // the run's own states do not count in a fork instance
  store.MarkBindProduct(205, false);
  store.MarkBindProduct(101, true);
  store.SetBindDigestList(101, "d101");
  store.SetBindDigestList(205, "d205");
  store.SetBindDownError(205, 7);
  store.SetBindInstallResult(205, 5);
  // Two bound products give two records, in id order: 101 first although 205 was marked first.
  ASSERT_EQ(report::SendTrackReport(store, Facts(), kNow), 2);

  // Each record takes the bound id as product_id, startupproduct and orqnamepid, and its digest
  // list as serverxmlmd5. 101 has no errors, giving 1000 and 2000. 205's down error 7 gives 1007
  // and its install result 5 gives 2002.
  struct Expect { const char* pid; const char* digests; const char* down; const char* install; } expect[] = {
      {"101", "d101", "1000", "2000"},
      {"205", "d205", "1007", "2002"},
  };
  auto got = services_->Requests("track");
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expect[i].pid);
    const Members m = MembersOf(got[i].body);
    EXPECT_EQ(m.at(0), (std::pair<std::string, std::string>("product_id", expect[i].pid)));
    EXPECT_EQ(Value(m, "startupproduct"), expect[i].pid);
    EXPECT_EQ(Value(m, "orqnamepid"), expect[i].pid);
    EXPECT_EQ(Value(m, "serverxmlmd5"), expect[i].digests);
    EXPECT_EQ(Value(m, "downstate"), expect[i].down);
    EXPECT_EQ(Value(m, "installstate"), expect[i].install);
    for (const char* key : {"bindtasks", "binddowntime", "bindinstalltime"}) EXPECT_EQ(Value(m, key), "");
    for (const char* key : {"binddownfail", "bindinstallfail"}) EXPECT_EQ(Value(m, key), "-");
    // Each record has its own copy, named by its bound id, with the same stamp.
    EXPECT_EQ(senderstest::ReadFile(TempDir() + "ORQ_" + expect[i].pid + "_T" + LocalStamp(kNow) + ".json"),
              got[i].body);
  }
}

TEST_F(TrackReport, NothingIsPostedOrWrittenWithoutTheSwitchOrTheIdentity) {
  // Each case lacks either the experience switch or the identity. Every send must return 0 and
  // leave nothing behind.
  struct Case { bool experience; bool sign; } cases[] = {{false, true}, {true, false}, {false, false}};
  for (const auto& c : cases) {
    TrackStore store;
    FillRun(store);
    store.SetUserExperience(c.experience);
    if (!c.sign) store.SetText("client_sign", "");
    EXPECT_EQ(report::SendTrackReport(store, Facts(), kNow), 0);
  }
  // The check runs once after all cases, so none of the three may have reached the service or
  // written a copy.
  EXPECT_TRUE(services_->Requests().empty());
  EXPECT_TRUE(Copies().empty());
}

TEST_F(TrackReport, AFailedPostStillLeavesTheCopy) {
  // Started and then stopped only to obtain an address where nothing listens.
  MakerServices gone;
  ASSERT_TRUE(gone.Start());
  const std::string goneUrl = gone.BaseUrl();
  gone.Stop();  // nothing listens there any more

  // mode and status tell the service how to answer the track request. In every case the post
  // fails, yet the copy must exist.
  struct Case { const char* name; const char* mode; int status; bool reachable; } cases[] = {
      {"error page", "html", 500, true},
      {"closed without an answer", "close", 200, true},
      {"not found", "empty", 404, true},
      {"nobody listening", "", 200, false},
  };
  // Each case sends one second later than the last, so every case writes its copy under a new
  // name.
  int64_t now = kNow;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(services_->Reset());
    Answer a;
    a.endpoint = "track";
    a.mode = c.mode;
    a.status = c.status;
    // The unreachable case never reaches services_, so no answer is configured there.
    if (c.reachable) { ASSERT_TRUE(services_->SetAnswer(a)); }
    TrackStore store;
    FillRun(store);
    if (!c.reachable) store.SetServer(goneUrl);
    // The return value stays 1 even when the post fails: it counts records produced, not posts
    // accepted.
    ASSERT_EQ(report::SendTrackReport(store, Facts(), ++now), 1);
    EXPECT_EQ(services_->Requests("track").size(), c.reachable ? 1u : 0u);
    EXPECT_TRUE(std::filesystem::exists(TempDir() + "ORQ_10086_T" + LocalStamp(now) + ".json"));
  }
}

TEST_F(TrackReport, AnExistingCopyIsLeftAlone) {
  const std::string path = TempDir() + "ORQ_10086_T" + LocalStamp(kNow) + ".json";
  senderstest::WriteFile(path, "earlier");
  TrackStore store;
  FillRun(store);
  ASSERT_EQ(report::SendTrackReport(store, Facts(), kNow), 1);
  EXPECT_EQ(services_->Requests("track").size(), 1u);
  // The earlier file is kept untouched, while the post itself still goes out.
  EXPECT_EQ(senderstest::ReadFile(path), "earlier");
}

TEST_F(TrackReport, AnOddClientIdentityStaysInsideItsQueryValue) {
  TrackStore store;
  FillRun(store);
  store.SetText("client_sign", "a b&c=d\r\nX-Injected: 1");
  ASSERT_EQ(report::SendTrackReport(store, Facts(), kNow), 1);
  auto got = services_->Requests("track");
  ASSERT_EQ(got.size(), 1u);
  // Space, &, =, CR, LF and the colon are all percent-encoded. The CR LF can never end the query
  // and begin a header line.
  EXPECT_EQ(got[0].query, "client_sign=a%20b%26c%3Dd%0D%0AX-Injected%3A%201");
  EXPECT_FALSE(got[0].HasHeader("X-Injected"));
  // In the JSON body the identity keeps its raw text, since JSON escaping applies there.
  EXPECT_EQ(Value(MembersOf(got[0].body), "client_sign"), "a b&c=d\r\nX-Injected: 1");
}

TEST_F(TrackReport, FieldWritesWaitUntilThePostIsDone) {
  Answer slow;
  slow.endpoint = "track";
  // The service holds its answer for 3 seconds, which keeps the sender inside its post that long.
  slow.delaySeconds = 3;
  ASSERT_TRUE(services_->SetAnswer(slow));
  TrackStore store;
  FillRun(store);
  std::atomic<bool> sent{false};
  // The sender holds the fields lock while posting. sent is set only after SendTrackReport
  // returns.
  std::thread sender([&] {
    report::SendTrackReport(store, Facts(), kNow);
    sent = true;
  });
  // The service records the request before it waits to answer.
  for (int i = 0; i < 500 && services_->Requests("track").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(services_->Requests("track").size(), 1u);
  store.SetText("closetype", "3");  // waits for the fields lock
  // The sender marks itself a moment after it lets the lock go; a write that had not waited would
  // be seconds ahead of it.
  for (int i = 0; i < 20 && !sent.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(sent.load());
  sender.join();
  const Members m = MembersOf(services_->Requests("track")[0].body);
  // closetype was written after the record was built, so the posted body lacks it.
  for (const auto& [k, v] : m) EXPECT_NE(k, "closetype");
}

TEST_F(TrackReport, TheProcessStoreUsesTheInstalledFactsSource) {
  report::SetTrackFactsSource([] {
    TrackMachineFacts f = Facts();
    f.screenWidth = 2560;
    f.screenHeight = 1440;
    f.browserVersion = "2.46.1";
    return f;
  });
  // Track() is the process-wide store. The argument-free SendTrackReport reads it together with
  // the installed facts source.
  TrackStore& store = report::Track();
  FillRun(store);
  const int sent = report::SendTrackReport();
  // Both the facts source and the process store outlive this test, so the source is removed and
  // the switch turned off right after sending.
  report::SetTrackFactsSource(nullptr);
  store.SetUserExperience(false);
  ASSERT_EQ(sent, 1);
  auto got = services_->Requests("track");
  ASSERT_EQ(got.size(), 1u);
  const Members m = MembersOf(got[0].body);
  // The member name is spelled exactly as the record writes it.
  EXPECT_EQ(Value(m, "srceensize"), "2560*1440");
  EXPECT_EQ(Value(m, "iever"), "2.46.1");
}

TEST(TrackReportFacts, TheSystemsOwnFacts) {
  // Facts from the running system rather than a source, here the test binary itself.
  const TrackMachineFacts f = report::SystemTrackFacts();
  EXPECT_EQ(std::filesystem::path(f.programFile).filename(), "report_itest");
  EXPECT_EQ(f.tempFolder, TempDir());
  EXPECT_EQ(f.browserVersion, "-");
  // "major.minor.build" of the kernel: numbers and dots only.
  EXPECT_FALSE(f.osVersion.empty());
  EXPECT_EQ(f.osVersion.find_first_not_of("0123456789."), std::string::npos) << f.osVersion;
  // The 64-bit flag follows the pointer width of the build.
  EXPECT_EQ(f.is64Bit, sizeof(void*) == 8);
}

TEST(TrackReportTls, PostedOverVerifiedTls) {
  const orqtest::TestAuthority& ca = orqtest::Authority();
  ASSERT_FALSE(ca.caFile.empty());
  MakerServices secure;
  // A second service that speaks TLS, separate from the fixture's plain one.
  ASSERT_TRUE(secure.Start({.tls = true}));
  struct Case { const char* name; bool trusted; bool byName; } cases[] = {
      {"trusted authority, address", true, false},
      {"trusted authority, host name", true, true},
      {"authority not trusted", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(secure.Reset());
    // The CA bundle is either the test authority's file or empty. SSL_CERT_FILE is emptied too, so
    // no other store can vouch for the service's certificate.
    orqtest::ScopedEnv bundle("CURL_CA_BUNDLE", c.trusted ? ca.caFile : "");
    orqtest::ScopedEnv certFile("SSL_CERT_FILE", "");
    TrackStore store;
    store.SetServer(c.byName ? secure.BaseUrlByName() : secure.BaseUrl());
    store.SetUserExperience(true);
    store.SetText("product_id", "10086");
    store.SetText("client_sign", kSign);
    TrackMachineFacts facts = Facts();
    // Even when the certificate is refused the call returns 1, because the copy is still written.
    ASSERT_EQ(report::SendTrackReport(store, facts, kNow), 1);
    auto got = secure.Requests("track");
    if (c.trusted) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0].tls);
      EXPECT_EQ(Value(MembersOf(got[0].body), "product_id"), "10086");
    } else {
      EXPECT_TRUE(got.empty());
    }
    // This is a plain TEST without the fixture's cleanup, and every case uses the same stamp, so
    // each case removes its copy.
    std::filesystem::remove(TempDir() + "ORQ_10086_T" + LocalStamp(kNow) + ".json");
  }
}

}  // namespace
