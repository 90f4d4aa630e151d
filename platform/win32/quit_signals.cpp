// Quit requests on Windows: the console's control events (Ctrl+C as SIGINT; Ctrl+Break, closing the
// console, logging off and shutting down as SIGTERM). The system calls the handler on a thread of
// its own, an ordinary thread where any code may run, so the callback is called from there.
#include <windows.h>
#include <io.h>

#include <csignal>
#include <functional>
#include <mutex>

#include "platform/quit_signal_get.h"
#include "platform/signals.h"

namespace platform {
namespace {

std::mutex g_lock;
QuitSignals::Callback g_signals;               // QuitSignals
std::function<void(int)> g_watch;              // QuitSignalWatch
bool g_handlerSet = false;

BOOL WINAPI Handler(DWORD event) {
  const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  std::function<void(int)> a, b;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    a = g_signals;
    b = g_watch;
  }
  if (!a && !b) return FALSE;  // the system's default: end the process
  if (a) a(signal);
  if (b) b(signal);
  return TRUE;
}

void UpdateHandlerLocked() {
  const bool want = g_signals || g_watch;
  if (want != g_handlerSet) {
    SetConsoleCtrlHandler(Handler, want ? TRUE : FALSE);
    g_handlerSet = want;
  }
}

}  // namespace

bool QuitSignals::Install(Callback onQuit) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_signals || !onQuit) return false;
  g_signals = std::move(onQuit);
  UpdateHandlerLocked();
  return true;
}

void QuitSignals::Uninstall() {
  std::lock_guard<std::mutex> lk(g_lock);
  g_signals = nullptr;
  UpdateHandlerLocked();
}

bool QuitSignals::Installed() {
  std::lock_guard<std::mutex> lk(g_lock);
  return static_cast<bool>(g_signals);
}

QuitSignalWatch::QuitSignalWatch(std::function<void(int)> onQuit) : onQuit_(std::move(onQuit)) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_watch || !onQuit_) return;
  g_watch = onQuit_;
  UpdateHandlerLocked();
  active_ = true;
}

QuitSignalWatch::~QuitSignalWatch() {
  if (!active_) return;
  std::lock_guard<std::mutex> lk(g_lock);
  g_watch = nullptr;
  UpdateHandlerLocked();
}

bool IsTerminal(int stream) { return _isatty(stream) != 0; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

}  // namespace platform
