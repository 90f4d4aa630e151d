/*
 * Adapts the flow layer's interfaces to the concrete libraries. ReportUsageEvents turns named
 * events into analytics events and hands them to the report library. OrqMgrManager forwards the
 * run's manager calls to one install::OrqMgr and adds the error report and the optional
 * track-report callback. SystemEnvironment answers questions about the machine through the install
 * probes, the platform helpers and the shell. Most methods pass their arguments straight through
 * and return the callee's result unchanged.
 */
#include "flow/system.h"

#include <chrono>

#include "config/product.h"
#include "config/runconfig.h"
#include "flow/messages.h"
#include "install/launch.h"
#include "install/orq_mgr.h"
#include "install/probes.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window_port.h"
#include "report/support.h"
#include "util/text.h"

namespace flow {

// ---------------------------------------------------------------------------------------------
// The usage events

report::UsageEvent ToUsageEvent(const std::string& name, const std::vector<EventProperty>& properties) {
  // Each property becomes exactly one analytics property, chosen by isNumber. For example, {key
  // "size", isNumber true, number 5} becomes SetNumber("size", 5), and its text is ignored. A
  // property with isNumber false goes through SetString, and its number is ignored.
  report::UsageEvent event;
  event.name = name;
  for (const EventProperty& p : properties) {
    if (p.isNumber) {
      event.properties.SetNumber(p.key, p.number);
    } else {
      event.properties.SetString(p.key, p.text);
    }
  }
  return event;
}

void ReportUsageEvents::Init(const std::string& project, const std::string& tid) {
  // The analytics are set up from the manager's product, its runtime and the run configuration's
  // selected language as they stand when Init is called.
  report::InitAnalytics(project, tid, mgr_.Product(), mgr_.Runtime(), mgr_.Run().SelectLang);
}

void ReportUsageEvents::Raise(const std::string& name, const std::vector<EventProperty>& properties) {
  // The event is converted and handed to the report library's shared event sink. Nothing is kept
  // here.
  report::Events().Raise(ToUsageEvent(name, properties));
}

void ReportUsageEvents::Stop() { report::StopAnalytics(); }

// ---------------------------------------------------------------------------------------------
// The install manager

OrqMgrManager::OrqMgrManager(install::OrqMgr& mgr, std::function<void()> sendTrackReport)
    : mgr_(mgr), sendTrackReport_(std::move(sendTrackReport)) {}

void OrqMgrManager::SetNotifyHandler(NotifyHandler* handler) { mgr_.SetNotifyHandler(handler); }
void OrqMgrManager::PrepareDown() { mgr_.PrepareDown(); }
std::string OrqMgrManager::RuntimeConfigProblem() { return mgr_.RuntimeConfigProblem(); }
void OrqMgrManager::BuildInstallPara(const std::string& languageCode) { mgr_.BuildInstallPara(languageCode); }
void OrqMgrManager::StartDownTask(TaskKind kind) { mgr_.StartDownTask(kind); }
// Always returns true, so a caller cannot learn from this method whether the write succeeded.
bool OrqMgrManager::WriteRunConfig() {
  mgr_.WriteRunConfig();
  return true;
}
// Always returns true, in the same way as WriteRunConfig.
bool OrqMgrManager::DeleteRunConfig() {
  mgr_.DeleteRunConfig();
  return true;
}
bool OrqMgrManager::InstallTask(TaskKind kind) { return mgr_.InstallTask(kind); }
void OrqMgrManager::RetryDownTask(int32_t taskId) { mgr_.RetryDownTask(taskId); }
void OrqMgrManager::AddDownloadAttempt(int32_t taskId) { mgr_.AddDownloadAttempt(taskId); }
void OrqMgrManager::AddInstallAttempt(int32_t taskId) { mgr_.AddInstallAttempt(taskId); }
void OrqMgrManager::SetTaskSaveFolder(int32_t taskId, const std::string& folder) {
  mgr_.SetTaskSaveFolder(taskId, folder);
}
bool OrqMgrManager::Task(int32_t taskId, DownTask& out) { return mgr_.Task(taskId, out); }
void OrqMgrManager::StopAllTasks() { mgr_.StopAllTasks(); }
bool OrqMgrManager::SetTrackFields() { return mgr_.SetTrackFields(); }
// Does nothing when the manager was built without a track-report callback.
void OrqMgrManager::SendTrackReport() {
  if (sendTrackReport_) sendTrackReport_();
}
bool OrqMgrManager::SendErrorReport(const ErrorReport& report) {
  const config::ProductConfig& product = mgr_.Product();
  // The reporter is built from the product's service settings and brand, then filled from the
  // ErrorReport: ticket product id, version, then title, description and contact. Its SendReport
  // result, with the extra file attached, is the method's result.
  report::CSupportReporter reporter(product.services, product.ProductBrand);
  reporter.SetTicketProductId(report.productId);
  reporter.SetProductVersion(report.version);
  reporter.SetContent(report.title, report.description, report.contact);
  return reporter.SendReport(report.extraFile);
}
bool OrqMgrManager::HasForkDependents() { return mgr_.HasForkDependents(); }
bool OrqMgrManager::HasForkCompanion() { return mgr_.HasForkCompanion(); }
bool OrqMgrManager::IsCompanionInstalled() {
  // A companionInstalled hook set in the manager's environment takes precedence. The install probe
  // is used only when no hook is set.
  return mgr_.Env().companionInstalled ? mgr_.Env().companionInstalled() : install::CompanionInstalled();
}
bool OrqMgrManager::IsNotSupportX86() { return mgr_.IsNotSupportX86(); }
bool OrqMgrManager::StartProduct() { return mgr_.StartProduct(); }
void OrqMgrManager::StartCompanion() { install::StartCompanion(); }
bool OrqMgrManager::OpenJumpAndThanks() { return mgr_.OpenJumpAndThankPages(); }
bool OrqMgrManager::OpenPackagePage() { return mgr_.OpenPackagePage(); }
bool OrqMgrManager::OpenInstallErrorPage() { return mgr_.OpenInstallErrorPage(); }
config::ProductConfig& OrqMgrManager::Product() { return mgr_.Product(); }
config::RunConfig& OrqMgrManager::RunCfg() { return mgr_.Run(); }
// Returns a copy of the runtime configuration's field. This method and the next two read the same
// runtime data.
std::string OrqMgrManager::ServerName() { return mgr_.Runtime().name; }
std::string OrqMgrManager::ServerVersion() { return mgr_.Runtime().version; }
std::string OrqMgrManager::ServerAllowAdminPath() { return mgr_.Runtime().is_allow_install_admin_path; }
bool OrqMgrManager::ForkMode() { return mgr_.ForkMode(); }
bool OrqMgrManager::ResumedDownload() { return mgr_.ResumedDownload(); }
uint32_t OrqMgrManager::HostWindow() { return mgr_.HostWindow(); }
int32_t OrqMgrManager::InstallTimeout() { return mgr_.InstallTimeout(); }
// The package size is the one the manager works out from the domain address.
uint64_t OrqMgrManager::PackageSize() { return mgr_.PackageSizeByDomainUrl(); }
std::string OrqMgrManager::DefaultInstallRoot() { return mgr_.DefaultInstallRoot(); }
std::string OrqMgrManager::LanguagesList() { return mgr_.Languages(); }
std::string OrqMgrManager::LicenseUrl() { return mgr_.LicenseUrl(); }
std::string OrqMgrManager::BannerUrl() { return mgr_.BannerUrl(); }
std::string OrqMgrManager::DownloadFolder() { return mgr_.DownloadFolder(); }

// ---------------------------------------------------------------------------------------------
// The machine

bool SystemEnvironment::InstalledProductValue(const std::string& brand, const std::string& productId,
                                              const std::string& valueName, std::string& out) {
  return install::InstalledProductValue(brand, productId, valueName, out);
}
bool SystemEnvironment::IsProcessRunning(const std::string& executablePath) {
  return install::IsProcessRunning(executablePath);
}
int SystemEnvironment::CompareVersions(const std::string& a, const std::string& b) {
  return install::CompareVersion(a, b);
}
bool SystemEnvironment::CanWriteFolder(const std::string& folder) { return install::CanWriteFolder(folder); }
uint64_t SystemEnvironment::FreeSpace(const std::string& folder) { return install::FreeSpace(folder); }
bool SystemEnvironment::IsProtectedFolder(const std::string& path) { return install::IsProtectedFolder(path); }
std::string SystemEnvironment::AutoSelectFolder(uint64_t bytes) { return install::AutoSelectFolder(bytes); }
bool SystemEnvironment::Is64BitSystem() { return install::Is64BitWindows(); }
bool SystemEnvironment::CreateFolders(const std::string& path) {
  return platform::files::CreateFolderRecursive(path);
}

int SystemEnvironment::RunDiskCleanup(const std::string& folder) {
  // The clean-up tool is looked up on the search path by name. If it is not found, nothing is
  // started and -1 is returned.
  const std::string tool = platform::shell::FindOnPath("baobab");
  if (tool.empty()) {
    LOG_WARN("no disk clean-up tool is installed.");
    return -1;
  }
  // The tool is started by the installer's own launcher, without holding any package open.
  return install::RunInstaller(tool, install::QuoteParameter(folder), true);
}

uint32_t SystemEnvironment::ReadUserDword(const std::string& key, const std::string& name) {
  return install::ReadUserDword(key, name);
}
bool SystemEnvironment::WriteUserDword(const std::string& key, const std::string& name, uint32_t value) {
  return install::WriteUserDword(key, name, value);
}
bool SystemEnvironment::CreateOwnDesktopShortcut() {
  const std::string own = platform::proc::OwnExecutablePath();
  // Without the executable's own path, no shortcut is attempted and the method returns false.
  if (own.empty()) return false;
  // The shortcut is made from the executable's file name and the folder it sits in.
  return install::CreateDesktopShortcut(platform::files::FileNameOf(own), platform::files::FolderOf(own));
}
bool SystemEnvironment::RemoveOwnDesktopShortcut() { return install::RemoveOwnDesktopShortcut(); }

bool SystemEnvironment::IsInstallerWindow(uint32_t windowId) {
  platform::WindowInfo info;
  // True only when the window's information could be read and its class name equals kWindowClass,
  // ignoring case. A window that cannot be queried counts as not the installer's.
  return platform::GetWindowInfo(windowId, info) && util::IEquals(info.className, kWindowClass);
}

int64_t SystemEnvironment::Now() {
  // Whole seconds since the system clock's epoch, truncated toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace flow
