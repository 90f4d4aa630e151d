#include "testing/owner_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace orqtest {

bool OwnerWatch::Start(const std::string& command) {
  Stop();
  const std::string owner = std::to_string(getpid());
  // The watcher runs in the background of a shell that ends at once, so it belongs to no process
  // tree of the test (a test runner that ends a test with all its descendants leaves it running),
  // in a session of its own. The shell prints its pid. $0: the owner's pid, $1: the command.
  std::vector<std::string> argv = {
      "sh", "-c",
      "(while kill -0 \"$0\" 2>/dev/null; do sleep 0.5; done; eval \"$1\") </dev/null >/dev/null 2>&1 & echo $!",
      owner, command};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t shell = -1;
  const int rc = posix_spawnp(&shell, "sh", &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[64];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    waitpid(shell, nullptr, 0);
  }
  close(out[0]);
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid <= 0) return false;
  pid_ = static_cast<pid_t>(pid);
  return true;
}

void OwnerWatch::Stop() {
  if (pid_ <= 0) return;
  // Not a child of this process: it is reaped by init.
  kill(pid_, SIGKILL);
  pid_ = -1;
}

}  // namespace orqtest
