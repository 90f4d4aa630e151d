// What a run needs of the install manager and of the machine. The install manager (OrqMgr) and the
// environment probes sit below this layer; the run reaches them through these two interfaces so
// that the same run can be driven against the real ones (flow/system.h) or against fakes in tests.
#pragma once

#include <cstdint>
#include <string>

#include "flow/task.h"

namespace config {
struct ProductConfig;
struct RunConfig;
}  // namespace config

namespace flow {

// What the failed page's error report carries to the support service.
struct ErrorReport {
  std::string productId;    // the ticket's product (decimal text)
  std::string version;      // the product's version
  std::string title;
  std::string description;
  std::string contact;      // an e-mail address or a telephone number
  std::string extraFile;    // the product installer's log, "" for none
};

class Manager {
 public:
  virtual ~Manager() = default;

  // The window's notification sink (the run itself).
  virtual void SetNotifyHandler(NotifyHandler* handler) = 0;

  // ---- the run, in the order a run calls them ----
  virtual void PrepareDown() = 0;
  // After PrepareDown: why the runtime configuration was not taken and what is used instead ("" when
  // it was taken).
  virtual std::string RuntimeConfigProblem() { return {}; }
  virtual void BuildInstallPara(const std::string& languageCode) = 0;
  virtual void StartDownTask(TaskKind kind) = 0;
  virtual bool WriteRunConfig() = 0;
  // Removes the run configuration file after a complete installation.
  virtual bool DeleteRunConfig() = 0;
  virtual bool InstallTask(TaskKind kind) = 0;
  virtual void RetryDownTask(int32_t taskId) = 0;
  // The attempt counters the window keeps, and the save folder a retried download goes to.
  virtual void AddDownloadAttempt(int32_t taskId) = 0;
  virtual void AddInstallAttempt(int32_t taskId) = 0;
  virtual void SetTaskSaveFolder(int32_t taskId, const std::string& folder) = 0;
  // A copy of the first task with that id; false when there is none.
  virtual bool Task(int32_t taskId, DownTask& out) = 0;
  virtual void StopAllTasks() = 0;
  // Writes the task summary into the track record; true when there were tasks.
  virtual bool SetTrackFields() = 0;
  // Posts the track record (bounded in time).
  virtual void SendTrackReport() = 0;
  // Sends the error report (the live log, `report.extraFile` when it exists, then the support
  // ticket) and blocks until it is done; true when the ticket was created.
  virtual bool SendErrorReport(const ErrorReport& report) = 0;

  // ---- answers ----
  virtual bool HasForkDependents() = 0;
  virtual bool HasForkCompanion() = 0;
  virtual bool IsCompanionInstalled() = 0;
  virtual bool IsNotSupportX86() = 0;

  // ---- launches ----
  virtual bool StartProduct() = 0;
  virtual void StartCompanion() = 0;
  virtual bool OpenJumpAndThanks() = 0;
  virtual bool OpenPackagePage() = 0;
  virtual bool OpenInstallErrorPage() = 0;

  // ---- state ----
  virtual config::ProductConfig& Product() = 0;
  virtual config::RunConfig& RunCfg() = 0;
  // Values of the server's runtime configuration ("" when it has none).
  virtual std::string ServerName() = 0;
  virtual std::string ServerVersion() = 0;
  virtual std::string ServerAllowAdminPath() = 0;
  virtual bool ForkMode() = 0;
  virtual bool ResumedDownload() = 0;
  virtual uint32_t HostWindow() = 0;
  virtual int32_t InstallTimeout() = 0;
  virtual uint64_t PackageSize() = 0;
  virtual std::string DefaultInstallRoot() = 0;
  virtual std::string LanguagesList() = 0;
  virtual std::string LicenseUrl() = 0;
  virtual std::string BannerUrl() = 0;
  virtual std::string DownloadFolder() = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;

  // The installed copy of the product: the text value `valueName` ("Version", "InstallName",
  // "InstallPath"); false when there is none.
  virtual bool InstalledProductValue(const std::string& brand, const std::string& productId,
                                     const std::string& valueName, std::string& out) = 0;
  // Whether another process runs that very executable.
  virtual bool IsProcessRunning(const std::string& executablePath) = 0;
  // 1, 0 or -1 as the first four-part version is newer, equal or older.
  virtual int CompareVersions(const std::string& a, const std::string& b) = 0;
  // Whether a file can be created in the folder.
  virtual bool CanWriteFolder(const std::string& folder) = 0;
  // Free bytes on the folder's file system (0 when unknown).
  virtual uint64_t FreeSpace(const std::string& folder) = 0;
  // Whether the path lies in a protected system folder.
  virtual bool IsProtectedFolder(const std::string& path) = 0;
  // A download folder on a disk with more than `bytes` free, or "".
  virtual std::string AutoSelectFolder(uint64_t bytes) = 0;
  virtual bool Is64BitSystem() = 0;
  // Creates the folder and its missing parents; true when it exists afterwards.
  virtual bool CreateFolders(const std::string& path) = 0;
  // Runs the system's disk clean-up tool for the disk of `folder` and waits; its exit code.
  virtual int RunDiskCleanup(const std::string& folder) = 0;
  // Whether the banner's browser engine takes its TLS protocol switches from the user's internet
  // settings (the "SecureProtocols" value), so that they may need widening before the banner loads.
  virtual bool BannerUsesInternetSettings() { return true; }
  // The current user's 32-bit registry value (0 when missing) and its write.
  virtual uint32_t ReadUserDword(const std::string& key, const std::string& name) = 0;
  virtual bool WriteUserDword(const std::string& key, const std::string& name, uint32_t value) = 0;
  // A desktop shortcut to this program (so the user can resume), and its removal.
  virtual bool CreateOwnDesktopShortcut() = 0;
  virtual bool RemoveOwnDesktopShortcut() = 0;
  // Whether a live window has this id and the class name "ORQ".
  virtual bool IsInstallerWindow(uint32_t windowId) = 0;
  // Seconds since 1970.
  virtual int64_t Now() = 0;
};

}  // namespace flow
