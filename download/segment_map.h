// Who fetches which bytes of a job: the segment table and every connection's lease on it, under one
// lock. A connection checks a range out by its id, reports what it received and wrote, and hands the
// range back completed or cancelled; splitting a busy range for a free connection, and racing a slow
// connection near the end, happen here too. The connections themselves only connect, ask and write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "download/segments.h"

namespace ns_TRV {

// Large files are fetched in pieces of about this size, in file order, so that the bytes present
// from the start of the file grow steadily (the digest follows them) and the table stays exact.
constexpr int64_t kPieceBytes = 2 * 1024 * 1024;
// A connection whose answers take long to start gets longer pieces (up to this many times the
// piece), so that the wait for each answer stays a small part of the piece's time.
constexpr int64_t kMaxPieceFactor = 8;

// A busy connection's range is split for a free one only when its rest would take it longer than
// this at its rate: a shorter rest is read sooner than a new request brings it.
constexpr int64_t kSplitWorthMs = 40;

// The slow-connection rule, one verdict per connection.
enum class SlowVerdict {
  kFine,
  kSlow,     // under a quarter of the rate it is measured against, while that one does well
  kStalled,  // nothing received for longer than the stall limit
};
constexpr int64_t kStallMs = 3000;
// `rate`: the connection's bytes per second (-1 unknown); `middle`: the rate it is measured against
// (the middle rate of the job's connections, or, between the addresses of a host, the mean rate of
// the best address's connections); `silentMs`: since its last byte.
SlowVerdict JudgeConnection(int64_t rate, int64_t middle, int64_t silentMs);
// The slow-connection rule looks at connections only while the middle one does at least this.
constexpr int64_t kSlowRuleMinRate = 256 * 1024;

// The first table of a file of `fileSize` bytes for `count` connections: the plan's equal ranges when
// each is at most a piece (the plan is then already in piece order); otherwise connection i takes the
// i-th piece from the front, and the last connection the rest of the file.
std::vector<SegmentRecord> FirstTable(int64_t fileSize, int count, int64_t pieceBytes);

// What a connection holds: bytes [from, to) to ask for, to be written into record `record`.
struct Lease {
  int record = -1;
  int64_t from = 0;
  int64_t to = -1;  // one past the last byte; -1: up to the end of a file of unknown size
  bool race = false;    // the record is another connection's: the first to write a byte wins
  bool newRange = false;  // the connection's record was replaced (its first lease on it)
  int64_t recordLength = 0;  // the length of the record when the lease was given
};

class SegmentMap {
 public:
  enum class Checkout { kWork, kWait, kDone };
  // Why a lease ended.
  enum class Over { kNo, kDone, kCancelled };

  // Starts over with `table` (one record per connection). `pieceBytes` > 0: a lease covers at most
  // that much of a record; 0: a whole record. `single`: one connection without ranges, asking the
  // whole file again on every try.
  void Load(const std::vector<SegmentRecord>& table, int64_t fileSize, int64_t pieceBytes, bool single);
  void Clear();
  int Count() const;

  // Work for connection `conn`: the next piece of its own record; else the front of another's
  // record beyond that one's lease (the taker gets the rest of it); else half of the largest range
  // left (at least kMinStealBytes, by PlanSteal); else a race on the record of a connection that
  // the slow-connection rule finds slow (against the middle rate or the free connection's own, the
  // higher) or stalled. kWait:
  // nothing to take now, others still work; kDone: the file is complete or the map is empty.
  Checkout CheckOut(int conn, Lease& lease);
  // Of `n` bytes just received under the lease, how many belong to it (a split may have moved its
  // end); they count as buffered until written.
  int64_t Accept(int conn, int64_t n);
  // Of `n` accepted bytes about to be written at the lease's write position, how many at the front
  // are on disk already, written by the other connection of a race. They are not written again:
  // every byte is written once, by the first connection to write it, so that the digest that follows
  // the writes digests what the file holds. The writer holds the job's write lock from here until
  // Written.
  int64_t WrittenAlready(int conn, int64_t n) const;
  // `n` accepted bytes were written at the lease's write position. Gives the record's downloaded
  // count afterwards.
  int64_t Written(int conn, int64_t n);
  // Whether the lease has ended (its bytes are all written) or was cancelled (another connection
  // completed the record first); kNo while bytes are still to come.
  Over LeaseOver(int conn) const;
  // Ends the lease. `completed`: it ended as LeaseOver said; otherwise the try failed, the bytes
  // written stay counted, and the connection's record may be taken by a free connection until it
  // checks out again.
  void HandBack(int conn, bool completed);
  // The connection's thread ended for good.
  void Release(int conn);
  // A count that grows whenever a lease ends (work may be free again, or the file complete).
  uint64_t Changes() const;
  // Waits up to `ms` for Changes() to differ from `seen`: a connection told kWait takes the next
  // work, or learns that the file is complete, as soon as there is any.
  void WaitForChange(uint64_t seen, int ms) const;
  // The connection's current rate (bytes per second, -1 unknown) and the time of its last byte.
  void ReportRate(int conn, int64_t rate, int64_t lastByteMs);
  // The piece size the connection would like (its rate times a multiple of its answer delay);
  // kept between the map's piece and kMaxPieceFactor times it.
  void SetPieceHint(int conn, int64_t bytes);
  // Unknown size: the single connection ended cleanly after its data: the record is complete.
  void MarkComplete(int conn);

  // What the map did, for the job's log and for tests.
  struct Stats {
    int splits = 0;      // ranges split off for a free connection
    int races = 0;       // races started on a slow or stalled connection's record
    int racesWon = 0;    // records a racing connection completed before their owner
  };
  Stats GetStats() const;

  std::vector<SegmentRecord> Table() const;
  // Bytes from the start of the file present without a gap.
  int64_t ContiguousPrefix() const;
  // Bytes the records still miss.
  int64_t Missing() const;
  bool Complete() const;
  // Bytes of connection `conn`'s lease still to receive (0: none).
  int64_t LeaseLeft(int conn) const;

 private:
  struct Slot {
    SegmentRecord rec;
    bool done = false;     // unknown size: completed by a clean end
    bool running = false;  // the connection works on it (between its leases too)
    bool leased = false;
    Lease lease;
    int64_t accepted = 0;  // position of the next byte to accept
    int64_t written = 0;   // position of the next byte to write
    int64_t rate = -1;
    int64_t lastByteMs = 0;
    int racer = -1;        // the connection racing this record
    int64_t pieceHint = 0;
  };
  int64_t PieceOf(const Slot& s) const;
  bool RecordComplete(const Slot& s) const;
  int64_t RecordEnd(const Slot& s) const { return s.rec.start + s.rec.length; }
  int64_t LeaseEnd(const Slot& s) const;
  int64_t MiddleRateLocked(int64_t now) const;
  void GiveLease(int conn, int record, int64_t from, int64_t to, bool race, bool newRange, Lease& out);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  uint64_t changes_ = 0;
  std::vector<Slot> slots_;
  int64_t fileSize_ = -1;
  int64_t piece_ = 0;
  bool single_ = false;
  Stats stats_;
};

}  // namespace ns_TRV
