/*
 * Runs one download job on its own main thread. Prepare checks the arguments, builds the site
 * worker and starts MainThread, which makes up to ten attempts. Each attempt (StartAttempt) asks
 * the site worker for size, name and range support, then either accepts an existing target,
 * resumes from the stored segment table, or creates a new temporary file, and starts the segment
 * workers. WaitForWorkers watches stops, worker ends, refused ranges and slow addresses until the
 * bytes are present, and HandleFinished cuts, renames and checks the file. StopDownload may come
 * from any thread; events reach the observer through Raise.
 */
#include "download/download_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "download/host_pool.h"
#include "log/log.h"
#include "util/md5.h"
#include "util/text.h"

namespace ns_TRV {

// Monotonic milliseconds, not wall time; every start tick, arrival time, give-up time and progress
// throttle in this file is on this clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
// How often the job looks at its connections' rates (slow addresses, the resume table's writes).
constexpr int kSlowCheckMs = 100;

// Shared by every job in the process; StartAttempt copies the reader under this mutex and calls
// the copy outside it.
std::mutex g_versionMu;
CDownloadManager::VersionReader g_versionReader;
}  // namespace

// Replaces the process-wide reader that StartAttempt uses to compare an existing target's version
// with minVersion_.
void CDownloadManager::SetVersionReader(VersionReader reader) {
  std::lock_guard<std::mutex> lk(g_versionMu);
  g_versionReader = std::move(reader);
}

CDownloadManager::CDownloadManager() { startTick_ = NowMs(); }

// Stopping first lets the main thread see stopped_ and end; it is joined before the workers and
// the site worker it uses are destroyed.
CDownloadManager::~CDownloadManager() {
  StopDownload();
  if (mainThread_) mainThread_->Join();
  mainThread_.reset();
  ReleaseWorkers();
  site_.reset();
}

// The split list's front entry is the one an existing target must match in StartAttempt; any entry
// accepts a finished download in HandleFinished.
void CDownloadManager::SetMd5List(const std::string& list) {
  md5Text_ = util::AsciiUpper(list);
  md5List_ = SplitMd5List(md5Text_);
}

// Accepts 1 to 63; anything else returns false and keeps the old value. MainThread copies it into
// count_ when a run starts.
bool CDownloadManager::SetThreadCount(int n) {
  if (n >= 64 || n < 1) return false;
  if (n != initialCount_) LOG_INFO("set thread count=[%d].", n);
  initialCount_ = n;
  return true;
}

// Prepare refuses to start while stopped_ is set, so after a StopDownload this must run first: it
// joins the old main thread and re-arms the end event.
void CDownloadManager::RenewEndEvent() {
  if (mainThread_) {
    mainThread_->Join();
    mainThread_.reset();
  }
  endEvent_.Reset();
  stopped_ = false;
}

// step names the file operation that failed: 1 create, 2 rename, 3 no space, 4 cut, as used below.
// Sent ungated.
void CDownloadManager::RaiseOptFailed(int step, int error) {
  DownloadEvent ev;
  ev.type = kEventOptFailed;
  ev.value2 = step;
  ev.value3 = error;
  Raise(ev, false);
}

// Gated events are dropped while eventsOn_ is false; ungated ones only need an observer. The
// pointer is read once into a local for the check and the call.
void CDownloadManager::Raise(DownloadEvent ev, bool gated) {
  if (gated && !eventsOn_) return;
  IObserver* o = observer_;
  if (!o) return;
  ev.taskId = taskId_;
  o->Notify(ev, 0);
}

void CDownloadManager::SetStartTick() { startTick_ = NowMs(); }

// Measured from the last SetStartTick, which StartAttempt sets at its start and again once the
// segments are started.
int64_t CDownloadManager::MillisSinceAttemptStart() const { return NowMs() - startTick_.load(); }

int64_t CDownloadManager::FileSize() const { return fileSize_.load(); }

std::vector<SegmentRecord> CDownloadManager::Snapshot() const { return map_.Table(); }

// -1 while the size is unknown, the whole size once complete, otherwise counted from the segment
// map's table; workersMu_ keeps workers_ and assigned_ steady against ReleaseWorkers.
int64_t CDownloadManager::BytesPresent() const {
  int64_t size = fileSize_.load();
  if (size < 0) return -1;
  if (complete_) return size;
  std::lock_guard<std::mutex> lk(workersMu_);
  // Before the ranges are handed out the workers' records are still empty.
  if (workers_.empty() || !assigned_) return 0;
  return ns_TRV::BytesPresent(size, Snapshot());
}

std::string CDownloadManager::TempPath() const { return temp_.Path(); }
std::string CDownloadManager::TargetPath() const {
  std::lock_guard<std::mutex> lk(pathMu_);
  return targetPath_;
}

// A job whose main thread was never started counts as finished.
bool CDownloadManager::Finished() const { return !mainThread_ || mainThread_->Finished(); }

bool CDownloadManager::WaitFinished(uint32_t timeoutMs) {
  return !mainThread_ || mainThread_->Join(timeoutMs);
}

// Every failure sets result_, raises the gated finished event and returns false; true only means
// the main thread started, and the outcome follows through events and result_.
bool CDownloadManager::Prepare(const std::string& url, const std::string& folder,
                               const std::string& fileName, int taskId, bool fromScratch) {
  DownloadEvent prep;
  prep.type = kEventPrepare;
  Raise(prep, false);
  auto fail = [&](int r) {
    result_ = r;
    DownloadEvent ev;
    ev.type = kEventFinished;
    ev.value = r;
    Raise(ev, true);
    return false;
  };
  if (stopped_) {
    LOG_ERROR("end event is invalid.");
    return fail(kResultBadEndEvent);
  }
  if (folder.empty()) {
    LOG_ERROR("save file path is empty.");
    return fail(kResultNoFolder);
  }
  if (taskId <= 0) {
    LOG_ERROR("pid=[%d] error.", taskId);
    return fail(kResultBadTaskId);
  }
  if (url.empty()) {
    LOG_ERROR("download url is empty.");
    return fail(kResultNoUrl);
  }
  taskId_ = taskId;
  folder_ = folder;
  fileName_ = fileName;
  fromScratch_ = fromScratch;
  // The length limit of 1024 UTF-16 units is applied to the trimmed, decoded URL, which is also
  // what is kept in url_.
  std::string decoded = DecodeDownloadUrl(util::Trim(url));
  DownloadUrl parts;
  if (util::Utf16Length(decoded) >= 1024 || !SplitDownloadUrl(decoded, parts)) {
    LOG_ERROR("parse url diy failed!");
    return fail(kResultBadUrl);
  }
  url_ = decoded;
  LOG_INFO("download url=[%s].", url_.c_str());
  // Index -1 marks the site worker apart from the segment workers, which are numbered 0 to
  // count_-1.
  site_ = std::make_unique<CDownloadHttp>(-1, this, taskId_);
  if (!site_->SetDownloadUrl(url_)) {
    LOG_ERROR("create download pub info failed!");
    return fail(kResultSiteInfo);
  }
  // A previous main thread is joined before its object is replaced, so two MainThreads never run
  // for one job.
  if (mainThread_) {
    mainThread_->Join();
    mainThread_.reset();
  }
  LOG_INFO("create download main thread.");
  // -1 while the run is going on.
  result_ = -1;
  mainThread_ = std::make_unique<util::Thread>();
  if (!mainThread_->Start([this] { MainThread(); }, 10u << 20, "orq-download")) {
    mainThread_.reset();
    LOG_ERROR("create download main thread failed!");
    return fail(kResultNoThread);
  }
  return true;
}

void CDownloadManager::MainThread() {
  DownloadEvent started;
  started.type = kEventStarted;
  Raise(started, true);
  // count_ may change within the run: a resumed table sets it to the stored count, and
  // AssignSegments lowers it to 1 without ranges.
  count_ = initialCount_;
  complete_ = false;
  diskFull_ = false;
  rangesBroken_ = false;
  lastArrival_ = NowMs();
  int r = kResultOk;
  int attempt = 0;
  for (attempt = 0; attempt < 10; ++attempt) {
    LOG_INFO("start download, retry=[%d]", attempt);
    DownloadEvent retry;
    retry.type = kEventRetry;
    retry.value = attempt;
    Raise(retry, false);
    r = StartAttempt();
    LOG_INFO("start download, retry=[%d] result=[%d]", attempt, r);
    // 1 means the existing target was accepted: nothing is fetched and the job succeeds as
    // complete.
    if (r == 1) {
      DownloadEvent kept;
      kept.type = kEventExistingFile;
      Raise(kept, false);
      complete_ = true;
      r = kResultOk;
      break;
    }
    // Setup failures also pass through HandleFinished, which writes the segment table so a later
    // attempt can resume.
    if (r != kResultOk) {
      r = HandleFinished(r);
      // A cancel or a full disk ends the job; no retry follows.
      if (r == kResultCancelled || r == kResultDiskFull) break;
    } else {
      LOG_INFO("wait for download finished.");
      r = WaitForWorkers();
      if (r == kResultOk) {
        if (!map_.Complete()) {
          LOG_ERROR("download failed!");
          r = kResultSegmentFailed;
        } else {
          LOG_INFO("download finished.");
          complete_ = true;
        }
      }
      r = HandleFinished(r);
      if (r == kResultCancelled || r == kResultDiskFull) break;
    }
    // A wrong digest or more bytes than the size mean the data cannot be trusted, so target,
    // temporary file and digest state are all dropped.
    if (r == kResultMd5 || r == kResultTooMuch) {
      // The next attempt starts from nothing.
      if (util::Status gone = platform::DeleteFile(TargetPath()); !gone) LOG_WARN("%s", gone.Text().c_str());
      if (util::Status gone = temp_.Delete(); !gone) LOG_WARN("%s", gone.Text().c_str());
      digest_.Reset(DigestStatePath());
    }
    ReleaseWorkers();
    // Success or the tenth attempt ends the loop before the pause.
    if (r == kResultOk || attempt == 9) {
      LOG_INFO("download finished, retry=[%d], result=[%d].", attempt, r);
      break;
    }
    bool lasting;
    {
      std::lock_guard<std::mutex> lk(failureMu_);
      lasting = failureLasting_;
    }
    // Only when stopOnLasting_ is set does a failure that NoteFailure marked lasting end the
    // retries.
    if (stopOnLasting_ && lasting) {
      LOG_WARN("download, %s: no retry can mend that, result=[%d].", LastFailure().c_str(), r);
      break;
    }
    if (NowMs() >= GiveUpAt()) {
      // Retries mend a server that went away for a moment, not one that sends nothing at all.
      LOG_WARN("download, nothing arrived for %d ms, no more retries, result=[%d].", 2 * silenceMs_, r);
      break;
    }
    // The pause between attempts is 100 ms, the mark event, then 1000 ms; a set end event cuts
    // either wait short and turns the result into a cancel.
    if (endEvent_.Wait(100)) {
      LOG_WARN("download delay retry, cancel.");
      r = kResultCancelled;
      break;
    }
    DownloadEvent mark;
    mark.type = kEventMark;
    mark.value2 = attempt;
    mark.value3 = r;
    Raise(mark, true);
    if (endEvent_.Wait(1000)) {
      LOG_WARN("download delay retry, cancel.");
      r = kResultCancelled;
      break;
    }
  }
  // Keeps the attempt reported by the final mark event within 0 to 9.
  if (attempt > 9) attempt = 9;
  // Every worker, the site worker included, is stopped and freed before result_ and the finished
  // event are published.
  StopWorkers();
  ReleaseWorkers();
  result_ = r;
  DownloadEvent mark;
  mark.type = kEventMark;
  mark.value2 = attempt;
  mark.value3 = r;
  Raise(mark, true);
  DownloadEvent fin;
  fin.type = kEventFinished;
  fin.value = r;
  // Where the server or the network made the run fail, what they said last, so that the failure can
  // be explained in words (a wrong digest or a full disk explain themselves).
  if (r == kResultSiteInfo || r == kResultShort || r == kResultSegmentFailed) fin.text = LastFailure();
  Raise(fin, true);
}

// failure_ and failureLasting_ are written together by NoteFailure from worker threads and read
// here by the main thread, both under failureMu_.
std::string CDownloadManager::LastFailure() const {
  std::lock_guard<std::mutex> lk(failureMu_);
  return failure_;
}

void CDownloadManager::NoteFailure(const std::string& text, bool lasting) {
  std::lock_guard<std::mutex> lk(failureMu_);
  failure_ = text;
  failureLasting_ = lasting;
}

// rangesBroken_ is set when a worker saw a refused range and is cleared only at the start of
// MainThread, so one refusal disables ranges for the rest of the run.
bool CDownloadManager::RangesUsable() const { return site_ && site_->SupportsRanges() && !rangesBroken_; }

// Returns kResultOk with the workers started, 1 when an existing target was accepted, or a failure
// code.
int CDownloadManager::StartAttempt() {
  SetStartTick();
  {
    // The last attempt stopped the site worker with the others; it asks again unless the job stops.
    std::lock_guard<std::mutex> lk(stopMu_);
    if (stopped_) return kResultCancelled;
    site_->ClearStop();
  }
  site_->SetSilenceLimit(silenceMs_);
  site_->SetGiveUpAt(GiveUpAt());
  site_->SetDownloadUrl(url_);
  if (!site_->GetRemoteSiteInfo()) {
    LOG_ERROR("get remote site info failed!");
    return kResultSiteInfo;
  }
  // -1 when the server gave no size.
  fileSize_ = site_->FileSize();
  DownloadUrl original;
  SplitDownloadUrl(url_, original);
  std::string target = ns_TRV::TargetPath(folder_, fileName_, RemoteFileName(original.path),
                                          site_->RemoteFileName());
  {
    std::lock_guard<std::mutex> lk(pathMu_);
    targetPath_ = target;
  }
  temp_.SetPath(TempPathFor(target));
  std::string temp = TempPath();
  // A stop asked meanwhile ends the attempt here. The check does not wait: every attempt would
  // otherwise start 100 ms late, and a later stop is seen while the connections run.
  if (endEvent_.Wait(0)) {
    LOG_WARN("cancel download.");
    return kResultCancelled;
  }
  bool resumed = false;
  int64_t size = fileSize_.load();
  bool ranges = RangesUsable();
  // fromScratch_ is used once: later attempts of the same run resume what this one fetched.
  if (fromScratch_) {
    // A file that cannot be deleted shows in the creation below.
    if (util::Status gone = platform::DeleteFile(target); !gone) LOG_WARN("%s", gone.Text().c_str());
    (void)temp_.Delete();
    digest_.Reset(DigestStatePath());
    fromScratch_ = false;
  } else {
    platform::File existing;
    if (platform::FileExists(target) && existing.Open(target, platform::File::Mode::kRead).ok()) {
      existing.Close();
      // The three checks of an existing target are alternatives in this order: digest when
      // md5Check_ is on and the list's text does not start with a comma, else minimum version,
      // else the CDN size check.
      if (md5Check_ && !md5Text_.empty() && md5Text_[0] != ',') {
        util::Result<std::string> md5 = FileMd5(target);
        // A stop during hashing ends the attempt as a cancel rather than a failure.
        if (md5.kind() == util::ErrorKind::kCancelled) {
          LOG_WARN("cancel download.");
          return kResultCancelled;
        }
        if (!md5) LOG_WARN("check file md5, %s", md5.Text().c_str());
        if (md5 && !md5List_.empty() && *md5 == md5List_.front()) {
          DownloadEvent ev;
          ev.type = kEventMd5Matched;
          Raise(ev, false);
          LOG_INFO("check file md5 ok.");
          return 1;
        }
      } else if (!minVersion_.empty()) {
        VersionReader reader;
        {
          std::lock_guard<std::mutex> lk(g_versionMu);
          reader = g_versionReader;
        }
        std::vector<int> version;
        if (reader && reader(target, version) && VersionAtLeast(version, minVersion_)) {
          LOG_INFO("check file verison ok.");
          return 1;
        }
      } else {
        int64_t have = platform::FileSizeOf(target);
        if (have > 0 && CheckCdnFileSize(url_, have)) {
          LOG_INFO("check file size ok.");
          return 1;
        }
      }
    }
    // Resuming needs ranges and a known positive size; otherwise a new temporary file is made.
    if (ranges && size > 0) {
      LOG_INFO("check file resume.");
      // ReadSegmentTable also recreates the workers with the stored count.
      if (ReadSegmentTable()) {
        LOG_INFO("check file resume ok.");
        resumed = true;
      }
    }
  }
  if (!resumed) {
    digest_.Reset(DigestStatePath());  // a new temporary file: nothing of it is digested yet
    // With ranges and a known size the file is created at TempFileSize(size, count_); otherwise it
    // starts empty.
    int64_t want = (size > 0 && ranges) ? TempFileSize(size, count_) : 0;
    util::Status made = temp_.Create(want);
    LOG_INFO("create null file=[%s], ret=[%d][%d].", temp.c_str(), TempFile::CreateCode(made), made.code());
    // No space is told apart from other failures because kResultDiskFull ends the job without
    // retries.
    if (made.kind() == util::ErrorKind::kNoSpace) {
      LOG_ERROR("disk space not enough!");
      RaiseOptFailed(3, made.code());
      return kResultDiskFull;
    }
    if (!made) {
      LOG_ERROR("create null file failed!");
      LOG_ERROR("%s", made.Text().c_str());
      RaiseOptFailed(1, made.code());
      return kResultFile;
    }
  }
  if (!AssignSegments()) {
    LOG_ERROR("assign download task failed!");
    return kResultAssign;
  }
  // Set again so that speed and elapsed time count from when the connections start, not from the
  // site check.
  SetStartTick();
  return kResultOk;
}

// CreateWorkers resets table_ to empty records, so it must run before the read table is moved in;
// a failed read or worker creation leaves the attempt to start fresh.
bool CDownloadManager::ReadSegmentTable() {
  util::Result<std::vector<SegmentRecord>> table = ResumeFile::Read(TempPath(), fileSize_.load());
  if (!table) return false;
  count_ = static_cast<int>(table->size());
  if (!CreateWorkers()) return false;
  table_ = std::move(table).value();
  storedCount_ = count_;
  return true;
}

// Skipped without ranges, without a positive size, with no stored table or with no workers; a
// failed write is left for the next one.
void CDownloadManager::WriteSegmentTable() {
  int64_t size = fileSize_.load();
  if (!RangesUsable() || size <= 0 || storedCount_ == 0 || workers_.empty()) return;
  resume_.Attach(TempPath(), size);
  {
    std::lock_guard<std::mutex> lk(resume_.Lock());
    (void)resume_.WriteLocked(Snapshot());  // a failed write is retried with the next one
  }
}

// Workers use the site worker's final URL after redirects, else url_, and all get the same buffer
// size from ReceiveBufferSize(count_). They are built outside the lock and swapped in under it;
// any failed URL returns false with workers_ already emptied by ReleaseWorkers.
bool CDownloadManager::CreateWorkers() {
  ReleaseWorkers();
  std::vector<std::unique_ptr<CDownloadHttp>> made;
  std::string workerUrl = site_->FinalUrl().empty() ? url_ : site_->FinalUrl();
  for (int i = 0; i < count_; ++i) {
    auto w = std::make_unique<CDownloadHttp>(i, this, taskId_);
    w->SetCredentials(site_->User(), site_->Password());
    if (!w->SetDownloadUrl(workerUrl)) return false;
    w->SetTempPath(TempPath());
    w->SetBufferSize(ReceiveBufferSize(count_));
    w->SetSilenceLimit(silenceMs_);
    made.push_back(std::move(w));
  }
  std::lock_guard<std::mutex> lk(workersMu_);
  workers_ = std::move(made);
  table_.assign(static_cast<size_t>(count_), SegmentRecord{});
  return true;
}

// Stop waits for each thread; the site worker is stopped last.
void CDownloadManager::StopWorkers() {
  for (auto& w : workers_) w->Stop();
  if (site_) site_->Stop();
}

// Threads are stopped without workersMu_ held; the lists, the map and the resume attachment are
// then cleared under it, so no table write follows.
void CDownloadManager::ReleaseWorkers() {
  for (auto& w : workers_) w->Stop();
  std::lock_guard<std::mutex> lk(workersMu_);
  assigned_ = false;
  workers_.clear();
  table_.clear();
  map_.Clear();
  storedCount_ = 0;
  resume_.Detach();
}

bool CDownloadManager::AssignSegments() {
  int64_t size = fileSize_.load();
  bool ranges = RangesUsable();
  // Without ranges any resumed workers and table are dropped.
  if (!ranges) {
    ReleaseWorkers();
  }
  // Without a known size or ranges only one connection is used.
  if (size <= 0 || !ranges) {
    LOG_WARN("assign download task, file size=[%lld], support resume=[%d]", static_cast<long long>(size),
             ranges ? 1 : 0);
    if (count_ != 1) {
      ReleaseWorkers();
      count_ = 1;
    }
  }
  // A stored table is kept only with 1 to kMaxConnections records that TableUsable accepts;
  // anything else is discarded.
  bool usable = !table_.empty() && storedCount_ >= 1 && storedCount_ <= kMaxConnections &&
                TableUsable(table_);
  if (!usable) {
    table_.clear();
    storedCount_ = 0;
  }
  // CreateWorkers leaves table_ with empty records, which FirstTable then fills when no stored
  // table is used.
  if (!usable || workers_.empty() || table_.empty()) {
    if (!CreateWorkers()) {
      LOG_ERROR("assign download task, %p, %p", static_cast<void*>(nullptr), static_cast<void*>(nullptr));
      return false;
    }
  }
  // A large file is fetched in pieces from the front, a small one in the plan's equal ranges.
  if (!usable) table_ = FirstTable(size, count_, kPieceBytes);
  storedCount_ = count_;
  // Pieces are only used with ranges and a known size (0 otherwise); the last argument tells the
  // map there is one connection.
  map_.Load(table_, size, ranges && size > 0 ? kPieceBytes : 0, count_ == 1);
  // workers_[i] starts at table_[i]; both hold count_ entries here.
  for (size_t i = 0; i < workers_.size(); ++i) {
    auto& w = workers_[i];
    const SegmentRecord& rec = table_[i];
    if (count_ == 1) w->SetSingleConnection(true);
    if (!w->StartSegment(rec.start, rec.length, rec.downloaded)) {
      LOG_ERROR("assign download task, call download failed! index=[%d]", static_cast<int>(i));
      return false;
    }
  }
  // Written once at the start so a run killed before its first write still finds its table.
  WriteSegmentTable();
  assigned_ = true;
  return true;
}

int64_t CDownloadManager::ContiguousPrefix() { return map_.ContiguousPrefix(); }

int CDownloadManager::WaitForWorkers() {
  int64_t size = fileSize_.load();
  // The digest follows the contiguous prefix while data arrives only with more than one
  // connection, a known size and ranges; PauseDigest pauses it on every return from the loop.
  if (Md5Wanted() && size > 0 && RangesUsable() && count_ > 1)
    digest_.Follow(TempPath(), size, [this] { return ContiguousPrefix(); }, DigestStatePath());
  struct PauseDigest {
    PrefixDigest& d;
    ~PauseDigest() { d.Pause(); }
  } pauseDigest{digest_};
  for (;;) {
    bool anyThread = false;
    for (const auto& w : workers_) anyThread = anyThread || w->HasThread();
    // A full disk, reported by a worker, is checked first in each round.
    if (diskFull_) {
      StopWorkers();
      return kResultDiskFull;
    }
    // With no thread left the result comes from the bytes: for size 1000, 0 missing gives
    // kResultOk and 10 missing gives kResultShort. An unknown size relies on the map alone.
    if (!anyThread) {
      if (size < 0) return map_.Complete() ? kResultOk : kResultShort;
      int64_t present = size - map_.Missing();
      int r = present == size ? kResultOk : present > size ? kResultTooMuch : kResultShort;
      if (r != kResultOk) StopWorkers();
      return r;
    }
    // Index 0 is the job's end event; a worker's end wakes the wait early, and the 100 ms timeout
    // drives the periodic checks below.
    int hit = util::Event::WaitAny({&endEvent_, &workerEnded_}, kSlowCheckMs);
    if (hit == 0 || stopped_) {
      StopWorkers();
      return kResultCancelled;
    }
    for (const auto& w : workers_) {
      if (w->ThreadEnded() && w->RangeRefused()) {
        // The server serves ranges other than asked: the rest of the run uses one connection
        // without ranges, which such a server answers correctly.
        LOG_ERROR("download, the server answered a range with other bytes, using one connection.");
        rangesBroken_ = true;
        StopWorkers();
        return kResultSegmentFailed;
      }
    }
    // After the stop the loop continues: the next round finds no thread and returns the result by
    // size.
    if (size >= 0 && map_.Complete()) {
      // Complete: connections still waiting for answers that others completed first are ended
      // now rather than when their next bytes come.
      StopWorkers();
      continue;
    }
    // Ended connections are joined; the free ones took their next ranges from the map themselves.
    for (auto& w : workers_)
      if (w->ThreadEnded()) w->ReleaseThread();
    // The table is also written as each write lands (OnSegmentProgress); this covers the due time
    // between writes.
    if (resume_.WriteDue(NowMs())) WriteSegmentTable();
    LeaveSlowAddresses();
  }
}

void CDownloadManager::LeaveSlowAddresses() {
  // The slow-connection rule between the addresses of a host: an address whose connections are much
  // slower (their mean rate) than those of the host's best address is marked slow. Every connection
  // to a slow address leaves it at once, keeping its range, and the pool sends no new connection
  // there while another address is not slow. Connections of one address are not weighed against
  // each other here; near the end, free connections race a slow one instead (the segment map).
  struct Sum {
    int64_t rate = 0;
    int count = 0;
  };
  std::map<platform::Ipv4, Sum> byAddress;
  // Only running workers with a pool address and a known rate are summed. Example: address A with
  // connections at 400000 and 600000 B/s has mean 500000, address B with one at 50000 has mean
  // 50000; best is 500000, and B is judged against it.
  for (const auto& w : workers_) {
    platform::Ipv4 addr = w->PoolAddress();
    int64_t rate = w->Rate();
    if (!w->IsRunning() || addr == 0 || rate < 0) continue;
    Sum& sum = byAddress[addr];
    sum.rate += rate;
    ++sum.count;
  }
  int64_t best = -1;
  // best stays -1 when no address was measured, and then no address is judged.
  for (const auto& [addr, sum] : byAddress) best = std::max(best, sum.rate / sum.count);
  auto& pool = HostAddressPool::Instance();
  for (const auto& w : workers_) {
    platform::Ipv4 addr = w->PoolAddress();
    if (!w->IsRunning() || addr == 0) continue;
    bool slow = pool.IsSlow(w->Host(), addr);
    auto measured = byAddress.find(addr);
    // Only an address not yet slow is judged, and it counts as slow only if the pool takes the
    // mark; a worker on an address already slow drops its connection too.
    if (!slow && measured != byAddress.end()) {
      int64_t mean = measured->second.rate / measured->second.count;
      if (JudgeConnection(mean, best, 0) == SlowVerdict::kSlow && pool.MarkSlow(w->Host(), addr)) {
        LOG_WARN("slow address=[%s], %lld bytes/s a connection against %lld, leaving it (index=[%d]).",
                 platform::Ipv4ToText(addr).c_str(), static_cast<long long>(mean), static_cast<long long>(best),
                 w->Index());
        slow = true;
      }
    }
    if (slow) w->DropSlowConnection();
  }
}

int CDownloadManager::HandleFinished(int r) {
  LOG_INFO("handle download finished, begin result=[%d]", r);
  if (r != kResultOk) {
    // A failed attempt keeps its segment table so the next one can resume.
    WriteSegmentTable();
  } else {
    resume_.Detach();
    int64_t size = fileSize_.load();
    // With an unknown size the single connection's downloaded count gives the length.
    if (size < 0 && map_.Count() > 0) size = map_.Table().front().downloaded;
    std::string target = TargetPath();
    // The temporary file may be larger than the data, since it was created at TempFileSize; it is
    // cut to the size before the rename.
    if (util::Status cut = temp_.CutTo(size); !cut) {
      LOG_ERROR("handle download finished, read size failed! error=[%d].", cut.code());
      LOG_ERROR("%s", cut.Text().c_str());
      RaiseOptFailed(4, cut.code());
      r = kResultFile;
    } else {
      LOG_INFO("handle download finished, check file size ok.");
      // The rename replaces the target; a target that cannot be replaced fails it.
      util::Status moved = temp_.MoveTo(target);
      if (!moved) {
        LOG_ERROR("handle download finished, rename failed! error=[%d].", moved.code());
        LOG_ERROR("%s", moved.Text().c_str());
        RaiseOptFailed(2, moved.code());
        r = kResultFile;
      } else if (Md5Wanted()) {
        // Most of the file was digested while it arrived; the rest is digested now.
        LOG_INFO("handle download finished, %lld of %lld bytes digested while arriving.",
                 static_cast<long long>(digest_.Digested()), static_cast<long long>(fileSize_.load()));
        // Finish digests from the end of the prefix already digested to the end of the file,
        // reporting progress, and stops when stopped_ is set.
        util::Result<std::string> digest = digest_.Finish(target, &stopped_, [this](uint64_t done, uint64_t size) {
          if (verifyProgress_) verifyProgress_(static_cast<int64_t>(done), static_cast<int64_t>(size));
          return !stopped_.load();  // a stop that came while this piece was digested
        });
        const std::string md5 = digest.value_or(std::string());
        if (!digest) LOG_WARN("handle download finished, %s", digest.Text().c_str());
        LOG_INFO("handle download finished, check md5, download_pkg_md5=[%s].", md5.c_str());
        DownloadEvent ev;
        ev.type = kEventPackageMd5;
        ev.text = md5;
        Raise(ev, false);
        bool match = false;
        // Any entry of the list accepts the file; an empty digest never matches.
        for (const auto& m : md5List_) match = match || (!md5.empty() && md5 == m);
        if (match) {
          DownloadEvent ok;
          ok.type = kEventMd5Matched;
          Raise(ok, false);
        } else if (digest.kind() == util::ErrorKind::kCancelled) {
          // Stopped while checking: the file may well be the right one. It stays, and the next
          // run checks it before fetching anything.
          LOG_WARN("handle download finished, check stopped, file kept for the next run.");
          r = kResultCancelled;
        } else {
          LOG_ERROR("handle download finished, check file md5 failed!");
          if (util::Status gone = platform::DeleteFile(target); !gone) LOG_WARN("%s", gone.Text().c_str());
          r = kResultMd5;
        }
      }
      (void)platform::DeleteFile(DigestStatePath());  // a state left behind is checked before it is used
    }
  }
  LOG_INFO("handle download finished, end result=[%d]", r);
  return r;
}

// Hashes the whole file at path; a stop cancels through stopped_, and progress goes to
// verifyProgress_.
util::Result<std::string> CDownloadManager::FileMd5(const std::string& path) {
  util::Md5Digest md5;
  util::DigestControl control;
  control.cancel = &stopped_;
  control.progress = [this](uint64_t done, uint64_t size) {
    if (verifyProgress_) verifyProgress_(static_cast<int64_t>(done), static_cast<int64_t>(size));
    return !stopped_.load();  // a stop that came while this piece was digested
  };
  util::Status s = md5.UpdateFromFile(path, -1, control);
  if (!s) return s;
  return md5.Finish();
}

// Called from worker threads. Bad indexes and negative counts are ignored; written bytes add to
// received_, which the speed below uses, and update the last arrival time.
void CDownloadManager::OnSegmentProgress(int index, int64_t downloaded, int64_t written) {
  if (index < 0 || index >= static_cast<int>(workers_.size()) || downloaded < 0) return;
  if (written > 0) {
    received_ += static_cast<uint64_t>(written);
    lastArrival_ = NowMs();
    // The bytes are on disk: the table may say so now, so that a killed run loses only what is
    // still in the receive buffers.
    if (resume_.Attached()) {
      std::lock_guard<std::mutex> lk(resume_.Lock());
      (void)resume_.WriteLocked(Snapshot());
    }
  }
  // Segment and progress events are only built while events are on.
  if (!eventsOn_) return;
  DownloadEvent ev;
  ev.index = index;
  ev.type = kEventSegmentWritten;
  ev.value = downloaded;
  Raise(ev, true);
  int64_t size = fileSize_.load();
  if (size < 0) return;
  int64_t now = NowMs();
  int64_t last = progressTick_.load();
  // Progress goes out at most once per 100 ms; the compare-exchange lets one of several worker
  // threads in the same instant win. Speed divides before multiplying: 5000000 bytes in 2000 ms
  // gives 2500 * 1000 = 2500000 B/s, capped at INT32_MAX.
  if (now - last <= 100 || !progressTick_.compare_exchange_strong(last, now)) return;
  int64_t missing = map_.Missing();
  int64_t elapsed = now - startTick_.load();
  DownloadEvent p;
  p.type = kEventProgress;
  p.progress.taskId = taskId_;
  p.progress.fileSize = size;
  p.progress.downloaded = size - missing;
  p.progress.speed = elapsed > 0 ? static_cast<int32_t>(std::min<int64_t>(
                                       static_cast<int64_t>(received_.load()) / elapsed * 1000, INT32_MAX))
                                 : 0;
  Raise(p, true);
}

void CDownloadManager::StopDownload() {
  {
    // stopMu_ pairs with StartAttempt's ClearStop, so the site worker's stop request cannot be
    // lost between its check and its clear.
    std::lock_guard<std::mutex> lk(stopMu_);
    stopped_ = true;
    endEvent_.Set();
    if (site_) site_->RequestStop();
  }
  {
    std::lock_guard<std::mutex> lk(workersMu_);
    for (auto& w : workers_) w->RequestStop();
  }
  if (mainThread_ && !mainThread_->Finished()) {
    LOG_INFO("StopDownload, begin timeout=[%d]", 5000);
    bool ended = mainThread_->Join(5000);
    LOG_INFO("StopDownload, end=[%d].", ended ? 1 : 0);
    // After 5000 ms a cancelled finish is reported at once; MainThread still runs on, and sets
    // result_ and raises its own events when it ends.
    if (!ended) {
      // The thread is never killed: it ends by itself, and the job waits for it before it goes.
      LOG_INFO("StopDownload, force close thread.");
      result_ = kResultCancelled;
      DownloadEvent fin;
      fin.type = kEventFinished;
      fin.value = kResultCancelled;
      Raise(fin, true);
      return;
    }
  }
  if (mainThread_) {
    mainThread_->Join();
  }
}

}  // namespace ns_TRV
