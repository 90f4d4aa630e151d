// The crash handler in real processes: a probe program installs it as orq does and faults in many
// ways; each run must end by itself with the signal's status, leave the dump beside the program, post
// the track record with the crash, and raise "downloader_crash" at the maker's services stand-in.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/services.h"
#include "tests/report/analytics_decode.h"
#include "tests/report/services_suite.h"

namespace {

namespace fs = std::filesystem;
using analytics_testing::DecodeBody;
using analytics_testing::ReadFile;
using analytics_testing::ScratchDir;
using orqtest::MakerServices;
using orqtest::RecordedRequest;

// How long a probe may take at most before the test calls it hung.
constexpr uint32_t kHangLimitMs = 60000;

struct Outcome {
  platform::proc::RunResult run;
  std::string program;  // the probe's copy that ran
  std::string dump;     // the dump file's text ("" when there is none)
};

class CrashHandler : public analytics_testing::ServicesSuite {
 protected:
  void SetUp() override {
    ASSERT_NE(services_, nullptr);
    ASSERT_TRUE(services_->Reset());
    ASSERT_FALSE(dir_.Path().empty());
    // The digits of the name are the record's "orqnamepid".
    program_ = dir_.File("setup_full4516");
    fs::copy_file(CRASH_PROBE, program_);
    fs::permissions(program_, fs::perms::owner_all);
  }

  Outcome Run(const std::string& mode, const std::string& reportTimeoutMs = "") {
    orqtest::ScopedEnv tmp("TMPDIR", dir_.Path());
    std::vector<std::string> argv = {program_, mode, services_->BaseUrl()};
    if (!reportTimeoutMs.empty()) argv.push_back(reportTimeoutMs);
    Outcome o;
    o.run = platform::proc::RunHidden(argv, kHangLimitMs);
    o.program = program_;
    o.dump = ReadFile(program_ + ".dmp");
    return o;
  }

  std::vector<RecordedRequest> Track() const { return services_->Requests("track"); }

  // The "downloader_crash" records the analytics service received, as parsed JSON (caller frees).
  std::vector<cJSON*> CrashEvents() const {
    std::vector<cJSON*> events;
    for (const RecordedRequest& r : services_->Requests("analytics")) {
      auto decoded = DecodeBody(r.body);
      EXPECT_TRUE(decoded.has_value());
      if (!decoded) continue;
      cJSON* batch = cJSON_Parse(decoded->batch.c_str());
      cJSON* item = nullptr;
      cJSON_ArrayForEach(item, batch) {
        const char* name = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, "event"));
        if (name != nullptr && std::string(name) == "downloader_crash") events.push_back(cJSON_Duplicate(item, true));
      }
      cJSON_Delete(batch);
    }
    return events;
  }

  std::vector<std::string> RecordCopies() const {
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("ORQ_4516_T", 0) == 0) copies.push_back(entry.path().string());
    }
    return copies;
  }

  ScratchDir dir_;
  std::string program_;
};

// The value of "name: value" in the dump.
std::string DumpLine(const std::string& dump, const std::string& name) {
  std::smatch m;
  if (std::regex_search(dump, m, std::regex("(^|\n)" + name + ": ([^\n]*)"))) return m[2];
  return "<missing>";
}

std::string Member(cJSON* object, const char* key) {
  cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (cJSON_IsString(item)) return item->valuestring;
  if (cJSON_IsNumber(item)) return std::to_string(static_cast<long long>(item->valuedouble));
  return "<missing>";
}

uint64_t Hex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

TEST_F(CrashHandler, EveryFatalSignalIsDumpedRecordedReportedAndEndsTheProcess) {
  enum class Module { Program, Libc, None };
  struct Case {
    const char* mode;
    int signal;
    const char* signalName;
    Module module;
  };
  const Case cases[] = {
      {"segv", 11, "SIGSEGV", Module::Program},
      {"thread-segv", 11, "SIGSEGV", Module::Program},
      {"abort", 6, "SIGABRT", Module::Libc},
      {"fpe", 8, "SIGFPE", Module::Program},
      {"ill", 4, "SIGILL", Module::Program},
      {"bus", 7, "SIGBUS", Module::Program},
      {"stack-overflow", 11, "SIGSEGV", Module::Program},
      {"thread-stack-overflow", 11, "SIGSEGV", Module::Program},
      {"heap-jump", 11, "SIGSEGV", Module::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(services_->Reset());
    for (const std::string& copy : RecordCopies()) fs::remove(copy);

    const Outcome o = Run(c.mode);
    ASSERT_FALSE(o.run.timedOut) << "the crashed process did not end";
    ASSERT_TRUE(o.run.exited) << "ended by signal " << o.run.signal;
    EXPECT_EQ(o.run.exitCode, 128 + c.signal);

    // The dump.
    ASSERT_FALSE(o.dump.empty());
    EXPECT_EQ(DumpLine(o.dump, "signal"), std::to_string(c.signal) + " " + c.signalName);
    const std::string address = DumpLine(o.dump, "crash address");
    const std::string module = DumpLine(o.dump, "module");
    const std::string section = DumpLine(o.dump, "section");
    const uint64_t offset = Hex(DumpLine(o.dump, "offset"));
    switch (c.module) {
      case Module::Program:
        EXPECT_EQ(module, o.program);
        EXPECT_EQ(section, ".text");
        break;
      case Module::Libc:
        EXPECT_NE(module.find("libc.so"), std::string::npos) << module;
        EXPECT_EQ(section, ".text");
        break;
      case Module::None:
        EXPECT_EQ(module, "-");
        EXPECT_EQ(section, "-");
        EXPECT_EQ(offset, 0u);
        break;
    }
#if defined(__x86_64__)
    std::smatch rip;
    ASSERT_TRUE(std::regex_search(o.dump, rip, std::regex("\n  rip (0x[0-9a-f]{16})\n")));
    EXPECT_EQ(Hex(rip[1]), Hex(address));
#endif
    EXPECT_NE(o.dump.find("\nbacktrace:\n  #0 " + address), std::string::npos) << o.dump;

    // The track record, posted and copied.
    const auto posts = Track();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].query, "client_sign={probe-sign}");
    cJSON* record = cJSON_Parse(posts[0].body.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Member(record, "closetype"), "5");
    EXPECT_EQ(Member(record, "crash"), "1");
    EXPECT_EQ(Member(record, "crashcode"), std::to_string(c.signal));
    EXPECT_EQ(Hex(Member(record, "crashattr")), Hex(address));
    EXPECT_EQ(Member(record, "crashoffset"), std::to_string(offset));
    EXPECT_EQ(Member(record, "crashfilename"), module);
    EXPECT_EQ(Member(record, "crashsection"), section);
    EXPECT_EQ(Member(record, "orqnamepid"), "4516");
    cJSON_Delete(record);
    const auto copies = RecordCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFile(copies[0]), posts[0].body);

    // The usage event.
    const std::vector<cJSON*> events = CrashEvents();
    ASSERT_EQ(events.size(), 1u);
    cJSON* properties = cJSON_GetObjectItemCaseSensitive(events[0], "properties");
    EXPECT_EQ(Member(events[0], "distinct_id"), "{probe-sign}");
    EXPECT_EQ(Hex(Member(properties, "crashaddr")), Hex(address));
    EXPECT_EQ(Member(properties, "crashoffset"), std::to_string(offset));
    EXPECT_EQ(Member(properties, "crashfilename"), module);
    EXPECT_EQ(Member(properties, "crashsection"), section);
    EXPECT_EQ(Member(properties, "error_code"), std::to_string(c.signal));
    for (cJSON* e : events) cJSON_Delete(e);
  }
}

TEST_F(CrashHandler, AFaultInsideATrackStoreOperationLeavesTheStoreAloneAndStillEnds) {
  // A report time limit far beyond the test's patience: only a handler that does not wait for the
  // lock its own thread holds ends in time.
  const Outcome o = Run("locked-segv", std::to_string(2 * kHangLimitMs));
  ASSERT_FALSE(o.run.timedOut) << "the handler waited for a lock its own thread holds";
  ASSERT_TRUE(o.run.exited);
  EXPECT_EQ(o.run.exitCode, 128 + 11);
  EXPECT_EQ(DumpLine(o.dump, "module"), o.program);
  // The half-updated store is not sent, but the event goes.
  EXPECT_TRUE(Track().empty());
  EXPECT_TRUE(RecordCopies().empty());
  const std::vector<cJSON*> events = CrashEvents();
  EXPECT_EQ(events.size(), 1u);
  for (cJSON* e : events) cJSON_Delete(e);
}

TEST_F(CrashHandler, AReportThatCannotFinishIsGivenUpAtTheTimeLimit) {
  // Another thread holds the fields lock for good: the report waits in vain until the limit.
  const Outcome o = Run("other-locked", "2000");
  ASSERT_FALSE(o.run.timedOut) << "the crashed process did not end";
  ASSERT_TRUE(o.run.exited);
  EXPECT_EQ(o.run.exitCode, 128 + 11);
  EXPECT_EQ(DumpLine(o.dump, "signal"), "11 SIGSEGV");
  EXPECT_TRUE(Track().empty());
  // The event does not wait for the report.
  const std::vector<cJSON*> events = CrashEvents();
  EXPECT_EQ(events.size(), 1u);
  for (cJSON* e : events) cJSON_Delete(e);
}

TEST_F(CrashHandler, ASecondCrashReplacesTheDump) {
  const Outcome first = Run("abort");
  ASSERT_EQ(DumpLine(first.dump, "signal"), "6 SIGABRT");
  const Outcome second = Run("fpe");
  EXPECT_EQ(DumpLine(second.dump, "signal"), "8 SIGFPE");
  EXPECT_EQ(second.dump.find("SIGABRT"), std::string::npos);
}

TEST_F(CrashHandler, ALinkInPlaceOfTheDumpIsReplacedNotFollowed) {
  const std::string target = dir_.File("not-to-be-touched");
  analytics_testing::WriteFile(target, "precious");
  fs::create_symlink(target, program_ + ".dmp");
  const Outcome o = Run("segv");
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(fs::is_symlink(program_ + ".dmp"));
  EXPECT_EQ(DumpLine(o.dump, "signal"), "11 SIGSEGV");
}

}  // namespace
