/*
 * Turns the product and runtime configuration into a list of download-and-install tasks, feeds
 * them to the download service and runs their installers. All task records live in `tasks_` under
 * `mu_`. Service callbacks update them from the service's threads, while `InstallTask` and
 * `RetryDownTask` work from copies taken under the lock and write results back by index. Handlers
 * and the service are always called with the lock released, so they may call back into the
 * manager. Track fields and usage events are derived from the same records, and a package may only
 * run once `PackageVerified` accepts it.
 */
#include "install/orq_mgr.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "config/system.h"
#include "download/download_manager.h"
#include "download/host_pool.h"
#include "install/events_hook.h"
#include "install/launch.h"
#include "install/probes.h"
#include "log/log.h"
#include "net/curl.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "report/track_store.h"
#include "util/text.h"

namespace install {
namespace {

// Whole bytes per second, and 0 for a zero or negative duration instead of dividing by zero. For
// example, 10,000,000 bytes over 20 s gives 500,000.
int64_t Rate(int64_t bytes, int64_t seconds) { return seconds > 0 ? bytes / seconds : 0; }

}  // namespace

// Returns "" only for a value outside the three enumerators.
const char* TaskKindName(TaskKind kind) {
  switch (kind) {
    case TaskKind::DotNet: return "donet";
    case TaskKind::Dependent: return "depend";
    case TaskKind::Product: return "product";
  }
  return "";
}

// Binds each environment hook to the real system call. The install root, temp folder and own path
// are read once here, and the rest are read on every call.
InstallEnv SystemInstallEnv() {
  InstallEnv env;
  env.is64BitWindows = Is64BitWindows();
  env.programFiles = ProgramFilesFolders();
  env.tempFolder = TempFolder();
  env.shellUserLocalAppData = [] { return ShellUserLocalAppData(); };
  env.remoteContentLength = [](const std::string& url) { return GetRemoteContentLength(url, ""); };
  env.freeSpace = [](const std::string& folder) { return FreeSpace(folder); };
  env.autoSelectFolder = [](uint64_t size) { return AutoSelectFolder(size); };
  env.dotNetSatisfied = [](const std::string& version, const std::string& folder) {
    return IsDotNetSatisfied(version, folder);
  };
  env.companionInstalled = [] { return CompanionInstalled(); };
  env.runInstaller = [](const std::string& path, const std::string& params) {
    return RunInstaller(path, params, false);
  };
  env.startFork = [](const std::vector<std::string>& argv) {
    int error = 0;
    // A positive return from `StartDetached` counts as started. Otherwise the error number it
    // filled in is logged with its system text.
    if (platform::proc::StartDetached(argv, platform::proc::DetachedOptions{}, &error) > 0) return true;
    LOG_ERROR("Fork install dependent failed! err=[%d] (%s)", error, std::strerror(error));
    return false;
  };
  env.ownExecutable = platform::proc::OwnExecutablePath();
  env.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  return env;
}

namespace {
// The download jobs accept a package already on disk when its file version reaches the wanted one:
// they read versions the way the install manager does.
bool ReadPackageVersion(const std::string& path, std::vector<int>& version) {
  std::string text;
  if (!GetFileVersion(path, text)) return false;
  version.clear();
  for (const std::string& part : util::Split(text, ".")) {
    int64_t n = 0;
    if (!util::ParseInt64(part, n) || n < 0 || n > INT_MAX) return false;
    version.push_back(static_cast<int>(n));
  }
  return !version.empty();
}
}  // namespace

OrqMgr::OrqMgr(std::unique_ptr<ns_TRV::IDownloaderManager> service, InstallEnv env)
    : service_(std::move(service)), env_(std::move(env)) {
  // The version reader is registered as a static hook of the download manager, so it serves every
  // download job, not just this manager's.
  ns_TRV::CDownloadManager::SetVersionReader(ReadPackageVersion);
  // The Program Files folder of this (64-bit) process.
  defaultInstallRoot_ = env_.programFiles.native.empty() ? env_.programFiles.folder32 : env_.programFiles.native;
  // A null service is replaced before `SetCallBack`, so `service_` is non-null after construction
  // unless reset by the destructor.
  if (!service_) service_ = std::make_unique<ns_TRV::DownloaderManager>();
  // From here on the service reports to this object; the `On*` operations below run on its
  // threads.
  service_->SetCallBack(this);
}

OrqMgr::~OrqMgr() {
  StopAllTasks();
  if (service_) {
    // The callback is detached before the service is destroyed, so no late report reaches a
    // manager whose members are being torn down.
    service_->SetCallBack(nullptr);
    service_.reset();
  }
}

OrqMgr& Mgr() {
  // A function-local static, so C++ guarantees a single, thread-safe construction on first call.
  static OrqMgr mgr;
  return mgr;
}

int32_t OrqMgr::NumberOf(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at INT_MAX + 1 keeps the 64-bit accumulator from overflowing on long digit runs.
    // That one extra value lets "-2147483648" map exactly to INT_MIN.
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  // Example: " -12abc" skips the blank, reads the sign, stops at 'a' and returns -12.
  // "99999999999" returns INT_MAX, and "abc" returns 0.
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > INT_MAX ? INT_MAX : value);
}

std::string OrqMgr::UrlDomain(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The `env_.now` hook lets tests fix the clock. Without it, the wall clock in seconds is used.
int64_t OrqMgr::Now() const { return env_.now ? env_.now() : static_cast<int64_t>(std::time(nullptr)); }

// ---- start-up ---------------------------------------------------------------------------------------

bool OrqMgr::LoadLocalXmlText(const std::string& resource, const config::ProductLoadEnv& loadEnv) {
  // On failure nothing below runs, so the DNS settings and folders keep their earlier values.
  if (!config::LoadLocalXmlText(&resource, loadEnv, product_)) return false;
  // The download engine's name service fallback takes its resolvers and account from the product.
  ns_TRV::HttpDnsSettings dns;
  dns.accountId = product_.services.HttpDnsAccountId;
  dns.secretKey = product_.services.HttpDnsSecretKey;
  dns.accessKeyId = product_.services.HttpDnsAccessKeyId;
  dns.primaryResolver = product_.services.HttpDnsResolver;
  dns.secondaryResolver = product_.services.HttpDnsBackupResolver;
  ns_TRV::HostAddressPool::Instance().SetHttpDnsSettings(dns);
  // The download folder and run-config path always follow the loaded product. The install root is
  // only replaced when the product names one, so the Program Files default chosen in the
  // constructor survives otherwise.
  downloadFolder_ = product_.configFolder;
  runConfigPath_ = product_.runConfigPath;
  if (!product_.defaultInstallRoot.empty()) defaultInstallRoot_ = product_.defaultInstallRoot;
  return true;
}

// Sets the same derived folders as `LoadLocalXmlText`, but leaves the download engine's HTTP-DNS
// settings untouched.
void OrqMgr::AdoptConfiguration(const config::ProductConfig& product, const config::RunConfig& run) {
  product_ = product;
  run_ = run;
  downloadFolder_ = product_.configFolder;
  runConfigPath_ = product_.runConfigPath;
  if (!product_.defaultInstallRoot.empty()) defaultInstallRoot_ = product_.defaultInstallRoot;
}

bool OrqMgr::LoadLocalXml() {
  config::ProductLoadEnv le = config::SystemLoadEnv();
  le.is64BitSystem = env_.is64BitWindows;
  le.shellUserLocalAppData = env_.shellUserLocalAppData;
  le.setTrackServer = [](const std::string& base) { report::SetTrackServer(base); };
  // Bound product ids arrive as text and are converted with `NumberOf`, so a malformed id becomes
  // 0 rather than failing the load.
  le.markBindProduct = [](const std::string& id, bool forced) { report::MarkBindProduct(NumberOf(id), forced); };
  le.setTrackText = [](const std::string& key, const std::string& value) { report::SetTrackText(key, value); };
  le.postSeriesNotice = [](const std::string& id, const std::string& sign) { Events().ProductSeriesPost(id, sign); };
  std::string resource;
  const bool found = config::ReadXmlResource(config::kProductResourceId, resource);
  if (!found) {
    // Logs "find failed" and fails.
    return config::LoadLocalXmlText(nullptr, le, product_);
  }
  return LoadLocalXmlText(resource, le);
}

void OrqMgr::ReadRunConfig() { config::ReadRunConfig(runConfigPath_, run_); }

void OrqMgr::WriteRunConfig() { config::WriteRunConfig(runConfigPath_, run_, forkMode_); }

void OrqMgr::DeleteRunConfig() {
  // A fork instance never deletes the run configuration, and an empty path means there is nothing
  // to delete.
  if (!forkMode_ && !runConfigPath_.empty()) config::DeleteRunConfig(runConfigPath_);
}

void OrqMgr::SetDownloadFolder(const std::string& folder) {
  downloadFolder_ = platform::files::WithTrailingSlash(folder);
}

void OrqMgr::SetForkMode(bool fork) { forkMode_ = fork; }

// ---- the task list ----------------------------------------------------------------------------------

DownTask* OrqMgr::FindLocked(int32_t taskId) {
  // Returns the first record with the id. Callers must hold `mu_`, and the pointer is only valid
  // while it is held.
  for (DownTask& t : tasks_)
    if (t.id == taskId) return &t;
  return nullptr;
}

const DownTask* OrqMgr::FindLocked(int32_t taskId) const {
  for (const DownTask& t : tasks_)
    if (t.id == taskId) return &t;
  return nullptr;
}

std::vector<DownTask> OrqMgr::Tasks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_;
}

bool OrqMgr::Task(int32_t taskId, DownTask& out) const {
  std::lock_guard<std::mutex> lock(mu_);
  const DownTask* t = FindLocked(taskId);
  if (!t) return false;
  out = *t;
  return true;
}

size_t OrqMgr::TaskCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

void OrqMgr::SetTaskSaveFolder(int32_t taskId, const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) t->saveFolder = platform::files::WithTrailingSlash(folder);
}

void OrqMgr::AddDownloadAttempt(int32_t taskId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) ++t->downAttempts;
}

void OrqMgr::AddInstallAttempt(int32_t taskId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) ++t->installAttempts;
}

bool OrqMgr::IsPackageMd5Matched(int32_t taskId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return md5Matched_.count(taskId) != 0;
}

// Only the main instance forks, so a fork instance always reports no fork dependents.
bool OrqMgr::HasForkDependents() const { return hasForkDependents_ && !forkMode_; }

bool OrqMgr::HasForkCompanion() const {
  for (const config::DependentEntry& d : product_.Dependent)
    if (NumberOf(d.ProductID) == kCompanionProductId && d.ForkInstall == "1") return true;
  return false;
}

void OrqMgr::SumsLocked(int64_t& total, int64_t& downloaded, int32_t& sized) const {
  total = downloaded = 0;
  sized = 0;
  // `sized` counts tasks whose total and downloaded sizes are both positive. Unknown sizes are 0
  // and add nothing to the sums.
  for (const DownTask& t : tasks_) {
    total += t.totalSize;
    downloaded += t.downloadedSize;
    if (t.totalSize > 0 && t.downloadedSize > 0) ++sized;
  }
}

bool OrqMgr::NotifyProgress() {
  int64_t total, downloaded;
  int32_t sized, count;
  {
    std::lock_guard<std::mutex> lock(mu_);
    SumsLocked(total, downloaded, sized);
    count = static_cast<int32_t>(tasks_.size());
  }
  if (OrqNotifyHandler* h = handler_.load()) h->OnProgress(total, downloaded, count, sized);
  // This also holds when no task has a known size yet (0 == 0). With sizes 100 and 50 and
  // downloads 100 and 50 it is true, and with 100 and 40 it is false.
  return downloaded == total;
}

// ---- downloads ----------------------------------------------------------------------------------

void OrqMgr::AddToService(const DownTask& t) {
  // The task id doubles as the service's task id, which is how the callbacks find the record
  // again.
  service_->AddTask(t.url, t.saveFolder, "", t.id, t.serverVersion, t.md5List, false);
}

void OrqMgr::StartDownTask(TaskKind kind) {
  if (!service_) {
    LOG_ERROR("function interface is null.");
    return;
  }
  // The tasks are copied under the lock and queued after it is released, since the service's
  // callbacks into this class take `mu_`.
  std::vector<DownTask> chosen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const DownTask& t : tasks_)
      if (t.kind == kind) chosen.push_back(t);
  }
  for (const DownTask& t : chosen) {
    LOG_INFO("OrqMgr StartDownTask: %d, %s, %s, %s", t.id, t.saveFolder.c_str(), t.serverVersion.c_str(),
             t.md5List.c_str());
    AddToService(t);
    report::CountCdnUrl(t.url);
  }
  // `run_.Status` becomes "1" even when no task of the kind exists.
  run_.Status = "1";
}

void OrqMgr::RetryDownTask(int32_t taskId) {
  if (!service_) return;
  std::vector<DownTask> again;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Every record with the id is reset, not just the first.
    for (DownTask& t : tasks_) {
      if (t.id != taskId) continue;
      // A confirmed digest plus a file still on disk means only the installer is rerun. The record
      // is not requeued, so `InstallTask` picks it up directly.
      if (md5Matched_.count(t.id) && platform::FileExists(t.packagePath)) {
        // The confirmed package is still there: only its installer runs again.
        t.installStatus = kInstallNotStarted;
        continue;
      }
      // Attempt counters (`downAttempts`, `installAttempts`) are deliberately left alone; they
      // belong to the window.
      t.totalSize = t.downloadedSize = t.speed = 0;
      t.downStart = t.downEnd = 0;
      t.takenFromDisk = false;
      t.downStatus = kDownNotStarted;
      t.downError = 0;
      t.downFailure.clear();
      t.retryCount = 0;
      t.installStart = t.installEnd = 0;
      t.installStatus = kInstallNotStarted;
      t.installResult = 0;
      // The digests stay: the new download is verified like the first one. Whether the task is
      // required stays as configured: an optional product stays optional.
      md5Matched_.erase(t.id);
      again.push_back(t);
    }
  }
  // Queued outside the lock for the same reason as in `StartDownTask`.
  for (const DownTask& t : again) AddToService(t);
}

void OrqMgr::StopAllTasks() {
  if (!service_) return;
  std::vector<int32_t> ids;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const DownTask& t : tasks_) ids.push_back(t.id);
  }
  // Ids are collected first so `RemoveTask` runs without `mu_` held.
  for (int32_t id : ids) service_->RemoveTask(id);
}

// ---- installs ---------------------------------------------------------------------------------------

bool OrqMgr::PackageVerified(const DownTask& t) const {
  // A digest match reported by the service wins over every other rule.
  if (IsPackageMd5Matched(t.id)) return true;
  // The download service verifies certificates and host names of every https connection, and an
  // https download never continues over plain http. A file that was already on disk and was taken
  // for its size or version alone did not arrive that way: whoever could write it chose its content.
  if (util::IStartsWith(t.url, "https://") && !t.takenFromDisk) return true;
  // The two refusals differ only in the logged reason; either way the caller gets
  // `kInstallUnverified`.
  if (t.takenFromDisk) {
    LOG_ERROR("OrqMgr InstallTask pid: %d, package=[%s] not started: it was already on disk and its MD5 "
              "matched no digest of the runtime configuration; it is fetched again.",
              t.id, t.packagePath.c_str());
    return false;
  }
  LOG_ERROR("OrqMgr InstallTask pid: %d, package=[%s] not started: its MD5 matched no digest of the "
            "runtime configuration and it did not arrive over HTTPS.",
            t.id, t.packagePath.c_str());
  return false;
}

bool OrqMgr::InstallTask(TaskKind kind) {
  int32_t done = 0, seen = 0;
  // The count is read once. Indexing `tasks_[i]` across lock releases relies on the list never
  // shrinking after preparation.
  const size_t count = TaskCount();
  for (size_t i = 0; i < count; ++i) {
    DownTask t;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Tasks of other kinds are skipped before `seen` is incremented, so they do not affect the
      // result.
      if (tasks_[i].kind != kind) continue;
      t = tasks_[i];
    }
    ++seen;
    // Only a finished download whose installer has not run yet is started. Tasks already installed
    // or failed fall through to the completeness check below.
    if (t.downStatus == kDownFinished && t.installStatus == kInstallNotStarted) {
      LOG_INFO("OrqMgr InstallTask pid: %d", t.id);
      // The download-finish and install-begin events are raised only on the first install attempt,
      // so reinstalls of a kept package do not repeat them.
      if (t.installAttempts == 0) {
        TaskEvent down;
        down.type = TaskKindName(kind);
        down.state = "finish";
        down.times = t.downAttempts + 1;
        down.resumedown = run_.resumedDownload ? 1 : 0;
        down.domain = UrlDomain(t.url);
        down.duration = t.downEnd - t.downStart;
        down.speed = Rate(t.totalSize, down.duration);
        Events().DownloaderDownload(down);
        TaskEvent begin;
        begin.type = TaskKindName(kind);
        begin.state = "begin";
        Events().DownloaderInstall(begin);
      }
      // The running status is written back before the long installer wait, so readers of `Tasks()`
      // see it while the lock is free.
      const int64_t start = Now();
      {
        std::lock_guard<std::mutex> lock(mu_);
        tasks_[i].installStart = start;
        tasks_[i].installStatus = kInstallRunning;
      }
      // The compatibility layer is applied to the package path before the installer is run.
      if (!t.compatLayer.empty()) SetCompatibilityLayer(t.compatLayer, t.packagePath);

      // The installer runs with no lock held and blocks this thread until it exits. An unverified
      // package never runs and gets `kInstallUnverified` (-2).
      int32_t result = PackageVerified(t) ? env_.runInstaller(t.packagePath, t.installParams) : kInstallUnverified;
      LOG_INFO("OrqMgr InstallTask res: %d", result);
      const int64_t end = Now();

      int32_t status = kInstallSucceeded, reported = 0;
      if (result != 0) {
        report::AddTrackExtra(util::Format("install_err_%d", t.id), std::to_string(result), false);
        // Example: with `installAttempts` equal to 2 or more, a failing .NET runtime installer is
        // recorded as succeeded with reported 0, although its exit code stays in `installResult`
        // and the track extra.
        if (t.id == kDotNetTaskId && t.installAttempts > 1) {
          status = kInstallSucceeded;  // the runtime installer is forgiven from its third run on
        } else {
          status = kInstallFailed;
          reported = result;
        }
        // A package whose digest was not confirmed is fetched again by the next attempt.
        if (!IsPackageMd5Matched(t.id)) {
          util::Status gone = platform::DeleteFile(t.packagePath);
          if (!gone) LOG_WARN("%s", gone.Text().c_str());
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        tasks_[i].installResult = result;
        tasks_[i].installEnd = end;
        tasks_[i].installStatus = status;
        t = tasks_[i];
      }
      // A failed install raises no finish event; the handler below still learns the nonzero
      // result.
      if (status == kInstallSucceeded) {
        TaskEvent fin;
        fin.type = TaskKindName(kind);
        fin.state = "finish";
        fin.times = t.installAttempts + 1;
        fin.duration = end - start;
        fin.speed = Rate(t.totalSize, fin.duration);
        fin.errorCode = reported;
        Events().DownloaderInstall(fin);
      }
      LOG_INFO("OrqMgr InstallTask: %d, %d, %d, %d, %d", done, static_cast<int>(kind), t.required ? 1 : 0,
               t.downStatus, t.installStatus);
      if (OrqNotifyHandler* h = handler_.load()) h->OnInstall(t, reported);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      const DownTask& c = tasks_[i];
      if (c.installStatus == kInstallSucceeded ||
          (c.kind == TaskKind::Dependent && !c.required &&
           (c.downStatus == kDownFailed || c.installStatus == kInstallFailed)))
        ++done;
    }
  }
  // Zero tasks of the kind gives 0 == 0, which is true.
  return done == seen;
}

// ---- track record ------------------------------------------------------------------------------------

bool OrqMgr::SetTrackFields() {
  // Works on a copy, so the track calls below run without `mu_` held.
  const std::vector<DownTask> tasks = Tasks();
  int64_t firstDown = 0, lastDown = 0, firstInstall = 0, lastInstall = 0, downloaded = 0;
  for (const DownTask& t : tasks) {
    // The per-package fields are overwritten by each matching task, so the last product task in
    // the list (or, in fork mode, the last matching dependent) wins.
    if (t.kind == TaskKind::Product || (forkMode_ && t.kind == TaskKind::Dependent)) {
      report::SetTrackNumber64("packagesize", static_cast<uint64_t>(t.totalSize));
      report::SetTrackNumber64("downstart", static_cast<uint64_t>(t.downStart));
      report::SetTrackNumber64("downend", static_cast<uint64_t>(t.downEnd));
      report::SetTrackNumber64("installstart", static_cast<uint64_t>(t.installStart));
      report::SetTrackNumber64("installend", static_cast<uint64_t>(t.installEnd));
      report::SetTrackNumber("downstatus", static_cast<uint32_t>(t.downStatus));
      report::SetTrackNumber("downcode", static_cast<uint32_t>(t.downError));
      report::SetTrackNumber("installstatus", static_cast<uint32_t>(t.installStatus));
      report::SetTrackNumber("installcode", static_cast<uint32_t>(t.installResult));
      report::SetTrackNumber64("downspeed", static_cast<uint64_t>(t.speed));
      report::SetTrackText("prodcutver", t.fileVersion);
      report::SetTrackText("xmlprodcutver", t.serverVersion);
    }
    if (t.kind == TaskKind::DotNet && t.id == kDotNetTaskId) {
      report::SetTrackNumber("dotnetdownstate", static_cast<uint32_t>(t.downStatus));
      report::SetTrackNumber("dotnetinstallstate", static_cast<uint32_t>(t.installStatus));
      report::SetTrackNumber("dotnetdowncode", static_cast<uint32_t>(t.downError));
      report::SetTrackNumber("dotnetinstallcode", static_cast<uint32_t>(t.installResult));
    }
    if (!forkMode_ && t.kind == TaskKind::Dependent)
      report::Track().SetBindTimes(t.id, t.downStart, t.downEnd, t.installStart, t.installEnd);
    // Earliest nonzero start and latest end across all tasks. Zero means the phase never started
    // or ended.
    if (t.downStart > 0 && (firstDown == 0 || t.downStart < firstDown)) firstDown = t.downStart;
    if (t.downEnd > lastDown) lastDown = t.downEnd;
    if (t.installStart > 0 && (firstInstall == 0 || t.installStart < firstInstall)) firstInstall = t.installStart;
    if (t.installEnd > lastInstall) lastInstall = t.installEnd;
    downloaded += t.downloadedSize;
  }
  const int64_t now = Now();
  // A phase that started but has not ended is measured up to now.
  if (firstDown > 0 && lastDown == 0) lastDown = now;
  if (firstInstall > 0 && lastInstall == 0) lastInstall = now;
  const int64_t downTime = (firstDown > 0 && lastDown > firstDown) ? lastDown - firstDown : 0;
  const int64_t installTime = (firstInstall > 0 && lastInstall > firstInstall) ? lastInstall - firstInstall : 0;
  report::SetTrackNumber64("downtime", static_cast<uint64_t>(downTime));
  report::SetTrackNumber64("installtime", static_cast<uint64_t>(installTime));
  // This replaces the per-task `downspeed` set above. Example: starts at 100 and 130, last end 160
  // and 1,200,000 bytes gives downtime 60 and speed 20,000.
  report::SetTrackNumber64("downspeed", static_cast<uint64_t>(downTime != 0 ? downloaded / downTime : 0));
  return !tasks.empty();
}

// ---- callbacks of the download service ----------------------------------------------------------------

void OrqMgr::OnTaskFileName(int taskId, const std::string& fileName) {
  // The path uses the save folder as it is now, so `SetTaskSaveFolder` must come before the
  // service names the file.
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) {
    t->fileName = fileName;
    t->packagePath = platform::files::WithTrailingSlash(t->saveFolder) + fileName;
  }
}

void OrqMgr::OnTaskFileSize(int taskId, int64_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) t->totalSize = size;
}

void OrqMgr::OnTaskProgress(int taskId, int64_t downloaded, int64_t fileSize, int32_t speed) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    DownTask* t = FindLocked(taskId);
    if (!t) return;
    t->downloadedSize = downloaded;
    // The service's size replaces any earlier value on every progress report.
    t->totalSize = fileSize;
    t->speed = speed;
  }
  NotifyProgress();
}

void OrqMgr::OnTaskFinished(int taskId) {
  DownTask copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    DownTask* t = FindLocked(taskId);
    if (!t) return;
    // Setting downloaded to total makes this task count as complete in the progress sums even if
    // the last progress report was short.
    t->downloadedSize = t->totalSize;
    t->downStatus = kDownFinished;
    t->downEnd = Now();
    copy = *t;
  }
  // The handler is told before the file version is read, so it does not wait on the file read.
  if (OrqNotifyHandler* h = handler_.load()) h->OnFinished(copy, 0);

  std::string version;
  GetFileVersion(copy.packagePath, version);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (DownTask* t = FindLocked(taskId)) t->fileVersion = version;
  }
  if (copy.kind == TaskKind::Dependent) report::Track().SetBindFileVersion(copy.id, version);

  // When every known byte of every task is in, the fork instance for fork dependents is attempted;
  // `ForkInstallDependent` decides whether it actually starts.
  if (NotifyProgress()) ForkInstallDependent();
}

void OrqMgr::OnTaskFailed(int taskId, int result) {
  DownTask copy;
  int32_t reported = result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    DownTask* t = FindLocked(taskId);
    if (!t) return;
    t->downStatus = kDownFailed;
    t->downError = result;
    t->downEnd = Now();
    copy = *t;
  }
  // An optional dependent's failure is recorded in the track store only, and the handler sees 0 as
  // if it had succeeded.
  if (copy.kind == TaskKind::Dependent && !copy.required) {
    report::Track().SetBindDownError(copy.id, result);
    reported = 0;
  }
  if (OrqNotifyHandler* h = handler_.load()) h->OnFinished(copy, reported);
}

void OrqMgr::OnTaskFailureCause(int taskId, const std::string& cause) {
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) t->downFailure = cause;
}

void OrqMgr::OnTaskNotice(int taskId, int, int kind, int64_t) {
  // Only the existing-file notice matters; it marks the package as not fetched, which
  // `PackageVerified` then distrusts.
  if (kind != ns_TRV::kNoticeExistingFile) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) t->takenFromDisk = true;
}

void OrqMgr::OnTaskStarted(int taskId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) {
    t->downStatus = kDownRunning;
    t->downStart = Now();
    // Clearing the flag on each start keeps a reuse from an earlier attempt from carrying over to
    // a fresh download.
    t->takenFromDisk = false;
    t->downFailure.clear();
  }
}

void OrqMgr::OnHostAddressUsed(int, const std::string& address) { report::CountCdnAddress(address); }

void OrqMgr::OnTaskRetry(int taskId, int attempt) {
  // A single track field across tasks, so the most recent retry reported by any task wins.
  report::SetTrackNumber("retrytips", static_cast<uint32_t>(attempt));
  std::lock_guard<std::mutex> lock(mu_);
  if (DownTask* t = FindLocked(taskId)) t->retryCount = attempt;
}

// Mark reports are ignored.
void OrqMgr::OnTaskMark(int, int, int) {}

// Every package digest overwrites the single "downpackagemd5" field, while the per-task extra
// keeps each task's own value.
void OrqMgr::OnPackageMd5(int taskId, const std::string& md5) {
  report::SetTrackText("downpackagemd5", md5);
  report::AddTrackExtra(util::Format("filemd5_%d", taskId), md5, true);
}

void OrqMgr::OnPackageMd5Matched(int taskId) {
  report::AddTrackExtra(util::Format("matchmd5_%d", taskId), "1", false);
  std::lock_guard<std::mutex> lock(mu_);
  // A match for an unknown id is not recorded, so `md5Matched_` only holds ids of listed tasks.
  if (FindLocked(taskId)) md5Matched_[taskId] = true;
}

void OrqMgr::OnPackageOptFailed(int taskId, int kind, int systemError) {
  report::AddTrackExtra(util::Format("pkg_opt_failed_%d", taskId), util::Format("%d-%d", kind, systemError), true);
}

void OrqMgr::OnPackageInfoFailed(int taskId, int kind) {
  LOG_INFO("get pkg info failed! task_id=[%d], err=[%d].", taskId, kind);
  report::AddTrackExtra(util::Format("get_pkg_info_failed_%d", taskId), std::to_string(kind), false);
}

void OrqMgr::OnDnsCacheCleared(int taskId, int result) {
  LOG_INFO("clear dns cache, task_id=[%d], err=[%d].", taskId, result);
  report::AddTrackExtra(util::Format("clear_dns_cache_%d", taskId), std::to_string(result), false);
}

void OrqMgr::OnDnsQueried(int, const std::string& domain, const std::string& addresses) {
  LOG_INFO("query dns, domain=[%s], ips=[%s].", domain.c_str(), addresses.c_str());
  Events().DownloaderDns(domain, addresses);
}

void OrqMgr::OnPrepareDownload(int taskId) {
  LOG_INFO("prepare download, task_id=[%d].", taskId);
  DownTask t;
  // The begin event is raised only for a first attempt that has not started. Retries and re-queued
  // downloads raise none.
  if (!Task(taskId, t) || t.downAttempts != 0 || t.downStatus != kDownNotStarted) return;
  TaskEvent ev;
  ev.type = TaskKindName(t.kind);
  ev.state = "begin";
  ev.resumedown = run_.resumedDownload ? 1 : 0;
  ev.domain = UrlDomain(t.url);
  Events().DownloaderDownload(ev);
}

}  // namespace install
