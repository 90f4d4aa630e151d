// A download job: one remote file fetched over several connections into one local file, resumable
// from its temporary file, verified against a list of MD5 values.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_http.h"
#include "download/events.h"
#include "download/prefix_digest.h"
#include "download/resume_file.h"
#include "download/segment_map.h"
#include "download/segments.h"
#include "download/temp_file.h"
#include "platform/fileio.h"
#include "util/sync.h"

namespace ns_TRV {

class CDownloadManager {
 public:
  CDownloadManager();
  virtual ~CDownloadManager();
  CDownloadManager(const CDownloadManager&) = delete;
  CDownloadManager& operator=(const CDownloadManager&) = delete;

  // Validates, records the parameters and starts the main thread. On failure the finished event
  // carries the result (16 … 21) and the answer is false.
  bool Prepare(const std::string& url, const std::string& folder, const std::string& fileName,
               int taskId, bool fromScratch);
  // Stops the job: its connections are shut down, its threads end; waits up to 5 s for the main
  // thread. A job that has not ended by then reports result 13 and is left to end by itself.
  void StopDownload();
  // Waits for the main thread to end (tests, tools); true when it ended.
  bool WaitFinished(uint32_t timeoutMs);

  // Number of connections each run begins with (1 … 63; default 6).
  bool SetThreadCount(int n);
  void SetObserver(IObserver* observer) { observer_ = observer; }
  void SetMd5Check(bool on) { md5Check_ = on; }
  void SetMd5List(const std::string& list);
  void SetMinVersion(const std::string& v) { minVersion_ = v; }
  void SetTaskId(int id) { taskId_ = id; }
  void SetEventsOn(bool on) { eventsOn_ = on; }
  bool EventsOn() const { return eventsOn_.load(); }
  bool HasEndEvent() const { return !stopped_.load(); }
  void RenewEndEvent();

  // Task information for the service.
  int64_t FileSize() const;
  int64_t BytesPresent() const;
  uint64_t BytesReceived() const { return received_.load(); }
  int64_t MillisSinceAttemptStart() const;
  std::string TempPath() const;
  // Where the digest of the temporary file's first bytes is kept between runs.
  std::string DigestStatePath() const { return TempPath() + ".md5"; }
  // Bytes of the file whose digest the current run took over from an earlier one.
  int64_t DigestResumed() const { return digest_.Resumed(); }
  std::string TargetPath() const;
  int Result() const { return result_.load(); }
  bool Finished() const;

  // A connection silent for `ms` fails its try; a job that has received nothing for twice that
  // long tries no more (30 s, so at most a minute without a byte, by default).
  void SetSilenceLimit(int ms) { silenceMs_ = ms < 100 ? 100 : ms; }
  int SilenceLimit() const { return silenceMs_; }
  // The monotonic time after which nothing more is tried (no byte for twice the silence limit).
  int64_t GiveUpAt() const { return lastArrival_.load() + 2 * static_cast<int64_t>(silenceMs_); }
  // Why the last request failed, in a user's words ("HTTP 404 Not Found", "TLS: certificate verify
  // failed", "Connection refused (10.0.0.1:80)"); empty when nothing failed.
  std::string LastFailure() const;
  // With this on, a failure no retry can mend (a client error, a certificate that does not verify,
  // a redirect loop) ends the job after the attempt it happened in.
  void SetStopOnLastingFailure(bool on) { stopOnLasting_ = on; }
  void NoteFailure(const std::string& text, bool lasting);
  // Told the progress of the check of the finished file (bytes digested, size).
  using VerifyProgress = std::function<void(int64_t done, int64_t size)>;
  void SetVerifyProgress(VerifyProgress p) { verifyProgress_ = std::move(p); }

  // Reads a file's version as four numbers (a platform service); none by default.
  using VersionReader = std::function<bool(const std::string& path, std::vector<int>& version)>;
  static void SetVersionReader(VersionReader reader);

  // --- called by the workers ---
  // Who fetches which bytes: the connections check their ranges out here.
  SegmentMap& Map() { return map_; }
  // Splits and races of this job so far.
  SegmentMap::Stats SegmentStats() const { return map_.GetStats(); }
  void OnSegmentProgress(int index, int64_t downloaded, int64_t written);
  void OnWorkerEnded() { workerEnded_.Set(); }
  // Every byte of the file is written (told by the connection that wrote the last ones).
  void OnFileComplete() { workerEnded_.Set(); }
  // Held around every write into the temporary file. The system serialises writes to one file
  // anyway; waiting here sleeps, where waiting inside the system spins on a busy processor.
  std::mutex& WriteLock() { return writeMu_; }
  // The digest of the temporary file as it arrives (following it only while the job wants one).
  PrefixDigest& Digest() { return digest_; }
  void OnDiskFull() { diskFull_ = true; workerEnded_.Set(); }
  // Sends an event; gated ones only while events are on.
  void Raise(DownloadEvent ev, bool gated);
  // A file operation of the job failed: `step` names it (1 create, 2 rename, 3 disk full, 4 size),
  // `error` is the system's code.
  void RaiseOptFailed(int step, int error);
  int TaskId() const { return taskId_; }
  bool Stopping() const { return stopped_.load(); }

 private:
  void MainThread();
  int StartAttempt();
  bool ReadSegmentTable();
  void WriteSegmentTable();
  bool CreateWorkers();
  void ReleaseWorkers();
  bool AssignSegments();
  int WaitForWorkers();
  void LeaveSlowAddresses();
  // How far from byte 0 the temporary file holds the fetched bytes without a gap.
  int64_t ContiguousPrefix();
  bool Md5Wanted() const { return md5Check_ && md5Text_.size() >= 4; }
  int HandleFinished(int r);
  void StopWorkers();
  std::vector<SegmentRecord> Snapshot() const;
  // The MD5 of a whole file; a stop of the job ends it with kCancelled.
  util::Result<std::string> FileMd5(const std::string& path);
  void SetStartTick();
  // Ranges are used when the server honours them and has not answered a segment's range wrongly.
  bool RangesUsable() const;

  std::atomic<bool> stopped_{false};
  util::Event endEvent_{util::Event::Mode::Manual};
  util::Event workerEnded_{util::Event::Mode::Auto};
  std::atomic<uint64_t> received_{0};
  bool fromScratch_ = false;
  std::unique_ptr<util::Thread> mainThread_;
  std::atomic<int64_t> startTick_{0};
  std::string folder_, fileName_, url_;
  mutable std::mutex pathMu_;
  std::string targetPath_;
  TempFile temp_;  // the file the download goes into
  int initialCount_ = kDefaultConnections;
  int count_ = kDefaultConnections;
  std::unique_ptr<CDownloadHttp> site_;
  mutable std::mutex workersMu_;  // guards the worker array and table against task-info readers
  std::vector<std::unique_ptr<CDownloadHttp>> workers_;
  std::vector<SegmentRecord> table_;  // the table the attempt starts from (read back or planned)
  SegmentMap map_;                    // the live table and the connections' leases
  int storedCount_ = 0;
  std::atomic<bool> eventsOn_{true};
  std::atomic<bool> complete_{false};
  std::atomic<bool> diskFull_{false};
  bool md5Check_ = false;
  int taskId_ = -1;
  IObserver* observer_ = nullptr;
  std::vector<std::string> md5List_;
  std::string md5Text_;
  std::atomic<int64_t> progressTick_{0};
  std::string minVersion_;
  std::atomic<int64_t> fileSize_{-1};
  std::atomic<int> result_{-1};
  std::mutex writeMu_;
  ResumeFile resume_;  // the table behind the data, written as the data arrives
  std::mutex stopMu_;                 // a stop and the site worker's renewal never interleave
  bool rangesBroken_ = false;         // a segment's range was answered wrongly during this run
  int silenceMs_ = 30000;
  std::atomic<int64_t> lastArrival_{0};  // when bytes last arrived (or the run started)
  VerifyProgress verifyProgress_;
  PrefixDigest digest_;  // the MD5 of the file as it arrives
  mutable std::mutex failureMu_;
  std::string failure_;
  bool failureLasting_ = false;
  bool stopOnLasting_ = false;
  std::atomic<bool> assigned_{false};  // the segments of the current attempt have their ranges
};

// Monotonic milliseconds.
int64_t NowMs();

}  // namespace ns_TRV
