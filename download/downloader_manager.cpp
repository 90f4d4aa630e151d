/*
 * Turns the public download calls into requests queued to a CTaskOperator, which works over a
 * CTaskManager, and relays the jobs' events back out. Control calls (add, stop, restart, remove)
 * return as soon as the request is queued, so true or an id means "accepted", not "done". Queries
 * (info, count, temp file) read the CTaskManager directly. Events come in through Notify, which
 * sends each one either to the registered window as a posted copy or to the callback. Window and
 * callback are swapped under deliverMu_.
 */
#include "download/downloader_manager.h"

#include "download/task_manager.h"
#include "log/log.h"

namespace ns_TRV {

DownloaderManager::DownloaderManager() {
  // The task manager is built first and handed this object, an IObserver, so job events come back
  // through Notify.
  taskManager_ = std::make_unique<CTaskManager>(this);
  // The operator keeps only a raw pointer to the task manager, so the manager must be created
  // before it and destroyed after it.
  taskOperator_ = std::make_unique<CTaskOperator>(taskManager_.get());
}

DownloaderManager::~DownloaderManager() {
  // Queues one remove-all request only when tasks remain; the operator's reset below lets the
  // worker apply it before it ends.
  if (taskManager_->Count() > 0) RemoveAllTasks();
  // The worker applies what is queued, then ends; no job outlives the service.
  taskOperator_.reset();
  // Reset after the operator because the operator still points at the task manager until it is
  // gone.
  taskManager_.reset();
}

bool DownloaderManager::StopTask(int taskId) {
  // False only when no operator exists or its worker has stopped; the id is not checked here, so
  // an unknown id is still queued and accepted.
  if (!taskOperator_ || !taskOperator_->Running()) return false;
  CTaskOperator::Request r;
  r.type = CTaskOperator::kStop;
  r.taskId = taskId;
  taskOperator_->Queue(std::move(r));
  return true;
}

bool DownloaderManager::RestartTask(int taskId) {
  if (!taskOperator_ || !taskOperator_->Running()) return false;
  CTaskOperator::Request r;
  r.type = CTaskOperator::kRestart;
  r.taskId = taskId;
  taskOperator_->Queue(std::move(r));
  return true;
}

int DownloaderManager::AddTask(const std::string& url, const std::string& saveFolder, const std::string& fileName,
                               int taskId, const std::string& minVersion, const std::string& md5List,
                               bool restartFromScratch) {
  // Refuses only when both the URL is empty and the id is below 1. An empty URL with id 5 is still
  // queued and returns 5; a URL with id 0 is queued and returns 0. The log prints 1 for a
  // non-empty URL.
  if (!taskOperator_ || !taskOperator_->Running() || (url.empty() && taskId < 1)) {
    LOG_ERROR("add task failed, operator=[%d], url=[%d], pid=[%d].", taskOperator_ ? 1 : 0, url.empty() ? 0 : 1,
              taskId);
    return -1;
  }
  CTaskOperator::Request r;
  r.type = CTaskOperator::kAdd;
  r.addTaskId = taskId;
  r.url = url;
  r.folder = saveFolder;
  r.name = fileName;
  r.minVersion = minVersion;
  r.md5List = md5List;
  // The request carries the restart choice as an int flag: 1 starts over, 0 does not.
  r.flag = restartFromScratch ? 1 : 0;
  taskOperator_->Queue(std::move(r));
  // Returns the caller's own id, not one assigned by the operator.
  return taskId;
}

bool DownloaderManager::RemoveTask(int taskId) {
  if (!taskOperator_ || !taskOperator_->Running()) return false;
  CTaskOperator::Request r;
  r.type = CTaskOperator::kRemove;
  r.taskId = taskId;
  taskOperator_->Queue(std::move(r));
  return true;
}

bool DownloaderManager::GetTaskInfo(int taskId, TaskInfo* info) {
  if (!info || !taskManager_) return false;
  return taskManager_->Info(taskId, info);
}

bool DownloaderManager::RemoveTaskIfPresent(int taskId) {
  // Checks the task manager first, so an id it does not hold gives false and queues nothing.
  if (!taskManager_ || !taskManager_->Find(taskId)) return false;
  return RemoveTask(taskId);
}

void DownloaderManager::SetNotifyWindow(INotifyWindow* window, uint32_t message) {
  // Both setters lock deliverMu_ so that Notify never copies a window from one registration paired
  // with a callback from another.
  std::lock_guard<std::mutex> lk(deliverMu_);
  window_ = window;
  message_ = message;
  // A window and a callback are exclusive: registering either one clears the other.
  callback_ = nullptr;
}

void DownloaderManager::SetCallBack(IDownloaderManagerCallBack* callback) {
  std::lock_guard<std::mutex> lk(deliverMu_);
  callback_ = callback;
  window_ = nullptr;
}

std::string DownloaderManager::GetCurrentTempFile() {
  return taskManager_ ? taskManager_->CurrentTempFile() : std::string();
}

int DownloaderManager::GetTaskCount() { return taskManager_ ? taskManager_->Count() : 0; }

bool DownloaderManager::RemoveAllTasks() {
  // Unlike the single-task calls, this does not check that the worker is running. It queues
  // nothing when Find(-1) fails.
  if (!taskManager_ || !taskOperator_ || !taskManager_->Find(-1)) return false;
  CTaskOperator::Request r;
  r.type = CTaskOperator::kRemoveAll;
  taskOperator_->Queue(std::move(r));
  return true;
}

void DownloaderManager::SetConnectionCount(int n) {
  // Values outside 1 to kMaxConnections are dropped silently, and the current count stays.
  if (taskManager_ && n >= 1 && n <= kMaxConnections) taskManager_->SetConnectionCount(n);
}

void DownloaderManager::WaitIdle() {
  if (taskOperator_) taskOperator_->WaitIdle();
}

void DownloaderManager::Notify(const DownloadEvent& event, uintptr_t extra) {
  IDownloaderManagerCallBack* cb;
  INotifyWindow* window;
  uint32_t message;
  {
    // Only the three targets are copied under the lock; delivery runs after it is released. A
    // callback that calls SetCallBack would otherwise re-lock this non-recursive mutex and
    // deadlock.
    std::lock_guard<std::mutex> lk(deliverMu_);
    cb = callback_;
    window = window_;
    message = message_;
  }
  if (event.type == kEventFinished)
    LOG_INFO("finished, task_id=[%d], result=[%d]", event.taskId, static_cast<int>(event.value));
  // The window wins when one is set: it gets a heap copy of the event that it owns, plus `extra`
  // as the parameter. No callback is called in that case.
  if (window) {
    window->PostNotify(message, extra, std::make_unique<DownloadEvent>(event));
    return;
  }
  // With neither target set, the event is dropped.
  if (cb) DispatchEvent(*cb, event);
}

void DispatchEvent(IDownloaderManagerCallBack& cb, const DownloadEvent& e) {
  const int id = e.taskId;
  switch (e.type) {
    case kEventFileName:
      // An empty file name is not reported.
      if (!e.text.empty()) cb.OnTaskFileName(id, e.text);
      break;
    case kEventFileSize: cb.OnTaskFileSize(id, e.value); break;
    case kEventFinished:
      // A result of 0 is success. Any other value reports the cause text first, if there is one,
      // then the result narrowed to int.
      if (e.value == 0)
        cb.OnTaskFinished(id);
      else {
        if (!e.text.empty()) cb.OnTaskFailureCause(id, e.text);
        cb.OnTaskFailed(id, static_cast<int>(e.value));
      }
      break;
    case kEventProgress:
      cb.OnTaskProgress(id, e.progress.downloaded, e.progress.fileSize, e.progress.speed);
      break;
    // The three segment events share OnTaskNotice and differ only by kind 0, 1 or 2, with the
    // segment index passed through.
    case kEventSegmentLength: cb.OnTaskNotice(id, e.index, 0, e.value); break;
    case kEventSegmentWritten: cb.OnTaskNotice(id, e.index, 1, e.value); break;
    case kEventSegmentBuffered: cb.OnTaskNotice(id, e.index, 2, e.value); break;
    // Reported with segment -1 and value 0, since the event concerns the whole file.
    case kEventExistingFile: cb.OnTaskNotice(id, -1, kNoticeExistingFile, 0); break;
    case kEventStarted: cb.OnTaskStarted(id); break;
    case kEventHostAddress: cb.OnHostAddressUsed(id, e.text); break;
    case kEventRetry: cb.OnTaskRetry(id, static_cast<int>(e.value)); break;
    case kEventMark: cb.OnTaskMark(id, e.value2, e.value3); break;
    case kEventPackageMd5: cb.OnPackageMd5(id, e.text); break;
    case kEventMd5Matched: cb.OnPackageMd5Matched(id); break;
    case kEventOptFailed: cb.OnPackageOptFailed(id, e.value2, e.value3); break;
    case kEventInfoFailed: cb.OnPackageInfoFailed(id, static_cast<int>(e.value)); break;
    case kEventDnsCleared: cb.OnDnsCacheCleared(id, static_cast<int>(e.value)); break;
    case kEventDnsQueried: {
      // Splits at the first colon: "host:a,b" gives domain "host" and addresses "a,b". Text with
      // no colon is dropped without a call.
      size_t colon = e.text.find(':');
      if (colon == std::string::npos) break;
      cb.OnDnsQueried(id, e.text.substr(0, colon), e.text.substr(colon + 1));
      break;
    }
    case kEventPrepare: cb.OnPrepareDownload(id); break;
    default: break;
  }
}

}  // namespace ns_TRV
