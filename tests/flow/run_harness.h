// A run driven by the test thread as its window thread, over the real install manager, with a
// download service and installers that follow a script, a view that records and answers, and a
// machine whose answers the test sets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/languages.h"
#include "download/downloader_manager.h"
#include "flow/run.h"
#include "flow/system.h"
#include "install/orq_mgr.h"
#include "platform/window_port.h"
#include "report/track_store.h"

namespace flowtest {

constexpr uint64_t kMiB = 1024 * 1024;

std::string MakeTempDir();
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Downloads that follow a script: each AddTask of a task id takes the next result of its queue
// (0, or a result code; 0 once the queue is empty). A successful download writes the package
// "pkg-<id>.bin" into the save folder and reports its digest as confirmed.
class ScriptedService : public ns_TRV::IDownloaderManager {
 public:
  ScriptedService();
  ~ScriptedService() override;

  void Fail(int taskId, std::vector<int> results);
  // What the failures of a task give as their cause (the finished event's text).
  void FailBecause(int taskId, const std::string& cause);
  // Holds every download until Release (a run that is stopped while it downloads).
  void Hold() { hold_ = true; }
  void Release();
  // Ends the worker (before the manager goes).
  void Stop();

  int Adds(int taskId) const;
  std::vector<std::string> Folders(int taskId) const;
  std::set<int> Removed() const;

  bool StopTask(int) override { return true; }
  bool RestartTask(int) override { return true; }
  int AddTask(const std::string& url, const std::string& saveFolder, const std::string& fileName, int taskId,
              const std::string& minVersion, const std::string& md5List, bool restartFromScratch) override;
  bool RemoveTask(int taskId) override;
  bool GetTaskInfo(int, ns_TRV::TaskInfo*) override { return false; }
  bool RemoveTaskIfPresent(int taskId) override { return RemoveTask(taskId); }
  void SetNotifyWindow(ns_TRV::INotifyWindow*, uint32_t) override {}
  void SetCallBack(ns_TRV::IDownloaderManagerCallBack* callback) override { callback_ = callback; }
  std::string GetCurrentTempFile() override { return {}; }
  int GetTaskCount() override { return 0; }
  bool RemoveAllTasks() override { return true; }

 private:
  struct Job {
    int id;
    std::string folder;
    int result;
  };
  void Worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::map<int, std::deque<int>> script_;
  std::map<int, std::string> causes_;
  std::map<int, int> adds_;
  std::map<int, std::vector<std::string>> folders_;
  std::set<int> removed_;
  bool stop_ = false;
  std::atomic<bool> hold_{false};
  std::atomic<ns_TRV::IDownloaderManagerCallBack*> callback_{nullptr};
  std::thread worker_;
};

// A view that records what it is told and answers from the test's script.
class RecordingView : public flow::View {
 public:
  flow::Run* run = nullptr;

  // Answers.
  bool consent = true;
  std::map<flow::Prompt, std::deque<int>> answers;  // kBoxClosed once a queue is empty
  std::deque<std::string> chooser;                  // folders the chooser returns ("" once empty)
  bool trayAccepted = true;
  // What to do once the preparation is done (default: press Install), and on the end pages
  // (default: close the window).
  std::function<void()> onPrepared;
  bool closeOnEndPage = true;

  // Records.
  std::vector<std::string> calls;
  std::vector<std::string> notices;  // what headless would print on the terminal
  std::vector<flow::MessageBoxRequest> boxes;
  std::vector<flow::ProgressDisplay> progress;
  std::vector<std::pair<bool, int>> taskbar;
  std::vector<std::string> languageList;
  int selectedLanguage = -2;
  std::string installDir;
  std::string finishText, failedTitle;
  std::string bannerUrl;
  bool bannerFails = false;  // the banner's page fails to load instead
  bool bannerShown = false;
  bool installed = false;  // Install() answered true
  bool ended = false;
  bool trayPresent = false;
  bool companionChecked = false;
  std::string companionLabel;

  int Boxes(flow::Prompt prompt) const;

  void ShowDownloadPage() override { calls.push_back("download-page"); }
  void ShowFinishPage(const std::string& packageText) override;
  void ShowFailedPage(const std::string& title) override;
  void SetLanguageList(const std::vector<std::string>& names, int selected) override {
    languageList = names;
    selectedLanguage = selected;
  }
  std::string InstallDirText() override { return installDir; }
  void SetInstallDirText(const std::string& path) override { installDir = path; }
  void SetLicenseHome(const std::string& url) override { calls.push_back("license:" + url); }
  void SetCompanionChoice(bool checked) override { companionChecked = checked; }
  void OfferCompanion(const std::string& label) override { companionLabel = label; }
  bool CompanionChecked() override { return companionChecked; }
  bool ObtainConsent() override { return consent; }
  std::string ChooseFolder(const std::string& title) override;
  void PreparationDone() override;
  void ShowProgress(const flow::ProgressDisplay& display) override { progress.push_back(display); }
  void SetTaskbarProgress(bool normal, int value) override { taskbar.emplace_back(normal, value); }
  void NavigateBanner(const std::string& url) override;
  void ShowBanner() override { bannerShown = true; }
  void ShowWindow(bool activate, bool center) override { calls.push_back("show-window"); }
  void HideWindow() override { calls.push_back("hide-window"); }
  bool AddTrayIcon(const std::string& text) override;
  void RemoveTrayIcon() override { trayPresent = false; }
  void SetTrayTip(const std::string&) override {}
  int ShowMessageBox(const flow::MessageBoxRequest& request) override;
  void EndMessageLoop() override { ended = true; }
  void Notice(const std::string& text) override { notices.push_back(text); }
};

// The machine as the test sets it.
class FakeEnvironment : public flow::Environment {
 public:
  std::map<std::string, std::string> installed;  // "Version", "InstallName", ...
  std::set<std::string> running;
  std::set<std::string> unwritable;
  std::map<std::string, uint64_t> freeSpace;     // by folder; others: a lot
  std::set<std::string> protectedFolders;        // prefixes
  std::string autoFolder;
  bool is64 = true;
  bool createFails = false;
  int cleanups = 0;
  std::map<std::string, uint32_t> dwords;
  int dwordWrites = 0;
  int shortcutsCreated = 0, shortcutsRemoved = 0;
  std::set<uint32_t> installerWindows;

  bool InstalledProductValue(const std::string&, const std::string&, const std::string& valueName,
                             std::string& out) override;
  bool IsProcessRunning(const std::string& path) override { return running.count(path) != 0; }
  int CompareVersions(const std::string& a, const std::string& b) override;
  bool CanWriteFolder(const std::string& folder) override { return unwritable.count(folder) == 0; }
  uint64_t FreeSpace(const std::string& folder) override;
  bool IsProtectedFolder(const std::string& path) override;
  std::string AutoSelectFolder(uint64_t) override { return autoFolder; }
  bool Is64BitSystem() override { return is64; }
  bool CreateFolders(const std::string&) override { return !createFails; }
  int RunDiskCleanup(const std::string&) override { return ++cleanups, 0; }
  bool internetSettings = true;  // the banner's engine reads the user's internet settings
  bool BannerUsesInternetSettings() override { return internetSettings; }
  uint32_t ReadUserDword(const std::string& key, const std::string& name) override { return dwords[key + "|" + name]; }
  bool WriteUserDword(const std::string& key, const std::string& name, uint32_t value) override {
    ++dwordWrites;
    dwords[key + "|" + name] = value;
    return true;
  }
  bool CreateOwnDesktopShortcut() override { return ++shortcutsCreated, true; }
  bool RemoveOwnDesktopShortcut() override { return ++shortcutsRemoved, true; }
  bool IsInstallerWindow(uint32_t id) override { return installerWindows.count(id) != 0; }
  std::atomic<int64_t> now{1700000000};
  int64_t Now() override { return now.load(); }
};

class RecordingEvents : public flow::UsageEvents {
 public:
  void Init(const std::string& project, const std::string& tid) override;
  void Raise(const std::string& name, const std::vector<flow::EventProperty>& properties) override;
  void Stop() override { stopped = true; }
  // The events of that name, each as "key=value,key=value".
  std::vector<std::string> Of(const std::string& name) const;
  // Every event's name, in the order they were raised.
  std::vector<std::string> Names() const;
  int inits = 0;
  bool stopped = false;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A manager whose preparation skips the network: the runtime configuration is the test's.
class OfflineManager : public flow::OrqMgrManager {
 public:
  explicit OfflineManager(install::OrqMgr& mgr) : OrqMgrManager(mgr), mgr_(mgr) {}
  void PrepareDown() override { mgr_.PrepareTasks(); }
  int trackReportsSent = 0;
  void SendTrackReport() override { ++trackReportsSent; }
  int companionStarts = 0;
  void StartCompanion() override { ++companionStarts; }
  // Nothing is started or opened for real.
  int productStarts = 0, pagesOpened = 0, packagePages = 0, helpPages = 0;
  bool StartProduct() override { return ++productStarts, true; }
  bool OpenJumpAndThanks() override { return ++pagesOpened, true; }
  bool OpenPackagePage() override { return ++packagePages, true; }
  bool OpenInstallErrorPage() override { return ++helpPages, true; }
  // Error reports are recorded and answered by `onErrorReport` (sent, by default).
  std::vector<flow::ErrorReport> errorReports;
  std::function<bool(const flow::ErrorReport&)> onErrorReport;
  bool SendErrorReport(const flow::ErrorReport& report) override {
    errorReports.push_back(report);
    return onErrorReport ? onErrorReport(report) : true;
  }

 private:
  install::OrqMgr& mgr_;
};

struct ProductOptions {
  bool optionalDependent = false;  // a dependent 4518 that is not required
  bool forkDependent = false;      // the companion application (10819), installed by the fork instance
  bool forkDependentRequired = false;
  std::string languages = "English,Deutsch";
  std::string allowAdminPath = "1";
};

class Harness {
 public:
  explicit Harness(const ProductOptions& options = {});
  ~Harness();

  // Builds the run (after the test changed the manager's state or the machine).
  void MakeRun();
  // Takes the window's messages until the view ends the loop or `timeoutMs` passed. False on the
  // time-out.
  bool Loop(uint32_t timeoutMs = 20000);
  // Takes the window's messages until `done` holds (or the time-out).
  bool LoopUntil(const std::function<bool()>& done, uint32_t timeoutMs = 20000);

  // Installer exit codes for a task, in turn (0 once the queue is empty).
  void InstallerResults(int taskId, std::vector<int> codes);
  int InstallerRuns(int taskId) const;
  std::string InstallerParams(int taskId) const;

  std::string dir;
  ScriptedService* service = nullptr;
  std::unique_ptr<install::OrqMgr> mgr;
  std::unique_ptr<OfflineManager> manager;
  FakeEnvironment env;
  RecordingView view;
  config::LanguageTable texts{0x0409, 0x0409};
  report::TrackStore track;
  RecordingEvents events;
  std::unique_ptr<platform::WindowPort> window;
  std::unique_ptr<flow::Run> run;

 private:
  mutable std::mutex mu_;
  std::map<int, std::deque<int>> installerCodes_;
  std::map<int, int> installerRuns_;
  std::map<int, std::string> installerParams_;
};

}  // namespace flowtest
