// The install manager's preparation: the runtime configuration merged over the product
// configuration, the task list, and every installer's command line.
#include <chrono>
#include <ctime>
#include <thread>

#include "config/identity.h"
#include "config/installed.h"
#include "install/events_hook.h"
#include "install/launch.h"
#include "install/orq_mgr.h"
#include "install/probes.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/fileio.h"
#include "report/track_store.h"
#include "util/json.h"
#include "util/os.h"
#include "util/text.h"

namespace install {

namespace {

// The installer's name, program and arguments: the product's entry and a dependent's name them alike.
template <typename Entry>
void TakeInstaller(DownTask& t, const Entry& entry) {
  t.productName = entry.ProductName;
  t.productExe = entry.ProductExe;
  t.productArg = entry.ProductArg;
  t.installArg = entry.ProductInstallArg;
  t.compatLayer = entry.ProductInsCmple;
}

}  // namespace

// Accepts the configured seconds only within 120..600 inclusive. Anything else falls back to 240.
// For example, "90" gives 240, "300" gives 300 and "601" gives 240.
int32_t OrqMgr::InstallTimeoutFor(const std::string& installTime) {
  const int32_t seconds = NumberOf(installTime);
  return (seconds < 120 || seconds > 600) ? 240 : seconds;
}

// Always joins with a comma, even when a side is empty: md5 "a" with an empty history gives "a,",
// and both empty give ",".
std::string OrqMgr::ProductMd5List(const std::string& md5, const std::string& history) {
  return md5 + "," + history;
}

// Unlike the product's list, the comma is dropped when either side is empty. So "a" and "" give
// "a", while "a" and "b" give "a,b".
std::string OrqMgr::DependentMd5List(const std::string& md5, const std::string& history) {
  if (md5.empty() || history.empty()) return md5 + history;
  return md5 + "," + history;
}

// One dependent without an x64 address forces the 32-bit package for the product and every
// dependent. With no dependents, the loop passes and only the two product addresses decide.
bool OrqMgr::Choose64Bit(bool is64BitWindows, const config::ProductConfig& product,
                         const config::RuntimeConfig& runtime) {
  if (!is64BitWindows) return false;
  for (const config::DependentEntry& d : product.Dependent)
    if (d.Url_Downx64.empty()) return false;
  return !product.Downurl_x64.Url.empty() || !runtime.download_url_x64.empty();
}

// Tries the runtime configuration twice, pausing 500 ms after each failure, the second included.
// Tasks are built either way: from the product configuration alone when nothing was loaded.
void OrqMgr::PrepareDown() {
  LOG_INFO("PrepareDown");
  bool loaded = false;
  for (int attempt = 0; attempt < 2 && !loaded; ++attempt) {
    loaded = LoadServerXml();
    if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!loaded) {
    // The code is the last one reported through raiseConfigEvent in LoadServerXml. Zero means no
    // request error was reported, so the answer itself was unusable.
    const int code = runtimeRequestCode_;
    const std::string why = code == 28  ? "timed out"
                            : code == 6 ? "could not be found (its host name does not resolve)"
                            : code == 7 ? "refused the connection"
                            : code == 60 || code == 51 || code == 35 ? "could not be verified (TLS)"
                            : code != 0 ? "could not be asked (libcurl error " + std::to_string(code) + ")"
                                        : "sent no usable runtime configuration";
    // Only chooses the wording of the message; the fallback to local addresses happens in
    // BuildProductAndDepentTask.
    const bool local = !product_.Downurl_x64.Url.empty() || !product_.Downurl.Url.empty();
    std::string problem = "the configuration service " + why + "; " +
                          (local ? "the download addresses of the product configuration are used instead"
                                 : "the product configuration names no download address to use instead");
    LOG_WARN("runtime configuration not taken: %s.", problem.c_str());
    // Held because RuntimeConfigProblem reads the text under the same lock.
    std::lock_guard<std::mutex> lock(mu_);
    runtimeProblem_ = std::move(problem);
  }
  PrepareTasks();
}

std::string OrqMgr::RuntimeConfigProblem() const {
  std::lock_guard<std::mutex> lock(mu_);
  return runtimeProblem_;
}

// Lets config::LoadServerXml fill product_ and runtime_ while it reports through callbacks into
// the track store and the events hook.
bool OrqMgr::LoadServerXml() {
  config::RuntimeLoadEnv le;
  le.is64BitSystem = env_.is64BitWindows;
  le.programVersion = OwnVersion(false);
  le.now = [this] { return Now(); };
  le.markBindProduct = [](const std::string& id, bool forced) { report::MarkBindProduct(NumberOf(id), forced); };
  le.setBindDigests = [](const std::string& id, const std::string& digests) {
    report::Track().SetBindDigestList(NumberOf(id), digests);
  };
  le.setTrackText = [](const std::string& key, const std::string& value) { report::SetTrackText(key, value); };
  le.raiseConfigEvent = [this](const config::DownloaderConfigEvent& e) {
    // Recorded before forwarding so PrepareDown can explain a failed load.
    runtimeRequestCode_ = e.code;
    Events().DownloaderConfig(e);
  };
  le.requestTrackingId = [] { return Events().ProductWebTrackId(); };
  le.setTrackingId = [](const std::string& id) { report::Track().SetWebTrackId(id); };
  return config::LoadServerXml(product_, runtime_, le);
}

void OrqMgr::PrepareTasks() {
  // A .NET pair is taken only when both its version and its address are given, runtime first.
  // Otherwise both are cleared and BuildDotNetTask adds nothing.
  if (!runtime_.netfx_minver.empty() && !runtime_.netfxlite_url.empty()) {
    dotNetVersion_ = runtime_.netfx_minver;
    dotNetUrl_ = runtime_.netfxlite_url;
  } else if (!product_.Dotnetminver.empty() && !product_.Dotneturl.empty()) {
    dotNetVersion_ = product_.Dotnetminver;
    dotNetUrl_ = product_.Dotneturl;
  } else {
    dotNetVersion_.clear();
    dotNetUrl_.clear();
  }

  // The .NET task is appended first, so it precedes the product and the dependents in tasks_.
  BuildDotNetTask();
  BuildProductAndDepentTask();

  thankYouUrl_ = product_.Installurl.Url;
  // The runtime address replaces the local one only when OnlyUseLocalUrl is exactly "0".
  if (product_.Installurl.OnlyUseLocalUrl == "0" && !runtime_.install_url.empty())
    thankYouUrl_ = runtime_.install_url;
  bannerUrl_ = runtime_.banner_url;
  licenseUrl_ = runtime_.oiap_url.empty() ? product_.Url_License : runtime_.oiap_url;
  languages_ = runtime_.languages.empty() ? product_.Languages : runtime_.languages;
  installTimeout_ = InstallTimeoutFor(product_.InstallTime);
}

void OrqMgr::BuildDotNetTask() {
  if (dotNetVersion_.empty()) return;
  // Without a dotNetSatisfied probe, the task is always added.
  if (env_.dotNetSatisfied && env_.dotNetSatisfied(dotNetVersion_, downloadFolder_)) return;
  DownTask t;
  t.id = kDotNetTaskId;
  t.kind = TaskKind::DotNet;
  t.url = dotNetUrl_;
  // This is the folder at this moment; the product step below may still move the product and
  // dependent downloads elsewhere.
  t.saveFolder = downloadFolder_;
  t.productName = ".NET Framework";
  t.startup = false;
  t.required = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(t);
  }
  report::SetTrackText("dotnetver", dotNetVersion_);
}

void OrqMgr::BuildProductAndDepentTask() {
  const bool x64 = Choose64Bit(env_.is64BitWindows, product_, runtime_);
  LOG_INFO("BuildProductAndDepentTask, bit=[%s] package.", x64 ? "64" : "32");

  defaultInstallRoot_ = (x64 && env_.is64BitWindows) ? env_.programFiles.native : env_.programFiles.folder32;
  report::SetTrackText("downpackagebits", x64 ? "64" : "32");
  // A non-empty custom root replaces the Program Files choice.
  std::string custom = config::CustomInstallRoot(runtime_.custom_install_path, product_.CustomInstallPath,
                                                 product_.ProductBrand, product_.ProductID,
                                                 env_.shellUserLocalAppData);
  if (!custom.empty()) defaultInstallRoot_ = custom;

  int32_t startup = NumberOf(product_.StartupProduct);
  // A start-up product that reads as 0 becomes the product itself, and it is written back into
  // product_.
  if (startup == 0) {
    product_.StartupProduct = product_.ProductID;
    startup = NumberOf(product_.ProductID);
  }
  report::SetTrackNumber("startupproduct", static_cast<uint32_t>(startup));

  // The product.
  DownTask p;
  p.kind = TaskKind::Product;
  p.id = NumberOf(product_.ProductID);
  // The runtime configuration's package and digests; the product configuration's own address, whose
  // digests are not known, when the runtime names none or the product insists on its own.
  const config::LocalUrl& local = x64 ? product_.Downurl_x64 : product_.Downurl;
  p.url = x64 ? runtime_.download_url_x64 : runtime_.download_url;
  std::string md5 = x64 ? runtime_.md5_64 : runtime_.md5;
  std::string history = x64 ? runtime_.history_md5_64 : runtime_.history_md5_32;
  // With the local address, the digests are cleared, so the product's md5List becomes just ",".
  if (p.url.empty() || local.OnlyUseLocalUrl == "1") {
    LOG_INFO("BuildProductAndDepentTask, use local %s down url.", x64 ? "x64" : "x86");
    p.url = local.Url;
    md5.clear();
    history.clear();
  }
  // A missing probe or a non-positive length gives size 0, and then no free-space check can fail.
  // A missing freeSpace probe reads as 0 free, so any known size asks autoSelectFolder.
  const int64_t size = env_.remoteContentLength ? env_.remoteContentLength(p.url) : 0;
  packageSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  LOG_INFO("query package size=[%llu] by domain_url.", static_cast<unsigned long long>(packageSize_));
  const uint64_t free = env_.freeSpace ? env_.freeSpace(downloadFolder_) : 0;
  if (free < packageSize_) {
    LOG_WARN("dir=[%s], disk_free_size=[%lld]", downloadFolder_.c_str(), static_cast<long long>(free));
    std::string chosen = env_.autoSelectFolder ? env_.autoSelectFolder(packageSize_) : std::string();
    // An empty choice keeps the current folder; a chosen one applies to the product and to every
    // dependent built below.
    if (!chosen.empty()) downloadFolder_ = chosen;
  }
  p.md5List = ProductMd5List(md5, history);
  p.historyMd5 = history;
  p.saveFolder = downloadFolder_;
  p.serverVersion = runtime_.version;
  TakeInstaller(p, product_);
  p.serverHost = product_.ServerHost;
  // At most the one task whose id equals the start-up id gets startup set; if that id matches
  // nothing, no task does.
  p.startup = startup == p.id;
  p.required = true;

  // Tasks are collected outside the lock and appended under mu_ in one step.
  std::vector<DownTask> built;
  // In fork mode, the product itself is not downloaded; only dependents marked for fork
  // installation are.
  if (!forkMode_) built.push_back(p);

  // The dependents, in configuration order.
  for (const config::DependentEntry& d : product_.Dependent) {
    DownTask t;
    t.kind = TaskKind::Dependent;
    t.id = NumberOf(d.ProductID);
    if (!x64) {
      t.url = d.Url_Down;
      // md5 and history are reused from the product step and overwritten for each dependent.
      md5 = d.md5;
      history = d.history_md5_32;
    } else {
      t.url = d.Url_Downx64;
      md5 = d.md5_64;
      history = d.history_md5_64;
    }
    t.md5List = DependentMd5List(md5, history);
    t.historyMd5 = history;
    // Only the exact text "true" makes a dependent required.
    t.required = d.ForceInstall == "true";
    t.saveFolder = downloadFolder_;
    TakeInstaller(t, d);
    t.startup = startup == t.id;
    // An installed companion is skipped before the fork check, so it never sets
    // hasForkDependents_.
    if (t.id == kCompanionProductId && env_.companionInstalled && env_.companionInstalled()) {
      LOG_INFO("already install kpl.");
      continue;
    }
    if (d.ForkInstall == "1") {
      // Recorded in either mode; outside fork mode, such dependents are left out of the list.
      hasForkDependents_ = true;
      if (forkMode_) built.push_back(t);
    } else if (!forkMode_) {
      built.push_back(t);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (DownTask& t : built) tasks_.push_back(std::move(t));
}

// Runs after the task list is built and needs run_.InstallPath. The lock is held for the whole
// pass, including any host-info file written for the companion.
void OrqMgr::BuildInstallPara(const std::string& languageCode) {
  const std::string temp = platform::files::WithTrailingSlash(env_.tempFolder);
  // The window handle is written as uppercase hex without a prefix, for example 0x1A2B becomes
  // "1A2B".
  const std::string window = util::Format("%X", MainWindow());
  const std::string& root = run_.InstallPath;
  // Names from the configurations become single path parts: none of them names another folder.
  const std::string brand = util::PathPart(product_.ProductBrand);
  // Folders in the system's form: root\brand\name\ on Windows, root/brand/name/ elsewhere.
  auto folderOf = [&](const std::string& name) {
    const std::string brandFolder = platform::files::WithTrailingSlash(platform::files::WithTrailingSlash(root) + brand);
    return platform::files::WithTrailingSlash(brandFolder + name);
  };
  const std::string productFolder = folderOf(util::PathPart(product_.ProductName));

  std::lock_guard<std::mutex> lock(mu_);
  std::string startupDependentFolder;
  // If several dependents were marked as start-up, the last one's folder wins; with none, the
  // folder stays empty.
  for (const DownTask& t : tasks_)
    if (t.kind == TaskKind::Dependent && t.startup)
      startupDependentFolder = folderOf(util::PathPart(t.productName));

  for (DownTask& t : tasks_) {
    switch (t.kind) {
      case TaskKind::DotNet:
        LOG_INFO("BuildInstallPara, common.");
        t.installParams = "/VERYSILENT /NOPAGE ";
        t.installFolder.clear();
        break;

      case TaskKind::Product: {
        LOG_INFO("BuildInstallPara, product startup=[%d].", t.startup ? 1 : 0);
        // A product that is not the start-up product installs into the start-up dependent's
        // folder. That folder is empty when there is no such dependent, which gives empty
        // /installpath and /DIR values.
        const std::string folder = t.startup ? productFolder : startupDependentFolder;
        const std::string log = temp + "ORQ-" + util::PathPart(t.productName) + ".log";
        // This is the product installer's log, kept for the manager and handed to the track store.
        productLogPath_ = log;
        report::Track().SetInstallerLogPath(log);
        t.installFolder = folder;
        t.productExePath = folder + util::PathPart(t.productExe);
        std::string params = "/VERYSILENT /NOPAGE /LANG=" + languageCode;
        params += " /LOG=" + QuoteParameter(log);
        params += " /installpath: " + QuoteParameter(folder);
        params += " /DIR=" + QuoteParameter(folder);
        params += " /ORQWIN=" + window;
        params += " /PID=" + std::to_string(t.id);
        if (!t.installArg.empty()) {
          LOG_INFO("BuildInstallPara product arg.");
          report::SetTrackText("token", t.installArg);
          params += " /TOKEN_PRODUCTINSTALL_ARG=" + QuoteParameter(t.installArg);
        }
        // The companion product is installed but not started.
        if (t.id == kCompanionProductId) params += " /NOTRUN";
        t.installParams = params;
        break;
      }

      case TaskKind::Dependent: {
        LOG_INFO("BuildInstallPara dependent startup=[%d].", t.startup ? 1 : 0);
        std::string params = "/VERYSILENT /NOPAGE /LANG=" + languageCode;
        params += " /LOG=" + QuoteParameter(temp + "ORQ-" + util::PathPart(t.productName) + ".log");
        params += " /ORQWIN=" + window;
        params += " /PID=" + std::to_string(t.id);
        // Only the start-up dependent gets a folder; the others leave /DIR to the installer and
        // keep their fields empty.
        if (t.startup) {
          params += " /installpath: " + QuoteParameter(startupDependentFolder);
          params += " /DIR=" + QuoteParameter(startupDependentFolder);
          t.installFolder = startupDependentFolder;
          t.productExePath = startupDependentFolder + util::PathPart(t.productExe);
        }
        if (!t.installArg.empty()) {
          LOG_INFO("BuildInstallPara dependent arg.");
          report::SetTrackText("token", t.installArg);
          params += " /TOKEN_PRODUCTINSTALL_ARG=" + QuoteParameter(t.installArg);
        }
        if (forkMode_ && t.id == kCompanionProductId)
          params += " /NOTRUN /HOSTINFOPATH=" + QuoteParameter(WriteHostInfoFile());
        t.installParams = params;
        break;
      }
    }
  }
}

std::string OrqMgr::WriteHostInfoFile() {
  // The file name is stamped to the second from the manager's clock, for example
  // orq_fork_kpl_20240102030405.txt, so two writes within one second share a name.
  std::time_t now = static_cast<std::time_t>(Now());
  const std::tm local = util::LocalTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  const std::string path = platform::files::WithTrailingSlash(env_.tempFolder) + "orq_fork_kpl_" + stamp + ".txt";

  util::CJsonObject info(util::JsonKind::Object);
  info.Add("product_id", product_.ProductID);
  info.Add("prodcutver", hostVersion_);
  info.Add("orqversion", OwnVersion(true));
  info.Add("selectlang", run_.SelectLang);
  // The JSON is stored as UTF-16 little-endian, low byte first for each unit, with no byte-order
  // mark.
  const std::u16string units = util::Utf8ToUtf16(info.ToString());
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>((u >> 8) & 0xFF);
  }

  // Replaced, never written through an existing file or link of that name.
  (void)platform::DeleteFile(path);  // a failure shows in the exclusive creation below
  platform::File f;
  // Exclusive creation fails if a file or link took the name after the delete, so nothing is
  // written through it.
  util::Status written = f.Open(path, platform::File::Mode::kCreateExclusive);
  if (written) written = f.WriteAt(bytes.data(), bytes.size(), 0);
  if (!written) {
    LOG_ERROR("write host info file=[%s] failed! err=[%d]", path.c_str(), written.code());
    // The path is returned on failure as well, so the command line names it even when it was not
    // written.
    return path;
  }
  return path;
}

}  // namespace install
