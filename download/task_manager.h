// The task list of the download service and the worker that applies the client's requests to it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "download/download_manager.h"
#include "download/downloader_manager.h"
#include "util/sync.h"

namespace ns_TRV {

// Owns the task list; every public method takes mu_, and Info returns false instead of waiting
// while a change is in progress.
class CTaskManager {
 public:
  explicit CTaskManager(IObserver* observer);
  ~CTaskManager();

  int Add(const std::string& url, const std::string& folder, const std::string& name, int taskId,
          const std::string& minVersion, const std::string& md5List, bool fromScratch);
  void Remove(int taskId);
  void Stop(int taskId);
  void Restart(int taskId);
  void RemoveAll();
  bool Find(int taskId);  // -1: any task
  bool Info(int taskId, TaskInfo* info);
  int Count();
  std::string CurrentTempFile();
  void SetConnectionCount(int n);

 private:
  // One task: its job plus the address, folder and name it was prepared with, kept so Restart can
  // prepare it again.
  struct Node {
    std::unique_ptr<CDownloadManager> job;
    std::string url, folder, name;
    int taskId = 0;
  };
  void RemoveLocked(int taskId);
  std::recursive_mutex mu_;
  std::deque<Node> nodes_;
  // The job CurrentTempFile reports; it points into nodes_ and is moved or cleared by RemoveLocked
  // and RemoveAll.
  CDownloadManager* current_ = nullptr;
  // False while a change runs; Info reads it to refuse answers from inside a change on the same
  // thread.
  bool idle_ = true;
  IObserver* observer_;
  int connections_ = kDefaultConnections;
};

class CTaskOperator {
 public:
  enum Type { kAdd = 0, kRemove = 1, kStop = 2, kRestart = 3, kRemoveAll = 4 };
  // One queued change: kAdd uses addTaskId, the others taskId, and a nonzero flag asks for a
  // download from scratch.
  struct Request {
    int addTaskId = 0;
    int taskId = 0;
    int type = 0;
    int flag = 0;
    std::string url, folder, name, md5List, minVersion;
  };

  explicit CTaskOperator(CTaskManager* manager);
  ~CTaskOperator();  // applies what is still queued, then ends the worker
  bool Running() const { return running_; }
  void Queue(Request r);
  void WaitIdle();

 private:
  void Loop();
  CTaskManager* manager_;
  std::mutex mu_;
  std::deque<Request> queue_;
  // Auto-reset: one Set wakes the worker once.
  util::Event wake_{util::Event::Mode::Auto};
  // Manual-reset: it stays set until the next Queue resets it, so any number of waiters pass.
  util::Event idle_{util::Event::Mode::Manual, true};
  std::atomic<bool> quit_{false};
  bool running_ = false;
  util::Thread thread_;
};

}  // namespace ns_TRV
