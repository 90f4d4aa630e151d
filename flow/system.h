// The run's interfaces over the real parts: the install manager (install::OrqMgr) and the machine
// (the environment probes of install/ and the platform).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "flow/events.h"
#include "flow/manager.h"
#include "report/events.h"

namespace install {
class OrqMgr;
}

namespace flow {

class OrqMgrManager : public Manager {
 public:
  // `sendTrackReport` posts the track record (nothing is sent while it is empty).
  explicit OrqMgrManager(install::OrqMgr& mgr, std::function<void()> sendTrackReport = {});

  void SetNotifyHandler(NotifyHandler* handler) override;
  std::string RuntimeConfigProblem() override;
  void PrepareDown() override;
  void BuildInstallPara(const std::string& languageCode) override;
  void StartDownTask(TaskKind kind) override;
  bool WriteRunConfig() override;
  bool DeleteRunConfig() override;
  bool InstallTask(TaskKind kind) override;
  void RetryDownTask(int32_t taskId) override;
  void AddDownloadAttempt(int32_t taskId) override;
  void AddInstallAttempt(int32_t taskId) override;
  void SetTaskSaveFolder(int32_t taskId, const std::string& folder) override;
  bool Task(int32_t taskId, DownTask& out) override;
  void StopAllTasks() override;
  bool SetTrackFields() override;
  void SendTrackReport() override;
  // Through the support reporter, with the hosts and keys of the product's Services block and the
  // client identity of its brand.
  bool SendErrorReport(const ErrorReport& report) override;
  bool HasForkDependents() override;
  bool HasForkCompanion() override;
  bool IsCompanionInstalled() override;
  bool IsNotSupportX86() override;
  bool StartProduct() override;
  void StartCompanion() override;
  bool OpenJumpAndThanks() override;
  bool OpenPackagePage() override;
  bool OpenInstallErrorPage() override;
  config::ProductConfig& Product() override;
  config::RunConfig& RunCfg() override;
  std::string ServerName() override;
  std::string ServerVersion() override;
  std::string ServerAllowAdminPath() override;
  bool ForkMode() override;
  bool ResumedDownload() override;
  uint32_t HostWindow() override;
  int32_t InstallTimeout() override;
  uint64_t PackageSize() override;
  std::string DefaultInstallRoot() override;
  std::string LanguagesList() override;
  std::string LicenseUrl() override;
  std::string BannerUrl() override;
  std::string DownloadFolder() override;

 private:
  install::OrqMgr& mgr_;
  std::function<void()> sendTrackReport_;
};

// The run's usage events through the process's analytics service (report/events.h). Init sets the
// service up with the install manager's product configuration, runtime configuration and selected
// language; Stop ends its sender.
class ReportUsageEvents : public UsageEvents {
 public:
  explicit ReportUsageEvents(install::OrqMgr& mgr) : mgr_(mgr) {}
  void Init(const std::string& project, const std::string& tid) override;
  void Raise(const std::string& name, const std::vector<EventProperty>& properties) override;
  void Stop() override;

 private:
  install::OrqMgr& mgr_;
};

// An event as the analytics service takes it: text properties as strings, numbers as integers.
report::UsageEvent ToUsageEvent(const std::string& name, const std::vector<EventProperty>& properties);

class SystemEnvironment : public Environment {
 public:
  bool InstalledProductValue(const std::string& brand, const std::string& productId, const std::string& valueName,
                             std::string& out) override;
  bool IsProcessRunning(const std::string& executablePath) override;
  int CompareVersions(const std::string& a, const std::string& b) override;
  bool CanWriteFolder(const std::string& folder) override;
  uint64_t FreeSpace(const std::string& folder) override;
  bool IsProtectedFolder(const std::string& path) override;
  std::string AutoSelectFolder(uint64_t bytes) override;
  bool Is64BitSystem() override;
  bool CreateFolders(const std::string& path) override;
  // The desktop's disk-usage tool (baobab), for the folder's disk; -1 when none is installed.
  int RunDiskCleanup(const std::string& folder) override;
  // No: the banner's engine here (WebKitGTK) takes its protocols from the system's TLS library, where
  // TLS 1.2 is always on; nothing a user setting could widen.
  bool BannerUsesInternetSettings() override { return false; }
  uint32_t ReadUserDword(const std::string& key, const std::string& name) override;
  bool WriteUserDword(const std::string& key, const std::string& name, uint32_t value) override;
  bool CreateOwnDesktopShortcut() override;
  bool RemoveOwnDesktopShortcut() override;
  bool IsInstallerWindow(uint32_t windowId) override;
  int64_t Now() override;
};

}  // namespace flow
