// Quit signals: SIGTERM and SIGINT (the session ending, Ctrl+C) ask the program to end in order.
// On Windows they are the console's control events: Ctrl+C arrives as SIGINT, Ctrl+Break, closing
// the console, logging off and shutting down as SIGTERM.
// The signal handler only writes to a pipe; a watcher thread reads it and calls the callback on an
// ordinary thread, where any code may run.
#pragma once

#include <functional>

namespace platform {

class QuitSignals {
 public:
  using Callback = std::function<void(int signalNumber)>;

  // Installs the handlers for SIGTERM and SIGINT and starts the watcher thread; each signal that
  // arrives calls `onQuit` on that thread. False when already installed or the system refused.
  static bool Install(Callback onQuit);
  // Restores the default handlers and stops the watcher thread (waits for a running callback).
  static void Uninstall();
  static bool Installed();
};

}  // namespace platform
