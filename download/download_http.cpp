#include "download/download_http.h"

#include <algorithm>
#include <cstring>

#include "download/download_manager.h"
#include "download/host_pool.h"
#include "download/segments.h"
#include "log/log.h"
#include "util/text.h"

namespace ns_TRV {

size_t ReceiveBufferSize(int connections) {
  size_t each = kReceiveBudget / static_cast<size_t>(connections < 1 ? 1 : connections);
  return std::clamp(each, kMinReceiveBuffer, kMaxReceiveBuffer);
}

CDownloadBase::CDownloadBase(int index, CDownloadManager* owner, int taskId)
    : index_(index), owner_(owner), taskId_(taskId) {
  // The site worker reads answer heads only and closes: a small window keeps the server from
  // sending megabytes of body ahead that nobody reads.
  if (index_ < 0) conn_.SetReceiveBuffer(kSiteReceiveBuffer);
}

CDownloadBase::~CDownloadBase() {
  Stop();
  CloseConnection();
}

bool CDownloadBase::SetDownloadUrl(const std::string& url) {
  std::string t(util::Trim(url));
  if (t.empty()) {
    LOG_ERROR("download url is Empty.");
    return false;
  }
  DownloadUrl parts;
  if (!SplitDownloadUrl(t, parts)) return false;
  url_ = t;
  parts_ = parts;
  return true;
}

std::string CDownloadBase::RemoteFileName() const { return ns_TRV::RemoteFileName(parts_.path); }

void CDownloadBase::CloseConnection() {
  conn_.Close();
  rate_ = -1;
  windowRate_ = -1;
  rateStart_ = 0;
  rateBytes_ = 0;
  pickedNow_ = 0;
  if (picked_ != 0) {
    HostAddressPool::Instance().ReleaseAddress(pickedHost_, picked_);
    picked_ = 0;
  }
  used_ = false;
}

void CDownloadBase::NoteFailure(const std::string& text, bool lasting) {
  if (owner_ && !stop_) owner_->NoteFailure(text, lasting);
}

bool CDownloadBase::ConnectToHost() {
  if (stop_ || parts_.host.empty()) return false;
  CloseConnection();
  auto& pool = HostAddressPool::Instance();
  platform::Ipv4 addr = pool.PickAddress(parts_.host);
  if (addr != 0) {
    picked_ = addr;
    pickedNow_ = addr;
    pickedHost_ = parts_.host;
  } else {
    std::vector<platform::Ipv4> found;
    if (!platform::ResolveIpv4(parts_.host, found)) {
      LOG_ERROR("socket, no find host.");
      NoteFailure("could not resolve host " + parts_.host, false);
      return false;
    }
    addr = found.front();
  }
  if (!conn_.Connect(addr, parts_.port, parts_.tls ? parts_.host : std::string())) {
    std::string why = conn_.FailureText();
    NoteFailure((why.empty() ? std::string("could not connect") : why) + " (" + platform::Ipv4ToText(addr) + ":" +
                    std::to_string(parts_.port) + ")",
                conn_.FailureLasting());
    CloseConnection();
    return false;
  }
  usedAddress_ = conn_.AddressText();
  return true;
}

bool CDownloadBase::StartSegment(int64_t start, int64_t length, int64_t downloaded) {
  LOG_INFO("download: start_pos=[%lld], will_download=[%lld], downloaed=[%lld]",
           static_cast<long long>(start), static_cast<long long>(length),
           static_cast<long long>(downloaded));
  // The range itself lives in the job's segment map, which hands it out piece by piece.
  if (length == 0) {
    complete_ = true;
    return true;
  }
  complete_ = false;
  rangeRefused_ = false;
  if (owner_ && owner_->EventsOn()) {
    DownloadEvent ev;
    ev.index = index_;
    ev.type = kEventSegmentLength;
    ev.value = length;
    owner_->Raise(std::move(ev), true);
  }
  if (owner_ && owner_->Stopping()) return false;
  stop_ = false;
  ended_ = false;
  stopEvent_.Reset();
  conn_.Reopen();
  thread_ = std::make_unique<util::Thread>();
  if (!thread_->Start([this] { ThreadMain(); }, 8u << 20, "orq-segment")) {
    thread_.reset();
    LOG_ERROR("create download thread failed!");
    return false;
  }
  LOG_INFO("create download thread success.");
  return true;
}

void CDownloadBase::RequestStop() {
  stop_ = true;
  stopEvent_.Set();
  conn_.Shutdown();
}

void CDownloadBase::ClearStop() {
  stop_ = false;
  stopEvent_.Reset();
  conn_.Reopen();
}

void CDownloadBase::Stop() {
  RequestStop();
  if (thread_) {
    // The connection is shut down and every wait of the worker watches the stop event, so the thread
    // ends promptly; it is never killed.
    if (!thread_->Join(1000)) {
      LOG_WARN("download thread still running after stop, waiting.");
      thread_->Join();
    }
    thread_.reset();
  }
}

void CDownloadBase::Reset() {
  ReleaseThread();
  lease_ = {};
  bufCount_ = 0;
  single_ = false;
  complete_ = false;
  rangeRefused_ = false;
  file_.Close();
}

bool CDownloadBase::IsRunning() const { return thread_ && !ended_.load() && !thread_->Finished(); }
bool CDownloadBase::ThreadEnded() const { return thread_ && (ended_.load() || thread_->Finished()); }

void CDownloadBase::ReleaseThread() {
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
}

void CDownloadBase::ThreadMain() {
  LOG_INFO("run download thread.");
  int result = 0;
  SegmentMap* map = owner_ ? &owner_->Map() : nullptr;
  int failures = 0;
  while (map && !stop_) {
    Lease lease;
    const uint64_t seen = map->Changes();
    SegmentMap::Checkout c = map->CheckOut(index_, lease);
    if (c == SegmentMap::Checkout::kDone) {
      result = 1;
      break;
    }
    if (c == SegmentMap::Checkout::kWait) {
      // Nothing to take now: the others may still leave work (a failed try, a slow connection), or
      // complete the file. Woken when a lease ends; the time limit covers a connection turning slow.
      map->WaitForChange(seen, 50);
      if (stop_) break;
      continue;
    }
    lease_ = lease;
    if (lease.newRange && owner_->EventsOn()) {
      DownloadEvent ev;
      ev.index = index_;
      ev.type = kEventSegmentLength;
      ev.value = lease.recordLength;
      owner_->Raise(std::move(ev), true);
    }
    if (lease.race) LOG_INFO("download, racing segment=[%d] from=[%lld].", lease.record, static_cast<long long>(lease.from));
    LOG_INFO("download, retry=[%d]", failures);
    slowDropped_ = false;
    tooSlow_ = false;
    writePos_ = lease.from;
    bool ok = DownloadRange();
    // An answer that ended early but brought bytes (a server that answers less than asked, or
    // closes a kept connection) is no failure: the rest is asked again at once.
    bool progressed = !single_ && !tooSlow_ && writePos_ > lease.from &&
                      writeError_ == platform::FileErrorKind::kNone && !rangeRefused_;
    if (ok || progressed || map->LeaseOver(index_) != SegmentMap::Over::kNo) {
      map->HandBack(index_, true);
      failures = 0;
      // The last bytes are in: the job need not wait for connections still reading answers that
      // others completed first (a race lost, a range split off).
      if (map->Complete()) owner_->OnFileComplete();
      continue;
    }
    map->HandBack(index_, false);
    if (slowDropped_ && !stop_) {
      // Left a slow address: straight on over a new connection, as the same try.
      LOG_INFO("download, slow connection left, going on over another address.");
      continue;
    }
    if (stop_) break;
    LOG_ERROR("download, retry=[%d] failed!", failures);
    owner_->OnSegmentProgress(index_, 0, 0);
    if (writeError_ == platform::FileErrorKind::kNoSpace) {
      owner_->OnDiskFull();
      break;
    }
    if (rangeRefused_) break;
    if (NowMs() >= owner_->GiveUpAt()) {
      LOG_WARN("download, nothing arrived for too long, no more tries.");
      break;
    }
    if (++failures >= kWorkerTries) break;
    if (stopEvent_.Wait(100)) break;
  }
  if (map) map->Release(index_);
  LOG_INFO("download result=[%d]", result);
  complete_ = result == 1;
  CloseConnection();
  file_.Close();
  ended_ = true;
  if (owner_) owner_->OnWorkerEnded();
}

bool CDownloadBase::GetRemoteSiteInfoPro() { return true; }

bool CDownloadBase::PrepareFile() {
  if (filePath_.empty()) return false;
  file_.Close();
  util::Status opened = file_.Open(filePath_, platform::File::Mode::kOpenOrCreate);
  if (!opened) LOG_WARN("download, %s", opened.Text().c_str());
  return opened.ok();
}

bool CDownloadBase::DownloadRange() { return PrepareFile() && ConnectToHost(); }

bool CDownloadBase::SendAndReadHead(const std::string& request, size_t* firstCount, bool keepBody) {
  // A connection kept from the last answer may have been closed by the server meanwhile: then the
  // request goes once more over a new one.
  bool kept = conn_.Connected() && !used_;
  if (!conn_.Connected() || used_) {
    if (!ConnectToHost()) {
      LOG_ERROR("http download, connect failed!");
      return false;
    }
  }
  used_ = true;
  if (!conn_.SendAll(request.data(), request.size())) {
    if (kept && !stop_) return SendAndReadHead(request, firstCount, keepBody);
    LOG_ERROR("http download, send failed!");
    return false;
  }
  head_.clear();
  char chunk[kHeadChunk];
  size_t searchFrom = 0;
  // A head that trickles in a byte at a time never trips the silence limit: it is given as long in
  // all.
  const int64_t headBy = NowMs() + silenceMs_;
  for (;;) {
    if (!head_.empty() && NowMs() > headBy) {
      LOG_ERROR("http download, receive failed! the head did not end within %d ms.", silenceMs_);
      NoteFailure("the server's answer did not end its head within " + std::to_string(silenceMs_ / 1000) + " s",
                  false);
      return false;
    }
    int64_t n = conn_.Receive(chunk, sizeof chunk);
    if (n < 1 && kept && head_.empty() && !stop_) return SendAndReadHead(request, firstCount, keepBody);
    if (n < 1) {
      LOG_ERROR("http download, receive failed! size=[%d]", static_cast<int>(n));
      std::string why = conn_.FailureText();
      NoteFailure(n == 0 || why.empty() ? "the server closed the connection without an answer" : why, false);
      return false;
    }
    head_.append(chunk, static_cast<size_t>(n));
    size_t end = head_.find("\r\n\r\n", searchFrom);
    if (end != std::string::npos) {
      size_t bodyAt = end + 4;
      size_t body = head_.size() - bodyAt;
      if (keepBody && firstCount) {
        if (!buffer_) buffer_.reset(new char[bufferSize_]);
        body = std::min(body, bufferSize_);
        std::memcpy(buffer_.get(), head_.data() + bodyAt, body);
        *firstCount = body;
      }
      head_.resize(bodyAt);
      return true;
    }
    searchFrom = head_.size() > 3 ? head_.size() - 3 : 0;
    if (head_.size() > (1u << 20)) {
      LOG_ERROR("http download, receive failed! size=[%d]", static_cast<int>(head_.size()));
      return false;
    }
  }
}

bool CDownloadBase::FollowRedirect(const std::string& location) {
  referer_ = RefererOf(url_);
  bool absolute = false;
  std::string next = ResolveRedirect(url_, location, absolute);
  LOG_INFO("redirect url=[%s]", next.c_str());
  // A package fetched over https may be started on the strength of its verified transport alone, so
  // an https download never continues over plain http.
  if (util::IStartsWith(url_, "https://") && !util::IStartsWith(next, "https://")) {
    LOG_ERROR("http download, redirect from https to [%s] refused!", next.c_str());
    NoteFailure("redirect from https to plain http refused", true);
    return false;
  }
  DownloadUrl parts;
  if (!SplitDownloadUrl(next, parts)) {
    LOG_ERROR("http download, parse response redirect failed!");
    return false;
  }
  url_ = next;
  parts_ = parts;
  if (absolute) finalUrl_ = next;
  return true;
}

CDownloadBase::Parsed CDownloadBase::ParseResponse(bool rangeTest) {
  int code = StatusCode(head_);
  if (code == 0) {
    LOG_ERROR("http download, parse response code=[%d]", code);
    return Parsed::kFail;
  }
  if (code >= 300 && code <= 399) {
    std::string location = HeaderValue(head_, "location");
    if (rangeTest) LOG_INFO("resume, redirect url=[%s]", location.c_str());
    return FollowRedirect(location) ? Parsed::kAgain : Parsed::kFail;
  }
  if (code >= 200 && code <= 299) {
    if (rangeTest) {
      supportsRanges_ = code == 206;
      return Parsed::kOk;
    }
    if (HeaderValue(head_, "content-type").find("error") != std::string::npos) {
      responseError_ = true;
      LOG_WARN("http download, parse response, is error.");
      return Parsed::kFail;
    }
    if (util::IEquals(HeaderValue(head_, "transfer-encoding"), "chunked")) {
      LOG_INFO("not support chunked, use http1.0 request.");
      http10_ = true;
      return Parsed::kAgain;
    }
    // The answer's body is its Content-Length when it names one: what follows is not this answer.
    answerBody_ = -1;
    if (std::string len = HeaderValue(head_, "content-length"); !len.empty()) {
      int64_t n;
      if (util::ParseInt64(len, n) && n >= 0) answerBody_ = n;
    }
    // The size the job learnt from the server; an answer about a file of another size is about
    // another file (it changed on the server meanwhile).
    const int64_t known = owner_ && index_ >= 0 ? owner_->FileSize() : -1;
    if (expectFrom_ >= 0) {
      // A segment writes what arrives at its own offset: only its own range of the same file may be
      // taken.
      int64_t first = -1, last = -1, total = -1;
      bool own = code == 206 && ParseContentRange(HeaderValue(head_, "content-range"), first, last, total) &&
                 first == expectFrom_ && last <= expectTo_ && (total < 0 || known <= 0 || total == known);
      if (own && answerBody_ >= 0 && answerBody_ != last + 1 - first) {
        // A length that is not the range's: the answer ends at the shorter of the two, and the
        // connection, whose next bytes cannot be told apart, is not used again.
        LOG_WARN("http download, range %lld-%lld with content-length=[%lld].", static_cast<long long>(first),
                 static_cast<long long>(last), static_cast<long long>(answerBody_));
        misframed_ = true;
      }
      if (own && (answerBody_ < 0 || answerBody_ > last + 1 - first)) answerBody_ = last + 1 - first;
      if (!own) {
        LOG_ERROR("http download, range %lld-%lld answered with code=[%d] range=[%s]!",
                  static_cast<long long>(expectFrom_), static_cast<long long>(expectTo_), code,
                  HeaderValue(head_, "content-range").c_str());
        rangeRefused_ = true;
        return Parsed::kFail;
      }
    } else if (index_ >= 0 && single_ && expectWhole_) {
      // One connection asks the whole file from byte 0: a part of it from elsewhere, or a file of
      // another size, cannot be written from the start of this one.
      int64_t first = -1, last = -1, total = -1;
      bool whole = true;
      if (code == 206 && HasHeader(head_, "content-range")) {
        whole = ParseContentRange(HeaderValue(head_, "content-range"), first, last, total) && first == 0 &&
                (total < 0 || known <= 0 || total == known);
        if (whole && answerBody_ >= 0 && answerBody_ != last + 1) misframed_ = true;
        if (whole && (answerBody_ < 0 || answerBody_ > last + 1)) answerBody_ = last + 1;
      } else if (known > 0 && answerBody_ >= 0 && answerBody_ != known) {
        whole = false;
      }
      if (!whole) {
        LOG_ERROR("http download, the file of %lld bytes answered with code=[%d] range=[%s] length=[%lld]!",
                  static_cast<long long>(known), code, HeaderValue(head_, "content-range").c_str(),
                  static_cast<long long>(answerBody_));
        rangeRefused_ = true;
        return Parsed::kFail;
      }
    }
    if (index_ < 0) {
      std::string len = HeaderValue(head_, "content-length");
      int64_t size = -1;
      if (!len.empty() && !util::ParseInt64(len, size)) size = -1;
      // A 206 names the whole size after the "/" of its range; its length is the part's. A range
      // of a file whose size the server does not say ("/*") leaves the size unknown.
      if (code == 206) {
        std::string range = HeaderValue(head_, "content-range");
        size_t slash = range.rfind('/');
        int64_t total;
        size = slash != std::string::npos && util::ParseInt64(range.substr(slash + 1), total) ? total : -1;
      }
      fileSize_ = size;
      LOG_INFO("http download, target file size=[%lld]", static_cast<long long>(size));
      if (size >= 0 && owner_ && owner_->EventsOn()) {
        DownloadEvent name;
        name.type = kEventFileName;
        name.text = RemoteFileName();
        owner_->Raise(std::move(name), true);
        DownloadEvent sz;
        sz.type = kEventFileSize;
        sz.value = size;
        owner_->Raise(std::move(sz), true);
      }
    }
    std::string modified = HeaderValue(head_, "last-modified");
    if (!modified.empty()) {
      lastModified_ = ParseHttpDate(modified);
      LOG_INFO("http download, package last-modified=[%lld].", static_cast<long long>(lastModified_));
    }
    return Parsed::kOk;
  }
  if (rangeTest)
    LOG_ERROR("resume, response code=[%d].", code);
  else
    LOG_ERROR("http download, response code=[%d].", code);
  if (!rangeTest) {
    // The status line as the server wrote it ("HTTP 404 Not Found"). A client error stays one when
    // asked again, but for a timeout and a request to slow down.
    std::string_view line(head_);
    line = line.substr(0, line.find("\r\n"));
    size_t sp = line.find(' ');
    std::string status = sp == std::string_view::npos ? std::to_string(code) : std::string(util::Trim(line.substr(sp + 1)));
    NoteFailure("HTTP " + EscapeControlBytes(status), code >= 400 && code < 500 && code != 408 && code != 429);
  }
  return Parsed::kFail;
}

bool CDownloadBase::Request(bool head, bool rangeTest, size_t* firstCount) {
  for (int round = 0; round <= kMaxRequestRepeats; ++round) {
    if (stop_) return false;
    RangeRequest req;
    req.head = head;
    req.http10 = rangeTest ? false : http10_;
    expectFrom_ = expectTo_ = answerBody_ = -1;
    expectWhole_ = false;
    misframed_ = false;
    if (rangeTest) {
      req.from = 0;
      req.to = 1;
    } else if (index_ < 0 && !head) {
      // The site worker wants the answer's head only: the first byte is enough to learn the size
      // (from the Content-Range of a 206 or the length of a 200), and the server sends no more.
      req.from = 0;
      req.to = 0;
    } else if (index_ >= 0 && !single_ && lease_.to > lease_.from) {
      // Exactly the lease, over a connection kept for the next one.
      req.from = lease_.from;
      req.to = lease_.to - 1;
      req.keepAlive = !req.http10;
      if (!head) {
        expectFrom_ = req.from;
        expectTo_ = req.to;
      }
    } else if (index_ >= 0 && !head) {
      expectWhole_ = true;
    }
    if (referer_.empty()) referer_ = RefererOf(url_);
    req.referer = referer_;
    req.userAgent = userAgent_;
    req.user = user_;
    req.password = password_;
    req.cookie = cookie_;
    if (firstCount) *firstCount = 0;
    const int64_t asked = NowMs();
    if (!SendAndReadHead(BuildRequest(parts_, req), firstCount, !head && firstCount)) {
      LOG_ERROR("http download, send request failed!");
      return false;
    }
    answerDelayMs_ = NowMs() - asked;
    Parsed p = ParseResponse(rangeTest);
    if (p == Parsed::kOk) {
      reusable_ = req.keepAlive && !misframed_ && !util::IEquals(HeaderValue(head_, "connection"), "close") &&
                  head_.rfind("HTTP/1.1", 0) == 0;
      return true;
    }
    if (p == Parsed::kFail) {
      LOG_ERROR("http download, parse response failed!");
      return false;
    }
  }
  LOG_ERROR("http download, too many redirects.");
  NoteFailure("too many redirects", true);
  return false;
}

bool CDownloadBase::RangeTest() {
  if (supportsRanges_) return true;
  if (!Request(false, true, nullptr)) {
    LOG_ERROR("http download, check is support resume, parse response failed!");
    return false;
  }
  return true;
}

bool CDownloadBase::Flush() {
  if (bufCount_ == 0) return true;
  size_t n = bufCount_;
  SegmentMap& map = owner_->Map();
  util::Status written;
  size_t skip = 0;
  int64_t done = 0;
  {
    // Under the write lock: the bytes another connection has written meanwhile (a race) stay as
    // they are, and the map learns of these before another writer asks.
    std::lock_guard<std::mutex> lk(owner_->WriteLock());
    skip = static_cast<size_t>(map.WrittenAlready(index_, static_cast<int64_t>(n)));
    if (skip < n) written = file_.WriteAt(buffer_.get() + skip, n - skip, writePos_ + static_cast<int64_t>(skip));
    if (written) done = map.Written(index_, static_cast<int64_t>(n));
  }
  if (!written) {
    LOG_WARN("download, %s", written.Text().c_str());
    writeError_ = written.kind();
    return false;
  }
  const int64_t at = writePos_ + static_cast<int64_t>(skip);
  writePos_ += static_cast<int64_t>(n);
  bufCount_ = 0;
  // Bytes that continue the file's digest are digested from the buffer, not read back.
  owner_->Digest().Offer(at, buffer_.get() + skip, n - skip);
  owner_->OnSegmentProgress(index_, done, static_cast<int64_t>(n));
  return true;
}

bool CDownloadBase::ReceiveToFile(size_t firstCount) {
  if (!buffer_) buffer_.reset(new char[bufferSize_]);
  SegmentMap& map = owner_->Map();
  char* buf = buffer_.get();
  writePos_ = lease_.from;
  // What the answer still carries: known when it names its length or answers our own closed range.
  int64_t answerLeft = answerBody_;
  bool cut = false;  // the lease ended before the answer did (split off, or raced and lost)
  bool leaseEnds = lease_.to >= 0;
  bool stray = false;  // bytes after the answer's end came with it: the connection is out of step
  auto accept = [&](size_t n) {
    if (answerLeft >= 0 && static_cast<int64_t>(n) > answerLeft) {
      stray = true;
      n = static_cast<size_t>(answerLeft);
    }
    if (answerLeft >= 0) answerLeft -= static_cast<int64_t>(n);
    int64_t k = map.Accept(index_, static_cast<int64_t>(n));
    if (k < static_cast<int64_t>(n)) cut = true;
    // Accepted bytes sit in the buffer right after those accepted before them.
    bufCount_ += static_cast<size_t>(k);
    if (leaseEnds && !cut && map.LeaseLeft(index_) == 0) cut = answerLeft != 0;
  };
  bufCount_ = 0;
  accept(firstCount);
  if (bufCount_ > 0 && !Flush()) {
    LOG_INFO("save first data to file failed!");
    CloseConnection();
    return false;
  }
  std::string ip = conn_.AddressText();
  LOG_INFO("receive data from ip=[%s]", ip.c_str());
  if (owner_->EventsOn()) {
    DownloadEvent ev;
    ev.index = index_;
    ev.type = kEventHostAddress;
    ev.text = ip;
    owner_->Raise(std::move(ev), true);
  }
  const size_t writeThreshold = bufferSize_ - bufferSize_ / 16;
  int64_t windowStart = NowMs();
  int64_t windowBytes = 0;
  int64_t lastWrite = windowStart;
  // The connection's rate is measured across the answers it carries (a kept connection reads many
  // short pieces), over windows of kFirstRateMs. One that sat idle between two answers starts a new
  // window: the pause is not its rate.
  if (rateStart_ == 0 || windowStart - rateLast_ > kIdleRestartsRateMs) {
    rateStart_ = windowStart;
    rateBytes_ = 0;
  }
  bool cleanClose = false;
  bool writeFailed = false;
  for (;;) {
    if (cut || answerLeft == 0 || (leaseEnds && map.LeaseLeft(index_) == 0)) {
      LOG_INFO("received up to=[%lld], download finished.", static_cast<long long>(writePos_ + static_cast<int64_t>(bufCount_)));
      break;
    }
    if (stop_) {
      LOG_WARN("event, download finished.");
      break;
    }
    if (dropSlow_) {
      LOG_WARN("download, slow connection to ip=[%s], %lld bytes/s, left.", ip.c_str(),
               static_cast<long long>(rate_.load()));
      dropSlow_ = false;
      slowDropped_ = true;
      break;
    }
    size_t room = bufferSize_ - bufCount_;
    if (answerLeft >= 0) room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), answerLeft));
    int64_t n = conn_.Receive(buf + bufCount_, room);
    if (n <= 0) {
      LOG_WARN("receive size=[%d], download finished.", static_cast<int>(n));
      cleanClose = n == 0;
      break;
    }
    accept(static_cast<size_t>(n));
    int64_t now = NowMs();
    if (bufCount_ >= writeThreshold || cut || answerLeft == 0 || (bufCount_ > 0 && now - lastWrite >= kMaxBufferedMs)) {
      if (!Flush()) {
        LOG_INFO("save data to file failed!");
        writeFailed = true;
        break;
      }
      lastWrite = now;
    }
    if (owner_->EventsOn()) {
      DownloadEvent ev;
      ev.index = index_;
      ev.type = kEventSegmentBuffered;
      ev.value = static_cast<int64_t>(bufCount_);
      owner_->Raise(std::move(ev), true);
    }
    windowBytes += n;
    rateBytes_ += n;
    rateLast_ = now;
    if (now - rateStart_ >= kFirstRateMs) {
      rate_ = rateBytes_ * 1000 / (now - rateStart_);
      windowRate_ = rate_.load();
      map.ReportRate(index_, rate_.load(), now);
      rateStart_ = now;
      rateBytes_ = 0;
    }
    int64_t secs = (now - windowStart) / 1000;
    if (secs > 15) {
      int64_t rate = windowBytes / secs;
      windowStart = now;
      windowBytes = 0;
      if (rate < 1024) {
        LOG_WARN("download band=[%ld]", static_cast<long>(rate));
        tooSlow_ = true;
        conn_.Close();
        break;
      }
    }
  }
  if (!writeFailed && !Flush()) {
    LOG_INFO("save data to file failed!");
    writeFailed = true;
  }
  bufCount_ = 0;
  {
    // A lease shorter than the rate window still tells how fast this connection is.
    int64_t now = NowMs(), got = writePos_ - lease_.from;
    if (rate_.load() < 0 && got > 0) {
      rate_ = got * 1000 / std::max<int64_t>(now - windowStart, 1);
      map.ReportRate(index_, rate_.load(), now);
    }
    // Pieces long enough that waiting for the next answer costs at most about 5% of a piece's time.
    if (rate_.load() > 0) map.SetPieceHint(index_, rate_.load() * answerDelayMs_ / 50);
  }
  // The connection carries the next request only when this answer was read to its end, and not
  // when its address was found slow meanwhile: the next piece then goes over another address.
  bool slowAddress = dropSlow_.exchange(false) ||
                     (picked_ != 0 && HostAddressPool::Instance().IsSlow(pickedHost_, picked_));
  bool keep = reusable_ && answerLeft == 0 && !stray && !cut && !stop_ && !writeFailed && !slowDropped_ &&
              !slowAddress;
  if (keep)
    used_ = false;
  else
    CloseConnection();
  bool ok;
  SegmentMap::Over over = map.LeaseOver(index_);
  if (writeFailed)
    ok = false;
  else if (leaseEnds)
    ok = over != SegmentMap::Over::kNo;
  else {
    ok = writePos_ > lease_.from && cleanClose;  // without a length only a clean end proves the whole file
    if (ok) map.MarkComplete(index_);
  }
  LOG_INFO("receive data and save to file result=[%d]", ok ? 1 : 0);
  return ok;
}

bool CDownloadBase::GetRemoteSiteInfo() {
  auto& pool = HostAddressPool::Instance();
  bool ok = false;
  if (!pool.IsHostKnown(url_)) {
    if (!pool.InitHost(url_)) {
      LOG_ERROR("get remote site info, init host failed!");
      NoteFailure("could not resolve host " + parts_.host, false);
      if (owner_) {
        DownloadEvent ev;
        ev.type = kEventInfoFailed;
        ev.value = 1;
        owner_->Raise(std::move(ev), false);
      }
      return false;
    }
    std::string domain, addrs;
    if (pool.GetHostAddressText(url_, domain, addrs)) {
      if (owner_) {
        DownloadEvent ev;
        ev.type = kEventDnsQueried;
        ev.text = domain + ":" + addrs;
        owner_->Raise(std::move(ev), false);
      }
    } else {
      LOG_ERROR("get dns info failed!");
    }
  }
  for (int attempt = 0; attempt < 3 && !stop_; ++attempt) {
    if (attempt > 0 && giveUpAt_ > 0 && NowMs() >= giveUpAt_) {
      LOG_WARN("get remote site info, nothing arrived for too long, no more tries.");
      break;
    }
    LOG_INFO("get remote site info, try=[%d]", attempt);
    if (GetRemoteSiteInfoPro()) {
      ok = true;
      break;
    }
  }
  LOG_INFO("get remote site info, ip=[%s]", usedAddress_.c_str());
  if (owner_) {
    DownloadEvent ev;
    ev.type = kEventHostAddress;
    ev.text = usedAddress_;
    owner_->Raise(std::move(ev), true);
  }
  if (!ok && owner_) {
    DownloadEvent ev;
    ev.type = kEventInfoFailed;
    ev.value = 2;
    owner_->Raise(std::move(ev), false);
  }
  LOG_INFO("get remote site info, result=[%d]", ok ? 1 : 0);
  CloseConnection();
  return ok;
}

bool CDownloadHttp::GetRemoteSiteInfoPro() {
  if (!Request(false, false, nullptr)) {
    LOG_ERROR("http download, get remote site info pro, get request failed!");
    return false;
  }
  if (fileSize_ < 0) {
    LOG_INFO("http download, get remote site info pro, head request.");
    if (!Request(true, false, nullptr)) {
      LOG_ERROR("http download, get remote site info pro, head request failed!");
      return false;
    }
  }
  if (!RangeTest()) LOG_ERROR("http download, check is support resume, send request failed!");
  return true;
}

bool CDownloadHttp::DownloadRange() {
  LOG_INFO("http download: will_download=[%lld], downloaded=[%lld]",
           static_cast<long long>(lease_.to < 0 ? -1 : lease_.to - lease_.from), static_cast<long long>(lease_.from));
  if (lease_.to >= 0 && lease_.from >= lease_.to) {
    LOG_INFO("http download done.");
    return true;
  }
  if (!file_.IsOpen() && !PrepareFile()) {
    LOG_ERROR("download, prepare file failed!");
    return false;
  }
  // A kept connection to an address found slow since its last answer is not asked again.
  if (conn_.Connected() && dropSlow_.exchange(false)) CloseConnection();
  if (!conn_.Connected() && !ConnectToHost()) {
    LOG_ERROR("download, connect failed!");
    return false;
  }
  size_t first = 0;
  if (!Request(false, false, &first)) {
    LOG_ERROR("http download, request failed! size=[%d]", static_cast<int>(first));
    CloseConnection();
    return false;
  }
  return ReceiveToFile(first);
}

}  // namespace ns_TRV
