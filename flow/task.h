// The task records and the notification interface of the install manager, as the run sees them.
// (Provisional shapes until the install manager lands; the run reads and counts through these.)
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace flow {

enum class TaskKind : int32_t { DotNet = 0, Dependent = 1, Product = 2 };
const char* TaskKindName(TaskKind kind);

struct DownTask {
  int32_t id = 0;
  std::string url;
  std::string saveFolder;
  int64_t totalSize = 0;
  int64_t downloadStart = 0;
  int64_t downloadEnd = 0;
  int32_t downloadStatus = 0;
  int32_t downloadError = 0;
  std::atomic<int32_t> downloadAttempts{0};
  std::atomic<int32_t> installAttempts{0};
  int64_t installStart = 0;
  int64_t installEnd = 0;
  int32_t installStatus = 0;
  int32_t installResult = 0;
  TaskKind kind = TaskKind::Product;
  bool required = true;
};

class NotifyHandler {
 public:
  virtual ~NotifyHandler() = default;
  virtual void OnFinished(DownTask& task, int32_t error) = 0;
  virtual void OnProgress(uint64_t totalBytes, uint64_t downloadedBytes, uint32_t taskCount,
                          uint32_t sizedTaskCount) = 0;
  virtual void OnInstall(DownTask& task, int32_t result) = 0;
};

}  // namespace flow
