// The instance lock on Windows: a named semaphore. The first process to create it holds the lock;
// a process that finds it already there does not.
#include <windows.h>

#include "platform/instance_lock.h"
#include "util/text.h"

namespace platform {

InstanceLock::~InstanceLock() { Release(); }

// Kernel object names may hold any character but '\', which separates a namespace ("Local\").
std::string InstanceLock::FileNameFor(const std::string& name) { return util::ReplaceAll(name, "\\", "_"); }

std::string InstanceLock::RuntimeDirectory() { return "Local\\"; }

std::string InstanceLock::LockFilePath(const std::string& name) { return RuntimeDirectory() + FileNameFor(name); }

InstanceLock::Result InstanceLock::Acquire(const std::string& name) {
  if (Held()) return Result::Failed;
  std::string object = LockFilePath(name);
  std::u16string w = util::Utf8ToUtf16(object);
  HANDLE h = CreateSemaphoreW(nullptr, 1, 1, reinterpret_cast<LPCWSTR>(w.c_str()));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? Result::AlreadyExists : Result::Failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return Result::AlreadyExists;
  }
  handle_ = h;
  path_ = std::move(object);
  return Result::Acquired;
}

void InstanceLock::Release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  path_.clear();
}

}  // namespace platform
