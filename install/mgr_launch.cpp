// What the install manager starts: the fork instance, the product, and the pages opened after the
// installation or when it fails; and the probes that need the manager's state.
#include <chrono>
#include <thread>

#include "config/identity.h"
#include "install/events_hook.h"
#include "install/launch.h"
#include "install/orq_mgr.h"
#include "install/probes.h"
#include "log/log.h"
#include "net/url.h"
#include "platform/process.h"
#include "report/track_store.h"
#include "util/text.h"

namespace install {
namespace {

// A command-line value: as it is, or quoted when it holds a blank or a quotation mark, so that it is
// split back whole.
std::string CommandValue(const std::string& v) { return v.empty() ? v : platform::proc::QuoteArgument(v); }

}  // namespace

// Refuses when there are no fork dependents, when this run is itself the fork instance, or when
// AgreeExtInstall is empty.
bool OrqMgr::ForkInstallDependent() {
  if (!hasForkDependents_ || forkMode_ || run_.AgreeExtInstall.empty()) return false;
  // One fork instance per run: every finished download may find the sums equal.
  if (forkLaunched_.exchange(true)) return false;

  std::string hostVersion;
  {
    // tasks_ is read under mu_; the first Product task's file version is passed, or "" when there
    // is none.
    std::lock_guard<std::mutex> lock(mu_);
    for (const DownTask& t : tasks_)
      if (t.kind == TaskKind::Product) {
        hostVersion = t.fileVersion;
        break;
      }
  }
  // The executable path is always quoted and each value goes through CommandValue, so a blank
  // inside a value survives the split; an empty value leaves the key bare, as "HostVersion=".
  const std::string commandLine = "\"" + env_.ownExecutable + "\"" + " OnlyForkInstallDependent=1" +
                                  " HostLang=" + CommandValue(run_.SelectLang) +
                                  " HostVersion=" + CommandValue(hostVersion) +
                                  " HostHwnd=" + std::to_string(MainWindow());
  LOG_INFO("Fork install dependent: \n %s", commandLine.c_str());
  // An unset startFork counts as not started.
  const bool started = env_.startFork && env_.startFork(platform::proc::SplitCommandLine(commandLine));
  if (!started) forkLaunched_.store(false);
  return started;
}

bool OrqMgr::StartProduct() {
  DownTask t;
  // Without a task for the startup product nothing is started or recorded.
  if (!Task(NumberOf(product_.StartupProduct), t)) return false;
  // Started detached, as the desktop user: never a child of this process.
  const int ret = ShellStart(t.productExePath, t.productArg, t.installFolder);
  LOG_INFO("startup ret=[%d]:\n product=[%s] \n arg=[%s] \n dir=[%s]", ret, t.productExePath.c_str(),
           t.productArg.c_str(), t.installFolder.c_str());
  // Time and shell code go to the track store and the event even when the start failed; success
  // means a code above 32.
  report::SetTrackNumber64("prodstarttime", static_cast<uint64_t>(Now()));
  report::SetTrackNumber("prodstartcode", static_cast<uint32_t>(ret));
  Events().StartProduct(ret);
  return ret > 32;
}

bool OrqMgr::OpenJumpAndThankPages() {
  std::string version;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const DownTask* source = nullptr;
    // Version source: the first Product task, else in fork mode the first Dependent task;
    // runtime_.version fills in when neither yields one.
    for (const DownTask& t : tasks_)
      if (t.kind == TaskKind::Product) {
        source = &t;
        break;
      }
    if (!source && forkMode_)
      for (const DownTask& t : tasks_)
        if (t.kind == TaskKind::Dependent) {
          source = &t;
          break;
        }
    if (source) version = source->fileVersion;
  }
  if (version.empty()) version = runtime_.version;
  const std::string query = "client_sign=" + config::GetClientSign(product_.ProductBrand) +
                            "&m_nProductID=" + product_.ProductID +
                            "&installtime=" + std::to_string(static_cast<uint32_t>(Now())) +
                            "&product_version=" + version;
  auto withQuery = [&](const std::string& url) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
  };

  // The runtime's jump list replaces the product's when non-empty; it is split on ";" with empty
  // items dropped, and `opened` is set for each valid address whatever OpenUrl returns.
  const std::string jumps = runtime_.Url_Jump.empty() ? product_.Url_Jump : runtime_.Url_Jump;
  bool opened = false;
  for (const std::string& item : util::SplitNonEmpty(jumps, ";")) {
    if (IsWebUrl(item)) {
      OpenUrl(withQuery(item), false);
      opened = true;
    } else {
      LOG_WARN("jump url=[%s] is invalid.", item.c_str());
    }
  }

  // Without a valid thank-you address the result is false, even when jump pages were opened.
  if (thankYouUrl_.empty()) return false;
  if (!IsWebUrl(thankYouUrl_)) {
    LOG_WARN("thanks url=[%s] is invalid.", thankYouUrl_.c_str());
    return false;
  }
  // The 280 ms pause happens only after at least one jump page was opened.
  if (opened) std::this_thread::sleep_for(std::chrono::milliseconds(280));
  Events().DownloaderWeb("thank_you_page");
  return OpenUrl(withQuery(thankYouUrl_), true);
}

bool OrqMgr::OpenPackagePage() {
  DownTask t;
  // No startup task counts as success; otherwise the download address is opened with every
  // "cbs_down" replaced by "retry".
  if (!Task(NumberOf(product_.StartupProduct), t)) return true;
  report::SetTrackText("browserdown", "1");
  Events().DownloaderWeb("package_page");
  return OpenUrl(util::ReplaceAll(t.url, "cbs_down", "retry"), false);
}

bool OrqMgr::OpenInstallErrorPage() {
  // The runtime's address wins over the product's; when both are empty nothing opens and the
  // result is false.
  const std::string url = runtime_.install_error_url.empty() ? product_.InstallErrorUrl : runtime_.install_error_url;
  if (url.empty()) return false;
  return OpenUrl(url, false);
}

bool OrqMgr::CheckInstallSpace(const std::string& folder, bool withInstall) const {
  // Forwards to the free function with this manager's package size.
  return install::CheckInstallSpace(folder, withInstall, packageSize_);
}

bool OrqMgr::IsNotSupportX86() const {
  LOG_INFO("IsNotSupportX86 local config = %s", product_.NotSupportWin32.c_str());
  LOG_INFO("IsNotSupportX86 server config = %s", runtime_.not_support_win32.c_str());
  // A non-empty server value decides alone, and only "1" means true; the local value is used only
  // when the server gave none.
  if (!runtime_.not_support_win32.empty()) {
    LOG_INFO("IsNotSupportX86 use server judge");
    return runtime_.not_support_win32 == "1";
  }
  LOG_INFO("IsNotSupportX86 use local judge");
  return product_.NotSupportWin32 == "1";
}

}  // namespace install
