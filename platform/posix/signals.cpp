// Quit signals on POSIX systems: a self-pipe written by the handler and read by a watcher thread.
#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "util/sync.h"

namespace platform {
namespace {

constexpr unsigned char kStopByte = 0;

std::mutex g_lock;  // guards install and uninstall
int g_pipe[2] = {-1, -1};
std::atomic<int> g_writeFd{-1};
QuitSignals::Callback g_callback;
util::Thread* g_watcher = nullptr;
struct sigaction g_oldTerm {}, g_oldInt {};

void Handler(int signo) {
  int saved = errno;
  int fd = g_writeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t ignored = write(fd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

void Watch(int readFd, QuitSignals::Callback callback) {
  for (;;) {
    unsigned char b = 0;
    ssize_t n = read(readFd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == kStopByte) return;
    callback(static_cast<int>(b));
  }
}

}  // namespace

bool QuitSignals::Install(Callback onQuit) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_watcher) return false;
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  // The handler must never block: a full pipe drops the byte (the quit is already pending).
  fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  g_callback = std::move(onQuit);
  g_watcher = new util::Thread();
  int readFd = g_pipe[0];
  Callback cb = g_callback;
  if (!g_watcher->Start([readFd, cb] { Watch(readFd, cb); }, 256 * 1024, "orq-signals")) {
    delete g_watcher;
    g_watcher = nullptr;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  g_writeFd.store(g_pipe[1]);
  struct sigaction sa {};
  sa.sa_handler = Handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, &g_oldTerm);
  sigaction(SIGINT, &sa, &g_oldInt);
  return true;
}

void QuitSignals::Uninstall() {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_watcher) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTERM, &dfl, nullptr);
  sigaction(SIGINT, &dfl, nullptr);
  g_writeFd.store(-1);
  unsigned char stop = kStopByte;
  // Blocking write for the stop byte: the watcher is reading, so there is room soon.
  int flags = fcntl(g_pipe[1], F_GETFL);
  fcntl(g_pipe[1], F_SETFL, flags & ~O_NONBLOCK);
  ssize_t ignored = write(g_pipe[1], &stop, 1);
  (void)ignored;
  g_watcher->Join();
  delete g_watcher;
  g_watcher = nullptr;
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_callback = nullptr;
}

bool QuitSignals::Installed() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_watcher != nullptr;
}

}  // namespace platform
