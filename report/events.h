// Usage events: the program's own layer over the analytics client (report/analytics.h).
//
// One process-wide service (Events()) is initialised with the program's identity and the common
// properties (InitAnalytics), accepts events from any thread without blocking (each sender below only
// appends to a pending list and wakes the worker), and hands them to the analytics client on its one
// worker thread, which tracks each event and flushes right after it. Events raised before the
// initialisation stay pending and go out in the first pass after it. StopAnalytics ends the worker
// with a bounded wait when the program closes.
//
// Every event the program raises has a sender here with exactly the event's name and properties;
// the comment of each sender says where it is raised. Senders never fail and never block on the
// network: an uninitialised or stopped service simply never sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/analytics_node.h"

namespace analytics {
class Client;
}

namespace config {
struct ProductConfig;
struct RuntimeConfig;
struct DownloaderConfigEvent;
}  // namespace config

namespace report {

// ---- values of the catalog -------------------------------------------------------------------------

inline constexpr char kAnalyticsProject[] = "UA_Orq_Web";
inline constexpr char kAnalyticsTid[] = "UA-Orq-Web";
inline constexpr int kAnalyticsPort = 8106;
inline constexpr char kAnalyticsStagingName[] = "orq_analytics";
inline constexpr uint32_t kAnalyticsStopTimeoutMs = 5000;

// Pages of "pop_view" / "pop_click".
inline constexpr char kPagePrivacyPolicy[] = "Privacy_Policy";
inline constexpr char kPageNotSupportX86[] = "not_support_x86";
inline constexpr char kPageInstallErrorSoftware[] = "install_error_software";
inline constexpr char kPageInstallErrorFolder[] = "install_error_folder";
inline constexpr char kPageInstallErrorDisk[] = "install_error_disk";
inline constexpr char kPageInstallErrorDiskFull[] = "install_error_disk_full";
// Buttons of "pop_click".
inline constexpr char kButtonAgreeToInstall[] = "agree_to_install";
inline constexpr char kButtonDisagree[] = "disagree";
inline constexpr char kButtonPrivacyPolicy[] = "privacy_policy";
inline constexpr char kButtonUserAgreement[] = "user_agreement";
inline constexpr char kButtonOk[] = "ok";
inline constexpr char kButtonClose[] = "close";
inline constexpr char kButtonChangeInstallLocation[] = "change_install_location";
inline constexpr char kButtonCleanDisk[] = "clean_disk";
// Buttons of "downloader_cover".
inline constexpr char kButtonCoverYes[] = "downloader_cover_yes";
inline constexpr char kButtonCoverNo[] = "downloader_cover_no";
// Buttons of "downloader_click" ("privacy_policy" and "close" as above).
inline constexpr char kButtonInstall[] = "install";
inline constexpr char kButtonEula[] = "eula";
inline constexpr char kButtonEndClose[] = "end_close";
inline constexpr char kButtonCloseErrorTips[] = "close_error_tips";
inline constexpr char kButtonStartProduct[] = "start_product";
inline constexpr char kButtonRedownload[] = "re-download";
inline constexpr char kButtonHelp[] = "help";
inline constexpr char kButtonSendErrorReport[] = "send_error_report";
inline constexpr char kButtonSettings[] = "settings";
inline constexpr char kButtonTrayExit[] = "tray_exit";
// Pages of "downloader_web".
inline constexpr char kPageThankYou[] = "thank_you_page";
inline constexpr char kPagePackage[] = "package_page";
// "state" of "downloader_download" / "downloader_install".
inline constexpr char kStateBegin[] = "begin";
inline constexpr char kStateFinish[] = "finish";
// "type": the task kind names.
inline constexpr char kTypeDotNet[] = "donet";
inline constexpr char kTypeDependent[] = "depend";
inline constexpr char kTypeProduct[] = "product";

// ---- initialisation -----------------------------------------------------------------------------------

// What the service is initialised with. The first successful initialisation creates the client
// (staging file, addresses, distinct id) and registers "tid" and the system properties; every call
// then refreshes the common properties ("downloader_ver", "pid", "pver", "psource", "pbrand",
// "plang").
struct AnalyticsSettings {
  std::string tid = kAnalyticsTid;
  std::vector<std::string> serverUrls;  // tried in order; see AnalyticsServerUrls
  std::string stagingPath;              // the client's staging file
  std::string distinctId;               // the client identity (ClientSign)
  std::string programVersion;           // "downloader_ver", four parts
  std::string productId;                // "pid", read as an integer
  std::string productVersion;           // "pver": the runtime configuration's version
  std::string channel;                  // "psource"
  std::string brand;                    // "pbrand"
  std::string langCode;                 // "plang": "ENG", "CHS", ...
};

// "https://<host>:8106/sa?project=<project>" for the host, then the same for the backup host. A host
// given with its own port ("name:port", "[address]:port") keeps that port.
std::vector<std::string> AnalyticsServerUrls(const std::string& host, const std::string& backupHost,
                                             const std::string& project = kAnalyticsProject);

// The settings as the program builds them: the analytics hosts of the product's Services block, the
// staging file in the temporary folder, the client identity of the product's brand, this program's
// version, the product's id, channel and brand, the runtime version, and the code of the selected
// language (its display name; "ENG" when it names none).
AnalyticsSettings ProgramAnalyticsSettings(const std::string& project, const std::string& tid,
                                           const config::ProductConfig& product,
                                           const config::RuntimeConfig& runtime,
                                           const std::string& selectLang);

// Initialises the process's service. Called by the main window when the preparation starts
// (project kAnalyticsProject, tid kAnalyticsTid) and again when the user changes the language
// before the download; a repeated call only refreshes the common properties. Logs
// "analytics init tid=[%s], result=[%d]." at the first attempts until one succeeds. True when the
// service is initialised afterwards (false: an empty or overlong client identity).
bool InitAnalytics(const AnalyticsSettings& settings);
bool InitAnalytics(const std::string& project, const std::string& tid, const config::ProductConfig& product,
                   const config::RuntimeConfig& runtime, const std::string& selectLang);

// Stops the process's worker: waits at most `timeoutMs` for it to end. Called by the main window
// when it closes, after the track record was sent. Events raised afterwards are not sent; records
// still queued in the client are written to its staging file at exit. True when the worker ended
// (or never ran) within the time.
bool StopAnalytics(uint32_t timeoutMs = kAnalyticsStopTimeoutMs);

// ---- system properties --------------------------------------------------------------------------------

// The machine facts the system properties are made of.
struct SystemFacts {
  std::string kernelRelease;  // "6.1.0-18-amd64"
  bool is64Bit = true;
  std::string locale;         // the user's locale name: "de_AT.UTF-8", "C", ...
  int biasMinutes = 0;        // UTC minus local time, in minutes (UTC+8: -480)
};
SystemFacts CurrentSystemFacts();

// "ostype" "linux", "os_version" (major.minor of the kernel), "osbit" (64 or 32), "oslang" (the
// locale's language), "oszone" (hours east of UTC, truncated).
analytics::PropertiesNode SystemProperties(const SystemFacts& facts);
// "%d.%d" of the release's first two numbers; "0.0" when it has none.
std::string OsVersionText(const std::string& kernelRelease);
// The language part of a locale name (before any "_", "-", "." or "@"), at most 31 characters;
// "en" for "C", "POSIX" and an empty name.
std::string OsLanguage(const std::string& locale);
// The bias in minutes divided by -60, truncated toward zero (UTC-03:30, bias 210, gives -3).
int OsZone(int biasMinutes);

// ---- the events -------------------------------------------------------------------------------------

struct UsageEvent {
  std::string name;
  analytics::PropertiesNode properties;
};

// The shapes: each builds one event with exactly the catalog's property names and types.
// Page event: no property, or one string property "page" or "button".
UsageEvent PageEvent(const std::string& name);
UsageEvent PageEventWithPage(const std::string& name, const std::string& page);
UsageEvent PageEventWithButton(const std::string& name, const std::string& button);
// "pop_click": "page", "button".
UsageEvent PopClickEvent(const std::string& page, const std::string& button);
// "downloader_config": "name", "exe_name", "pkg_size" (integer), "pkg_url", "pkg_md5", "x64_pkg_url",
// "x64_pkg_md5", "error_code" (integer).
UsageEvent DownloaderConfigEvent(const config::DownloaderConfigEvent& values);
// "downloader_dns": "domain", "ip".
UsageEvent DownloaderDnsEvent(const std::string& domain, const std::string& ip);
// "downloader_cover": "cover_version", "button".
UsageEvent DownloaderCoverEvent(const std::string& coverVersion, const std::string& button);
// "downloader_download": "type", "state", "domain" (strings); "resumedown", "times", "speed",
// "duration", "error_code" (integers).
UsageEvent DownloaderDownloadEvent(const std::string& type, const std::string& state, int64_t resumedown,
                                   const std::string& domain, int64_t times, int64_t speed,
                                   int64_t duration, int64_t errorCode);
// "downloader_install": "type", "state" (strings); "times", "speed", "duration", "error_code".
UsageEvent DownloaderInstallEvent(const std::string& type, const std::string& state, int64_t times,
                                  int64_t speed, int64_t duration, int64_t errorCode);
// "downloader_crash": "crashaddr" ("0x%08X": at least eight upper-case hexadecimal digits, all of
// them for a wider address), "crashoffset" (unsigned decimal), "crashfilename", "crashsection"
// (strings); "error_code" (integer).
UsageEvent DownloaderCrashEvent(uint64_t address, uint64_t offset, const std::string& moduleFile,
                                const std::string& section, uint32_t code);
// "start_product": "error_code".
UsageEvent StartProductEvent(int64_t errorCode);

// ---- the senders: one line at each place the program raises an event ---------------------------

// "downloader_startup" — the main window was initialised.
void SendDownloaderStartup();
// "downloader_pop" — the main window was initialised outside fork mode and no earlier download is
// being resumed.
void SendDownloaderPop();
// "pop_view" {page} — a prompt was shown: kPagePrivacyPolicy (privacy box), kPageNotSupportX86
// (32-bit system refused), kPageInstallErrorSoftware (product running), kPageInstallErrorFolder
// (folder not writable), kPageInstallErrorDisk (not enough space before installing),
// kPageInstallErrorDiskFull (not enough space while downloading).
void SendPopView(const std::string& page);
// "pop_click" {page, button} — a prompt was answered:
//   kPagePrivacyPolicy: kButtonAgreeToInstall, kButtonDisagree, kButtonPrivacyPolicy, kButtonUserAgreement
//   kPageInstallErrorSoftware, kPageInstallErrorFolder: kButtonOk, kButtonClose
//   kPageInstallErrorDisk: kButtonChangeInstallLocation, kButtonCleanDisk, kButtonClose
//   kPageInstallErrorDiskFull: kButtonCleanDisk, kButtonClose
void SendPopClick(const std::string& page, const std::string& button);
// "downloader_cover_pop" — the already-installed prompt was shown.
void SendDownloaderCoverPop();
// "downloader_cover" {cover_version, button} — that prompt was answered (kButtonCoverYes/No), with
// the installed version.
void SendDownloaderCover(const std::string& coverVersion, const std::string& button);
// "downloader_click" {button} — a main window button (kButtonInstall, kButtonEula,
// kButtonPrivacyPolicy, kButtonClose, kButtonEndClose, kButtonCloseErrorTips, kButtonStartProduct,
// kButtonRedownload, kButtonHelp, kButtonSendErrorReport, kButtonSettings) or the tray menu's exit
// (kButtonTrayExit).
void SendDownloaderClick(const std::string& button);
// "sent_log_pop" — the error-report dialog was shown.
void SendSentLogPop();
// "language_changed" — the language was changed before the download.
void SendLanguageChanged();
// "installation_folder_changed" — the install folder was changed before the download.
void SendInstallationFolderChanged();
// "downloader_config" — the runtime configuration was loaded (the request's values and result).
void SendDownloaderConfig(const config::DownloaderConfigEvent& values);
// "downloader_dns" {domain, ip} — the download service's name query: the name and its addresses.
void SendDownloaderDns(const std::string& domain, const std::string& ip);
// "downloader_download" — state kStateBegin when the first download attempt is prepared (times 1,
// speed 0, duration 0, error_code 0); kStateFinish at the first install of a downloaded task (times =
// download attempts + 1, bytes per second, seconds, 0) or after a failed download (speed 0, duration =
// download end - start, the download error). `type` is the task kind name, `domain` the host of the
// task's address, `resumedown` 1 when the run configuration said an earlier run had started
// downloading.
void SendDownloaderDownload(const std::string& type, const std::string& state, int64_t resumedown,
                            const std::string& domain, int64_t times, int64_t speed, int64_t duration,
                            int64_t errorCode);
// "downloader_install" — state kStateBegin at the first installer run (times 1, 0, 0, 0);
// kStateFinish after a successful run (times = install attempts + 1, bytes per second of the install,
// duration, 0) or after the last retry failed (speed 0, duration = install end - start, the result).
void SendDownloaderInstall(const std::string& type, const std::string& state, int64_t times, int64_t speed,
                           int64_t duration, int64_t errorCode);
// "start_product" {error_code} — the product was started (the start's result).
void SendStartProduct(int64_t errorCode);
// "downloader_web" {page} — the thank-you page (kPageThankYou) or the package page (kPagePackage)
// was opened.
void SendDownloaderWeb(const std::string& page);
// "downloader_finish_pop" — the completion page was shown.
void SendDownloaderFinishPop();
// "downloader_error_pop" — the error page was shown.
void SendDownloaderErrorPop();
// "downloader_crash" — queued like the others. The crash handler uses SendDownloaderCrashNow.
void SendDownloaderCrash(uint64_t address, uint64_t offset, const std::string& moduleFile,
                         const std::string& section, uint32_t code);
// "downloader_crash" raised by the crash handler: the event (after every event still pending) is
// tracked and flushed on the calling thread, and whatever the server did not take is written to the
// client's staging file for the next run. True when the server took it. Without an initialised
// service the event is only queued.
bool SendDownloaderCrashNow(uint64_t address, uint64_t offset, const std::string& moduleFile,
                            const std::string& section, uint32_t code);

// ---- the service -------------------------------------------------------------------------------------

namespace analytics_detail {
struct ServiceState;
}

class EventService {
 public:
  // A service with a client of its own (tests). The process's service, Events(), uses the
  // process-wide analytics client instead.
  EventService();
  ~EventService();  // stops the worker (bounded wait); a worker still busy ends by itself later
  EventService(const EventService&) = delete;
  EventService& operator=(const EventService&) = delete;

  bool Init(const AnalyticsSettings& settings);
  bool Initialised() const;

  // Queues the event and wakes the worker (starting it at the first event). After Stop the event is
  // dropped.
  void Raise(UsageEvent event);
  // The crash path: see SendDownloaderCrashNow.
  bool RaiseNow(UsageEvent event);

  // Asks the worker to end after the events it has and waits at most `timeoutMs`; true when it
  // ended (or never ran).
  bool Stop(uint32_t timeoutMs = kAnalyticsStopTimeoutMs);

  // The client once initialised (nullptr before).
  analytics::Client* Client() const;
  // Events raised but not yet taken by the worker.
  size_t PendingCount() const;
  // Whether the worker thread was started.
  bool WorkerStarted() const;

 private:
  friend EventService& Events();
  explicit EventService(bool processClient);

  std::shared_ptr<analytics_detail::ServiceState> state_;
};

// The process's service (created on first use, never destroyed).
EventService& Events();

}  // namespace report
