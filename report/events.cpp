/*
 * Queues usage events and sends them on one background worker through the analytics client; it
 * also builds the events and the settings that feed the client. Raise appends an event to a
 * pending list and starts the worker on first use. On each wake after Init has stored a client,
 * the worker takes the whole list under the send lock, then tracks and flushes the events one by
 * one. Before Init the worker only wakes and waits again while events pile up. RaiseNow sends the
 * pending events plus one more on the calling thread and then shuts the client down. All of this
 * state lives in a ServiceState that the worker co-owns, and the process-wide service is created
 * once and never freed.
 */
#include "report/events.h"

#include <chrono>

#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <utility>

#include "config/identity.h"
#include "config/languages.h"
#include "config/product.h"
#include "config/runconfig.h"
#include "config/runtime.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "report/analytics.h"
#include "report/track_report.h"
#include "util/sync.h"
#include "util/text.h"

namespace report {

namespace analytics_detail {

// Everything the worker uses lives here, shared with the worker thread: a service whose worker is
// still busy after its bounded stop can go away without pulling anything from under the worker.
struct ServiceState {
  // True for the process-wide service, which goes through analytics::Init and analytics::Instance;
  // false makes Init create a client that ownClient owns.
  const bool processClient;
  std::unique_ptr<analytics::Client> ownClient;  // tests' services only
  // Null until the first successful Init. It is atomic so that the worker and RaiseNow can read it
  // without taking initLock.
  std::atomic<analytics::Client*> client{nullptr};

  std::mutex initLock;  // serialises Init
  // Set only after client has been stored, so any reader that sees true also sees the client.
  std::atomic<bool> initialised{false};
  // Once true, Raise drops new events, and the worker ends as soon as the pending list is empty.
  std::atomic<bool> stopRequested{false};

  mutable std::mutex lock;           // the pending list and the worker's start
  std::deque<UsageEvent> pending;
  // Held while events are taken from the pending list and sent: events reach the service in the
  // order they were raised, and an event sent at once (the crash) is the last of them.
  std::timed_mutex sendLock;
  // The wake event (auto-reset). A condition of its own: the process's service is never destroyed,
  // so a worker still waiting when the process exits never holds up the exit.
  std::mutex wakeLock;
  std::condition_variable wakeCond;
  // Guarded by wakeLock. It stays true until WaitWake consumes it, so a Wake that comes before the
  // worker starts waiting is not lost, and several Wakes fold into one pass.
  bool woken = false;
  util::Thread worker;
  // Guarded by lock and true only when the thread really started; after a failed start, the next
  // Raise tries again.
  bool workerStarted = false;
  std::mutex joinLock;  // one Join at a time
  // Guarded by lock; it lets the destructor skip a second Stop.
  bool stopCalled = false;

  explicit ServiceState(bool process) : processClient(process) {}

  void Wake() {
    {
      std::lock_guard<std::mutex> g(wakeLock);
      woken = true;
    }
    wakeCond.notify_one();
  }
  void WaitWake() {
    std::unique_lock<std::mutex> g(wakeLock);
    // The predicate covers spurious wakeups as well as wakes sent before the wait began.
    wakeCond.wait(g, [this] { return woken; });
    woken = false;
  }
};

}  // namespace analytics_detail

using analytics_detail::ServiceState;

namespace {

// 1u << 20 gives the worker a stack of 1 MiB.
constexpr size_t kWorkerStack = 1u << 20;  // libcurl with TLS under the hood

void SetText(analytics::PropertiesNode& node, const char* key, const std::string& value) {
  // A value the client refuses (not UTF-8, too long) is left out with the client's message; the
  // event still goes.
  node.SetString(key, value);
}

// One pass per wake; returns false when the worker is to end.
bool WorkerPass(ServiceState& s) {
  // Blocks until Raise, Init or Stop calls Wake.
  s.WaitWake();
  // Before Init nothing is sent and pending stays as it is. The worker keeps waiting unless a stop
  // was requested, in which case it ends with those events unsent.
  if (!s.initialised.load()) return !s.stopRequested.load();

  // Held for the whole pass, so RaiseNow cannot mix its events in with these; it waits for the
  // pass to end, for up to 5 seconds.
  std::lock_guard<std::timed_mutex> send(s.sendLock);
  std::deque<UsageEvent> events;
  {
    std::lock_guard<std::mutex> g(s.lock);
    // The swap takes the whole list at once and releases lock quickly, so Raise can keep adding
    // events while this pass sends.
    events.swap(s.pending);
  }
  analytics::Client* client = s.client.load();
  for (const UsageEvent& e : events) {
    LOG_INFO("analytics, event=[%s].", e.name.c_str());
    client->Track(e.name, e.properties);
    client->LoadStagingIfPending();
    // A failed flush is only logged, and the pass moves on to the next event.
    if (client->QueueSize() > 0 && !client->Flush()) {
      LOG_ERROR("analytics flush failed! event=[%s]", e.name.c_str());
    }
  }
  std::lock_guard<std::mutex> g(s.lock);
  // Checked under lock: the worker continues unless a stop was requested and nothing is left. When
  // a stop comes after the pending list was taken, the Wake from Stop starts one more pass, which
  // ends the loop.
  return !(s.stopRequested.load() && s.pending.empty());
}

void WorkerMain(std::shared_ptr<ServiceState> s) {
  // The worker holds its own shared_ptr, so the state outlives the service when a join times out.
  while (WorkerPass(*s)) {
  }
  LOG_INFO("analytics, exit thread.");
}

std::string CodeOfLanguage(const std::string& selectLang) {
  return config::LanguageTable::CodeOfName(selectLang);
}

}  // namespace

// ---- the service ---------------------------------------------------------------------------------------

EventService::EventService() : EventService(false) {}

EventService::EventService(bool processClient) : state_(std::make_shared<ServiceState>(processClient)) {}

EventService::~EventService() {
  bool stopped;
  {
    std::lock_guard<std::mutex> g(state_->lock);
    // stopCalled is read under lock, because Stop sets it from any thread.
    stopped = state_->stopCalled;
  }
  if (!stopped) Stop();
}

// Callable more than once. The first successful call creates the client and registers the fixed
// system properties, while every call registers the common properties again, so a later call
// updates them.
bool EventService::Init(const AnalyticsSettings& settings) {
  ServiceState& s = *state_;
  // initLock makes sure two concurrent first calls create only one client.
  std::lock_guard<std::mutex> g(s.initLock);
  const bool first = !s.initialised.load();
  analytics::Client* client = s.client.load();
  if (first) {
    client = nullptr;
    if (s.processClient) {
      if (analytics::Init(settings.stagingPath, settings.serverUrls, settings.distinctId))
        client = analytics::Instance();
    } else {
      s.ownClient = analytics::Client::Create(settings.stagingPath, settings.serverUrls, settings.distinctId);
      client = s.ownClient.get();
    }
    LOG_INFO("analytics init tid=[%s], result=[%d].", settings.tid.c_str(), client != nullptr ? 1 : 0);
    // A failed first call leaves initialised false, so a later call tries again.
    if (client == nullptr) return false;
    client->SetVerbose(false);
    analytics::PropertiesNode fixed = SystemProperties(CurrentSystemFacts());
    SetText(fixed, "tid", settings.tid);
    client->RegisterSuperProperties(fixed);
  }

  analytics::PropertiesNode common;
  SetText(common, "downloader_ver", settings.programVersion);
  common.SetNumber("pid", config::StatusNumber(settings.productId));
  SetText(common, "pver", settings.productVersion);
  SetText(common, "psource", settings.channel);
  SetText(common, "pbrand", settings.brand);
  // An empty language code is sent as "ENG".
  SetText(common, "plang", settings.langCode.empty() ? std::string("ENG") : settings.langCode);
  client->RegisterSuperProperties(common);

  if (first) {
    // Only now may the worker send: the events raised before this carry the common properties too.
    s.client.store(client);
    s.initialised.store(true);
    s.Wake();  // events raised before now go out in the worker's next pass
  }
  return true;
}

bool EventService::Initialised() const { return state_->initialised.load(); }

analytics::Client* EventService::Client() const { return state_->client.load(); }

size_t EventService::PendingCount() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->pending.size();
}

bool EventService::WorkerStarted() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->workerStarted;
}

void EventService::Raise(UsageEvent event) {
  ServiceState& s = *state_;
  std::lock_guard<std::mutex> g(s.lock);
  if (s.stopRequested.load()) return;
  s.pending.push_back(std::move(event));
  if (!s.workerStarted) {
    std::shared_ptr<ServiceState> shared = state_;
    s.workerStarted = s.worker.Start([shared] { WorkerMain(shared); }, kWorkerStack, "analytics");
    if (!s.workerStarted) LOG_ERROR("analytics, worker thread could not be started.");
  }
  s.Wake();
}

bool EventService::RaiseNow(UsageEvent event) {
  ServiceState& s = *state_;
  // Reading initialised first ensures the client pointer that follows was stored by Init; without
  // Init the event is queued and the call reports false.
  analytics::Client* client = s.initialised.load() ? s.client.load() : nullptr;
  if (client == nullptr) {
    Raise(std::move(event));
    return false;
  }
  // After what the worker is sending now (bounded: a worker stuck in the network is not waited for).
  std::unique_lock<std::timed_mutex> send(s.sendLock, std::defer_lock);
  // After 5 seconds it goes on without the lock, and unique_lock unlocks on exit only if it got
  // the lock.
  if (!send.try_lock_for(std::chrono::seconds(5))) LOG_WARN("analytics, the worker is still sending.");
  std::deque<UsageEvent> events;
  {
    std::lock_guard<std::mutex> g(s.lock);
    events.swap(s.pending);
  }
  // The given event is tracked after all pending ones, so it is always the newest record.
  events.push_back(std::move(event));
  for (const UsageEvent& e : events) client->Track(e.name, e.properties);
  client->LoadStagingIfPending();
  // The event is the newest record: it has gone when the queue has been emptied.
  bool sent = true;
  while (sent && client->QueueSize() > 0) sent = client->Flush();
  // The process is about to end: what is left waits in the staging file for the next run.
  client->Shutdown();
  return sent;
}

// Returns true at once when no worker was ever started; otherwise it returns the result of joining
// with timeoutMs. Setting stopRequested under lock means no Raise can add events after this point.
bool EventService::Stop(uint32_t timeoutMs) {
  ServiceState& s = *state_;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stopRequested.store(true);
    s.stopCalled = true;
    if (!s.workerStarted) return true;
  }
  // Wakes a waiting worker so that it sees the stop; if Init has run, the worker still sends the
  // pending events first.
  s.Wake();
  // Concurrent Stop calls join the worker one after another.
  std::lock_guard<std::mutex> j(s.joinLock);
  return s.worker.Join(timeoutMs);
}

EventService& Events() {
  // Allocated on the heap and never deleted, so the service and its worker are never torn down
  // during static destruction at exit.
  static EventService* service = new EventService(true);
  return *service;
}

// ---- initialisation ---------------------------------------------------------------------------------------

namespace {
// "name:port" or "[address]:port" (an IPv6 address alone has colons but no port).
bool HasOwnPort(const std::string& host) {
  const size_t colon = host.rfind(':');
  // For example, "stats" (no colon) and "stats:" (nothing after the colon) both have no port.
  if (colon == std::string::npos || colon + 1 == host.size()) return false;
  for (size_t i = colon + 1; i < host.size(); ++i)
    if (host[i] < '0' || host[i] > '9') return false;
  const std::string name = host.substr(0, colon);
  // For example, "[::1]:443" leaves "[::1]", which ends with ']', so it has a port.
  if (!name.empty() && name.front() == '[') return name.back() == ']';
  // For example, "fe80::1" ends in digits, but the part before them ("fe80:") still contains a
  // colon, so it is a bare IPv6 address without a port.
  return name.find(':') == std::string::npos;
}
}  // namespace

std::vector<std::string> AnalyticsServerUrls(const std::string& host, const std::string& backupHost,
                                             const std::string& project) {
  std::vector<std::string> urls;
  for (const std::string* h : {&host, &backupHost}) {
    urls.push_back("https://" + *h + (HasOwnPort(*h) ? std::string() : util::Format(":%d", kAnalyticsPort)) +
                   "/sa?project=" + project);
  }
  return urls;
}

AnalyticsSettings ProgramAnalyticsSettings(const std::string& project, const std::string& tid,
                                           const config::ProductConfig& product,
                                           const config::RuntimeConfig& runtime,
                                           const std::string& selectLang) {
  AnalyticsSettings s;
  s.tid = tid;
  s.serverUrls = AnalyticsServerUrls(product.services.AnalyticsHost, product.services.AnalyticsBackupHost,
                                     project);
  s.stagingPath = platform::files::TempFolder() + kAnalyticsStagingName;
  s.distinctId = config::GetClientSign(product.ProductBrand);
  s.programVersion = platform::res::ProgramVersion(true);
  s.productId = product.ProductID;
  s.productVersion = runtime.version;
  s.channel = product.Channel;
  s.brand = product.ProductBrand;
  s.langCode = CodeOfLanguage(selectLang);
  return s;
}

bool InitAnalytics(const AnalyticsSettings& settings) { return Events().Init(settings); }

bool InitAnalytics(const std::string& project, const std::string& tid, const config::ProductConfig& product,
                   const config::RuntimeConfig& runtime, const std::string& selectLang) {
  return InitAnalytics(ProgramAnalyticsSettings(project, tid, product, runtime, selectLang));
}

bool StopAnalytics(uint32_t timeoutMs) { return Events().Stop(timeoutMs); }

// ---- system properties ------------------------------------------------------------------------------------

SystemFacts CurrentSystemFacts() {
  SystemFacts f;
  f.kernelRelease = platform::sys::OsVersion();
  f.is64Bit = platform::sys::Is64BitMachine();
  // The user's locale, looked up as the C library does for messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      f.locale = value;
      break;
    }
  }
  f.biasMinutes = LocalBiasMinutes(static_cast<int64_t>(std::time(nullptr)));
  return f;
}

analytics::PropertiesNode SystemProperties(const SystemFacts& facts) {
  analytics::PropertiesNode p;
  p.SetString("ostype", "linux");
  p.SetString("os_version", OsVersionText(facts.kernelRelease));
  p.SetNumber("osbit", facts.is64Bit ? 64 : 32);
  p.SetString("oslang", OsLanguage(facts.locale));
  p.SetNumber("oszone", OsZone(facts.biasMinutes));
  return p;
}

std::string OsVersionText(const std::string& kernelRelease) {
  unsigned long major = 0, minor = 0;
  size_t i = 0;
  auto number = [&](unsigned long& out) {
    const size_t start = i;
    // At most 9 digits are taken per number, so 999999999 is the largest value and fits even a
    // 32-bit unsigned long. For example, "5.15.0-91-generic" gives "5.15", "6" gives "6.0", and
    // "abc" gives "0.0".
    while (i < kernelRelease.size() && kernelRelease[i] >= '0' && kernelRelease[i] <= '9' && i - start < 9) {
      out = out * 10 + static_cast<unsigned long>(kernelRelease[i] - '0');
      ++i;
    }
    return i > start;
  };
  if (!number(major)) return "0.0";
  if (i < kernelRelease.size() && kernelRelease[i] == '.') {
    ++i;
    // A dot with no digits after it leaves minor at 0, so "5." gives "5.0".
    number(minor);
  }
  return util::Format("%lu.%lu", major, minor);
}

std::string OsLanguage(const std::string& locale) {
  // For example, "de_DE.UTF-8" gives "de", while "C.UTF-8" gives "C", which becomes "en".
  const size_t end = locale.find_first_of("_-.@");
  std::string language = locale.substr(0, end);
  if (language.empty() || language == "C" || language == "POSIX") return "en";
  return std::string(util::Utf16Prefix(language, 31));
}

// Integer division truncates toward zero: a bias of -480 gives 8, and a bias of 330 gives -5.
int OsZone(int biasMinutes) { return biasMinutes / -60; }

// ---- the events -------------------------------------------------------------------------------------------

UsageEvent PageEvent(const std::string& name) { return UsageEvent{name, {}}; }

UsageEvent PageEventWithPage(const std::string& name, const std::string& page) {
  UsageEvent e{name, {}};
  SetText(e.properties, "page", page);
  return e;
}

UsageEvent PageEventWithButton(const std::string& name, const std::string& button) {
  UsageEvent e{name, {}};
  SetText(e.properties, "button", button);
  return e;
}

UsageEvent PopClickEvent(const std::string& page, const std::string& button) {
  UsageEvent e{"pop_click", {}};
  SetText(e.properties, "page", page);
  SetText(e.properties, "button", button);
  return e;
}

// Numbers go in through SetNumber, which never refuses a value; a refused text only leaves its key
// out of the event.
UsageEvent DownloaderConfigEvent(const config::DownloaderConfigEvent& v) {
  UsageEvent e{"downloader_config", {}};
  SetText(e.properties, "name", v.name);
  SetText(e.properties, "exe_name", v.processName);
  e.properties.SetNumber("pkg_size", v.fileSize);
  SetText(e.properties, "pkg_url", v.downloadUrl);
  SetText(e.properties, "pkg_md5", v.md5);
  SetText(e.properties, "x64_pkg_url", v.downloadUrlX64);
  SetText(e.properties, "x64_pkg_md5", v.md5X64);
  e.properties.SetNumber("error_code", v.code);
  return e;
}

UsageEvent DownloaderDnsEvent(const std::string& domain, const std::string& ip) {
  UsageEvent e{"downloader_dns", {}};
  SetText(e.properties, "domain", domain);
  SetText(e.properties, "ip", ip);
  return e;
}

UsageEvent DownloaderCoverEvent(const std::string& coverVersion, const std::string& button) {
  UsageEvent e{"downloader_cover", {}};
  SetText(e.properties, "cover_version", coverVersion);
  SetText(e.properties, "button", button);
  return e;
}

UsageEvent DownloaderDownloadEvent(const std::string& type, const std::string& state, int64_t resumedown,
                                   const std::string& domain, int64_t times, int64_t speed,
                                   int64_t duration, int64_t errorCode) {
  UsageEvent e{"downloader_download", {}};
  SetText(e.properties, "type", type);
  SetText(e.properties, "state", state);
  SetText(e.properties, "domain", domain);
  e.properties.SetNumber("resumedown", resumedown);
  e.properties.SetNumber("times", times);
  e.properties.SetNumber("speed", speed);
  e.properties.SetNumber("duration", duration);
  e.properties.SetNumber("error_code", errorCode);
  return e;
}

UsageEvent DownloaderInstallEvent(const std::string& type, const std::string& state, int64_t times,
                                  int64_t speed, int64_t duration, int64_t errorCode) {
  UsageEvent e{"downloader_install", {}};
  SetText(e.properties, "type", type);
  SetText(e.properties, "state", state);
  e.properties.SetNumber("times", times);
  e.properties.SetNumber("speed", speed);
  e.properties.SetNumber("duration", duration);
  e.properties.SetNumber("error_code", errorCode);
  return e;
}

UsageEvent DownloaderCrashEvent(uint64_t address, uint64_t offset, const std::string& moduleFile,
                                const std::string& section, uint32_t code) {
  UsageEvent e{"downloader_crash", {}};
  // At least 8 upper-case hexadecimal digits, and more when needed; for example, 0x1A2B is written
  // as "0x00001A2B".
  SetText(e.properties, "crashaddr", util::Format("0x%08" PRIX64, address));
  SetText(e.properties, "crashoffset", util::Format("%" PRIu64, offset));
  SetText(e.properties, "crashfilename", moduleFile);
  SetText(e.properties, "crashsection", section);
  e.properties.SetNumber("error_code", code);
  return e;
}

UsageEvent StartProductEvent(int64_t errorCode) {
  UsageEvent e{"start_product", {}};
  e.properties.SetNumber("error_code", errorCode);
  return e;
}

// ---- the senders ------------------------------------------------------------------------------------------

void SendDownloaderStartup() { Events().Raise(PageEvent("downloader_startup")); }
// Each sender queues its event through Raise and returns at once; only SendDownloaderCrashNow
// sends on the calling thread.
void SendDownloaderPop() { Events().Raise(PageEvent("downloader_pop")); }
void SendPopView(const std::string& page) { Events().Raise(PageEventWithPage("pop_view", page)); }
void SendPopClick(const std::string& page, const std::string& button) {
  Events().Raise(PopClickEvent(page, button));
}
void SendDownloaderCoverPop() { Events().Raise(PageEvent("downloader_cover_pop")); }
void SendDownloaderCover(const std::string& coverVersion, const std::string& button) {
  Events().Raise(DownloaderCoverEvent(coverVersion, button));
}
void SendDownloaderClick(const std::string& button) {
  Events().Raise(PageEventWithButton("downloader_click", button));
}
void SendSentLogPop() { Events().Raise(PageEvent("sent_log_pop")); }
void SendLanguageChanged() { Events().Raise(PageEvent("language_changed")); }
void SendInstallationFolderChanged() { Events().Raise(PageEvent("installation_folder_changed")); }
void SendDownloaderConfig(const config::DownloaderConfigEvent& values) {
  Events().Raise(DownloaderConfigEvent(values));
}
void SendDownloaderDns(const std::string& domain, const std::string& ip) {
  Events().Raise(DownloaderDnsEvent(domain, ip));
}
void SendDownloaderDownload(const std::string& type, const std::string& state, int64_t resumedown,
                            const std::string& domain, int64_t times, int64_t speed, int64_t duration,
                            int64_t errorCode) {
  Events().Raise(DownloaderDownloadEvent(type, state, resumedown, domain, times, speed, duration, errorCode));
}
void SendDownloaderInstall(const std::string& type, const std::string& state, int64_t times, int64_t speed,
                           int64_t duration, int64_t errorCode) {
  Events().Raise(DownloaderInstallEvent(type, state, times, speed, duration, errorCode));
}
void SendStartProduct(int64_t errorCode) { Events().Raise(StartProductEvent(errorCode)); }
void SendDownloaderWeb(const std::string& page) { Events().Raise(PageEventWithPage("downloader_web", page)); }
void SendDownloaderFinishPop() { Events().Raise(PageEvent("downloader_finish_pop")); }
void SendDownloaderErrorPop() { Events().Raise(PageEvent("downloader_error_pop")); }
void SendDownloaderCrash(uint64_t address, uint64_t offset, const std::string& moduleFile,
                         const std::string& section, uint32_t code) {
  Events().Raise(DownloaderCrashEvent(address, offset, moduleFile, section, code));
}
bool SendDownloaderCrashNow(uint64_t address, uint64_t offset, const std::string& moduleFile,
                            const std::string& section, uint32_t code) {
  // False when Init has not run (the event is queued instead) or when a flush failed.
  return Events().RaiseNow(DownloaderCrashEvent(address, offset, moduleFile, section, code));
}

}  // namespace report
