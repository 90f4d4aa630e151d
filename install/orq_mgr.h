// The install manager: the one object that turns the configuration into work and drives it. It holds
// the product, runtime and run configurations, owns the task list (one task = one package to
// download and one installer to run), queues the downloads in the download service, receives the
// service's callbacks, runs the installers one kind at a time and tells the window what happened
// through OrqNotifyHandler. It also writes the per-task results into the track store and raises the
// download and install usage events (install/events_hook.h).
//
// A normal run, as the window drives it:
//
//   OrqMgr& mgr = install::Mgr();            // the process's one manager
//   mgr.LoadLocalXml(); mgr.ReadRunConfig(); // start-up
//   mgr.SetNotifyHandler(&window); mgr.SetMainWindow(id);
//   mgr.PrepareDown();                       // preparation thread: runtime configuration, tasks
//   mgr.BuildInstallPara(languageCode);      // the user pressed Install
//   mgr.StartDownTask(TaskKind::DotNet); ... Dependent; ... Product;
//   mgr.WriteRunConfig();
//   while (!mgr.InstallTask(kind)) ...       // install thread, kinds 0, 1, 2 in turn
//   mgr.RetryDownTask(id);                   // install thread, for each retry the window queued
//   mgr.SetTrackFields(); mgr.StopAllTasks(); // closing
//
// Threads. The download service calls the IDownloaderManagerCallBack operations on its own threads;
// InstallTask and RetryDownTask run on the install thread; the rest on the window's threads. The
// task list is built by PrepareDown before any download starts and never shrinks; its records are
// guarded by one lock, so every read from outside goes through a copy (Tasks(), Task()) and every
// change through an operation of this class. Handlers are called without that lock held, so they may
// call back into the manager. The configuration records (Product(), Runtime(), Run()) are written by
// the start-up and by PrepareDown before the downloads start, and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/product.h"
#include "config/runconfig.h"
#include "config/runtime.h"
#include "download/downloader_manager.h"
#include "platform/files.h"

namespace install {

enum class TaskKind : int32_t { DotNet = 0, Dependent = 1, Product = 2 };
// "donet", "depend", "product": the names used in events and track fields.
const char* TaskKindName(TaskKind kind);

constexpr int32_t kDotNetTaskId = 9876;         // the .NET runtime task
constexpr int32_t kCompanionProductId = 10819;  // the companion application

// Download status of a task.
constexpr int32_t kDownNotStarted = 0, kDownRunning = 1, kDownFailed = 2, kDownFinished = 3;
// Install status of a task.
constexpr int32_t kInstallNotStarted = 0, kInstallRunning = 1, kInstallFailed = 2, kInstallSucceeded = 3;
// Install results the manager gives itself (any other value is the installer's exit code).
constexpr int32_t kInstallCannotRun = -1;    // the package could not be opened or started
constexpr int32_t kInstallUnverified = -2;   // the package was neither digest-checked nor HTTPS-only

// One package: where it comes from, how far its download is, how its installer is run and how that
// went. Times are seconds since 1970.
struct DownTask {
  int32_t id = 0;                // product id; kDotNetTaskId for the .NET runtime
  std::string url;
  std::string saveFolder;
  std::string md5List;           // accepted digests, ","-separated; empty: not checked
  std::string historyMd5;
  std::string fileVersion;       // "%d.%d.%d.%d" of the downloaded package
  std::string serverVersion;     // product task: the runtime configuration's version
  std::string fileName;          // as the download service named it
  int64_t totalSize = 0;
  int64_t downloadedSize = 0;
  int64_t speed = 0;             // the service's unit (bytes per second)
  int64_t downStart = 0, downEnd = 0;
  bool takenFromDisk = false;    // the download job took the file already on disk (nothing fetched)
  int32_t downStatus = kDownNotStarted;
  int32_t downError = 0;
  std::string downFailure;       // why the download failed, as the download job put it ("HTTP 404 ...")
  int32_t downAttempts = 0;      // counted by the window (AddDownloadAttempt)
  int32_t installAttempts = 0;   // counted by the window (AddInstallAttempt)
  int32_t retryCount = 0;        // the last retry number the service reported
  std::string productName, productExe, productArg;
  std::string serverHost;        // product task only
  std::string installArg;        // ProductInstallArg
  std::string compatLayer;       // ProductInsCmple
  std::string packagePath;       // saveFolder + fileName
  std::string installFolder;     // set by BuildInstallPara
  std::string installParams;     // the installer's command line, set by BuildInstallPara
  std::string productExePath;    // installFolder + productExe, set by BuildInstallPara
  int64_t installStart = 0, installEnd = 0;
  int32_t installStatus = kInstallNotStarted;
  int32_t installResult = 0;
  bool startup = false;          // this is the product started after installation
  TaskKind kind = TaskKind::Product;
  bool required = true;          // a dependent's ForceInstall; always true for product and .NET
};

// What the window learns from the manager. Called on the thread that raised the event (download
// service threads for the first two, the install thread for the third): an implementation must not
// block for long and hands user-interface work over to its own thread. The task is a copy taken when
// the event happened; the counters are changed through OrqMgr::AddDownloadAttempt/AddInstallAttempt.
class OrqNotifyHandler {
 public:
  virtual ~OrqNotifyHandler() = default;
  // A download ended: 0 for success and for an optional dependent that failed (its error is only
  // recorded); otherwise the service's result code.
  virtual void OnFinished(const DownTask& task, int32_t error) = 0;
  // Sums over all tasks, the number of tasks, and the number whose sizes are both known (> 0).
  virtual void OnProgress(int64_t totalBytes, int64_t downloadedBytes, int32_t taskCount,
                          int32_t sizedTaskCount) = 0;
  // An installer run ended; 0 means success (see InstallTask).
  virtual void OnInstall(const DownTask& task, int32_t result) = 0;
};

// What the manager takes from the machine. SystemInstallEnv() gives the real ones; tests replace
// single members.
struct InstallEnv {
  bool is64BitWindows = true;
  platform::files::ProgramFiles programFiles;
  std::string tempFolder;  // ends with '/'
  // The desktop user's local application data ("%localappdata%"), "" when unknown.
  std::function<std::string()> shellUserLocalAppData;
  // The size of the remote file (0 when unknown).
  std::function<int64_t(const std::string& url)> remoteContentLength;
  std::function<uint64_t(const std::string& folder)> freeSpace;
  // The automatic download folder choice for a package of that size ("" when none).
  std::function<std::string(uint64_t size)> autoSelectFolder;
  // Whether the installed .NET runtime satisfies the version (download folder for the checker).
  std::function<bool(const std::string& version, const std::string& downloadFolder)> dotNetSatisfied;
  std::function<bool()> companionInstalled;
  // Runs an installer with its parameters and waits: its exit code (see RunInstaller).
  std::function<int(const std::string& path, const std::string& params)> runInstaller;
  // Starts a fork instance from its arguments (detached, with this process's rights); true when it
  // started.
  std::function<bool(const std::vector<std::string>& argv)> startFork;
  std::string ownExecutable;  // this program's full path
  std::function<int64_t()> now;  // seconds since 1970
};
InstallEnv SystemInstallEnv();

class OrqMgr : public ns_TRV::IDownloaderManagerCallBack {
 public:
  // Creates the manager over a download service (a new ns_TRV::DownloaderManager when null) and
  // registers itself as its callback. Nothing is read from disk here.
  explicit OrqMgr(std::unique_ptr<ns_TRV::IDownloaderManager> service = nullptr,
                  InstallEnv env = SystemInstallEnv());
  // Removes every task and deletes the download service.
  ~OrqMgr() override;
  OrqMgr(const OrqMgr&) = delete;
  OrqMgr& operator=(const OrqMgr&) = delete;

  // ---- start-up --------------------------------------------------------------------------------
  // Loads the product configuration from this program's resources (false: the program must end);
  // the configuration folder becomes the download folder, and the download engine's HTTP-DNS
  // fallback takes the resolvers and account of the product's Services block.
  bool LoadLocalXml();
  // The same from a given resource text (tests, tools).
  bool LoadLocalXmlText(const std::string& resource, const config::ProductLoadEnv& loadEnv);
  // Takes over the product and run configuration that start-up loaded: the download folder, the run
  // configuration's path and the default install root follow from the product configuration.
  void AdoptConfiguration(const config::ProductConfig& product, const config::RunConfig& run);
  // Reads the run configuration file over the defaults; computes the resumed-download flag.
  void ReadRunConfig();
  // Writes the run configuration file (never in fork mode).
  void WriteRunConfig();
  // Deletes it after a fully successful installation.
  void DeleteRunConfig();

  // ---- preparation and downloads ----------------------------------------------------------------
  // Fetches the runtime configuration (two attempts 500 ms apart), then PrepareTasks().
  void PrepareDown();
  // Why PrepareDown went on without the runtime configuration ("" when it was taken).
  std::string RuntimeConfigProblem() const;
  // Fetches and applies the runtime configuration once; records the bound products, the usage
  // event and the track fields. False when no usable answer arrived.
  bool LoadServerXml();
  // PrepareDown after the fetch: the .NET choice, the task list, the pages, languages and install
  // time-out.
  void PrepareTasks();
  // Fills install folder, installer command line and product executable path of every task.
  void BuildInstallPara(const std::string& languageCode);
  // Queues every task of the kind in the download service; the run's Status becomes "1".
  void StartDownTask(TaskKind kind);
  // Runs the installers of the kind whose downloads have finished and that were not run yet, one
  // after the other, waiting for each. True when every task of the kind is complete (installed, or
  // an optional dependent that failed); also true when the kind has no task.
  bool InstallTask(TaskKind kind);
  // A new attempt for the task: its installer runs again when its package is kept (the digest was
  // confirmed and the file is there), else the package is downloaded again (digests kept).
  void RetryDownTask(int32_t taskId);
  // Asks the service to remove every task.
  void StopAllTasks();
  // Writes the task summary into the track store; true when the task list is not empty.
  bool SetTrackFields();
  // Starts the hidden fork instance that installs the dependents marked for it: only once per
  // run, only with such dependents, outside fork mode and with the user's consent.
  bool ForkInstallDependent();
  // Writes the host-info file for the companion application's installer; its path ("" on failure).
  std::string WriteHostInfoFile();

  // ---- launching (see install/launch.h for the free functions) ------------------------------------
  // Starts the startup product as the desktop user; true when it started.
  bool StartProduct();
  // Opens the jump pages and the thank-you page; the thank-you page's result.
  bool OpenJumpAndThankPages();
  // Opens the startup product's package address in a browser (true when there is no such task).
  bool OpenPackagePage();
  // Opens the install-error help page; false when there is none.
  bool OpenInstallErrorPage();
  // The free space of the folder suffices for the package (4 × its size with the install).
  bool CheckInstallSpace(const std::string& folder, bool withInstall) const;
  // Whether the product refuses 32-bit systems (the server's judgement when it gives one).
  bool IsNotSupportX86() const;

  // ---- queries ----------------------------------------------------------------------------------
  bool IsPackageMd5Matched(int32_t taskId) const;
  bool HasForkDependents() const;
  bool HasForkCompanion() const;
  // Copies of the task list / of the first task with that id (false when there is none).
  std::vector<DownTask> Tasks() const;
  bool Task(int32_t taskId, DownTask& out) const;
  size_t TaskCount() const;
  // The attempt counters the window keeps (first task with that id).
  void AddDownloadAttempt(int32_t taskId);
  void AddInstallAttempt(int32_t taskId);
  // Where the next download of the task goes (the window moves it when the disk is full).
  void SetTaskSaveFolder(int32_t taskId, const std::string& folder);

  // ---- state ------------------------------------------------------------------------------------
  config::ProductConfig& Product() { return product_; }
  const config::ProductConfig& Product() const { return product_; }
  config::RuntimeConfig& Runtime() { return runtime_; }
  const config::RuntimeConfig& Runtime() const { return runtime_; }
  config::RunConfig& Run() { return run_; }
  const config::RunConfig& Run() const { return run_; }
  InstallEnv& Env() { return env_; }

  const std::string& DownloadFolder() const { return downloadFolder_; }
  void SetDownloadFolder(const std::string& folder);
  const std::string& RunConfigPath() const { return runConfigPath_; }
  const std::string& BannerUrl() const { return bannerUrl_; }
  const std::string& ThankYouUrl() const { return thankYouUrl_; }
  const std::string& LicenseUrl() const { return licenseUrl_; }
  const std::string& DefaultInstallRoot() const { return defaultInstallRoot_; }
  const std::string& Languages() const { return languages_; }
  int32_t InstallTimeout() const { return installTimeout_; }
  const std::string& DotNetVersion() const { return dotNetVersion_; }
  const std::string& DotNetUrl() const { return dotNetUrl_; }
  uint64_t PackageSizeByDomainUrl() const { return packageSize_; }
  const std::string& ProductLogPath() const { return productLogPath_; }

  void SetNotifyHandler(OrqNotifyHandler* handler) { handler_.store(handler); }
  void SetMainWindow(uint32_t id) { mainWindow_.store(id); }
  uint32_t MainWindow() const { return mainWindow_.load(); }
  void SetHostWindow(uint32_t id) { hostWindow_ = id; }
  uint32_t HostWindow() const { return hostWindow_; }
  void SetForkMode(bool fork);
  bool ForkMode() const { return forkMode_; }
  void SetHostVersion(const std::string& version) { hostVersion_ = version; }
  const std::string& HostVersion() const { return hostVersion_; }
  bool ResumedDownload() const { return run_.resumedDownload; }

  // ---- pieces of the preparation, public for tests ----------------------------------------------
  void BuildDotNetTask();
  void BuildProductAndDepentTask();
  // The install time-out for an InstallTime text: its decimal value within 120..600, else 240.
  static int32_t InstallTimeoutFor(const std::string& installTime);
  // The product's digest list: md5 + "," + history, always joined.
  static std::string ProductMd5List(const std::string& md5, const std::string& history);
  // A dependent's digest list: both joined with "," when both are present, else the one there is.
  static std::string DependentMd5List(const std::string& md5, const std::string& history);
  // The package bitness rule: 64-bit only on a 64-bit system when every dependent has a 64-bit
  // address and the product has one (locally or from the server).
  static bool Choose64Bit(bool is64BitWindows, const config::ProductConfig& product,
                          const config::RuntimeConfig& runtime);
  // A number as the configuration writes ids and counts: leading blanks, an optional sign, decimal
  // digits up to the first other character (saturated to the 32-bit range); 0 without digits.
  static int32_t NumberOf(const std::string& text);
  // The host of an address: the text between "://" and the next "/" (the whole text without "://").
  static std::string UrlDomain(const std::string& url);

  // ---- IDownloaderManagerCallBack ---------------------------------------------------------------
  void OnTaskFileName(int taskId, const std::string& fileName) override;
  void OnTaskFileSize(int taskId, int64_t size) override;
  void OnTaskProgress(int taskId, int64_t downloaded, int64_t fileSize, int32_t speed) override;
  void OnTaskFinished(int taskId) override;
  void OnTaskFailed(int taskId, int result) override;
  void OnTaskFailureCause(int taskId, const std::string& cause) override;
  void OnTaskNotice(int taskId, int segment, int kind, int64_t value) override;
  void OnTaskStarted(int taskId) override;
  void OnHostAddressUsed(int taskId, const std::string& address) override;
  void OnTaskRetry(int taskId, int attempt) override;
  void OnTaskMark(int taskId, int attempt, int result) override;
  void OnPackageMd5(int taskId, const std::string& md5) override;
  void OnPackageMd5Matched(int taskId) override;
  void OnPackageOptFailed(int taskId, int kind, int systemError) override;
  void OnPackageInfoFailed(int taskId, int kind) override;
  void OnDnsCacheCleared(int taskId, int result) override;
  void OnDnsQueried(int taskId, const std::string& domain, const std::string& addresses) override;
  void OnPrepareDownload(int taskId) override;

 private:
  DownTask* FindLocked(int32_t taskId);
  const DownTask* FindLocked(int32_t taskId) const;
  void SumsLocked(int64_t& total, int64_t& downloaded, int32_t& sized) const;
  // Tells the handler the sums of all tasks; true when every byte known is downloaded.
  bool NotifyProgress();
  int64_t Now() const;
  // Whether the package of the task may be started; logs why not.
  bool PackageVerified(const DownTask& task) const;
  void AddToService(const DownTask& task);

  config::ProductConfig product_;
  config::RuntimeConfig runtime_;
  int runtimeRequestCode_ = 0;      // the last runtime request's libcurl result
  std::string runtimeProblem_;      // set by PrepareDown, under mu_
  config::RunConfig run_;
  std::string downloadFolder_;
  std::string runConfigPath_;
  std::string bannerUrl_;
  std::string thankYouUrl_;
  std::string licenseUrl_;
  std::string defaultInstallRoot_;
  std::string languages_;
  int32_t installTimeout_ = 240;
  std::string dotNetVersion_, dotNetUrl_;

  mutable std::mutex mu_;  // tasks_, md5Matched_
  std::vector<DownTask> tasks_;
  std::map<int32_t, bool> md5Matched_;

  std::unique_ptr<ns_TRV::IDownloaderManager> service_;
  std::atomic<OrqNotifyHandler*> handler_{nullptr};
  std::atomic<uint32_t> mainWindow_{0};
  uint32_t hostWindow_ = 0;
  bool hasForkDependents_ = false;
  bool forkMode_ = false;
  std::string hostVersion_;
  uint64_t packageSize_ = 0;
  std::string productLogPath_;
  std::atomic<bool> forkLaunched_{false};
  InstallEnv env_;
};

// The process's install manager, created on first use and destroyed at process exit.
OrqMgr& Mgr();

}  // namespace install
