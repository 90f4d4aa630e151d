#include <gtest/gtest.h>
#include <climits>

#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/prefix_digest.h"
#include "download/resume_file.h"
#include "util/md5.h"
#include "download/segments.h"
#include "platform/fileio.h"

using namespace ns_TRV;

TEST(SegmentPlan, CutsIntoEqualPartsWithTheRestFirst) {
  auto t = PlanSegments(1000003, 6);
  const int64_t lengths[] = {166668, 166667, 166667, 166667, 166667, 166667};
  const int64_t starts[] = {0, 166668, 333335, 500002, 666669, 833336};
  ASSERT_EQ(t.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t[i].start, starts[i]);
    EXPECT_EQ(t[i].length, lengths[i]);
    EXPECT_EQ(t[i].downloaded, 0);
  }
  for (auto& r : PlanSegments(-1, 1)) EXPECT_EQ(r, (SegmentRecord{0, -1, 0}));
  // Sizes beyond 4 GiB keep their high bits.
  auto big = PlanSegments(5LL << 30, 2);
  EXPECT_EQ(big[1].start, 5LL << 29);
}

TEST(SegmentTable, RoundTripsAndRejectsBadCounts) {
  std::vector<SegmentRecord> t = {{0, 100, 7}, {100, 50, 50}, {150, 6LL << 32, -1}};
  std::string bytes = EncodeSegmentTable(t);
  ASSERT_EQ(bytes.size(), 3 * 24 + 4u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 100);  // little-endian length of record 0
  int count = 0;
  ASSERT_TRUE(DecodeSegmentCount(std::string_view(bytes).substr(bytes.size() - 4), count));
  EXPECT_EQ(count, 3);
  std::vector<SegmentRecord> back;
  ASSERT_TRUE(DecodeSegmentTable(bytes, count, back));
  EXPECT_EQ(back, t);
  for (int bad : {0, 64, -1}) {
    std::string b = EncodeSegmentTable(std::vector<SegmentRecord>(1));
    b[b.size() - 4] = static_cast<char>(bad & 0xFF);
    b[b.size() - 1] = static_cast<char>((bad >> 24) & 0xFF);
    EXPECT_FALSE(DecodeSegmentCount(std::string_view(b).substr(b.size() - 4), count)) << bad;
  }
  EXPECT_EQ(TempFileSize(1000003, 6), 1000003 + 148);
  // A size a server named that leaves no room for the table: no disk holds it.
  EXPECT_EQ(TempFileSize(INT64_MAX - 100, 6), INT64_MAX);
  EXPECT_EQ(TempFileSize(INT64_MAX - 148, 6), INT64_MAX);
  EXPECT_FALSE(TableUsable({{0, 0, 0}, {0, -1, 0}}));
  EXPECT_TRUE(TableUsable({{0, 0, 0}, {0, 5, 5}}));
}

// A table read back from a damaged or changed temporary file is used only when it fits the file.
TEST(SegmentTable, OnlyATableThatFitsTheFileIsUsed) {
  using R = SegmentRecord;
  const int64_t big = INT64_MAX;
  struct Case {
    std::vector<R> table;
    int64_t fileSize;
    bool fits;
  } cases[] = {
      {PlanSegments(1000, 3), 1000, true},
      {{{0, 500, 500}, {500, 500, 10}}, 1000, true},
      {{{0, 500, 500}}, 1000, true},                          // a range still to be handed out
      {{{0, -1, 77}}, -1, true},                              // unknown size
      {{{0, -1, 77}}, 1000, false},
      {{{0, 600, 0}, {500, 500, 0}}, 1000, false},            // lengths add up beyond the file
      {{{900, 200, 0}}, 1000, false},                         // past the end
      {{{-8, 8, 0}}, 1000, false},
      {{{0, 10, 11}}, 1000, false},                           // more downloaded than its length
      {{{0, 10, -1}}, 1000, false},
      {{{big, big, 0}, {big, big, big}}, 1000, false},        // numbers that would overflow
      {{{0, big, 0}, {0, big, 0}}, big, false},
      {{}, 1000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SegmentTableFits(c.table, c.fileSize), c.fits) << c.table.size();
}

TEST(WorkStealing, SplitsTheLargestRemainingRange) {
  struct Case {
    const char* name;
    std::vector<WorkerView> workers;
    int donor;
    int64_t share;
    int64_t start;
  } cases[] = {
      {"below threshold", {{false, true, 0, 10, 10}, {true, false, 10, 102399 + 5, 5}}, -1, 0, 0},
      {"at threshold", {{false, true, 0, 10, 10}, {true, false, 10, 102400 + 5, 5}}, 1, 51200, 10 + 102405 - 51200},
      {"buffered counts", {{false, true, 0, 10, 10}, {true, false, 10, 300000, 0, 200000}}, -1, 0, 0},
      {"largest wins, ties keep the first",
       {{false, true, 0, 10, 10}, {true, false, 10, 400000}, {true, false, 400010, 500000}, {true, false, 900010, 500000}},
       2, 250000, 650010},
      {"ended donor gives all", {{false, true, 0, 10, 10}, {true, false, 10, 900000}, {false, false, 900010, 1000, 400}},
       2, 600, 900410},
      {"single segment", {{false, true, 0, 10, 10}}, -1, 0, 0},
  };
  for (auto& c : cases) {
    StealPlan p = PlanSteal(c.workers, 0);
    EXPECT_EQ(p.donor, c.donor) << c.name;
    if (p.donor >= 0) {
      EXPECT_EQ(p.share, c.share) << c.name;
      EXPECT_EQ(p.taken, (SegmentRecord{c.start, c.share, 0})) << c.name;
    }
  }
  std::vector<WorkerView> unknown = {{false, true, 0, -1, 10}, {true, false, 0, -1, 0}};
  EXPECT_EQ(PlanSteal(unknown, 0).donor, -1);
}

TEST(Names, RemoteAndTargetNames) {
  struct Case {
    const char* folder;
    const char* given;
    const char* urlLast;
    const char* remote;
    const char* want;
  } cases[] = {
      {"/d", "", "a.exe", "a.exe", "/d/a.exe"},
      {"/d/", "Setup.EXE", "setup.exe", "r.exe", "/d/r.exe"},  // same as the url's, ignoring case
      {"/d", "my.pkg", "a.exe", "a.exe", "/d/my.pkg"},
      {"/d", "noext.", "a.exe", "a.exe", "/d/noext"},
      {"/d", "a/b:c?.exe", "x", "x", "/d/a_b_c_.exe"},
      {"/d", "", "..", "..", "/d/download"},
      {"/d", "", "a\x1b[2Jb.exe", "a\x1b[2Jb.exe", "/d/a_[2Jb.exe"},  // control characters from a server
      {"/d", "", "x", "l\r\n\x7f.exe", "/d/l___.exe"},
  };
  for (auto& c : cases) EXPECT_EQ(TargetPath(c.folder, c.given, c.urlLast, c.remote), c.want) << c.given;
  EXPECT_EQ(RemoteFileName("/dir/a%20b%2Bc.exe"), "a b+c.exe");
  EXPECT_EQ(RemoteFileName("/dir/"), "download");
  EXPECT_EQ(RemoteFileName("/dir/.."), "download");
  EXPECT_EQ(RemoteFileName("/x/."), "download");
  EXPECT_EQ(RemoteFileName("/a/f.exe?x=/y"), "f.exe?x=_y");
}

TEST(Names, PercentDecodeAndDigests) {
  EXPECT_EQ(PercentDecode("a%20b%2fc%zz%4"), "a b/c%zz%4");
  EXPECT_EQ(SplitMd5List(" abc ,,Def"), (std::vector<std::string>{"ABC", "DEF"}));
  EXPECT_TRUE(VersionAtLeast({3, 2, 1, 0}, "3.2.1"));
  EXPECT_TRUE(VersionAtLeast({4, 0, 5, 0}, "3.0.5.9"));
  EXPECT_FALSE(VersionAtLeast({4, 0, 0, 0}, "3.1.0"));  // each number on its own
  EXPECT_FALSE(VersionAtLeast({4, 0, 0, 0}, "3.1"));
}

TEST(Names, ResultTextsExistForEveryCode) {
  for (int r : {0, 3, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21})
    EXPECT_STRNE(DescribeResult(r), "unknown result") << r;
}

TEST(ResumeFileTest, WritesTheTableBehindTheDataOnlyWhenItChanged) {
  std::string path = ::testing::TempDir() + "/resume-" + std::to_string(::getpid()) + ".~P2S";
  const int64_t size = 1000;
  {
    platform::File f;
    ASSERT_TRUE(f.Open(path, platform::File::Mode::kCreateExclusive) || f.Open(path, platform::File::Mode::kReadWrite));
    ASSERT_TRUE(f.Reserve(TempFileSize(size, 2)));
  }
  auto tail = [&] {
    platform::File f;
    (void)f.Open(path, platform::File::Mode::kRead);
    std::string b(static_cast<size_t>(TempFileSize(size, 2) - size), '\0');
    (void)f.ReadAt(b.data(), b.size(), size);
    return b;
  };
  ResumeFile r;
  EXPECT_FALSE(r.Write({{0, 500, 10}, {500, 500, 0}}));  // not attached yet
  r.Attach(path, size);
  std::vector<SegmentRecord> t = {{0, 500, 10}, {500, 500, 0}};
  ASSERT_TRUE(r.Write(t));
  EXPECT_EQ(tail(), EncodeSegmentTable(t));
  // Someone else's bytes there: the same table is not written again ...
  {
    platform::File f;
    ASSERT_TRUE(f.Open(path, platform::File::Mode::kReadWrite));
    std::string junk(8, 'x');
    ASSERT_TRUE(f.WriteAt(junk.data(), junk.size(), size));
  }
  ASSERT_TRUE(r.Write(t));
  EXPECT_EQ(tail().substr(0, 8), "xxxxxxxx");
  // ... a changed one is.
  t[1].downloaded = 200;
  ASSERT_TRUE(r.Write(t));
  EXPECT_EQ(tail(), EncodeSegmentTable(t));
  std::remove(path.c_str());
}

// The digest follows a file as it grows, starts over when bytes it had digested are written again,
// and ends with the digest of the whole file.
TEST(PrefixDigestTest, FollowsTheFileAsItArrives) {
  std::string path = ::testing::TempDir() + "/prefix-" + std::to_string(::getpid()) + ".bin";
  const int64_t size = 5 * 1024 * 1024 + 123;
  std::string data(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  platform::File f;
  ASSERT_TRUE(f.Open(path, platform::File::Mode::kCreateExclusive) || f.Open(path, platform::File::Mode::kReadWrite));
  ASSERT_TRUE(f.Reserve(size));
  std::atomic<int64_t> written{0};
  PrefixDigest d;
  d.Follow(path, size, [&] { return written.load(); }, "");
  auto writeUpTo = [&](int64_t end, char fill) {
    for (int64_t at = written; at < end; at += 300000) {
      int64_t n = std::min<int64_t>(300000, end - at);
      std::string piece = fill ? std::string(static_cast<size_t>(n), fill) : data.substr(static_cast<size_t>(at), static_cast<size_t>(n));
      ASSERT_TRUE(f.WriteAt(piece.data(), piece.size(), at));
      written = at + n;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  writeUpTo(2 * 1024 * 1024, 'x');  // wrong bytes first ...
  for (int i = 0; i < 100 && d.Digested() < written; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(d.Digested(), 0);
  written = 0;  // ... then the file starts over from byte 0 with the right ones
  for (int i = 0; i < 500 && d.Digested() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(d.Digested(), 0);
  writeUpTo(size - 1000, 0);
  for (int i = 0; i < 100 && d.Digested() < written; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(d.Digested(), size - 1000);
  writeUpTo(size, 0);
  std::vector<uint64_t> seen;
  std::string hex = d.Finish(path, nullptr, [&](uint64_t done, uint64_t total) {
                      seen.push_back(done);
                      return total == static_cast<uint64_t>(size);
                    }).value_or("");
  EXPECT_EQ(hex, util::MD5String(data));
  EXPECT_EQ(seen.back(), static_cast<uint64_t>(size));
  // A check that is stopped gives nothing.
  d.Follow(path, size, [&] { return written.load(); }, "");
  EXPECT_EQ(d.Finish(path, nullptr, [](uint64_t, uint64_t) { return false; }).kind(), util::ErrorKind::kCancelled);
  std::atomic<bool> stop{true};
  PrefixDigest fresh;
  EXPECT_EQ(fresh.Finish(path, &stop, nullptr).kind(), util::ErrorKind::kCancelled);
  f.Close();
  std::remove(path.c_str());
}

// Connections hand the bytes they write to the digest: written in file order they are digested from
// the buffer, written ahead of the digest they are read back once the gap before them is filled; a
// stop keeps what was digested, and the next run goes on from the saved state to the same digest.
TEST(PrefixDigestTest, WritersHandTheirBytesOverInAnyOrder) {
  const std::string path = ::testing::TempDir() + "/offered-" + std::to_string(::getpid()) + ".bin";
  const std::string statePath = path + ".md5";
  std::remove(statePath.c_str());
  constexpr int64_t kChunk = 70001;
  const int64_t size = 150 * kChunk + 777;
  std::string data(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 11);
  platform::File f;
  ASSERT_TRUE(f.Open(path, platform::File::Mode::kCreateExclusive) || f.Open(path, platform::File::Mode::kReadWrite));
  ASSERT_TRUE(f.Reserve(size));
  const int chunks = static_cast<int>((size + kChunk - 1) / kChunk);
  // The order of the writes: in file order, then groups of six written back to front (five of them
  // ahead of the digest), then in order again.
  std::vector<int> order;
  for (int i = 0; i < chunks;) {
    if (i >= 30 && i + 6 <= 120) {
      for (int k = 5; k >= 0; --k) order.push_back(i + k);
      i += 6;
    } else {
      order.push_back(i++);
    }
  }
  std::mutex mu;
  std::vector<bool> present(static_cast<size_t>(chunks), false);
  auto prefix = [&] {
    std::lock_guard<std::mutex> lk(mu);
    int64_t n = 0;
    while (n < chunks && present[static_cast<size_t>(n)]) ++n;
    return std::min<int64_t>(n * kChunk, size);
  };
  auto write = [&](PrefixDigest& d, int c) {
    const int64_t at = c * kChunk, n = std::min<int64_t>(kChunk, size - at);
    ASSERT_TRUE(f.WriteAt(data.data() + at, static_cast<size_t>(n), at));
    {
      std::lock_guard<std::mutex> lk(mu);
      present[static_cast<size_t>(c)] = true;  // counted before it is offered, as the segment map does
    }
    d.Offer(at, data.data() + at, static_cast<size_t>(n));
  };
  const size_t stopAt = order.size() / 2;
  int64_t digestedAtStop = 0;
  {
    PrefixDigest d;
    d.Follow(path, size, prefix, statePath);
    for (size_t i = 0; i < stopAt; ++i) write(d, order[i]);
    for (int i = 0; i < 200 && d.Digested() < prefix(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(d.Digested(), prefix());
    d.Pause();  // the run stops here
    digestedAtStop = d.Digested();
    // Paused, it takes no more bytes.
    const int c = order[stopAt];
    d.Offer(c * kChunk, data.data() + c * kChunk, static_cast<size_t>(kChunk));
    EXPECT_EQ(d.Digested(), digestedAtStop);
  }
  PrefixDigest next;
  next.Follow(path, size, prefix, statePath);
  EXPECT_EQ(next.Resumed(), util::Md5Digest::StateSize() > 0 ? digestedAtStop : 0);
  for (size_t i = stopAt; i < order.size(); ++i) write(next, order[i]);
  util::Result<std::string> hex = next.Finish(path, nullptr, nullptr);
  ASSERT_TRUE(hex) << hex.Text();
  EXPECT_EQ(*hex, util::MD5String(data));
  f.Close();
  std::remove(path.c_str());
  std::remove(statePath.c_str());
}
