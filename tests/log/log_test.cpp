/*
 * Tests the log in the orqlog namespace: where it is opened, how lines look, that threads do not
 * mix lines, rotation by day and at exit, pruning, and refusing a log folder another user
 * prepared. The LogTest fixture gives each test an empty temporary folder and a clock that returns
 * its `now_` field, so a test sets the time simply by assigning `now_`. Each test opens the log,
 * writes lines, then drives DailyBackupStep or RotateAtExit and checks the files left in Folder().
 * TearDown resets the log and the clock before it deletes the folder.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "testing/portable.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& p) {
  std::ifstream f(p);  // text mode: lines end in "\n" on every platform
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Turns calendar values into a std::tm with the year counted from 1900 and the month from 0. For
// example, At(2026, 12, 9, 9, 5, 3) gives tm_year 126 and tm_mon 11. Every field not set here
// stays zero.
std::tm At(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return tm;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the temporary path is looked up only once per process.
    static const fs::path base = fs::temp_directory_path();
    // The process id and the test name keep concurrent runs and separate tests out of each other's
    // folders. remove_all then clears anything a crashed earlier run left behind.
    tmp_ = base / ("orq-log-" + std::to_string(testing_support::ProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    testing_support::SetTempFolder(tmp_.string());
    // The lambda reads `now_` on every call, so a later assignment moves the log's time. TearDown
    // clears the clock before the fixture that owns `now_` is destroyed.
    orqlog::SetClock([this] { return now_; });
  }
  void TearDown() override {
    // Resets the log, so the next test's OpenLog does not start from this test's open log.
    orqlog::ResetForTests();
    orqlog::SetClock(nullptr);
    fs::remove_all(tmp_);
  }
  std::string Folder() const { return testing_support::Generic(tmp_) + "/Velmoranth/ORQ/"; }
  fs::path tmp_;
  std::tm now_ = At(2026, 12, 9, 9, 5, 3);
};

TEST_F(LogTest, LineFormatAndLocation) {
  orqlog::OpenLog("qxORQ.log");
  EXPECT_EQ(orqlog::LogPath(), Folder() + "qxORQ.log");
  LOG_INFO("start, fork=[%d].", 0);
  now_ = At(2026, 1, 2, 23, 0, 9);
  orqlog::Log(orqlog::kError, "plain %s", "text");
  // With `now_` set to 9:05:03, the expected stamp has no leading zero on the hour. An INFO line
  // carries the level and thread id. The second line, written through Log with kError, is expected
  // with only the stamp and the text.
  std::string expectedFirst = "[2026-12-09 9:05:03] [INFO] " + std::to_string(util::CurrentThreadId()) +
                              " - start, fork=[0].\n";
  EXPECT_EQ(ReadAll(orqlog::LogPath()), expectedFirst + "[2026-01-02 23:00:09] plain text\n");
}

TEST_F(LogTest, NothingIsWrittenBeforeOpen) {
  LOG_INFO("lost");
  EXPECT_FALSE(orqlog::HasLog());
  EXPECT_FALSE(fs::exists(Folder() + "qxORQ.log"));
}

TEST_F(LogTest, LinesFromTwoThreadsNeverInterleave) {
  // Uses the real clock, so the stamps vary; the regex therefore accepts one- or two-digit hours.
  orqlog::SetClock(nullptr);
  orqlog::OpenLog("qxORQ.log");
  const std::string a(300, 'a'), b(300, 'b');
  auto writer = [](const std::string& text) {
    for (int i = 0; i < 500; ++i) LOG_INFO("%s", text.c_str());
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  std::istringstream in(ReadAll(orqlog::LogPath()));
  std::regex shape(R"(\[\d{4}-\d\d-\d\d \d{1,2}:\d\d:\d\d\] \[INFO\] \d+ - (a{300}|b{300}))");
  int lines = 0;
  // Every line must be one whole message. Two threads writing 500 lines each gives 1000 lines.
  for (std::string line; std::getline(in, line); ++lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(lines, 1000);
}

TEST_F(LogTest, SameDayRotationsGetNumberedSuffixes) {
  orqlog::OpenLog("qxORQ.log");
  // At 23:00 each DailyBackupStep rotates the live file. Three steps on one day give the suffixes
  // .2026-12-09, then .1, then .2, and "run 1" is in .1.
  now_ = At(2026, 12, 9, 23, 0, 0);
  std::string live = orqlog::LogPath();
  for (int i = 0; i < 3; ++i) {
    LOG_INFO("run %d", i);
    EXPECT_TRUE(orqlog::DailyBackupStep());
  }
  EXPECT_TRUE(fs::exists(live + ".2026-12-09"));
  EXPECT_TRUE(fs::exists(live + ".2026-12-09.1"));
  EXPECT_TRUE(fs::exists(live + ".2026-12-09.2"));
  EXPECT_NE(ReadAll(live + ".2026-12-09.1").find("run 1"), std::string::npos);
  EXPECT_EQ(fs::file_size(live), 0u);  // a new empty live file
}

TEST_F(LogTest, DailyBackupOnlyAt23AndNotForAnEmptyFile) {
  orqlog::OpenLog("qxORQ.log");
  std::string live = orqlog::LogPath();
  LOG_INFO("x");
  // At 22:59:59, one second before the hour, no backup happens. At 23:00 the truncated file shows
  // that an empty live file is skipped, yet RotateAtExit still rotates it.
  now_ = At(2026, 12, 9, 22, 59, 59);
  EXPECT_FALSE(orqlog::DailyBackupStep());
  now_ = At(2026, 12, 9, 23, 0, 0);
  std::ofstream(live, std::ios::trunc).close();
  EXPECT_FALSE(orqlog::DailyBackupStep());
  EXPECT_FALSE(fs::exists(live + ".2026-12-09"));
  orqlog::RotateAtExit();  // the empty file still becomes a rotated file at exit
  EXPECT_TRUE(fs::exists(live + ".2026-12-09"));
}

TEST_F(LogTest, ExitPrunesToFiveKeepingTheOtherInstancesLog) {
  orqlog::OpenLog("qxORQ.log");
  std::string live = orqlog::LogPath();
  // The six old files are a minute apart, so old[0] is the oldest. The exit rotation adds
  // .2026-12-09, making seven files. Pruning to five removes old[0] and old[1].
  auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(10);
  std::vector<std::string> old;
  for (int i = 1; i <= 6; ++i) {
    std::string p = live + ".2026-12-0" + std::to_string(i);
    std::ofstream(p) << i;
    fs::last_write_time(p, stamp + std::chrono::minutes(i));
    old.push_back(p);
  }
  // Older than all the others but under another name, so it is neither counted nor removed.
  std::string fork = Folder() + "qxForkORQ.log.2026-12-01";
  std::ofstream(fork) << "fork";
  fs::last_write_time(fork, stamp - std::chrono::hours(1));
  LOG_INFO("this run");
  orqlog::RotateAtExit();

  EXPECT_FALSE(fs::exists(old[0]));
  EXPECT_FALSE(fs::exists(old[1]));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(fs::exists(old[i])) << old[i];
  EXPECT_FALSE(fs::exists(live));
  EXPECT_NE(ReadAll(live + ".2026-12-09").find("this run"), std::string::npos);
  EXPECT_TRUE(fs::exists(fork));
  int ours = 0;
  for (auto& e : fs::directory_iterator(Folder()))
    if (e.path().filename().string().rfind("qxORQ.log", 0) == 0) ++ours;
  EXPECT_EQ(ours, 5);
}

TEST_F(LogTest, FilesWithTheSameTimeAreAllCounted) {
  orqlog::OpenLog("qxORQ.log");
  std::string live = orqlog::LogPath();
  auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // All six files share one time. With the exit rotation that is seven files, and the count must
  // still come down to exactly five.
  for (int i = 1; i <= 6; ++i) {
    std::string p = live + ".2026-11-0" + std::to_string(i);
    std::ofstream(p) << i;
    fs::last_write_time(p, stamp);
  }
  LOG_INFO("now");
  orqlog::RotateAtExit();
  int ours = 0;
  for (auto& e : fs::directory_iterator(Folder()))
    if (e.path().filename().string().rfind("qxORQ.log", 0) == 0) ++ours;
  EXPECT_EQ(ours, 5);
}

// Another user prepares the log folder in the shared temporary folder, with a link named like the
// live log pointing at a file it wants this process to write. The log never goes through it: it
// takes a private folder of its own and says so in its first line.
TEST_F(LogTest, AFolderOrLinkPreparedByAnotherUserIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another user";
  // The uid that chown hands the prepared folders to.
  constexpr uid_t other = 65534;
  struct Case {
    const char* what;
    std::function<void(const fs::path& tmp, const fs::path& victim)> prepare;
  };
  auto foreignFolderWithLink = [](const fs::path& folder, const fs::path& victim) {
    fs::create_directories(folder);
    fs::create_symlink(victim, folder / "qxORQ.log");
    ASSERT_EQ(chown(folder.c_str(), other, other), 0);
  };
  // Four layouts: both folders owned by another user, only ORQ owned by another user, ORQ a link
  // to a foreign folder, and an own folder with mode 0777.
  const Case cases[] = {
      {"both folders of another user",
       [&](const fs::path& tmp, const fs::path& victim) {
         foreignFolderWithLink(tmp / "Velmoranth/ORQ", victim);
         ASSERT_EQ(chown((tmp / "Velmoranth").c_str(), other, other), 0);
       }},
      {"own parent, the log folder of another user",
       [&](const fs::path& tmp, const fs::path& victim) { foreignFolderWithLink(tmp / "Velmoranth/ORQ", victim); }},
      {"the log folder a link to another user's folder",
       [&](const fs::path& tmp, const fs::path& victim) {
         foreignFolderWithLink(tmp / "elsewhere", victim);
         fs::create_directories(tmp / "Velmoranth");
         fs::create_symlink(tmp / "elsewhere", tmp / "Velmoranth/ORQ");
       }},
      {"an own log folder anybody may write to",
       [&](const fs::path& tmp, const fs::path& victim) {
         fs::create_directories(tmp / "Velmoranth/ORQ");
         fs::create_symlink(victim, tmp / "Velmoranth/ORQ/qxORQ.log");
         fs::permissions(tmp / "Velmoranth/ORQ", fs::perms::all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a reset log and a fresh folder. Any write through the link would
    // change the victim's "precious" content.
    orqlog::ResetForTests();
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    const fs::path victim = tmp_ / "victim.conf";
    std::ofstream(victim) << "precious\n";
    c.prepare(tmp_, victim);

    orqlog::OpenLog("qxORQ.log");
    LOG_INFO("hello");
    // One daily backup at 23:00, then exit rotation. The refusal note and "hello" are expected in
    // .2026-12-09, and the later line in .1.
    now_ = At(2026, 12, 9, 23, 0, 0);
    EXPECT_TRUE(orqlog::DailyBackupStep());
    LOG_INFO("after the daily backup");
    orqlog::RotateAtExit();
    // Restores the fixture's time for the next case.
    now_ = At(2026, 12, 9, 9, 5, 3);

    EXPECT_EQ(ReadAll(victim.string()), "precious\n");
    // The planted link must still be in place, not replaced or followed.
    EXPECT_TRUE(fs::is_symlink(tmp_ / "Velmoranth/ORQ/qxORQ.log") || fs::is_symlink(tmp_ / "elsewhere/qxORQ.log"));
    const std::string live = orqlog::LogPath();
    EXPECT_EQ(live.find("Velmoranth/ORQ"), std::string::npos) << live;
    EXPECT_EQ(live.rfind(tmp_.string(), 0), 0u) << live;
    const std::string first = ReadAll(live + ".2026-12-09");
    EXPECT_NE(first.find("log folder refused"), std::string::npos) << first;
    EXPECT_NE(first.find("hello"), std::string::npos) << first;
    EXPECT_NE(ReadAll(live + ".2026-12-09.1").find("after the daily backup"), std::string::npos);
    // The folder actually used must belong to this user, with no group or other permission bits.
    struct stat st {};
    ASSERT_EQ(lstat(fs::path(live).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

}  // namespace
