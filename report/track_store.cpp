/*
 * Implements the process-wide store into which many threads write the run's track data. Each group
 * of members sits behind its own TrackLock, a recursive mutex that also records its holding
 * thread, so HeldBy can tell whether a given thread is inside the store. Setters take one lock
 * each, and Snapshot takes all of them in a fixed order and copies every member. Crash data
 * bypasses the locks: a one-shot flag claims the record and an atomic publishes it. One
 * never-freed instance is created during static initialization, and the free functions forward to
 * it.
 */
#include "report/track_store.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "log/log.h"
#include "util/json.h"
#include "util/sync.h"
#include "util/text.h"

namespace report {
namespace {

using Guard = std::lock_guard<TrackLock>;

// Copies a C string into a fixed buffer without allocating, cutting at a UTF-8 character boundary.
void CopyBounded(char* dst, size_t capacity, const char* src) {
  // A null source writes nothing, so the buffer keeps its earlier text (the store's "-").
  if (!src) return;
  size_t n = 0;
  while (src[n] && n + 1 < capacity) {
    dst[n] = src[n];
    ++n;
  }
  // A continuation byte at src[n] means the copy stopped inside a character. With capacity 4 and
  // "ab" followed by bytes C3 A9, the buffer holds 'a','b',0xC3; the lead byte is dropped and the
  // result is "ab".
  if (src[n] && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) {
    // Cut inside a character: drop its bytes that did fit, lead byte included.
    while (n > 0 && (static_cast<unsigned char>(dst[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0) --n;
  }
  dst[n] = '\0';
}

}  // namespace

// --- the lock ------------------------------------------------------------------------------------

void TrackLock::lock() {
  mutex_.lock();
  // Only the outermost acquisition records the owner, and depth_ is changed only while the mutex
  // is held.
  if (depth_++ == 0) owner_.store(util::CurrentThreadId());
}

bool TrackLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  if (depth_++ == 0) owner_.store(util::CurrentThreadId());
  return true;
}

void TrackLock::unlock() {
  // The owner is cleared before the mutex is released, so the next holder's id cannot be
  // overwritten and HeldBy never names a thread that has let go.
  if (--depth_ == 0) owner_.store(0);
  mutex_.unlock();
}

TrackStore::TrackStore()
    : serverBase_(kDefaultServerBase), startTime_(static_cast<int64_t>(std::time(nullptr))) {}

// --- fields --------------------------------------------------------------------------------------

void TrackStore::SetText(const std::string& key, const std::string& value) {
  Guard g(fieldsLock_);
  fields_[key] = value;
}

void TrackStore::SetNumber(const std::string& key, uint32_t value) {
  SetText(key, util::Format("%" PRIu32, value));
}

void TrackStore::SetNumber64(const std::string& key, uint64_t value) {
  SetText(key, util::Format("%" PRIu64, value));
}

std::string TrackStore::GetText(const std::string& key) const {
  Guard g(fieldsLock_);
  auto it = fields_.find(key);
  return it == fields_.end() ? std::string() : it->second;
}

bool TrackStore::HasField(const std::string& key) const {
  Guard g(fieldsLock_);
  return fields_.count(key) != 0;
}

void TrackStore::SetServer(const std::string& base) {
  Guard g(fieldsLock_);
  serverBase_ = base;
}

std::string TrackStore::Server() const {
  Guard g(fieldsLock_);
  return serverBase_;
}

// The returned unique_lock owns one recursion level, so store operations on the same thread still
// succeed while it is held.
std::unique_lock<TrackLock> TrackStore::LockFields() const { return std::unique_lock<TrackLock>(fieldsLock_); }

bool TrackStore::HeldBy(uint64_t threadId) const {
  // The result is true if this thread holds any one of the six locks; a thread id of 0 never
  // matches.
  return fieldsLock_.HeldBy(threadId) || bindLock_.HeldBy(threadId) || cdnLock_.HeldBy(threadId) ||
         extrasLock_.HeldBy(threadId) || eventsLock_.HeldBy(threadId) || plainLock_.HeldBy(threadId);
}

// --- bind list -----------------------------------------------------------------------------------

BindEntry& TrackStore::BindLocked(int32_t productId) { return binds_[productId]; }

void TrackStore::MarkBindProduct(int32_t productId, bool forced) {
  Guard g(bindLock_);
  BindLocked(productId).forced = forced ? 1 : 0;
}

void TrackStore::SetBindDigestList(int32_t productId, const std::string& digests) {
  Guard g(bindLock_);
  BindLocked(productId).digestList = digests;
}

void TrackStore::SetBindFileVersion(int32_t productId, const std::string& version) {
  Guard g(bindLock_);
  BindLocked(productId).fileVersion = version;
}

void TrackStore::SetBindDownError(int32_t productId, int32_t error) {
  Guard g(bindLock_);
  BindLocked(productId).downError = error;
}

void TrackStore::SetBindInstallResult(int32_t productId, int32_t result) {
  Guard g(bindLock_);
  BindLocked(productId).installResult = result;
}

void TrackStore::SetBindTimes(int32_t productId, int64_t downStart, int64_t downEnd,
                              int64_t installStart, int64_t installEnd) {
  Guard g(bindLock_);
  BindEntry& e = BindLocked(productId);
  e.downStart = downStart;
  e.downEnd = downEnd;
  e.installStart = installStart;
  e.installEnd = installEnd;
}

std::map<int32_t, BindEntry> TrackStore::Binds() const {
  Guard g(bindLock_);
  return binds_;
}

// --- CDN counters --------------------------------------------------------------------------------

void TrackStore::CountCdnAddress(const std::string& address) {
  Guard g(cdnLock_);
  // A new key starts at zero, so its first use counts as 1.
  ++cdnAddresses_[address];
}

void TrackStore::CountCdnUrl(const std::string& url) {
  Guard g(cdnLock_);
  ++cdnUrls_[url];
}

// --- installer events ----------------------------------------------------------------------------

// The product installer sends texts shaped like {"abc":"X","event":"E","time":"T","data":"D"};
// the list keeps {"X":"E,T,D"}, cut and joined at the three markers whatever the text around them.
// Positions and the length limit count UTF-16 code units, as the installer's texts are measured.
bool TrackStore::AddInstallerEvent(const std::string& text) {
  static const std::u16string kEvent = u",\"event\"";       // 8 units
  static const std::u16string kTime = u"\",\"time\":\"";    // 10 units
  static const std::u16string kData = u"\",\"data\":\"";    // 10 units
  std::u16string t = util::Utf8ToUtf16(text);
  // The length is checked in UTF-16 units before any search, and a longer text is refused whole.
  if (t.size() > kMaxInstallerEventUnits) return false;
  size_t b = t.find(kEvent), c = t.find(kTime), d = t.find(kData);
  if (b == std::u16string::npos || c == std::u16string::npos || d == std::u16string::npos) return false;
  // The markers must follow each other without overlapping: a marker that shares its quote with
  // the one before it ("event","time":"...) would make the pieces between them run backwards.
  if (b < 7 || c < b + kEvent.size() || d < c + kTime.size()) return false;
  // For {"abc":"X","event":"E","time":"T","data":"D"} the event marker is at 10. substr(7, 3)
  // takes "X" with its quotes, the next piece is :"E, then T, then D"}, which gives {"X":"E,T,D"}.
  // The b < 7 check keeps this first length from going negative.
  std::u16string entry = u"{";
  entry += t.substr(7, b - 7);
  entry += t.substr(b + kEvent.size(), c - (b + kEvent.size()));
  entry += u",";
  entry += t.substr(c + kTime.size(), d - (c + kTime.size()));
  entry += u",";
  entry += t.substr(d + kData.size());

  // The conversion and slicing run before the lock, so it guards only the count check and the
  // append. Once kMaxInstallerEvents entries are stored, later events are refused.
  Guard g(eventsLock_);
  if (installerEvents_.size() >= kMaxInstallerEvents) return false;
  installerEvents_.push_back(util::Utf16ToUtf8(entry));
  return true;
}

// --- extras --------------------------------------------------------------------------------------

bool TrackStore::AddExtra(const std::string& key, const std::string& value, bool quoted) {
  util::CJsonObject obj(util::JsonKind::Object);
  // A quoted value is always a JSON string, and an unquoted one becomes a number only when it
  // parses as one.
  const bool added = !quoted && util::IsJsonNumber(value) ? obj.AddNumber(key, value) : obj.Add(key, value);
  const std::string text = added ? obj.ToString() : std::string();
  if (text.empty()) {
    LOG_ERROR("track extra %s could not be built.", key.c_str());
    return false;
  }
  Guard g(extrasLock_);
  // Duplicates are compared on the whole serialized object, so the same key with a different value
  // is still added.
  for (const auto& e : extras_)
    if (e == text) return false;
  extras_.push_back(std::move(text));
  return true;
}

// --- crash information ---------------------------------------------------------------------------

void TrackStore::SetCrashInfo(uint32_t code, uint64_t address, uint64_t offset,
                              const char* moduleName, const char* sectionName) {
  // test_and_set lets exactly one caller fill the record, and every later call returns at once
  // without touching it.
  if (crashClaimed_.test_and_set(std::memory_order_acq_rel)) return;
  crashCode_ = code;
  crashAddress_ = address;
  crashOffset_ = offset;
  CopyBounded(crashModule_, sizeof crashModule_, moduleName);
  CopyBounded(crashSection_, sizeof crashSection_, sectionName);
  // This is published last with release order, so a reader that sees true through Crash()'s
  // acquire load also sees the values written above.
  crashed_.store(true, std::memory_order_release);
}

CrashInfo TrackStore::Crash() const {
  CrashInfo info;
  // Until crashed_ is set, even while a claimed record is still being filled, the default
  // CrashInfo (not crashed, names "-") is returned.
  if (!crashed_.load(std::memory_order_acquire)) return info;
  info.crashed = true;
  info.code = crashCode_;
  info.address = crashAddress_;
  info.offset = crashOffset_;
  info.moduleName = crashModule_;
  info.sectionName = crashSection_;
  return info;
}

// --- switches and plain values -------------------------------------------------------------------

void TrackStore::SetUserExperience(bool on) { userExperience_.store(on); }
bool TrackStore::UserExperience() const { return userExperience_.load(); }
void TrackStore::SetFork(bool on) { fork_.store(on); }
bool TrackStore::Fork() const { return fork_.load(); }

void TrackStore::SetWebTrackId(const std::string& id) {
  Guard g(plainLock_);
  webTrackId_ = id;
}

std::string TrackStore::WebTrackId() const {
  Guard g(plainLock_);
  return webTrackId_;
}

void TrackStore::SetInstallerLogPath(const std::string& path) {
  Guard g(plainLock_);
  installerLogPath_ = path;
}

std::string TrackStore::InstallerLogPath() const {
  Guard g(plainLock_);
  return installerLogPath_;
}

// --- snapshot ------------------------------------------------------------------------------------

TrackSnapshot TrackStore::Snapshot() const {
  TrackSnapshot s;
  // Always in this order, so two snapshots never wait on each other.
  Guard f(fieldsLock_), b(bindLock_), c(cdnLock_), x(extrasLock_), e(eventsLock_);
  s.fields = fields_;
  s.serverBase = serverBase_;
  s.binds = binds_;
  s.cdnAddresses = cdnAddresses_;
  s.cdnUrls = cdnUrls_;
  s.extras = extras_;
  s.installerEvents = installerEvents_;
  s.crash = Crash();
  s.startTime = startTime_;
  s.userExperience = UserExperience();
  s.fork = Fork();
  // WebTrackId and InstallerLogPath take plainLock_ while the other five locks are held, so it
  // always comes last in the order. Crash() and the switches read atomics without a lock.
  s.webTrackId = WebTrackId();
  s.installerLogPath = InstallerLogPath();
  return s;
}

// --- the process's store -------------------------------------------------------------------------

TrackStore& Track() {
  // Never destroyed: the crash handler and code running at exit may still write to it.
  static TrackStore* store = new TrackStore();
  return *store;
}

namespace {
// Created before main runs, so its start time is the process's.
[[maybe_unused]] TrackStore& g_createdAtStart = Track();
}  // namespace

// Each wrapper forwards to Track(), which builds the store on first use, so they work even when
// called from other static initializers.
void SetTrackText(const std::string& key, const std::string& value) { Track().SetText(key, value); }
void SetTrackNumber(const std::string& key, uint32_t value) { Track().SetNumber(key, value); }
void SetTrackNumber64(const std::string& key, uint64_t value) { Track().SetNumber64(key, value); }
std::string GetTrackText(const std::string& key) { return Track().GetText(key); }
void SetTrackServer(const std::string& base) { Track().SetServer(base); }
void MarkBindProduct(int32_t productId, bool forced) { Track().MarkBindProduct(productId, forced); }
void CountCdnAddress(const std::string& address) { Track().CountCdnAddress(address); }
void CountCdnUrl(const std::string& url) { Track().CountCdnUrl(url); }
bool AddInstallerEvent(const std::string& text) { return Track().AddInstallerEvent(text); }
bool AddTrackExtra(const std::string& key, const std::string& value, bool quoted) {
  return Track().AddExtra(key, value, quoted);
}
void SetCrashInfo(uint32_t code, uint64_t address, uint64_t offset, const char* moduleName,
                  const char* sectionName) {
  Track().SetCrashInfo(code, address, offset, moduleName, sectionName);
}
void SetTrackUserExperience(bool on) { Track().SetUserExperience(on); }
void SetTrackFork(bool on) { Track().SetFork(on); }

}  // namespace report
