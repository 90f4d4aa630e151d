// The track store: what the run contributes to its one track record. Many parts of the installer
// write fields, bind entries, CDN counters, extras and installer events here while the run goes on;
// the record is assembled from a snapshot of the store when the run ends or the program crashes.
//
// The store exists once per process (Track()), created before main runs. Every operation may be
// called from any thread. The fields and the server address share one lock; the bind list, the CDN
// lists, the extras and the installer events have one lock each. The locks admit again a thread
// that already holds them, so a thread holding one (the record sender holds the fields lock while it
// posts) can still call every operation. Each lock knows the thread holding it (HeldBy): the crash
// handler, which does its work on threads of its own, leaves the store alone when the thread that
// faulted holds one of them (that thread will never let go, and what it guards may be half written).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace report {

// The store's lock: recursive, and it knows which thread holds it, so that the crash handler can
// tell whether the thread that faulted was inside a store operation (the store may then be half
// updated and its lock is never released).
class TrackLock {
 public:
  void lock();
  bool try_lock();
  void unlock();
  // True when the thread with this system id (util::CurrentThreadId) holds the lock.
  bool HeldBy(uint64_t threadId) const { return threadId != 0 && owner_.load() == threadId; }

 private:
  std::recursive_mutex mutex_;
  std::atomic<uint64_t> owner_{0};
  unsigned depth_ = 0;  // changed only by the holder
};

// The configuration server used until the product configuration names its own.
inline constexpr const char* kDefaultServerBase = "https://config.velmoranth.com/";

// One bound or dependent product.
struct BindEntry {
  uint8_t forced = 0;          // 0 or 1
  int64_t downStart = 0;       // seconds since 1970
  int64_t downEnd = 0;
  int32_t downError = 0;
  int64_t installStart = 0;
  int64_t installEnd = 0;
  int32_t installResult = 0;
  std::string fileVersion;
  std::string digestList;
};

// What the crash handler recorded. The names are "-" when the address was not located.
struct CrashInfo {
  bool crashed = false;
  uint32_t code = 0;
  uint64_t address = 0;   // the full address on this 64-bit build
  uint64_t offset = 0;    // offset of the address in its section, 0 when not located
  std::string moduleName = "-";
  std::string sectionName = "-";
};

// Everything in the store at one moment, taken under all its locks.
struct TrackSnapshot {
  std::map<std::string, std::string> fields;        // ordered by key, byte order
  std::string serverBase;
  std::map<int32_t, BindEntry> binds;               // ordered by product id
  std::map<std::string, uint32_t> cdnAddresses;     // address -> use count
  std::map<std::string, uint32_t> cdnUrls;          // url -> use count
  std::vector<std::string> installerEvents;
  std::vector<std::string> extras;
  CrashInfo crash;
  int64_t startTime = 0;                             // seconds since 1970
  bool userExperience = false;
  bool fork = false;
  std::string webTrackId;
  std::string installerLogPath;
};

class TrackStore {
 public:
  static constexpr size_t kMaxInstallerEvents = 100;
  static constexpr size_t kMaxInstallerEventUnits = 256;  // UTF-16 code units
  static constexpr size_t kCrashModuleCapacity = 4096;
  static constexpr size_t kCrashSectionCapacity = 64;

  TrackStore();
  TrackStore(const TrackStore&) = delete;
  TrackStore& operator=(const TrackStore&) = delete;

  // --- fields (a later write of a key replaces the earlier value) ---
  void SetText(const std::string& key, const std::string& value);
  void SetNumber(const std::string& key, uint32_t value);    // unsigned decimal
  void SetNumber64(const std::string& key, uint64_t value);  // unsigned decimal, all 64 bits
  std::string GetText(const std::string& key) const;         // "" when absent
  bool HasField(const std::string& key) const;
  void SetServer(const std::string& base);
  std::string Server() const;

  // --- bind list (every setter creates the entry when it is missing) ---
  void MarkBindProduct(int32_t productId, bool forced);
  void SetBindDigestList(int32_t productId, const std::string& digests);
  void SetBindFileVersion(int32_t productId, const std::string& version);
  void SetBindDownError(int32_t productId, int32_t error);
  void SetBindInstallResult(int32_t productId, int32_t result);
  void SetBindTimes(int32_t productId, int64_t downStart, int64_t downEnd, int64_t installStart,
                    int64_t installEnd);
  std::map<int32_t, BindEntry> Binds() const;

  // --- CDN use counters ---
  void CountCdnAddress(const std::string& address);
  void CountCdnUrl(const std::string& url);

  // --- installer events: true when the text was taken into the list ---
  bool AddInstallerEvent(const std::string& text);
  // --- extras: a one-member JSON object per call; true when it was new ---
  bool AddExtra(const std::string& key, const std::string& value, bool quoted);

  // --- crash information: safe to call from a signal handler (no allocation, no lock). The first
  // record wins; later calls (a second fault while the first is handled) are ignored. Null names
  // keep "-"; longer names are cut to the capacities above.
  void SetCrashInfo(uint32_t code, uint64_t address, uint64_t offset, const char* moduleName,
                    const char* sectionName);
  CrashInfo Crash() const;

  // --- switches and plain values ---
  void SetUserExperience(bool on);
  bool UserExperience() const;
  void SetFork(bool on);
  bool Fork() const;
  void SetWebTrackId(const std::string& id);
  std::string WebTrackId() const;
  void SetInstallerLogPath(const std::string& path);
  std::string InstallerLogPath() const;
  int64_t StartTime() const { return startTime_; }

  // Everything at once, under all the locks (taken in a fixed order).
  TrackSnapshot Snapshot() const;
  // The fields lock, for a caller that must keep field writes out while it works (the sender
  // holds it while it assembles and posts the record).
  std::unique_lock<TrackLock> LockFields() const;
  // True when the thread with this system id holds any of the store's locks (it is inside a store
  // operation, or holds the fields lock).
  bool HeldBy(uint64_t threadId) const;

 private:
  BindEntry& BindLocked(int32_t productId);

  mutable TrackLock fieldsLock_;
  std::map<std::string, std::string> fields_;
  std::string serverBase_;

  mutable TrackLock bindLock_;
  std::map<int32_t, BindEntry> binds_;

  mutable TrackLock cdnLock_;
  std::map<std::string, uint32_t> cdnAddresses_;
  std::map<std::string, uint32_t> cdnUrls_;

  mutable TrackLock extrasLock_;
  std::vector<std::string> extras_;

  mutable TrackLock eventsLock_;
  std::vector<std::string> installerEvents_;

  mutable TrackLock plainLock_;  // the web tracking id and the installer log path
  std::string webTrackId_;
  std::string installerLogPath_;

  std::atomic<bool> userExperience_{false};
  std::atomic<bool> fork_{false};
  int64_t startTime_;

  // Crash record: filled without allocating; `crashed_` is published last.
  std::atomic_flag crashClaimed_ = ATOMIC_FLAG_INIT;
  std::atomic<bool> crashed_{false};
  uint32_t crashCode_ = 0;
  uint64_t crashAddress_ = 0;
  uint64_t crashOffset_ = 0;
  char crashModule_[kCrashModuleCapacity] = "-";
  char crashSection_[kCrashSectionCapacity] = "-";
};

// The process's store.
TrackStore& Track();

// The operations the rest of the installer calls, on the process's store.
void SetTrackText(const std::string& key, const std::string& value);
void SetTrackNumber(const std::string& key, uint32_t value);
void SetTrackNumber64(const std::string& key, uint64_t value);
std::string GetTrackText(const std::string& key);
void SetTrackServer(const std::string& base);
void MarkBindProduct(int32_t productId, bool forced);
void CountCdnAddress(const std::string& address);
void CountCdnUrl(const std::string& url);
bool AddInstallerEvent(const std::string& text);
// Adds {"key":value}: the value as a JSON string when `quoted`, else as a bare number (a value that
// is not a JSON number is written as a string instead). Keys and values are escaped.
bool AddTrackExtra(const std::string& key, const std::string& value, bool quoted);
void SetCrashInfo(uint32_t code, uint64_t address, uint64_t offset, const char* moduleName,
                  const char* sectionName);
void SetTrackUserExperience(bool on);
void SetTrackFork(bool on);

}  // namespace report
