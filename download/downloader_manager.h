// The download service: tasks (one remote file each) added by id, carried out by download jobs on
// their own threads, with every event of a job delivered to one callback or posted to one window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "download/events.h"

namespace ns_TRV {

class CTaskManager;
class CTaskOperator;

struct TaskInfo {
  int32_t taskId = 0;
  int64_t fileSize = -1;    // -1 while unknown
  int64_t downloaded = -1;  // bytes present; -1 while the size is unknown
  int32_t speed = 0;        // bytes per second since the current attempt started
  std::string url;          // at most 512 UTF-16 units
  std::string saveFolder;   // at most 512 UTF-16 units
  std::string fileName;
};

// OnTaskNotice's kind for a file already on disk that was taken as the download.
constexpr int kNoticeExistingFile = 3;

class IDownloaderManagerCallBack {
 public:
  virtual ~IDownloaderManagerCallBack() = default;
  virtual void OnTaskFileName(int taskId, const std::string& fileName) = 0;
  virtual void OnTaskFileSize(int taskId, int64_t size) = 0;
  virtual void OnTaskProgress(int taskId, int64_t downloaded, int64_t fileSize, int32_t speed) = 0;
  virtual void OnTaskFinished(int taskId) = 0;
  virtual void OnTaskFailed(int taskId, int result) = 0;
  // Called just before OnTaskFailed when the job knows why it failed: the last cause it met, in
  // words ("HTTP 404 Not Found", "could not resolve host ...", a TLS error).
  virtual void OnTaskFailureCause(int taskId, const std::string& cause) { (void)taskId, (void)cause; }
  // kind 0: a segment's length was set; 1: a segment wrote data (its downloaded count); 2: a
  // segment's received-but-unwritten count changed; kNoticeExistingFile (segment -1): the file
  // already on disk was taken as the download, nothing was fetched.
  virtual void OnTaskNotice(int taskId, int segment, int kind, int64_t value) = 0;
  virtual void OnTaskStarted(int taskId) = 0;
  virtual void OnHostAddressUsed(int taskId, const std::string& address) = 0;
  virtual void OnTaskRetry(int taskId, int attempt) = 0;
  virtual void OnTaskMark(int taskId, int attempt, int result) = 0;
  virtual void OnPackageMd5(int taskId, const std::string& md5) = 0;
  virtual void OnPackageMd5Matched(int taskId) = 0;
  // kind 1: the temporary file could not be created; 2: rename failed; 3: not enough disk space;
  // 4: the temporary file could not be cut to size.
  virtual void OnPackageOptFailed(int taskId, int kind, int systemError) = 0;
  // kind 1: the host's addresses could not be found; 2: the server could not be asked.
  virtual void OnPackageInfoFailed(int taskId, int kind) = 0;
  virtual void OnDnsCacheCleared(int taskId, int result) = 0;
  virtual void OnDnsQueried(int taskId, const std::string& domain, const std::string& addresses) = 0;
  virtual void OnPrepareDownload(int taskId) = 0;
};

// A callback that ignores everything; derive from it to take only what you need.
class DownloaderCallBackBase : public IDownloaderManagerCallBack {
 public:
  void OnTaskFileName(int, const std::string&) override {}
  void OnTaskFileSize(int, int64_t) override {}
  void OnTaskProgress(int, int64_t, int64_t, int32_t) override {}
  void OnTaskFinished(int) override {}
  void OnTaskFailed(int, int) override {}
  void OnTaskNotice(int, int, int, int64_t) override {}
  void OnTaskStarted(int) override {}
  void OnHostAddressUsed(int, const std::string&) override {}
  void OnTaskRetry(int, int) override {}
  void OnTaskMark(int, int, int) override {}
  void OnPackageMd5(int, const std::string&) override {}
  void OnPackageMd5Matched(int) override {}
  void OnPackageOptFailed(int, int, int) override {}
  void OnPackageInfoFailed(int, int) override {}
  void OnDnsCacheCleared(int, int) override {}
  void OnDnsQueried(int, const std::string&, const std::string&) override {}
  void OnPrepareDownload(int) override {}
};

// A window that takes events as posted messages (the window layer implements it). The event is a
// copy that the window owns from then on.
class INotifyWindow {
 public:
  virtual ~INotifyWindow() = default;
  virtual void PostNotify(uint32_t message, uintptr_t wParam, std::unique_ptr<DownloadEvent> event) = 0;
};

class IDownloaderManager {
 public:
  virtual ~IDownloaderManager() = default;
  virtual bool StopTask(int taskId) = 0;
  virtual bool RestartTask(int taskId) = 0;
  // Queues the task and returns its id at once (-1 when refused); failures to start are reported by
  // the finished event. `md5List`: MD5 values separated by ",".
  virtual int AddTask(const std::string& url, const std::string& saveFolder, const std::string& fileName,
                      int taskId, const std::string& minVersion, const std::string& md5List,
                      bool restartFromScratch) = 0;
  virtual bool RemoveTask(int taskId) = 0;
  virtual bool GetTaskInfo(int taskId, TaskInfo* info) = 0;
  virtual bool RemoveTaskIfPresent(int taskId) = 0;
  virtual void SetNotifyWindow(INotifyWindow* window, uint32_t message) = 0;
  virtual void SetCallBack(IDownloaderManagerCallBack* callback) = 0;
  virtual std::string GetCurrentTempFile() = 0;
  virtual int GetTaskCount() = 0;
  virtual bool RemoveAllTasks() = 0;
};

class DownloaderManager : public IDownloaderManager, public IObserver {
 public:
  DownloaderManager();
  ~DownloaderManager() override;

  bool StopTask(int taskId) override;
  bool RestartTask(int taskId) override;
  int AddTask(const std::string& url, const std::string& saveFolder, const std::string& fileName, int taskId,
              const std::string& minVersion, const std::string& md5List, bool restartFromScratch) override;
  bool RemoveTask(int taskId) override;
  bool GetTaskInfo(int taskId, TaskInfo* info) override;
  bool RemoveTaskIfPresent(int taskId) override;
  void SetNotifyWindow(INotifyWindow* window, uint32_t message) override;
  void SetCallBack(IDownloaderManagerCallBack* callback) override;
  std::string GetCurrentTempFile() override;
  int GetTaskCount() override;
  bool RemoveAllTasks() override;

  void Notify(const DownloadEvent& event, uintptr_t extra) override;

  // Connections each new job begins with (1 … 63); tools use it, the installer keeps 6.
  void SetConnectionCount(int n);
  // Waits until every queued request has been applied (tools, tests).
  void WaitIdle();

 private:
  std::unique_ptr<CTaskManager> taskManager_;
  std::unique_ptr<CTaskOperator> taskOperator_;
  std::mutex deliverMu_;
  IDownloaderManagerCallBack* callback_ = nullptr;
  INotifyWindow* window_ = nullptr;
  uint32_t message_ = 0;
};

// Turns one event into the matching callback call.
void DispatchEvent(IDownloaderManagerCallBack& callback, const DownloadEvent& event);

}  // namespace ns_TRV
