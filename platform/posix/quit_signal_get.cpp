/*
 * Turns SIGINT and SIGTERM into calls of onQuit on a worker thread through a self-pipe: the
 * handler writes the signal number as one byte and the thread reads it and calls the callback. The
 * pipe, the saved handlers and the thread are globals, so a second watch made while one is active
 * does nothing. Destruction restores the old handlers and writes a zero byte that ends the thread
 * before the pipe closes.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/quit_signal_get.h"

namespace platform {
namespace {
int g_pipe[2] = {-1, -1};
struct sigaction g_oldInt, g_oldTerm;
std::thread g_thread;

// Only write is called and errno is restored, so the interrupted code sees no change.
void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t rc = write(g_pipe[1], &b, 1);
  (void)rc;
  errno = saved;
}
}  // namespace

QuitSignalWatch::QuitSignalWatch(std::function<void(int)> onQuit) : onQuit_(std::move(onQuit)) {
  if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &g_oldInt);
  sigaction(SIGTERM, &sa, &g_oldTerm);
  active_ = true;
  g_thread = std::thread([this] {
    for (;;) {
      unsigned char b = 0;
      ssize_t n = read(g_pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;  // 0: the watch is being destroyed
      if (onQuit_) onQuit_(b);
    }
  });
}

QuitSignalWatch::~QuitSignalWatch() {
  if (!active_) return;
  sigaction(SIGINT, &g_oldInt, nullptr);
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  unsigned char zero = 0;
  ssize_t rc = write(g_pipe[1], &zero, 1);
  (void)rc;
  if (g_thread.joinable()) g_thread.join();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace platform

#include <sys/ioctl.h>

namespace platform {
bool IsTerminal(int stream) { return isatty(stream) == 1; }
int TerminalColumns() {
  struct winsize ws{};
  // A failed query, such as stdout not being a terminal, or a width of 20 or less gives 80.
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}
}  // namespace platform
