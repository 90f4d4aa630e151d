// Segment workers: each fetches one byte range of the remote file over its own connection and writes
// it into its range of the job's temporary file. The same class, as the job's site worker, only asks
// the server for the file's size, name and range support.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "download/connection.h"
#include "download/http_text.h"
#include "download/segment_map.h"
#include "platform/fileio.h"
#include "util/sync.h"

namespace ns_TRV {

class CDownloadManager;

// Sizes of the receive path. A worker gathers data in one buffer and writes it in large blocks: per
// byte, fewer and larger receives and writes cost less processor time. A job's buffers share one
// budget, so that many connections do not multiply the memory and a killed process loses little (the
// segment table follows every write). A buffer is written when it is nearly full (15/16) and also
// when a second has passed since the last write.
constexpr size_t kHeadChunk = 20480;              // receives while reading a response head
constexpr size_t kReceiveBudget = 1536u << 10;    // all receive buffers of one job together
constexpr size_t kMaxReceiveBuffer = 1u << 20;    // one worker's buffer, at most ...
constexpr size_t kMinReceiveBuffer = 64u << 10;   // ... and at least
constexpr int64_t kMaxBufferedMs = 1000;
constexpr int kSiteReceiveBuffer = 16 * 1024;     // the site worker's socket receive buffer
// The buffer of each of `connections` workers.
size_t ReceiveBufferSize(int connections);
constexpr int kMaxRequestRepeats = 10;         // redirects and HTTP/1.0 repeats of one request
constexpr int kWorkerTries = 10;
// A connection's rate is known after this long, and measured again over windows of this length.
constexpr int64_t kFirstRateMs = 250;
constexpr int64_t kIdleRestartsRateMs = 100;

class CDownloadBase {
 public:
  CDownloadBase(int index, CDownloadManager* owner, int taskId);
  virtual ~CDownloadBase();
  CDownloadBase(const CDownloadBase&) = delete;
  CDownloadBase& operator=(const CDownloadBase&) = delete;

  virtual bool ConnectToHost();
  virtual bool StartSegment(int64_t start, int64_t length, int64_t downloaded);
  virtual bool GetRemoteSiteInfoPro();
  virtual bool DownloadRange();
  virtual bool ReceiveToFile(size_t firstCount);

  bool SetDownloadUrl(const std::string& url);
  // Site worker: the pool, the server's answers, up to three tries (events 8 and 14).
  bool GetRemoteSiteInfo();
  // Asks the worker to stop and waits for its thread; the connection is shut down so that a blocked
  // receive returns at once.
  void Stop();
  // From any thread: asks the worker to stop without waiting.
  void RequestStop();
  // Prepares the worker for new work after its thread ended.
  void Reset();
  // Lets a stopped worker (the site worker between attempts) connect and ask again.
  void ClearStop();
  // How long a connection may stay silent before the try fails; an answer's head must also have
  // ended within that time of the request.
  void SetSilenceLimit(int ms) {
    silenceMs_ = ms;
    conn_.SetSilenceLimit(ms);
  }
  // The site worker gives up its remaining tries once this monotonic time has passed (0: never).
  void SetGiveUpAt(int64_t ms) { giveUpAt_ = ms; }
  // A worker runs from StartSegment until its thread has done its last step (its result is then
  // final); ThreadEnded is the opposite for a worker that was started.
  bool IsRunning() const;
  bool HasThread() const { return thread_ != nullptr; }
  bool ThreadEnded() const;
  // Joins an ended thread and forgets it.
  void ReleaseThread();

  void SetTempPath(const std::string& path) { filePath_ = path; }
  void SetBufferSize(size_t bytes) { bufferSize_ = bytes; }
  void SetSingleConnection(bool single) { single_ = single; }
  void SetCredentials(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
  }

  int Index() const { return index_; }
  const std::string& Url() const { return url_; }
  const std::string& FinalUrl() const { return finalUrl_; }
  const DownloadUrl& Parts() const { return parts_; }
  bool SupportsRanges() const { return supportsRanges_; }
  int64_t FileSize() const { return fileSize_; }
  int64_t LastModified() const { return lastModified_; }
  std::string RemoteFileName() const;
  std::string UsedAddress() const { return usedAddress_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }

  // Bytes per second of the current connection over its last whole rate window; -1 while unknown
  // (no connection, or not long enough). A short answer's own rate is not one: it leaves out the
  // wait for the answer, and bytes that had already arrived make it look far faster than it is.
  int64_t Rate() const { return windowRate_.load(); }
  // The pool address of the current connection (0: none, or not from the pool).
  platform::Ipv4 PoolAddress() const { return pickedNow_.load(); }
  const std::string& Host() const { return parts_.host; }
  // The slow-connection rule: the worker leaves its connection, keeping what it has, and goes on
  // over a new one (which the pool gives another address). Not counted as a failed try.
  void DropSlowConnection() { dropSlow_ = true; }
  // The server answered this worker's range request with something else than that range (a whole
  // body, another range): no retry on this server can mend that.
  bool RangeRefused() const { return rangeRefused_.load(); }
  // Failed writes: the kind of the last one, so the job can tell a full disk.
  platform::FileErrorKind WriteError() const { return writeError_.load(); }

 protected:
  enum class Parsed { kOk, kAgain, kFail };
  // Sends one request (GET or HEAD) and reads the response head, following redirects and the
  // HTTP/1.0 repeat; the first body bytes are left at the start of the receive buffer.
  bool Request(bool head, bool rangeTest, size_t* firstCount);
  bool SendAndReadHead(const std::string& request, size_t* firstCount, bool keepBody);
  Parsed ParseResponse(bool rangeTest);
  bool FollowRedirect(const std::string& location);
  // Tells the job why a request failed (shown to the user; `lasting`: no retry can mend it).
  void NoteFailure(const std::string& text, bool lasting);
  bool RangeTest();
  bool PrepareFile();
  bool Flush();
  void CloseConnection();
  void ThreadMain();

  int index_;
  CDownloadManager* owner_;
  int taskId_;
  std::string url_, finalUrl_, filePath_, referer_, cookie_, user_, password_;
  std::string userAgent_ = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
  DownloadUrl parts_;
  bool http10_ = false;
  bool supportsRanges_ = false;
  bool single_ = false;
  bool responseError_ = false;
  int64_t fileSize_ = -1;
  int64_t lastModified_ = -1;
  std::string head_;            // the last response head
  std::string usedAddress_;

  // The lease being fetched (segment workers): what the segment map handed out, where the next
  // write goes, how many received bytes wait in the buffer, and whether the connection can carry
  // the next request.
  Lease lease_;
  int64_t writePos_ = 0;
  size_t bufCount_ = 0;
  bool reusable_ = false;
  std::atomic<bool> complete_{false};
  // Set by the worker thread as its last step before it tells the job; the job's wait relies on it
  // (the thread object itself reports the end only a moment later).
  std::atomic<bool> ended_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> rangeRefused_{false};
  std::atomic<bool> dropSlow_{false};
  bool slowDropped_ = false;  // the last try ended by the slow-connection rule
  bool tooSlow_ = false;      // the last try ended under the least rate (a failed try)
  std::atomic<int64_t> rate_{-1};        // the last known rate: of a window, or of a short answer
  std::atomic<int64_t> windowRate_{-1};  // of the last whole window
  int64_t rateStart_ = 0, rateBytes_ = 0;  // the current rate window of the connection
  int64_t rateLast_ = 0;                   // when it last brought bytes
  std::atomic<platform::Ipv4> pickedNow_{0};
  int64_t expectFrom_ = -1, expectTo_ = -1;  // the closed range asked for; -1: none
  int64_t answerDelayMs_ = 0;  // from sending the last request to its answer's head
  // The bytes the answer's body carries (a server may answer less than asked); -1: up to the end of
  // the connection.
  int64_t answerBody_ = -1;
  bool expectWhole_ = false;  // one connection asking the whole file from byte 0
  bool misframed_ = false;    // the answer's length and range disagree: its connection is not kept
  int64_t giveUpAt_ = 0;
  int silenceMs_ = 30000;
  std::atomic<platform::FileErrorKind> writeError_{platform::FileErrorKind::kNone};
  util::Event stopEvent_{util::Event::Mode::Manual};

  SegmentConnection conn_;
  platform::Ipv4 picked_ = 0;   // address taken from the pool, released on close
  std::string pickedHost_;
  bool used_ = false;           // a request was sent on the current connection
  platform::File file_;
  size_t bufferSize_ = kMinReceiveBuffer;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<util::Thread> thread_;
};

class CDownloadHttp : public CDownloadBase {
 public:
  using CDownloadBase::CDownloadBase;
  bool GetRemoteSiteInfoPro() override;
  bool DownloadRange() override;
};

}  // namespace ns_TRV
