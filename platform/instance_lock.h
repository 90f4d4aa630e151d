// The instance lock: at most one process holds a lock of a given name at a time. On Windows it is
// the named semaphore of that name (in the session's namespace), which the system releases when the
// holder ends in any way. On POSIX systems it is an
// exclusive flock on a file named after the lock in the runtime directory, so the kernel releases
// it when the holder ends in any way, and it is never inherited by the programs the holder starts.
//
// The runtime directory:
//   * ORQ_RUNTIME_DIR when set (tests keep their locks apart with it);
//   * "/run/orq/" for root — the same for every root process whatever its environment, which is what
//     matters for an installer started through sudo or pkexec;
//   * otherwise XDG_RUNTIME_DIR + "/orq/" when XDG_RUNTIME_DIR is set, else "/tmp/orq-<uid>/"
//     (created private to the user; refused when someone else owns it).
// The lock file is left in place when the lock is released (removing it would race with a process
// that is just opening it).
#pragma once

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Result { Acquired, AlreadyExists, Failed };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of this name without waiting. AlreadyExists when another holder (in any process,
  // or another InstanceLock object of this process) has it.
  Result Acquire(const std::string& name);
  // Releases a held lock (the destructor does it too).
  void Release();
  bool Held() const { return fd_ >= 0 || handle_ != nullptr; }
  // The file that carries the held lock ("" when none is held).
  const std::string& Path() const { return path_; }

  // The runtime directory (ending in '/') and the file of a lock name in it. A name is made safe for
  // the file system by escaping every byte other than letters, digits, '-', '_', '.' and non-ASCII
  // bytes as "%XX" (a leading '.' too), so distinct names always get distinct files.
  static std::string RuntimeDirectory();
  static std::string LockFilePath(const std::string& name);
  static std::string FileNameFor(const std::string& name);

 private:
  int fd_ = -1;
  void* handle_ = nullptr;  // the semaphore (Windows)
  std::string path_;
};

}  // namespace platform
