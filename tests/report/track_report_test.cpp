// The track record's pieces and its assembly from a store, without a server.
#include "report/track_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/webtrack.h"
#include "testing/portable.h"

namespace {

using report::TrackMachineFacts;
using report::TrackStore;

using Members = std::vector<std::pair<std::string, std::string>>;

// The record's members in document order; every value must be a JSON string.
Members MembersOf(const std::string& json) {
  // ordered_json keeps document order. Parsing with exceptions off yields a discarded value for
  // bad text, which fails the object check and returns an empty list.
  Members out;
  const auto root = nlohmann::ordered_json::parse(json, nullptr, false);
  EXPECT_TRUE(root.is_object()) << json;
  if (!root.is_object()) return out;
  for (const auto& [key, item] : root.items()) {
    EXPECT_TRUE(item.is_string()) << key;
    out.emplace_back(key, item.is_string() ? item.get<std::string>() : "");
  }
  return out;
}

std::string Value(const Members& m, const std::string& key) {
  for (const auto& [k, v] : m)
    if (k == key) return v;
  ADD_FAILURE() << "no member " << key;
  return {};
}

// These facts differ from the server tests: a 64-bit machine, a known browser version and locale
// 2052. There is no temp folder, because records are only built here, never written.
TrackMachineFacts Facts() {
  TrackMachineFacts f;
  f.programFile = "/home/u/Downloads/setup_full4516.exe";
  f.programVersion = "3.1.0.7";
  f.osVersion = "6.1.0";
  f.is64Bit = true;
  f.browserVersion = "2.44.0";
  f.systemLocaleId = 2052;
  f.screenWidth = 1920;
  f.screenHeight = 1080;
  return f;
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  // Records whether TZ existed at all, so the destructor can remove it instead of leaving it set
  // to "".
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (old) old_ = old;
    testing_support::SetEnv("TZ", tz);
    Reset();
  }
  ~ScopedTimeZone() {
    testing_support::SetEnv("TZ", had_ ? old_.c_str() : nullptr);
    Reset();
  }
  // The C runtime caches the zone, so it must be re-read after every TZ change.
  static void Reset() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Status 2 values fit "10" followed by the code padded to two digits: 7 gives 1007 and 123 gives
// 10123. A crash during status 1 turns 1015 into 1016.
TEST(TrackRecordPieces, DownStateAndInstallState) {
  struct Down { int status, code; bool crashed, resumed; const char* state; } downs[] = {
      {0, 0, false, false, "1017"},
      {1, 0, false, false, "1015"},
      {1, 0, true, false, "1016"},   // still downloading when the program crashed
      {2, 7, false, false, "1007"},
      {2, 123, false, false, "10123"},
      {2, 0, false, false, "1000"},
      {3, 0, false, false, "1000"},
      {4, 0, false, false, "1099"},
      {-1, 0, false, false, "1099"},
      {0, 0, false, true, "1000"},   // a resumed download counts as done whatever the status
      {2, 7, true, true, "1000"},
  };
  for (const auto& d : downs)
    EXPECT_EQ(report::DownState(d.status, d.code, d.crashed, d.resumed), d.state) << d.status << "/" << d.code;

  // Status 3 gives 2000 whatever the code. Under status 2, code 5 gives 2002, code 1 gives 2001
  // and any other code 2003. Status 1 gives 2004, and anything else 2005.
  struct Install { int status, code; const char* state; } installs[] = {
      {3, 0, "2000"}, {3, 5, "2000"}, {2, 5, "2002"}, {2, 1, "2001"}, {2, 7, "2003"}, {2, 0, "2003"},
      {1, 0, "2004"}, {0, 0, "2005"}, {9, 0, "2005"},
  };
  for (const auto& i : installs)
    EXPECT_EQ(report::InstallState(i.status, i.code), i.state) << i.status << "/" << i.code;
}

TEST(TrackRecordPieces, TimeZoneRoundsHalfHoursAwayFromZero) {
  // The bias is UTC minus local, in minutes, so east of UTC it is negative. The hours have the
  // opposite sign and round halves away from zero: -330 is 5.5 and gives 6, while 210 is -3.5 and
  // gives -4.
  struct Case { const char* tz; int bias; int hours; } cases[] = {
      {"CST-8", -480, 8},            // UTC+8
      {"EST5", 300, -5},             // UTC-5
      {"IST-5:30", -330, 6},         // UTC+05:30
      {"NST3:30", 210, -4},          // UTC-03:30
      {"NPT-5:45", -345, 6},
      {"ACST-9:30", -570, 10},
      {"MART9:30", 570, -10},
      {"XXX-0:20", -20, 0},
      {"UTC0", 0, 0},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // The C runtime there reads a zone name of exactly three letters.
    if (std::string_view(c.tz).find_first_of("+-0123456789") != 3) continue;
#endif
    ScopedTimeZone zone(c.tz);
    // The current instant is passed because a zone's bias can differ by date.
    const int bias = report::LocalBiasMinutes(static_cast<int64_t>(std::time(nullptr)));
    EXPECT_EQ(bias, c.bias) << c.tz;
    EXPECT_EQ(report::TimeZoneHours(bias), c.hours) << c.tz;
  }
}

// Only digits of the last path component count, with either separator. "a1b2c3 (1).exe" gives
// 1231.
TEST(TrackRecordPieces, NameNumberKeepsTheFileNamesDigits) {
  struct Case { const char* path; const char* digits; } cases[] = {
      {"/home/u/Downloads/setup_full4516.exe", "4516"},
      {"C:\\Users\\u\\Downloads\\setup_full4516.exe", "4516"},
      {"/opt/v2/orq", ""},          // digits of the folders do not count
      {"/tmp/a1b2c3 (1).exe", "1231"},
      {"9", "9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(report::NameNumber(c.path), c.digits) << c.path;
}

TEST(TrackRecordPieces, JoinsStopOnceTheTextPassesTheLimit) {
  const std::string a1999(1999, 'a');
  const std::string cjk = "\xE4\xB8\xAD";          // one UTF-16 unit
  const std::string emoji = "\xF0\x9F\x98\x80";     // two UTF-16 units
  std::string cjk2000;
  for (int i = 0; i < 2000; ++i) cjk2000 += cjk;
  // An entry is appended only while the text so far is at most 2,000 UTF-16 units. The first entry
  // is always taken whole.
  struct Case { std::vector<std::string> entries; std::string joined; } cases[] = {
      {{}, ""},
      {{"a", "", "b"}, "a,,b"},
      {{a1999, "b", "c"}, a1999 + ",b"},              // 1999, then 2001 after ",b": c is left out
      {{a1999 + "a", "b", "c"}, a1999 + "a,b"},         // 2000 exactly still takes one more
      {{a1999 + "aa", "b"}, a1999 + "aa"},              // 2001: nothing more
      {{std::string(5000, 'x'), "y"}, std::string(5000, 'x')},  // one entry may pass it alone
      {{cjk2000, "b", "c"}, cjk2000 + ",b"},            // counted in UTF-16 units, not bytes
      {{std::string(1998, 'a') + emoji, "b", "c"}, std::string(1998, 'a') + emoji + ",b"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::JoinLimited(c.entries), c.joined);
}

TEST(TrackRecordPieces, DecimalFieldsReadTheirLeadingNumber) {
  // Leading blanks and a sign are accepted, and reading stops at the first non-digit. Out-of-range
  // values clamp to the int32 limits, so 4294967295 gives INT32_MAX.
  struct Case { const char* text; int32_t value; } cases[] = {
      {"", 0}, {"7", 7}, {"-3", -3}, {" 12", 12}, {"12abc", 12}, {"abc", 0}, {"+5", 5},
      {"4294967295", INT32_MAX}, {"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(report::ReadDecimal(c.text), c.value) << c.text;
}

TEST(TrackRecordPieces, ClientIdentityCannotChangeTheRequest) {
  // The expected URLs show the identity percent-encoded twice: a space becomes %20 and then %2520,
  // and a literal % becomes %2525. Braces and hyphens stay as they are.
  struct Case { const char* sign; const char* url; } cases[] = {
      {"{0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5dG}",
       "http://h/rest/v2/downloader/track?client_sign={0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5dG}"},
      {"a b&x=1", "http://h/rest/v2/downloader/track?client_sign=a%2520b%2526x%253D1"},
      {"a\r\nX: 1", "http://h/rest/v2/downloader/track?client_sign=a%250D%250AX%253A%25201"},
      {"%41+", "http://h/rest/v2/downloader/track?client_sign=%252541%252B"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::TrackPostUrl("http://h/", c.sign), c.url);
}

TEST(TrackRecord, NothingWithoutTheSwitchOrAClientIdentity) {
  // An identity that is empty or never set both yield no record. A fork instance with no bound
  // products yields none even with the switch on.
  struct Case { bool experience; const char* sign; bool fork; size_t records; } cases[] = {
      {false, "{sign}", false, 0},   // the user never pressed Install
      {true, "", false, 0},
      {true, nullptr, false, 0},
      {true, "{sign}", false, 1},
      {true, "{sign}", true, 0},     // a fork instance without bound products
      {false, "{sign}", true, 0},
  };
  for (const auto& c : cases) {
    TrackStore store;
    store.SetUserExperience(c.experience);
    store.SetFork(c.fork);
    if (c.sign) store.SetText("client_sign", c.sign);
    EXPECT_EQ(report::BuildTrackRecords(store, Facts(), 1700000000).size(), c.records);
  }
}

TEST(TrackRecord, CrashAndResumeShapeTheStates) {
  TrackStore store;
  store.SetUserExperience(true);
  store.SetText("client_sign", "{sign}");
  store.SetText("downstatus", "1");
  store.SetCrashInfo(11, 0x7f12345678ab, 0x1a2b, "/opt/orq/orq", ".text");
  // downstatus 1 plus a crash gives 1016. No install status reads as 0, which gives 2005.
  Members m = MembersOf(report::BuildTrackRecords(store, Facts(), 1700000000).at(0).json);
  EXPECT_EQ(Value(m, "downstate"), "1016");
  EXPECT_EQ(Value(m, "installstate"), "2005");
  EXPECT_EQ(Value(m, "crash"), "1");
  EXPECT_EQ(Value(m, "crashcode"), "11");
  // The address is printed as upper-case hex with 0x, in full width.
  EXPECT_EQ(Value(m, "crashattr"), "0x7F12345678AB");   // the whole 64-bit address
  // The offset 0x1a2b is printed in decimal as 6699.
  EXPECT_EQ(Value(m, "crashoffset"), "6699");
  EXPECT_EQ(Value(m, "crashfilename"), "/opt/orq/orq");
  EXPECT_EQ(Value(m, "crashsection"), ".text");
  // An empty bind list prints as "", while the empty fail lists and CDN lists print as "-".
  EXPECT_EQ(Value(m, "bindtasks"), "");
  EXPECT_EQ(Value(m, "binddownfail"), "-");
  EXPECT_EQ(Value(m, "bindinstallfail"), "-");
  EXPECT_EQ(Value(m, "cdniplist"), "-");
  EXPECT_EQ(Value(m, "cdnurllist"), "-");
  EXPECT_EQ(Value(m, "product_id"), "");   // no product id recorded yet

  // Any resumed download makes the state 1000 despite the crash.
  store.SetText("resumedown", "2");
  m = MembersOf(report::BuildTrackRecords(store, Facts(), 1700000000).at(0).json);
  EXPECT_EQ(Value(m, "downstate"), "1000");
}

TEST(TrackRecord, InstallerEventsJoinUpToTwoThousandCharacters) {
  TrackStore store;
  store.SetUserExperience(true);
  store.SetText("client_sign", "{sign}");
  // Each kept event is {"NNN":"e,t,<20 x d>"}: 34 units, 35 with its comma. After 57 entries the
  // text holds 1,994 units, so a 58th is added (2,029 units) and the rest are left out.
  const std::string data(20, 'd');
  for (int i = 0; i < 100; ++i) {
    std::string text = "{\"abc\":\"" + std::string(i < 10 ? "00" : "0") + std::to_string(i) +
                       R"(","event":"e","time":"t","data":")" + data + "\"}";
    ASSERT_TRUE(store.AddInstallerEvent(text)) << text;
  }
  const std::string remark2 =
      Value(MembersOf(report::BuildTrackRecords(store, Facts(), 1).at(0).json), "remark2");
  // 58 entries of 35 units each, less the final comma, gives 2,029 units.
  EXPECT_EQ(remark2.size(), 35u * 58 - 1);
  EXPECT_EQ(remark2.substr(remark2.size() - 34), "{\"057\":\"e,t," + data + "\"}");
}

TEST(WebTrackId, TakenFromTheAnswerText) {
  struct Case { const char* answer; const char* id; } cases[] = {
      {R"({"code":0,"data":"trk-9"})", "trk-9"},
      {R"({"data":"trk-9","msg":"ok","code":0})", "trk-9"},
      {R"({"code":0,"data":""})", ""},
      {R"({"code":1,"data":"trk-9"})", ""},
      {R"({"code":10,"data":"trk-9"})", ""},
      {R"({"code": 0,"data":"trk-9"})", ""},     // searched as text: the blank breaks the marker
      {R"({"code":0,"data":123})", ""},
      {R"({"code":0,"data":"unterminated)", ""},
      {"<html><body>502</body></html>", ""},
      {"", ""},
  };
  // The id is found by plain text search. It needs code 0 written without blanks, and data as a
  // quoted string with its closing quote.
  for (const auto& c : cases) EXPECT_EQ(report::WebTrackIdFromAnswer(c.answer), c.id) << c.answer;
}

}  // namespace
