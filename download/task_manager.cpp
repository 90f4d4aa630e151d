/*
 * Keeps the download service's task list and applies changes to it from one worker thread.
 * CTaskManager holds one Node per task id, each owning a CDownloadManager job, under a recursive
 * mutex. Every change clears idle_ while it runs, so Info, which only tries the lock, answers
 * false rather than waiting. CTaskOperator queues Requests, and its worker pops them in arrival
 * order and calls the matching CTaskManager method for each. Its idle_ event is reset by each
 * Queue and set only when the worker finds the queue empty, so WaitIdle returns after every queued
 * request has been applied.
 */
#include "download/task_manager.h"

#include "log/log.h"
#include "platform/fileio.h"
#include "util/text.h"

namespace ns_TRV {

CTaskManager::CTaskManager(IObserver* observer) : observer_(observer) {}

CTaskManager::~CTaskManager() { RemoveAll(); }

void CTaskManager::SetConnectionCount(int n) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  // Only jobs created by later Add calls take the new count, through SetThreadCount.
  connections_ = n;
}

int CTaskManager::Add(const std::string& url, const std::string& folder, const std::string& name, int taskId,
                      const std::string& minVersion, const std::string& md5List, bool fromScratch) {
  // An empty address fails before the lock with -1, the same value a failed Prepare returns.
  if (url.empty()) return -1;
  std::lock_guard<std::recursive_mutex> lk(mu_);
  idle_ = false;
  // Any earlier task with this id is stopped and dropped, so the list holds at most one node per
  // id.
  RemoveLocked(taskId);
  auto job = std::make_unique<CDownloadManager>();
  job->SetObserver(observer_);
  job->SetMd5Check(true);
  job->SetMd5List(util::AsciiUpper(md5List));
  job->SetMinVersion(minVersion);
  job->SetTaskId(taskId);
  job->SetThreadCount(connections_);
  Node node;
  node.url = url;
  node.folder = folder.empty() ? platform::TempFolder() : folder;
  node.name = name;
  node.taskId = taskId;
  node.job = std::move(job);
  // The pointer is taken before the move; the job lives on the heap, so the pointer stays valid
  // once the node is inside the deque.
  CDownloadManager* j = node.job.get();
  nodes_.push_back(std::move(node));
  current_ = j;
  // Prepare gets the node's own copies, including the temporary folder chosen for an empty folder.
  const Node& n = nodes_.back();
  bool ok = j->Prepare(n.url, n.folder, n.name, taskId, fromScratch);
  idle_ = true;
  // The node stays listed even when Prepare fails.
  return ok ? taskId : -1;
}

// The caller holds mu_. The job is stopped before the erase because erasing destroys it.
void CTaskManager::RemoveLocked(int taskId) {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].taskId != taskId) continue;
    nodes_[i].job->StopDownload();
    bool wasCurrent = current_ == nodes_[i].job.get();
    nodes_.erase(nodes_.begin() + static_cast<long>(i));
    if (wasCurrent || true) {
      // The job that slides into the freed index becomes current, else the last one: removing id 2
      // from [1, 2, 3] picks 3, removing 3 picks 2, and an empty list gives null.
      if (i < nodes_.size())
        current_ = nodes_[i].job.get();
      else
        current_ = nodes_.empty() ? nullptr : nodes_.back().job.get();
    }
    return;
  }
}

void CTaskManager::Remove(int taskId) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  idle_ = false;
  RemoveLocked(taskId);
  idle_ = true;
}

void CTaskManager::Stop(int taskId) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  idle_ = false;
  for (auto& n : nodes_) {
    if (n.taskId != taskId) continue;
    // Events go off before the stop, and Restart turns them back on; the node stays listed.
    n.job->SetEventsOn(false);
    n.job->StopDownload();
    break;
  }
  idle_ = true;
}

void CTaskManager::Restart(int taskId) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  idle_ = false;
  for (auto& n : nodes_) {
    if (n.taskId != taskId) continue;
    n.job->SetEventsOn(true);
    // Only a job without an end event is prepared again, and never from scratch.
    if (!n.job->HasEndEvent()) {
      n.job->RenewEndEvent();
      n.job->Prepare(n.url, n.folder, n.name, n.taskId, false);
    }
    break;
  }
  idle_ = true;
}

void CTaskManager::RemoveAll() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  idle_ = false;
  for (auto& n : nodes_) n.job->StopDownload();
  nodes_.clear();
  current_ = nullptr;
  idle_ = true;
}

bool CTaskManager::Find(int taskId) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  for (auto& n : nodes_)
    if (taskId == -1 || n.taskId == taskId) return true;
  return false;
}

bool CTaskManager::Info(int taskId, TaskInfo* info) {
  if (!info) return false;
  // A list being changed (which may take seconds while a job stops) does not answer.
  std::unique_lock<std::recursive_mutex> lk(mu_, std::try_to_lock);
  // try_to_lock fails while another thread holds mu_; idle_ catches a call made on the same thread
  // from inside a change, where the recursive mutex would still lock.
  if (!lk.owns_lock() || !idle_) return false;
  for (auto& n : nodes_) {
    if (n.taskId != taskId) continue;
    info->fileSize = n.job->FileSize();
    info->downloaded = n.job->BytesPresent();
    int64_t elapsed = n.job->MillisSinceAttemptStart();
    // Bytes of this attempt per whole elapsed second: 5,000,000 bytes after 2,500 ms gives
    // 5,000,000 / 2 = 2,500,000. Under one second the speed is 0, which also keeps the divisor
    // from being zero.
    info->speed = elapsed >= 1000 ? static_cast<int32_t>(n.job->BytesReceived() / static_cast<uint64_t>(elapsed / 1000))
                                  : 0;
    info->url = std::string(util::Utf16Prefix(n.url, 511));
    info->saveFolder = std::string(util::Utf16Prefix(n.folder, 511));
    info->fileName = n.name;
    info->taskId = taskId;
    return true;
  }
  return false;
}

int CTaskManager::Count() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  return static_cast<int>(nodes_.size());
}

std::string CTaskManager::CurrentTempFile() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  return current_ ? current_->TempPath() : std::string();
}

CTaskOperator::CTaskOperator(CTaskManager* manager) : manager_(manager) {
  // running_ records whether the worker started; without a worker, WaitIdle returns at once and
  // queued requests are never applied.
  running_ = thread_.Start([this] { Loop(); }, 5u << 20, "orq-tasks");
  if (!running_) LOG_ERROR("create download main thread failed!");
}

CTaskOperator::~CTaskOperator() {
  // quit_ is set before the wake so the woken worker sees it; the worker still drains the queue
  // first, since it looks at quit_ only when the queue is empty.
  quit_ = true;
  wake_.Set();
  thread_.Join();
}

void CTaskOperator::Queue(Request r) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    queue_.push_back(std::move(r));
    // Resetting under the lock the worker uses to set idle_ keeps WaitIdle from returning before
    // this request is done.
    idle_.Reset();
  }
  wake_.Set();
}

void CTaskOperator::WaitIdle() {
  if (running_) idle_.Wait();
}

void CTaskOperator::Loop() {
  for (;;) {
    Request r;
    bool have = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!queue_.empty()) {
        r = std::move(queue_.front());
        queue_.pop_front();
        have = true;
      } else {
        // The worker reaches this point only after the previous request's switch has finished, so
        // idle means fully applied.
        idle_.Set();
      }
    }
    if (!have) {
      // Requests still queued when the service goes are applied before the worker ends.
      if (quit_) return;
      wake_.Wait(300);
      continue;
    }
    LOG_INFO("handle type=[%d], pid=[%d], taskid=[%d]", r.type, r.addTaskId, r.taskId);
    switch (r.type) {
      case kAdd:
        manager_->Add(r.url, r.folder, r.name, r.addTaskId, r.minVersion, r.md5List, r.flag != 0);
        break;
      case kRemove: manager_->Remove(r.taskId); break;
      case kStop: manager_->Stop(r.taskId); break;
      case kRestart: manager_->Restart(r.taskId); break;
      case kRemoveAll: manager_->RemoveAll(); break;
      default: break;
    }
  }
}

}  // namespace ns_TRV
