// SIGINT and SIGTERM turned into a call on an ordinary thread, for command-line tools that must end
// in order (stop their work, save its state) when they are interrupted.
#pragma once

#include <functional>

namespace platform {

// While it exists, SIGINT and SIGTERM no longer end the process: the handler only wakes a watcher
// thread, which calls `onQuit` with the signal number (once per signal). Destroying the watch stops
// the thread and restores the previous handlers. One watch at a time per process.
class QuitSignalWatch {
 public:
  explicit QuitSignalWatch(std::function<void(int)> onQuit);
  ~QuitSignalWatch();
  QuitSignalWatch(const QuitSignalWatch&) = delete;
  QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;
  bool Active() const { return active_; }

 private:
  std::function<void(int)> onQuit_;
  bool active_ = false;
};

}  // namespace platform

namespace platform {
// True when standard output (1) or standard error (2) is a terminal.
bool IsTerminal(int stream);
// Columns of the terminal on standard output, or 80.
int TerminalColumns();
}  // namespace platform
