// The analytics client without a server: property sets and their JSON, validation, records, the
// bounded queue, the staging file and the body encoding.
#include "report/analytics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "report/analytics_body.h"
#include "tests/report/analytics_decode.h"
#include "util/text.h"

namespace analytics {
namespace {

using analytics_testing::DecodeBody;
using analytics_testing::ReadFile;
using analytics_testing::ScopedEnv;
using analytics_testing::ScratchDir;
using analytics_testing::WriteFile;
namespace fs = std::filesystem;

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  // tzset makes the C library read TZ again, so the local-time conversions below use the new zone.
  explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { tzset(); }
  ~ScopedTimeZone() { tzset(); }

 private:
  ScopedEnv env_;
};

// A quiet client without servers; `staging` may be "".
std::unique_ptr<Client> MakeClient(const std::string& staging = "") {
  // Passing no addresses means every send fails; Create may return nullptr, which is why verbosity
  // is set only on a real client.
  auto client = Client::Create(staging, {}, "client-1");
  if (client) client->SetVerbose(false);
  return client;
}

PropertiesNode Numbered(int n) {
  PropertiesNode p;
  p.SetNumber("n", n);
  return p;
}

// The "n" property of a queued record, or -1.
int64_t NumberOf(const std::string& record) {
  const auto root = nlohmann::json::parse(record, nullptr, false);
  if (!root.is_object() || !root.contains("properties")) return -1;
  const auto& props = root["properties"];
  if (!props.is_object() || !props.contains("n") || !props["n"].is_number()) return -1;
  return props["n"].get<int64_t>();
}

std::vector<int64_t> NumbersOf(const std::vector<std::string>& records) {
  std::vector<int64_t> numbers;
  for (const auto& r : records) numbers.push_back(NumberOf(r));
  return numbers;
}

// Both ends are included: Range(21, 120) has 100 entries.
std::vector<int64_t> Range(int64_t first, int64_t last) {
  std::vector<int64_t> v;
  for (int64_t i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// A minimal line the staging loader accepts; it has no "n" property, so NumberOf returns -1 for
// it.
std::string StagedLine(int n) { return "{\"staged\":" + std::to_string(n) + "}"; }

// --- JSON writer ---------------------------------------------------------------------------------

TEST(AnalyticsJson, StringsAreEscapedAndAlwaysValidJson) {
  struct Case {
    std::string value;
    std::string json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"quote\" and back\\slash", R"("quote\" and back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
      {"/ \x7f stays", "\"/ \x7f stays\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    PropertiesNode p;
    ASSERT_TRUE(p.SetString("k", c.value));
    const std::string json = p.ToJson();
    EXPECT_EQ(json, "{\"k\":" + c.json + "}") << "value " << ::testing::PrintToString(c.value);
    // Parsing the output with a separate JSON library checks that it is valid JSON and round-trips
    // the value exactly.
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << json;
    ASSERT_TRUE(parsed.contains("k") && parsed["k"].is_string()) << json;
    // Every value comes back whole, an embedded NUL too.
    EXPECT_EQ(parsed["k"].get<std::string>(), c.value) << json;
  }
}

// Keys are ordered by byte value: '$' (0x24) < 'B' (0x42) < '_' (0x5F) < 'a' (0x61), and a key
// that is a prefix comes first ("a" < "a1" < "aa"). Nested objects follow the same rule, setting a
// key again keeps a single member with the last value, and the int64 extremes are written exactly.
TEST(AnalyticsJson, MembersInByteOrderOfKeysWithoutBlanks) {
  PropertiesNode inner;
  inner.SetNumber("z", 1);
  inner.SetBool("a", false);
  PropertiesNode p;
  p.SetNumber("b", INT64_MAX);
  p.SetNumber("a", INT64_MIN);
  p.SetString("B", "upper");
  p.SetString("_x", "under");
  p.SetBool("$flag", true);
  p.SetObject("aa", inner);
  p.SetNumber("a1", 0);
  p.SetNumber("b", -7);  // replaces
  EXPECT_EQ(p.ToJson(),
            R"({"$flag":true,"B":"upper","_x":"under","a":-9223372036854775808,"a1":0,)"
            R"("aa":{"a":false,"z":1},"b":-7})");
  EXPECT_EQ(PropertiesNode().ToJson(), "{}");
}

// POSIX TZ offsets have the opposite sign, so "<+0330>-3:30" is UTC+3:30: 22:13:20 becomes
// 01:43:20 on the next day. "<-0330>3:30" gives 18:43:20. A millisecond count of 1500 carries one
// second: 22:13:20 becomes 22:13:21.500.
TEST(AnalyticsJson, DateTimeIsLocalTimeWithMilliseconds) {
  struct Case {
    const char* zone;
    int64_t seconds;
    int milliseconds;
    const char* json;
  } cases[] = {
      {"UTC0", 0, 0, "1970-01-01 00:00:00.000"},
      {"UTC0", 1700000000, 7, "2023-11-14 22:13:20.007"},
      {"<+0330>-3:30", 1700000000, 7, "2023-11-15 01:43:20.007"},
      {"<-0330>3:30", 1700000000, 999, "2023-11-14 18:43:20.999"},
      {"UTC0", 1700000000, 1500, "2023-11-14 22:13:21.500"},  // milliseconds carried
      {"UTC0", 253402300799, 0, "9999-12-31 23:59:59.000"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    // The C runtime there knows zone names of three letters only, and local times up to the year 3000.
    if (c.seconds > 32535215999) continue;
    const std::string name = c.zone;
    // The three-letter names stand for the same offsets as the POSIX forms: IRT-3:30 is UTC+3:30
    // and NST3:30 is UTC-3:30.
    ScopedTimeZone zone(name == "<+0330>-3:30" ? "IRT-3:30" : name == "<-0330>3:30" ? "NST3:30" : c.zone);
#else
    ScopedTimeZone zone(c.zone);
#endif
    PropertiesNode p;
    p.SetDateTime("t", c.seconds, c.milliseconds);
    EXPECT_EQ(p.ToJson(), std::string("{\"t\":\"") + c.json + "\"}") << c.zone << " " << c.seconds;
  }
}

// The limit is 8192 bytes, not characters: 8190 'x' plus a three-byte euro sign is 8193 bytes and
// is refused. Invalid UTF-8 (an overlong form, a surrogate, a cut-short sequence, a code point
// above U+10FFFF, a lone 0xFF) is refused with a message that echoes the value.
TEST(AnalyticsJson, StringValuesOverLimitOrNotUtf8AreRefusedWithTheirMessage) {
  struct Case {
    std::string value;
    bool stored;
    const char* message;  // start of the line on standard error
  } cases[] = {
      {std::string(8192, 'x'), true, ""},
      {std::string(8193, 'x'), false, "String property 'k' is too long, value: xxxx"},
      {std::string(8190, 'x') + "\xe2\x82\xac", false, "String property 'k' is too long"},
      {"\xf0\x9f\x98\x80 ok", true, ""},
      {"\xc0\xaf", false, "String property 'k' is not valid UTF-8 string, value: \xc0\xaf"},
      {"\xed\xa0\x80", false, "String property 'k' is not valid UTF-8 string"},   // surrogate
      {"\xe2\x82", false, "String property 'k' is not valid UTF-8 string"},       // cut short
      {"\xf4\x90\x80\x80", false, "String property 'k' is not valid UTF-8 string"},  // > U+10FFFF
      {"\xff", false, "String property 'k' is not valid UTF-8 string"},
  };
  for (const Case& c : cases) {
    PropertiesNode p;
    // A member that already exists shows that refusing one value leaves the rest of the set
    // untouched.
    p.SetNumber("other", 1);
    ::testing::internal::CaptureStderr();
    const bool stored = p.SetString("k", c.value);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored, c.stored) << c.value.size();
    EXPECT_EQ(p.Has("k"), c.stored);
    EXPECT_TRUE(p.Has("other"));
    if (c.stored) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err.substr(0, 80);
      // Every refusal message ends with a newline.
      EXPECT_EQ(err.back(), '\n');
    }
  }
}

// --- validation and records --------------------------------------------------------------------

TEST(AnalyticsTrack, NamesMustBeVariableNamesOfAtMost100) {
  // A name must be 1 to 100 bytes long, start with a letter, '_' or '$', and continue with
  // letters, digits, '_' or '$'; non-ASCII letters are refused. Empty and overlong names get the
  // length message, and the others get the variable-name message.
  struct Case {
    bool isEvent;  // else a property key
    std::string name;
    bool ok;
  } cases[] = {
      {false, "abc", true},
      {false, "$abc1", true},
      {false, "_a1", true},
      {false, "$", true},
      {false, "A_$9", true},
      {false, std::string(100, 'k'), true},
      {false, std::string(101, 'k'), false},
      {false, "", false},
      {false, "1abc", false},
      {false, "a-b", false},
      {false, "a b", false},
      {false, "a.b", false},
      {false, "\xc3\xa9t\xc3\xa9", false},
      {true, "downloader_click", true},
      {true, "$signup", true},
      {true, std::string(100, 'e'), true},
      {true, std::string(101, 'e'), false},
      {true, "", false},
      {true, "9lives", false},
      {true, "re-download", false},
  };
  for (const Case& c : cases) {
    auto client = MakeClient();
    PropertiesNode p;
    p.SetNumber("good", 1);
    // The bad key is stored without complaint; the check and its message come only at Track, which
    // then refuses the whole event.
    if (!c.isEvent) p.SetNumber(c.name, 2);
    ::testing::internal::CaptureStderr();
    const bool tracked = client->Track(c.isEvent ? c.name : "ev", p);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tracked, c.ok) << c.name;
    EXPECT_EQ(client->QueueSize(), c.ok ? 1u : 0u) << c.name;
    if (c.ok) {
      EXPECT_EQ(err, "");
      continue;
    }
    const std::string what = c.isEvent ? "The Event Name" : "The Property Key";
    const bool badLength = c.name.empty() || c.name.size() > 100;
    EXPECT_EQ(err, what + (badLength ? " is empty or too long, max length is 100\n"
                                     : " need to be a valid variable name.\n"))
        << c.name;
  }
}

// $time must hold a DateTime and $project a string. Any other kind makes Track fail with the
// message, and nothing is queued.
TEST(AnalyticsTrack, ReservedPropertiesMustHaveTheirKind) {
  struct Case {
    std::function<void(PropertiesNode&)> set;
    bool ok;
    const char* message;
  } cases[] = {
      {[](PropertiesNode& p) { p.SetDateTime("$time", 1, 0); }, true, ""},
      {[](PropertiesNode& p) { p.SetNumber("$time", 1000); }, false,
       "The property '$time' should be DateTime type.\n"},
      {[](PropertiesNode& p) { p.SetString("$time", "2024-01-01"); }, false,
       "The property '$time' should be DateTime type.\n"},
      {[](PropertiesNode& p) { p.SetString("$project", "other"); }, true, ""},
      {[](PropertiesNode& p) { p.SetNumber("$project", 5); }, false,
       "The property '$project' should be String type.\n"},
  };
  for (const Case& c : cases) {
    auto client = MakeClient();
    PropertiesNode p;
    c.set(p);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(client->Track("ev", p), c.ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(client->QueueSize(), c.ok ? 1u : 0u);
  }
}

// The limit of 255 counts UTF-16 units: 128 euro signs are 384 bytes but only 128 units and are
// accepted, while 128 emoji need 256 units and are refused. A refused id makes Create return
// nullptr after printing its message.
TEST(AnalyticsTrack, DistinctIdIsCountedInUtf16Units) {
  std::string euro128, emoji128;
  for (int i = 0; i < 128; ++i) euro128 += "\xe2\x82\xac";        // 1 unit each
  for (int i = 0; i < 128; ++i) emoji128 += "\xf0\x9f\x98\x80";  // 2 units each
  struct Case {
    std::string id;
    const char* message;  // "" when accepted
  } cases[] = {
      {"x", ""},
      {std::string(255, 'a'), ""},
      {euro128, ""},
      {"", "The Distinct ID is empty.\n"},
      {std::string(256, 'a'), "The Distinct ID is too long, max length is 255.\n"},
      {emoji128, "The Distinct ID is too long, max length is 255.\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto client = Client::Create("", {}, c.id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.id.size();
    // The message is empty exactly in the accepted cases.
    EXPECT_EQ(client != nullptr, *c.message == '\0') << c.id.size();
  }
}

// Record members are in key order. $project moves to the top-level "project", and $time becomes
// "time" in milliseconds: 1700000000 * 1000 + 123 = 1700000000123. Super properties are merged, a
// later registration replaces pid 1 with 2, the event's own plang beats the super one, and
// SetLoginId adds $is_login_id. The quotes in the distinct id are escaped.
TEST(AnalyticsTrack, RecordMembersInOrderWithMergedProperties) {
  auto client = Client::Create("", {}, "id \"quoted\"");
  client->SetVerbose(false);
  PropertiesNode supers;
  supers.SetString("tid", "UA-Test");
  supers.SetNumber("pid", 1);
  client->RegisterSuperProperties(supers);
  PropertiesNode moreSupers;
  moreSupers.SetString("plang", "ENG");
  moreSupers.SetNumber("pid", 2);  // a later registration replaces
  client->RegisterSuperProperties(moreSupers);

  PropertiesNode p;
  p.SetString("button", "install");
  p.SetString("plang", "DEU");  // the event's own value wins over the super property
  p.SetDateTime("$time", 1700000000, 123);
  p.SetString("$project", "other_project");
  client->SetLoginId(true);
  ASSERT_TRUE(client->Track("downloader_click", p));

  ASSERT_EQ(client->QueueSize(), 1u);
  EXPECT_EQ(client->QueuedRecords()[0],
            R"({"distinct_id":"id \"quoted\"","event":"downloader_click",)"
            R"("lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.8"},)"
            R"("project":"other_project",)"
            R"("properties":{"$is_login_id":true,"$lib":"cpp","$lib_version":"0.8",)"
            R"("button":"install","pid":2,"plang":"DEU","tid":"UA-Test"},)"
            R"("time":1700000000123,"type":"track"})");
}

// Without $time, the record's time falls between the clock readings taken around Track. With no
// $project, no "project" member appears at all.
TEST(AnalyticsTrack, RecordWithoutTimeCarriesTheCurrentTime) {
  auto client = MakeClient();
  const int64_t before = DateTime::Now().ToMilliseconds();
  ASSERT_TRUE(client->Track("downloader_startup", PropertiesNode()));
  const int64_t after = DateTime::Now().ToMilliseconds();
  const std::string record = client->QueuedRecords().at(0);
  EXPECT_EQ(record.rfind(R"({"distinct_id":"client-1","event":"downloader_startup",)", 0), 0u);
  EXPECT_NE(record.find(R"("properties":{"$lib":"cpp","$lib_version":"0.8"},"time":)"),
            std::string::npos);
  EXPECT_EQ(record.find("project"), std::string::npos);
  const auto root = nlohmann::json::parse(record, nullptr, false);
  const double time = root.is_object() && root.contains("time") && root["time"].is_number()
                          ? root["time"].get<double>()
                          : -1.0;
  EXPECT_GE(time, static_cast<double>(before));
  EXPECT_LE(time, static_cast<double>(after));
  // `,"type":"track"}` is 16 characters long, so the record must end with it exactly.
  EXPECT_EQ(record.substr(record.size() - 16), R"(,"type":"track"})");
}

// The overlong value is refused at SetString and never reaches the set, so the event is tracked
// with the other properties only.
TEST(AnalyticsTrack, OverlongStringIsDroppedButTheEventIsTracked) {
  auto client = MakeClient();
  PropertiesNode p;
  p.SetString("page", "Privacy_Policy");
  ::testing::internal::CaptureStderr();
  p.SetString("huge", std::string(8193, 'z'));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("String property 'huge' is too long, value: zzz", 0), 0u);
  ASSERT_TRUE(client->Track("pop_view", p));
  const std::string record = client->QueuedRecords().at(0);
  EXPECT_NE(record.find(R"("page":"Privacy_Policy")"), std::string::npos);
  EXPECT_EQ(record.find("huge"), std::string::npos);
}

// A new client is verbose: each Track prints "add record:" and the record to standard output, and
// the 101st also reports that the oldest record was dropped.
TEST(AnalyticsTrack, VerboseEchoesQueuedRecordsAndDrops) {
  auto client = Client::Create("", {}, "v");  // verbose until told otherwise
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 101; ++i) client->Track("ev", Numbered(i));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("add record:{\"distinct_id\":\"v\"", 0), 0u);
  EXPECT_NE(out.find("\nrecord is full, delete record\n"), std::string::npos);
  client->SetVerbose(false);
  ::testing::internal::CaptureStdout();
  client->Track("ev", Numbered(0));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// --- queue ---------------------------------------------------------------------------------------

TEST(AnalyticsQueue, The101stRecordRemovesTheOldest) {
  // The queue holds 100 records; the 101st evicts the oldest, so 2..101 remain.
  auto client = MakeClient();
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(client->Track("ev", Numbered(i)));
  EXPECT_EQ(NumbersOf(client->QueuedRecords()), Range(1, 100));
  ASSERT_TRUE(client->Track("ev", Numbered(101)));
  EXPECT_EQ(NumbersOf(client->QueuedRecords()), Range(2, 101));
}

TEST(AnalyticsQueue, FailedFlushesKeepTheSameHundredRecords) {
  // With no addresses, the failure line has empty text after the colon, and the queue is returned
  // unchanged on each attempt.
  auto client = MakeClient();  // no server address: every send fails
  for (int i = 1; i <= 120; ++i) client->Track("ev", Numbered(i));
  const std::vector<std::string> before = client->QueuedRecords();
  ASSERT_EQ(NumbersOf(before), Range(21, 120));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(client->Flush());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Analytics SDK send failed: \n");
    EXPECT_EQ(client->QueuedRecords(), before) << attempt;
  }
}

TEST(AnalyticsQueue, FlushOfAnEmptyQueueSucceedsWithoutSending) {
  auto client = MakeClient();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(client->Flush());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// --- staging file --------------------------------------------------------------------------------

TEST(AnalyticsStaging, OnlyLinesInBracesAreLoaded) {
  // A line is kept only if, after a trailing '\r' is removed, it starts with '{' and ends with
  // '}'. Leading or trailing blanks, empty lines and arrays are dropped, and kept lines keep their
  // file order.
  struct Case {
    std::string line;
    bool kept;
  } cases[] = {
      {R"({"a":1})", true},
      {"{}", true},
      {R"({"crlf":1})" "\r", true},
      {"no braces", false},
      {R"({"open":1)", false},
      {R"("close":1})", false},
      {R"( {"lead":1})", false},
      {R"({"trail":1} )", false},
      {"", false},
      {"[1]", false},
  };
  ScratchDir dir;
  const std::string staging = dir.File("orq_analytics");
  std::string content;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    content += c.line + "\n";
    // The loader removes the '\r' of a CRLF line, so the expected text does so too.
    if (c.kept) expected.push_back(c.line.back() == '\r' ? c.line.substr(0, c.line.size() - 1) : c.line);
  }
  WriteFile(staging, content);
  auto client = MakeClient(staging);
  client->Track("ev", Numbered(1));
  // Loads the staging file at once; staged records go in front of the record already queued.
  client->LoadStagingIfPending();
  std::vector<std::string> queued = client->QueuedRecords();
  ASSERT_EQ(queued.size(), expected.size() + 1);
  queued.pop_back();  // the tracked record stays behind the staged ones
  EXPECT_EQ(queued, expected);
  // The file is emptied but not removed.
  EXPECT_TRUE(fs::exists(staging));
  EXPECT_EQ(ReadFile(staging), "");
}

TEST(AnalyticsStaging, StagedRecordsFillOnlyTheRoomLeftKeepingTheNewest) {
  struct Case {
    int staged;
    int queued;
    int loaded;
  } cases[] = {
      {5, 0, 5}, {100, 0, 100}, {150, 10, 90}, {10, 95, 5}, {10, 99, 1}, {10, 100, 0}, {0, 3, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string staging = dir.File("orq_analytics");
    std::string content;
    for (int i = 1; i <= c.staged; ++i) content += StagedLine(i) + "\n";
    WriteFile(staging, content);
    auto client = MakeClient(staging);
    for (int i = 1; i <= c.queued; ++i) client->Track("ev", Numbered(i));
    client->LoadStagingIfPending();

    std::vector<std::string> expected;
    // The last `loaded` staged lines: from staged - loaded + 1 up to staged.
    for (int i = c.staged - c.loaded + 1; i <= c.staged; ++i) expected.push_back(StagedLine(i));
    std::vector<std::string> queued = client->QueuedRecords();
    ASSERT_EQ(queued.size(), static_cast<size_t>(c.loaded + c.queued)) << c.staged << "/" << c.queued;
    EXPECT_EQ(std::vector<std::string>(queued.begin(), queued.begin() + c.loaded), expected);
    EXPECT_EQ(NumbersOf({queued.begin() + c.loaded, queued.end()}), Range(1, c.queued));
    EXPECT_EQ(ReadFile(staging), "") << "emptied in every case";
  }
}

// The first Flush loads the staging file even though its send fails. Once loaded, the file is not
// read again by LoadStagingIfPending or by later flushes, so new content written to it stays
// untouched.
TEST(AnalyticsStaging, LoadedOnceAtTheFirstFlushOnly) {
  ScratchDir dir;
  const std::string staging = dir.File("orq_analytics");
  WriteFile(staging, StagedLine(1) + "\n");
  auto client = MakeClient(staging);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(client->Flush());  // no server: the staged record stays queued
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(client->QueuedRecords(), std::vector<std::string>{StagedLine(1)});
  WriteFile(staging, StagedLine(2) + "\n");
  client->LoadStagingIfPending();
  ::testing::internal::CaptureStderr();
  client->Flush();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(client->QueuedRecords(), std::vector<std::string>{StagedLine(1)});
  EXPECT_EQ(ReadFile(staging), StagedLine(2) + "\n");
}

// With no file at the staging path, the load queues nothing and does not create the file.
TEST(AnalyticsStaging, MissingFileIsNotCreatedByTheLoad) {
  ScratchDir dir;
  const std::string staging = dir.File("orq_analytics");
  auto client = MakeClient(staging);
  client->LoadStagingIfPending();
  EXPECT_EQ(client->QueueSize(), 0u);
  EXPECT_FALSE(fs::exists(staging));
}

// Shutdown writes the staged lines the run never loaded, then its own queue. After that, Track and
// Flush fail, and the destructor adds nothing, as the count of four lines shows. A second client
// loads these lines ahead of its own record, and destroying it writes the queue back in the same
// order.
TEST(AnalyticsStaging, ShutdownWritesTheQueueForTheNextRun) {
  ScratchDir dir;
  const std::string staging = dir.File("orq_analytics");
  // A run that never flushed: its own staged lines are kept in front of what it queued.
  WriteFile(staging, StagedLine(1) + "\n" + StagedLine(2) + "\n");
  {
    auto first = MakeClient(staging);
    first->Track("ev", Numbered(3));
    first->Track("ev", Numbered(4));
    first->Shutdown();
    EXPECT_FALSE(first->Track("ev", Numbered(5))) << "closed after shutdown";
    EXPECT_FALSE(first->Flush());
  }  // the destructor does not write again
  const std::string content = ReadFile(staging);
  const std::vector<std::string> lines = util::SplitNonEmpty(content, "\n");
  ASSERT_EQ(lines.size(), 4u) << content;
  EXPECT_EQ(lines[0], StagedLine(1));
  EXPECT_EQ(lines[1], StagedLine(2));
  EXPECT_EQ(NumberOf(lines[2]), 3);
  EXPECT_EQ(NumberOf(lines[3]), 4);
  EXPECT_EQ(content.back(), '\n');

  auto second = MakeClient(staging);
  second->Track("ev", Numbered(6));
  second->LoadStagingIfPending();
  std::vector<std::string> expected = lines;
  // The four written lines followed by the record the second client tracked.
  expected.push_back(second->QueuedRecords().back());
  EXPECT_EQ(second->QueuedRecords(), expected);
  EXPECT_EQ(ReadFile(staging), "");
  second.reset();  // destroyed at exit: writes what is still queued
  EXPECT_EQ(util::SplitNonEmpty(ReadFile(staging), "\n"), expected);
  // Only the staging file may remain in the folder after the writes.
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    EXPECT_EQ(entry.path().filename(), "orq_analytics") << "no temporary file left behind";
  }
}

// The load refuses a symbolic link at the staging path with a message, leaving the target unread
// and unchanged, and afterwards the path is no longer a link. With a link placed there again,
// Shutdown writes the queue to a regular file at the path and leaves the target as it was.
TEST(AnalyticsStaging, LinksAtTheStagingPathAreNeverFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "making a symbolic link needs a right of its own on Windows";
#endif
  ScratchDir dir;
  const std::string staging = dir.File("orq_analytics");
  const std::string victim = dir.File("victim");
  const std::string secret = "{\"secret\":\"not for the server\"}\n";
  WriteFile(victim, secret);
  fs::create_symlink(victim, staging);

  auto client = MakeClient(staging);
  client->Track("ev", Numbered(1));
  ::testing::internal::CaptureStderr();
  client->LoadStagingIfPending();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Analytics staging file is not a regular file, ignored: " + staging + "\n");
  EXPECT_EQ(NumbersOf(client->QueuedRecords()), Range(1, 1)) << "the link's target is not read";
  EXPECT_EQ(ReadFile(victim), secret) << "the link's target is not emptied";
  EXPECT_FALSE(fs::is_symlink(staging));

  // A new link checks the write path as well as the read path.
  fs::remove(staging);
  fs::create_symlink(victim, staging);
  client->Shutdown();
  EXPECT_EQ(ReadFile(victim), secret) << "the link's target is not overwritten";
  EXPECT_FALSE(fs::is_symlink(staging));
  EXPECT_EQ(NumbersOf(util::SplitNonEmpty(ReadFile(staging), "\n")), Range(1, 1));
}

// --- body encoding -------------------------------------------------------------------------------

TEST(AnalyticsBody, PercentEncodingKeepsOnlyUnreservedBytes) {
  // Only A-Z, a-z, 0-9, '-', '.', '_' and '~' stay as they are; every other byte becomes '%' with
  // two uppercase hex digits.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b/c=", "a%2Bb%2Fc%3D"},
      {" &%?#", "%20%26%25%3F%23"},
      {std::string("\0\x7f\x80\xff", 4), "%00%7F%80%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in), c.out);
}

TEST(AnalyticsBody, DecodesBackToTheBatch) {
  // A fixed seed makes the 100000 noise bytes the same on every run.
  std::mt19937 random(7);
  std::string noise(100000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string records = "[";
  for (int i = 0; i < 30; ++i) {
    if (i) records += ",";
    records += R"({"distinct_id":"abc","event":"downloader_download","properties":{"n":)" +
               std::to_string(i) + "}}";
  }
  records += "]";
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);

  const std::string batches[] = {"[]", "[{}]", R"([{"a":1}])", records, allBytes, noise};
  std::set<size_t> paddings;
  for (const std::string& batch : batches) {
    std::string body;
    ASSERT_TRUE(EncodeBatchBody(batch, body));
    // 10 and 7 are the lengths of "data_list=" and "&gzip=1".
    const std::string_view middle(body.data() + 10, body.size() - 10 - 7);
    for (size_t i = 0; i < middle.size(); ++i) {
      const char c = middle[i];
      // The middle may hold only Base64 letters and digits and the three escapes for '+', '/' and
      // '=', and no line breaks.
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%') << c;
      if (c == '%') {
        ASSERT_LT(i + 2, middle.size());
        const std::string hex(middle.substr(i + 1, 2));
        ASSERT_TRUE(hex == "2B" || hex == "2F" || hex == "3D") << hex;  // "+", "/", "="
      }
    }
    auto decoded = DecodeBody(body);
    ASSERT_TRUE(decoded.has_value()) << body.substr(0, 80);
    EXPECT_EQ(decoded->batch, batch);
    EXPECT_EQ(decoded->base64.find_first_of("\r\n"), std::string::npos);
    // Counts the trailing '=': for text "QQ==" the last other character is at index 1, so 4 - 1 -
    // 1 = 2.
    paddings.insert(decoded->base64.size() - decoded->base64.find_last_not_of('=') - 1);
    // A gzip member has at least a 10-byte header and an 8-byte trailer, so 18 bytes is the
    // smallest valid size.
    ASSERT_GE(decoded->compressed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(decoded->compressed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(decoded->compressed[1]), 0x8b);
    EXPECT_EQ(decoded->compressed[2], 8) << "deflate";
    EXPECT_EQ(decoded->compressed[8], 2) << "the gzip header marks the strongest level";
  }
  EXPECT_EQ(paddings.size(), 3u) << "no, one and two padding characters were all decoded";
}

// --- the process-wide client ---------------------------------------------------------------------

TEST(AnalyticsProcessClient, CreatedOnceAndWritesTheStagingFileAtExit) {
#ifdef _WIN32
  // A death test starts the test program anew there: both processes name the same folder (each
  // empties it first; the one that checks starts the other only afterwards).
  const std::string folder = (fs::temp_directory_path() / "orq-analytics-exit-test").generic_string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string staging = folder + "/orq_analytics";
#else
  // Off Windows, the death-test child shares this process's memory image, so both use the same
  // scratch path.
  ScratchDir dir;
  const std::string staging = dir.File("orq_analytics");
#endif
  // The block runs in a child process, and each _exit code marks the step that failed without
  // running exit-time handlers. Before Init, Instance is null and Track and Flush fail; a refused
  // id leaves no client. A second Init returns true but keeps the first client, so ".other" is
  // never created. std::exit runs the exit-time write. Standard error goes to the null device, and
  // the empty pattern matches any output.
  EXPECT_EXIT(
      {
#ifdef _WIN32
        std::freopen("NUL", "w", stderr);
#else
        std::freopen("/dev/null", "w", stderr);
#endif
        if (Instance() != nullptr || Track("ev", Numbered(1)) || Flush()) _exit(10);
        if (Init(staging, {}, "")) _exit(11);  // a bad distinct id leaves no client
        if (Instance() != nullptr) _exit(12);
        if (!Init(staging, {}, "first-id")) _exit(13);
        Client* client = Instance();
        client->SetVerbose(false);
        if (!Init(staging + ".other", {"http://127.0.0.1:1/"}, "second-id")) _exit(14);
        if (Instance() != client || client->DistinctId() != "first-id") _exit(15);
        if (!Track("downloader_startup", Numbered(1))) _exit(16);
        std::exit(0);  // the client writes its queue as the process ends
      },
      ::testing::ExitedWithCode(0), "");
  // The parent reads what the child's exit wrote: the one record of the first client.
  const std::vector<std::string> lines = util::SplitNonEmpty(ReadFile(staging), "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(R"({"distinct_id":"first-id","event":"downloader_startup",)", 0), 0u);
  EXPECT_FALSE(fs::exists(staging + ".other"));
#ifdef _WIN32
  fs::remove_all(folder);
#endif
}

}  // namespace
}  // namespace analytics
