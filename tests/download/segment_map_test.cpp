// The segment map: check-out, hand-back, splits, races, and the order in which the file fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "download/segment_map.h"

using namespace ns_TRV;

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * 1024;

int64_t NowMsForTest() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Receives and writes `n` bytes under the lease of `conn`; gives how many it kept.
int64_t Fetch(SegmentMap& map, int conn, int64_t n) {
  int64_t k = map.Accept(conn, n);
  if (k > 0) map.Written(conn, k);
  return k;
}

}  // namespace

TEST(FirstTableTest, PlanForSmallFilesPiecesFromTheFrontForLargeOnes) {
  // Each equal range at most a piece: the plan itself (it is in piece order already).
  EXPECT_EQ(FirstTable(1000003, 6, kPieceBytes), PlanSegments(1000003, 6));
  EXPECT_EQ(FirstTable(6 * kPieceBytes, 6, kPieceBytes), PlanSegments(6 * kPieceBytes, 6));
  EXPECT_EQ(FirstTable(-1, 1, kPieceBytes), PlanSegments(-1, 1));
  EXPECT_EQ(FirstTable(100 * MiB, 1, kPieceBytes), PlanSegments(100 * MiB, 1));
  // Larger: the first pieces, the last connection holding the rest of the file.
  auto t = FirstTable(256 * MiB + 3, 6, 2 * MiB);
  ASSERT_EQ(t.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t[static_cast<size_t>(i)], (SegmentRecord{i * 2 * MiB, 2 * MiB, 0}));
  EXPECT_EQ(t[5], (SegmentRecord{10 * MiB, 246 * MiB + 3, 0}));
  EXPECT_TRUE(SegmentTableFits(t, 256 * MiB + 3));
}

TEST(SegmentMapTest, CheckoutSplitHandBackAndCancel) {
  struct Case {
    const char* name;
    std::vector<SegmentRecord> table;
    int64_t piece;
    // Bytes each connection fetched of its first lease before connection 0 asks again (-1: it
    // failed and handed its lease back).
    std::vector<int64_t> fetched;
    SegmentMap::Checkout expect;
    Lease lease;                       // what connection 0 gets
    std::vector<SegmentRecord> after;  // the table afterwards
  } cases[] = {
      {"front split: the rest beyond the last lease",
       {{0, 1 * MiB, 0}, {1 * MiB, 1 * MiB, 0}, {2 * MiB, 8 * MiB, 0}}, 1 * MiB,
       {1 * MiB, 0, 0}, SegmentMap::Checkout::kWork,
       {0, 3 * MiB, 4 * MiB, false, true, 7 * MiB},
       {{3 * MiB, 7 * MiB, 0}, {1 * MiB, 1 * MiB, 0}, {2 * MiB, 1 * MiB, 0}}},
      {"half of the largest range left, never what was received",
       {{0, 1 * MiB, 0}, {1 * MiB, 1 * MiB, 0}, {2 * MiB, 1 * MiB, 0}}, 0,
       {1 * MiB, 100 * KiB, 400 * KiB}, SegmentMap::Checkout::kWork,
       {0, 2 * MiB - 473088, 2 * MiB, false, true, 473088},
       {{2 * MiB - 473088, 473088, 0}, {1 * MiB, 1 * MiB - 473088, 100 * KiB}, {2 * MiB, 1 * MiB, 400 * KiB}}},
      {"a failed connection's record is taken whole from where it stopped",
       {{0, 1 * MiB, 0}, {1 * MiB, 1 * MiB, 0}, {2 * MiB, 1 * MiB, 0}}, 0,
       {1 * MiB, 500 * KiB, -1}, SegmentMap::Checkout::kWork,
       {0, 2 * MiB, 3 * MiB, false, true, 1 * MiB},
       {{2 * MiB, 1 * MiB, 0}, {1 * MiB, 1 * MiB, 500 * KiB}, {2 * MiB, 0, 0}}},
      {"under the least share left: wait for the others",
       {{0, 1 * MiB, 0}, {1 * MiB, 1 * MiB, 0}, {2 * MiB, 1 * MiB, 0}}, 0,
       {1 * MiB, 1 * MiB - 60 * KiB, 1 * MiB - 99 * KiB}, SegmentMap::Checkout::kWait, {},
       {{0, 1 * MiB, 1 * MiB}, {1 * MiB, 1 * MiB, 1 * MiB - 60 * KiB}, {2 * MiB, 1 * MiB, 1 * MiB - 99 * KiB}}},
      {"everything done",
       {{0, 1 * MiB, 0}, {1 * MiB, 1 * MiB, 0}}, 0,
       {1 * MiB, 1 * MiB}, SegmentMap::Checkout::kDone, {},
       {{0, 1 * MiB, 1 * MiB}, {1 * MiB, 1 * MiB, 1 * MiB}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentMap map;
    map.Load(c.table, 10 * MiB, c.piece, false);
    for (int i = 0; i < static_cast<int>(c.table.size()); ++i) {
      Lease l;
      ASSERT_EQ(map.CheckOut(i, l), SegmentMap::Checkout::kWork);
      EXPECT_EQ(l.record, i);
      EXPECT_EQ(l.from, c.table[static_cast<size_t>(i)].start);
    }
    for (int i = 0; i < static_cast<int>(c.fetched.size()); ++i) {
      if (c.fetched[static_cast<size_t>(i)] < 0) {
        map.HandBack(i, false);
        continue;
      }
      EXPECT_EQ(Fetch(map, i, c.fetched[static_cast<size_t>(i)]), c.fetched[static_cast<size_t>(i)]);
    }
    // Connection 0 finished its first lease and hands it back completed.
    EXPECT_EQ(map.LeaseOver(0), SegmentMap::Over::kDone);
    map.HandBack(0, true);
    Lease got;
    ASSERT_EQ(map.CheckOut(0, got), c.expect);
    if (c.expect == SegmentMap::Checkout::kWork) {
      EXPECT_EQ(got.record, c.lease.record);
      EXPECT_EQ(got.from, c.lease.from);
      EXPECT_EQ(got.to, c.lease.to);
      EXPECT_EQ(got.race, c.lease.race);
      EXPECT_EQ(got.newRange, c.lease.newRange);
      EXPECT_EQ(got.recordLength, c.lease.recordLength);
    }
    EXPECT_EQ(map.Table(), c.after);
  }
}

TEST(SegmentMapTest, ASplitCutsTheDonorsLeaseWithoutLosingBytes) {
  SegmentMap map;
  map.Load({{0, 1 * MiB, 0}, {1 * MiB, 1 * MiB, 0}}, 2 * MiB, 0, false);
  Lease a, b;
  ASSERT_EQ(map.CheckOut(0, a), SegmentMap::Checkout::kWork);
  ASSERT_EQ(map.CheckOut(1, b), SegmentMap::Checkout::kWork);
  EXPECT_EQ(Fetch(map, 0, 1 * MiB), 1 * MiB);
  // Connection 1 has received (not yet written) 200 KiB when connection 0 takes half of the rest.
  EXPECT_EQ(map.Accept(1, 200 * KiB), 200 * KiB);
  map.HandBack(0, true);
  ASSERT_EQ(map.CheckOut(0, a), SegmentMap::Checkout::kWork);
  int64_t cut = 2 * MiB - (1 * MiB - 200 * KiB) / 2;
  EXPECT_EQ(a.from, cut);
  map.Written(1, 200 * KiB);
  EXPECT_EQ(map.LeaseOver(1), SegmentMap::Over::kNo);
  // Of what connection 1 receives next, only the bytes up to the cut are its own.
  int64_t before = cut - (1 * MiB + 200 * KiB);
  EXPECT_EQ(Fetch(map, 1, before + 5000), before);
  EXPECT_EQ(map.LeaseOver(1), SegmentMap::Over::kDone);
  EXPECT_EQ(Fetch(map, 0, 2 * MiB - cut), 2 * MiB - cut);
  EXPECT_TRUE(map.Complete());
  EXPECT_EQ(map.Missing(), 0);
  EXPECT_EQ(map.ContiguousPrefix(), 2 * MiB);
}

namespace {

// Four connections of 90 KiB each, every range left under the least share a split may take:
// connection 0 has finished its own, connections 1 and 2 receive 1 MiB/s, connection 3 has 10 KiB of
// its range and receives `rate`, or went silent long ago when `stalled`. Connection 0 is free.
void SetUpATail(SegmentMap& map, int64_t rate, bool stalled) {
  std::vector<SegmentRecord> t = {{0, 90 * KiB, 0}, {90 * KiB, 90 * KiB, 0}, {180 * KiB, 90 * KiB, 0}, {270 * KiB, 90 * KiB, 0}};
  map.Load(t, 360 * KiB, 0, false);
  for (int i = 0; i < 4; ++i) {
    Lease l;
    ASSERT_EQ(map.CheckOut(i, l), SegmentMap::Checkout::kWork);
  }
  EXPECT_EQ(Fetch(map, 0, 90 * KiB), 90 * KiB);
  map.HandBack(0, true);
  EXPECT_EQ(Fetch(map, 3, 10 * KiB), 10 * KiB);
  int64_t now = NowMsForTest();
  map.ReportRate(1, 1 * MiB, now);
  map.ReportRate(2, 1 * MiB, now);
  map.ReportRate(3, rate, stalled ? now - 10 * kStallMs : now);
}

}  // namespace

TEST(SegmentMapTest, TheTailRacesASlowOrStalledConnectionAndTheFirstWriterWins) {
  struct Case {
    const char* name;
    int64_t slowRate;
    bool stalled;
    bool racerWins;
    SegmentMap::Checkout expect;
  } cases[] = {
      {"slow, the racer wins", 10 * KiB, false, true, SegmentMap::Checkout::kWork},
      {"stalled, the owner wins after all", 1 * MiB, true, false, SegmentMap::Checkout::kWork},
      {"as fast as the others: no race", 1 * MiB, false, false, SegmentMap::Checkout::kWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentMap map;
    ASSERT_NO_FATAL_FAILURE(SetUpATail(map, c.slowRate, c.stalled));
    Lease race;
    ASSERT_EQ(map.CheckOut(0, race), c.expect);
    if (c.expect != SegmentMap::Checkout::kWork) continue;
    EXPECT_TRUE(race.race);
    EXPECT_EQ(race.record, 3);
    EXPECT_EQ(race.from, 280 * KiB);  // from what the record says is written
    EXPECT_EQ(race.to, 360 * KiB);
    int winner = c.racerWins ? 0 : 3, loser = c.racerWins ? 3 : 0;
    EXPECT_EQ(Fetch(map, winner, 80 * KiB), 80 * KiB);
    EXPECT_EQ(map.LeaseOver(winner), SegmentMap::Over::kDone);
    // The loser keeps nothing more and is told its lease was cancelled.
    EXPECT_EQ(map.Accept(loser, 4096), 0);
    EXPECT_EQ(map.LeaseOver(loser), SegmentMap::Over::kCancelled);
    map.HandBack(winner, true);
    map.HandBack(loser, true);
    // The table still describes the ranges, record 3 complete.
    auto after = map.Table();
    EXPECT_EQ(after[3], (SegmentRecord{270 * KiB, 90 * KiB, 90 * KiB}));
    EXPECT_EQ(after[0], (SegmentRecord{0, 90 * KiB, 90 * KiB}));
  }
}

// Both connections of a race receive the same bytes; whichever writes a byte first has written it,
// and the other skips it: a byte is never written twice, so what the digest took from a write is
// what the file holds.
TEST(SegmentMapTest, EveryByteOfARaceIsWrittenOnceByTheFirstWriter) {
  SegmentMap map;
  ASSERT_NO_FATAL_FAILURE(SetUpATail(map, 1 * MiB, true));  // the owner went silent
  Lease race;
  ASSERT_EQ(map.CheckOut(0, race), SegmentMap::Checkout::kWork);
  ASSERT_TRUE(race.race);
  ASSERT_EQ(race.from, 280 * KiB);
  // The owner has received 30 KiB it has not written yet; the racer writes 20 KiB first.
  EXPECT_EQ(map.Accept(3, 30 * KiB), 30 * KiB);
  EXPECT_EQ(map.WrittenAlready(0, 20 * KiB), 0);
  EXPECT_EQ(Fetch(map, 0, 20 * KiB), 20 * KiB);
  // The owner writes only its last 10 KiB.
  EXPECT_EQ(map.WrittenAlready(3, 30 * KiB), 20 * KiB);
  EXPECT_EQ(map.Written(3, 30 * KiB), 40 * KiB);
  // The racer receives the rest; the owner's 10 KiB are skipped, the last 50 KiB written.
  EXPECT_EQ(map.Accept(0, 60 * KiB), 60 * KiB);
  EXPECT_EQ(map.WrittenAlready(0, 60 * KiB), 10 * KiB);
  EXPECT_EQ(map.Written(0, 60 * KiB), 90 * KiB);
  // The owner's later bytes: none is kept, and whatever it still held is written already.
  EXPECT_EQ(map.Accept(3, 4096), 0);
  EXPECT_EQ(map.LeaseOver(3), SegmentMap::Over::kCancelled);
  EXPECT_EQ(map.Table()[3], (SegmentRecord{270 * KiB, 90 * KiB, 90 * KiB}));
}

// A connection whose answers are slow to start asks longer pieces, within bounds.
TEST(SegmentMapTest, PieceLengthFollowsTheConnectionsHint) {
  struct Case {
    int64_t hint;
    int64_t piece;  // the lease's length
  } cases[] = {{0, 1 * MiB}, {512 * KiB, 1 * MiB}, {3 * MiB, 3 * MiB}, {100 * MiB, kMaxPieceFactor * MiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    SegmentMap map;
    map.Load({{0, 64 * MiB, 0}}, 64 * MiB, 1 * MiB, false);
    map.SetPieceHint(0, c.hint);
    Lease l;
    ASSERT_EQ(map.CheckOut(0, l), SegmentMap::Checkout::kWork);
    EXPECT_EQ(l.to - l.from, c.piece);
  }
}

TEST(SegmentMapTest, ASingleConnectionAsksTheWholeFileOnEveryTry) {
  SegmentMap map;
  map.Load({{0, -1, 0}}, -1, 0, true);
  Lease l;
  ASSERT_EQ(map.CheckOut(0, l), SegmentMap::Checkout::kWork);
  EXPECT_EQ(l.from, 0);
  EXPECT_EQ(l.to, -1);
  EXPECT_EQ(Fetch(map, 0, 5000), 5000);
  map.HandBack(0, false);  // the try failed
  ASSERT_EQ(map.CheckOut(0, l), SegmentMap::Checkout::kWork);
  EXPECT_EQ(l.from, 0);
  EXPECT_EQ(map.Table()[0].downloaded, 0);
  EXPECT_EQ(Fetch(map, 0, 7000), 7000);
  EXPECT_FALSE(map.Complete());
  map.MarkComplete(0);  // a clean end after the data
  EXPECT_TRUE(map.Complete());
  EXPECT_EQ(map.Table()[0].downloaded, 7000);
}

// Connections taking turns at receiving: the file fills from the front (the bytes present from byte
// 0 lag the bytes fetched by about a piece per connection while the connections are equal), no byte
// is fetched twice, and a table taken at any moment claims only bytes that are written, so a run
// resumed from it ends with the whole file.
TEST(SegmentMapTest, TheFileFillsFromTheFrontAndEveryTableResumes) {
  constexpr int64_t kSize = 40 * MiB + 12345;
  constexpr int64_t kPiece = 1 * MiB;
  constexpr int64_t kGrain = 64 * KiB;
  struct Case {
    int connections;
    bool equal;  // else connection c receives (c + 1) grains per turn
  } cases[] = {{2, true}, {6, true}, {6, false}, {3, false}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.connections) + (cs.equal ? " equal" : " unequal"));
    const int n = cs.connections;
    std::vector<std::pair<int64_t, int64_t>> got;  // [from, to) of every write
    // Whether [from, to) lies inside what was written.
    auto covered = [&](int64_t from, int64_t to) {
      auto w = got;
      std::sort(w.begin(), w.end());
      int64_t at = from;
      for (auto& [a, b] : w) {
        if (a > at) break;
        at = std::max(at, b);
        if (at >= to) return true;
      }
      return at >= to;
    };
    SegmentMap map;
    map.Load(FirstTable(kSize, n, kPiece), kSize, kPiece, false);
    std::vector<Lease> leases(static_cast<size_t>(n));
    std::vector<int64_t> pos(static_cast<size_t>(n), -1);
    int64_t fetched = 0, worstLag = 0;
    bool resumed = false;
    for (int step = 0; step < 100000 && !map.Complete(); ++step) {
      int c = step % n;
      size_t ci = static_cast<size_t>(c);
      if (pos[ci] < 0) {
        if (map.CheckOut(c, leases[ci]) != SegmentMap::Checkout::kWork) continue;
        pos[ci] = leases[ci].from;
      }
      int64_t k = Fetch(map, c, (cs.equal ? 4 : c + 1) * kGrain);
      if (k > 0) got.emplace_back(pos[ci], pos[ci] + k);
      pos[ci] += k;
      fetched += k;
      if (map.LeaseOver(c) != SegmentMap::Over::kNo) {
        map.HandBack(c, true);
        pos[ci] = -1;
      }
      worstLag = std::max(worstLag, fetched - map.ContiguousPrefix());
      if (!resumed && fetched > kSize / 2) {
        // A kill: the table on disk is all that survives. What it claims must be written.
        resumed = true;
        auto table = map.Table();
        ASSERT_TRUE(SegmentTableFits(table, kSize));
        std::sort(table.begin(), table.end(),
                  [](const SegmentRecord& a, const SegmentRecord& b) { return a.start < b.start; });
        int64_t at = 0;  // claimed: everything outside the records' missing parts
        for (const auto& r : table) {
          if (r.length <= 0) continue;
          EXPECT_TRUE(covered(at, r.start + r.downloaded)) << at << "-" << r.start + r.downloaded;
          at = r.start + r.length;
        }
        EXPECT_TRUE(covered(at, kSize));
        map.Load(map.Table(), kSize, kPiece, false);
        std::fill(pos.begin(), pos.end(), -1);
      }
    }
    ASSERT_TRUE(map.Complete());
    EXPECT_EQ(map.ContiguousPrefix(), kSize);
    // Every byte once.
    std::sort(got.begin(), got.end());
    int64_t at = 0;
    for (auto& [a, b] : got) {
      ASSERT_EQ(a, at);
      at = b;
    }
    EXPECT_EQ(at, kSize);
    EXPECT_EQ(fetched, kSize);
    if (cs.equal) {
      EXPECT_LE(worstLag, n * (kPiece + kMinStealBytes));
    }
  }
}

// A connection told to wait is woken by the lease that ends, not by a clock: here the last lease
// completes the file while the other connection waits (it would otherwise sleep out its limit).
TEST(SegmentMapTest, AWaitingConnectionWakesWhenALeaseEnds) {
  SegmentMap map;
  map.Load({{0, 64 * KiB, 0}, {64 * KiB, 64 * KiB, 64 * KiB}}, 128 * KiB, 0, false);
  Lease a, b;
  ASSERT_EQ(map.CheckOut(0, a), SegmentMap::Checkout::kWork);
  const uint64_t seen = map.Changes();
  ASSERT_EQ(map.CheckOut(1, b), SegmentMap::Checkout::kWait);  // too little left to split
  std::thread waiter([&] { map.WaitForChange(seen, 600000); });
  EXPECT_EQ(Fetch(map, 0, 64 * KiB), 64 * KiB);
  map.HandBack(0, true);
  waiter.join();
  EXPECT_NE(map.Changes(), seen);
  EXPECT_EQ(map.CheckOut(1, b), SegmentMap::Checkout::kDone);
}

// A free connection splits a busy one's lease only when the rest would take the busy one longer than
// a new request: a fast connection keeps a short rest (its answer is not cut), a slow one or one of
// unknown rate gives half of it away.
TEST(SegmentMapTest, AShortRestOfAFastConnectionIsNotSplit) {
  struct Case {
    const char* name;
    int64_t rate;  // bytes per second of the busy connection, -1 unknown
    bool split;
  } cases[] = {
      {"unknown rate", -1, true},
      {"slow: 1 MiB/s, 400 ms of rest", 1 * MiB, true},
      {"fast: 100 MiB/s, 4 ms of rest", 100 * MiB, false},
  };
  for (const Case& c : cases) {
    SegmentMap map;
    map.Load({{0, 64 * KiB, 0}, {64 * KiB, 400 * KiB + 64 * KiB, 0}}, 528 * KiB, 0, false);
    Lease a, b;
    ASSERT_EQ(map.CheckOut(0, a), SegmentMap::Checkout::kWork);
    ASSERT_EQ(map.CheckOut(1, b), SegmentMap::Checkout::kWork);
    EXPECT_EQ(Fetch(map, 1, 64 * KiB), 64 * KiB);
    map.ReportRate(1, c.rate, NowMsForTest());
    EXPECT_EQ(Fetch(map, 0, 64 * KiB), 64 * KiB);
    map.HandBack(0, true);
    SegmentMap::Checkout got = map.CheckOut(0, a);
    EXPECT_EQ(got == SegmentMap::Checkout::kWork && !a.race, c.split) << c.name;
    if (c.split) {
      EXPECT_EQ(a.from, 128 * KiB + 200 * KiB) << c.name;
    }
    EXPECT_EQ(map.GetStats().splits, c.split ? 1 : 0) << c.name;
  }
}
