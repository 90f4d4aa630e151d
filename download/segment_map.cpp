#include "download/segment_map.h"

#include <algorithm>
#include <chrono>

namespace ns_TRV {

namespace {
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SlowVerdict JudgeConnection(int64_t rate, int64_t middle, int64_t silentMs) {
  if (silentMs > kStallMs) return SlowVerdict::kStalled;
  if (rate < 0 || middle < kSlowRuleMinRate) return SlowVerdict::kFine;
  return rate * 4 < middle ? SlowVerdict::kSlow : SlowVerdict::kFine;
}

std::vector<SegmentRecord> FirstTable(int64_t fileSize, int count, int64_t pieceBytes) {
  if (fileSize < 0 || count < 2 || pieceBytes <= 0 || fileSize <= pieceBytes * count)
    return PlanSegments(fileSize, count);
  std::vector<SegmentRecord> table(static_cast<size_t>(count));
  for (int i = 0; i + 1 < count; ++i) table[static_cast<size_t>(i)] = {pieceBytes * i, pieceBytes, 0};
  int64_t last = pieceBytes * (count - 1);
  table.back() = {last, fileSize - last, 0};
  return table;
}

void SegmentMap::Load(const std::vector<SegmentRecord>& table, int64_t fileSize, int64_t pieceBytes,
                      bool single) {
  std::lock_guard<std::mutex> lk(mu_);
  slots_.assign(table.size(), Slot{});
  // Every connection is about to start on its record: none is free for the taking before its
  // connection had a chance to check it out.
  for (size_t i = 0; i < table.size(); ++i) {
    slots_[i].rec = table[i];
    slots_[i].running = true;
  }
  fileSize_ = fileSize;
  piece_ = pieceBytes;
  single_ = single;
}

void SegmentMap::Clear() {
  std::lock_guard<std::mutex> lk(mu_);
  slots_.clear();
}

int SegmentMap::Count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return static_cast<int>(slots_.size());
}

bool SegmentMap::RecordComplete(const Slot& s) const {
  return s.rec.length < 0 ? s.done : s.rec.downloaded >= s.rec.length;
}

int64_t SegmentMap::LeaseEnd(const Slot& s) const {
  if (!s.leased) return 0;
  if (s.lease.race) return RecordEnd(slots_[static_cast<size_t>(s.lease.record)]);
  if (s.lease.to < 0) return -1;
  return std::min(s.lease.to, RecordEnd(s));
}

void SegmentMap::GiveLease(int conn, int record, int64_t from, int64_t to, bool race, bool newRange,
                           Lease& out) {
  Slot& s = slots_[static_cast<size_t>(conn)];
  s.leased = true;
  s.lease = {record, from, to, race, newRange, slots_[static_cast<size_t>(record)].rec.length};
  s.accepted = s.written = from;
  s.lastByteMs = Now();
  out = s.lease;
}

SegmentMap::Checkout SegmentMap::CheckOut(int conn, Lease& lease) {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return Checkout::kDone;
  Slot& s = slots_[static_cast<size_t>(conn)];
  s.running = true;
  s.leased = false;
  bool all = true;
  for (const auto& o : slots_) all = all && RecordComplete(o);
  if (all) return Checkout::kDone;

  if (single_) {
    if (RecordComplete(s)) return Checkout::kDone;
    // Without ranges every try asks the whole file and writes it again from the start.
    s.rec.downloaded = 0;
    GiveLease(conn, conn, 0, s.rec.length >= 0 ? s.rec.length : -1, false, false, lease);
    return Checkout::kWork;
  }

  // The next piece of its own record.
  if (!RecordComplete(s)) {
    int64_t from = s.rec.start + s.rec.downloaded;
    int64_t end = RecordEnd(s);
    int64_t to = end;
    int64_t piece = PieceOf(s);
    if (piece > 0 && end - from > piece + kMinStealBytes) to = from + piece;
    GiveLease(conn, conn, from, to, false, false, lease);
    return Checkout::kWork;
  }

  auto takeOver = [&](const SegmentRecord& taken) {
    ++stats_.splits;
    s.rec = taken;
    int64_t end = RecordEnd(s);
    int64_t to = end;
    int64_t piece = PieceOf(s);
    if (piece > 0 && end - taken.start > piece + kMinStealBytes) to = taken.start + piece;
    GiveLease(conn, conn, taken.start, to, false, true, lease);
    return Checkout::kWork;
  };

  // A record nobody works on (its connection failed or ended) is taken whole, the earliest first.
  int idle = -1;
  for (size_t k = 0; k < slots_.size(); ++k) {
    const Slot& o = slots_[k];
    if (static_cast<int>(k) == conn || o.running || o.racer >= 0 || RecordComplete(o) || o.rec.length < 0) continue;
    if (idle < 0 || o.rec.start < slots_[static_cast<size_t>(idle)].rec.start) idle = static_cast<int>(k);
  }
  if (idle >= 0) {
    Slot& o = slots_[static_cast<size_t>(idle)];
    SegmentRecord taken{o.rec.start + o.rec.downloaded, o.rec.length - o.rec.downloaded, 0};
    o.rec.length = o.rec.downloaded;
    return takeOver(taken);
  }

  // The front of the rest: what lies beyond another connection's lease, split off there.
  int front = -1;
  int64_t frontFrom = 0, most = 0;
  for (size_t k = 0; k < slots_.size(); ++k) {
    const Slot& o = slots_[k];
    if (static_cast<int>(k) == conn || !o.running || o.racer >= 0 || RecordComplete(o) || o.rec.length < 0) continue;
    if (o.leased && o.lease.race) continue;
    // A connection between two pieces of its record is about to take the next one.
    int64_t from = o.leased ? std::max(LeaseEnd(o), o.accepted)
                            : (piece_ > 0 ? std::min(RecordEnd(o), o.rec.start + o.rec.downloaded + PieceOf(o)) : RecordEnd(o));
    int64_t rest = RecordEnd(o) - from;
    if (rest >= kMinStealBytes && rest > most) {
      most = rest;
      front = static_cast<int>(k);
      frontFrom = from;
    }
  }
  if (front >= 0) {
    Slot& o = slots_[static_cast<size_t>(front)];
    SegmentRecord taken{frontFrom, RecordEnd(o) - frontFrom, 0};
    o.rec.length = frontFrom - o.rec.start;
    return takeOver(taken);
  }

  // Half of the largest range left (the steal rule).
  std::vector<WorkerView> views(slots_.size());
  for (size_t k = 0; k < slots_.size(); ++k) {
    const Slot& o = slots_[k];
    WorkerView& v = views[k];
    v.running = o.running;
    v.complete = RecordComplete(o) || o.racer >= 0 || static_cast<int>(k) == conn;
    v.start = o.rec.start;
    v.length = o.rec.length;
    v.downloaded = o.rec.downloaded;
    if (o.leased && !o.lease.race) v.buffered = std::max<int64_t>(0, o.accepted - o.rec.start - o.rec.downloaded);
    // A connection that will have read its rest sooner than a new request could bring it keeps it:
    // the split would cut its answer and cost both connections a request for nothing.
    const int64_t rest = v.length - v.downloaded - v.buffered;
    if (o.leased && !o.lease.race && o.rate > 0 && rest * 1000 < o.rate * kSplitWorthMs) v.complete = true;
    if (v.complete) v.buffered = std::max<int64_t>(0, v.length - v.downloaded);  // nothing to give
  }
  views[static_cast<size_t>(conn)].length = s.rec.length < 0 ? -1 : 0;
  StealPlan plan = PlanSteal(views, conn);
  if (plan.donor >= 0 && !views[static_cast<size_t>(plan.donor)].complete) {
    Slot& o = slots_[static_cast<size_t>(plan.donor)];
    o.rec.length -= plan.share;
    return takeOver(plan.taken);
  }

  // Near the end: race a slow or stalled connection over the rest of its record.
  int64_t now = Now();
  // Measured against the free connection itself when it is faster than the middle one.
  int64_t middle = std::max(MiddleRateLocked(now), s.rate);
  int target = -1;
  int64_t targetLeft = 0;
  for (size_t k = 0; k < slots_.size(); ++k) {
    const Slot& o = slots_[k];
    if (static_cast<int>(k) == conn || !o.leased || o.lease.race || o.racer >= 0 || RecordComplete(o) ||
        o.rec.length < 0)
      continue;
    if (JudgeConnection(o.rate, middle, now - o.lastByteMs) == SlowVerdict::kFine) continue;
    int64_t left = o.rec.length - o.rec.downloaded;
    if (left > targetLeft) {
      targetLeft = left;
      target = static_cast<int>(k);
    }
  }
  if (target >= 0) {
    Slot& o = slots_[static_cast<size_t>(target)];
    o.racer = conn;
    ++stats_.races;
    GiveLease(conn, target, o.rec.start + o.rec.downloaded, RecordEnd(o), true, false, lease);
    return Checkout::kWork;
  }
  return Checkout::kWait;
}

int64_t SegmentMap::Accept(int conn, int64_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size() || n <= 0) return 0;
  Slot& s = slots_[static_cast<size_t>(conn)];
  if (!s.leased) return 0;
  const Slot& r = slots_[static_cast<size_t>(s.lease.record)];
  if (RecordComplete(r) && r.rec.length >= 0) return 0;  // another connection completed it
  int64_t end = LeaseEnd(s);
  int64_t k = end < 0 ? n : std::clamp<int64_t>(end - s.accepted, 0, n);
  s.accepted += k;
  return k;
}

int64_t SegmentMap::WrittenAlready(int conn, int64_t n) const {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size() || n <= 0) return 0;
  const Slot& s = slots_[static_cast<size_t>(conn)];
  if (!s.leased) return 0;
  const Slot& r = slots_[static_cast<size_t>(s.lease.record)];
  if (r.rec.length < 0) return 0;
  return std::clamp<int64_t>(r.rec.start + r.rec.downloaded - s.written, 0, n);
}

int64_t SegmentMap::Written(int conn, int64_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return 0;
  Slot& s = slots_[static_cast<size_t>(conn)];
  if (!s.leased) return 0;
  Slot& r = slots_[static_cast<size_t>(s.lease.record)];
  s.written += n;
  if (r.rec.length < 0) {
    r.rec.downloaded = s.written - r.rec.start;
  } else {
    // Every writer of a record writes one run of bytes that began at or before the record's end of
    // written bytes, so everything from its start up to the writer's position is on disk.
    int64_t upTo = std::min(s.written, RecordEnd(r)) - r.rec.start;
    if (upTo > r.rec.downloaded) {
      r.rec.downloaded = upTo;
      if (s.lease.race && RecordComplete(r)) ++stats_.racesWon;
    }
  }
  return r.rec.downloaded;
}

SegmentMap::Over SegmentMap::LeaseOver(int conn) const {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return Over::kCancelled;
  const Slot& s = slots_[static_cast<size_t>(conn)];
  if (!s.leased) return Over::kCancelled;
  const Slot& r = slots_[static_cast<size_t>(s.lease.record)];
  int64_t end = LeaseEnd(s);
  if (end >= 0 && s.written >= end) return Over::kDone;
  if (r.rec.length >= 0 && RecordComplete(r)) return Over::kCancelled;
  return Over::kNo;
}

void SegmentMap::HandBack(int conn, bool completed) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return;
    Slot& s = slots_[static_cast<size_t>(conn)];
    if (s.leased && s.lease.race) {
      Slot& r = slots_[static_cast<size_t>(s.lease.record)];
      if (r.racer == conn) r.racer = -1;
    }
    s.leased = false;
    if (!completed) s.running = false;
    ++changes_;
  }
  changed_.notify_all();
}

uint64_t SegmentMap::Changes() const {
  std::lock_guard<std::mutex> lk(mu_);
  return changes_;
}

void SegmentMap::WaitForChange(uint64_t seen, int ms) const {
  std::unique_lock<std::mutex> lk(mu_);
  changed_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return changes_ != seen; });
}

void SegmentMap::Release(int conn) {
  HandBack(conn, false);
}

void SegmentMap::ReportRate(int conn, int64_t rate, int64_t lastByteMs) {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return;
  slots_[static_cast<size_t>(conn)].rate = rate;
  slots_[static_cast<size_t>(conn)].lastByteMs = lastByteMs;
}

int64_t SegmentMap::PieceOf(const Slot& s) const {
  if (piece_ <= 0) return 0;
  return std::clamp(s.pieceHint, piece_, piece_ * kMaxPieceFactor);
}

void SegmentMap::SetPieceHint(int conn, int64_t bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return;
  slots_[static_cast<size_t>(conn)].pieceHint = bytes;
}

void SegmentMap::MarkComplete(int conn) {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return;
  slots_[static_cast<size_t>(conn)].done = true;
}

SegmentMap::Stats SegmentMap::GetStats() const {
  std::lock_guard<std::mutex> lk(mu_);
  return stats_;
}

std::vector<SegmentRecord> SegmentMap::Table() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<SegmentRecord> out;
  out.reserve(slots_.size());
  for (const auto& s : slots_) out.push_back(s.rec);
  return out;
}

int64_t SegmentMap::ContiguousPrefix() const {
  std::vector<SegmentRecord> table = Table();
  int64_t size;
  {
    std::lock_guard<std::mutex> lk(mu_);
    size = fileSize_;
  }
  std::sort(table.begin(), table.end(),
            [](const SegmentRecord& a, const SegmentRecord& b) { return a.start < b.start; });
  // The records cover what is still being fetched; bytes outside every record were completed by a
  // connection that has moved on.
  int64_t pos = 0;
  for (const auto& r : table) {
    if (r.length <= 0) continue;
    if (r.start > pos) pos = r.start;
    if (r.downloaded < r.length) return std::min(r.start + std::max<int64_t>(r.downloaded, 0), size);
    pos = std::max(pos, r.start + r.length);
  }
  return size;  // the bytes after the last record are outside every record too
}

int64_t SegmentMap::Missing() const {
  std::lock_guard<std::mutex> lk(mu_);
  int64_t missing = 0;
  for (const auto& s : slots_) {
    int64_t m = s.rec.length - s.rec.downloaded;
    if (m > 0) missing += m;
  }
  return missing;
}

bool SegmentMap::Complete() const {
  std::lock_guard<std::mutex> lk(mu_);
  if (slots_.empty()) return false;
  for (const auto& s : slots_)
    if (!RecordComplete(s)) return false;
  return true;
}

int64_t SegmentMap::LeaseLeft(int conn) const {
  std::lock_guard<std::mutex> lk(mu_);
  if (conn < 0 || static_cast<size_t>(conn) >= slots_.size()) return 0;
  const Slot& s = slots_[static_cast<size_t>(conn)];
  int64_t end = LeaseEnd(s);
  if (!s.leased || end < 0) return 0;
  return std::max<int64_t>(0, end - s.accepted);
}

int64_t SegmentMap::MiddleRateLocked(int64_t now) const {
  // Free connections count with the rate they had: near the end the fast ones are the free ones.
  std::vector<int64_t> rates;
  for (const auto& s : slots_)
    if (s.rate >= 0 && !(s.leased && now - s.lastByteMs > kStallMs)) rates.push_back(s.rate);
  if (rates.size() < 3) return -1;
  std::nth_element(rates.begin(), rates.begin() + static_cast<long>(rates.size() / 2), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace ns_TRV
