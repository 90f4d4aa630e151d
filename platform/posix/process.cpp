// Processes on POSIX systems: posix_spawn for the programs we wait for, a double fork for the
// detached ones, /proc for the rest.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/posix/desktop_user.h"
#include "util/text.h"

// The parent's environment, passed to posix_spawnp and copied for detached programs.
extern char** environ;

namespace platform::proc {
namespace {

// Owns copies of the strings and a null-terminated array of pointers into them, the layout execve
// and posix_spawn expect; the object must outlive the call that uses get().
struct CArgv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit CArgv(const std::vector<std::string>& items) : store(items) {
    for (std::string& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char** get() { return ptrs.data(); }
};

// A relative program path names a file in the current folder, not in the program's working folder.
std::string AbsoluteProgram(const std::string& name) {
  // A name without '/' is left for the PATH search. With cwd /home/a, "bin/tool" becomes
  // "/home/a/bin/tool", since the spawn's chdir to workDir happens before the path is resolved.
  if (name.empty() || name[0] == '/' || name.find('/') == std::string::npos) return name;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return name;
  return std::string(cwd) + "/" + name;
}

RunResult Spawn(const std::vector<std::string>& argv, const RunOptions& options, bool ownGroup) {
  RunResult r;
  if (argv.empty() || argv[0].empty()) {
    r.error = EINVAL;
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child starts with no signal blocked and every signal at its default action, whatever the
  // parent has blocked or ignored.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child leader of a new group whose id is its pid, which RunHidden relies on
    // for kill(-pid).
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.hidden) {
    // Hidden: stdin reads /dev/null, stdout and stderr are discarded.
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  CArgv args(argv);
  const std::string program = AbsoluteProgram(argv[0]);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself rather than setting errno.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, args.get(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    r.error = rc;
    return r;
  }
  r.started = true;
  r.pid = pid;
  return r;
}

// Only a normal exit sets exited and exitCode; a fatal signal sets signal alone.
void Decode(int status, RunResult& r) {
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

// Retries on EINTR; any other failure, such as ECHILD, returns false.
bool Reap(pid_t pid, int& status) {
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

// Waits up to timeoutMs for the child; true when it ended (and was reaped).
bool WaitWithTimeout(pid_t pid, uint32_t timeoutMs, int& status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A pidfd becomes readable when the process ends, so poll wakes at its exit; when pidfd_open
  // fails the loop checks every 10 ms instead.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    if (w < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // The +1 rounds up: with 0.4 ms left the cast gives 0, and poll(0) would spin until the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return false;
}

// Looks a bare program name up on PATH (a name with a '/' is taken as it is).
std::string ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return AbsoluteProgram(name);
  const char* pathVar = std::getenv("PATH");
  std::string path = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& dir : util::Split(path, ":")) {
    // An empty entry from the split is searched as the current folder.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    // The first regular file this user may execute wins; an empty result means not found (ENOENT
    // in StartDetached).
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

// Loops over partial writes and retries after EINTR.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Stops at end of file or error and returns the byte count, so callers tell a full 4-byte report
// from a closed pipe.
size_t ReadUpTo(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

// Blocks until the child ends; if reaping fails the result shows started but not exited.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult r = Spawn(argv, options, false);
  if (!r.started) return r;
  int status = 0;
  if (Reap(r.pid, status)) Decode(status, r);
  return r;
}

RunResult RunHidden(const std::vector<std::string>& argv, uint32_t timeoutMs) {
  RunOptions options;
  options.hidden = true;
  // Its own process group, so a timeout can kill everything the program started.
  RunResult r = Spawn(argv, options, true);
  if (!r.started) return r;
  int status = 0;
  if (WaitWithTimeout(r.pid, timeoutMs, status)) {
    Decode(status, r);
    return r;
  }
  // Still running: end it with everything it started, and reap it.
  kill(-r.pid, SIGKILL);
  kill(r.pid, SIGKILL);
  r.timedOut = true;
  if (Reap(r.pid, status)) Decode(status, r);
  // After a timeout, exited and exitCode are overwritten even when reaping decoded an exit; a
  // decoded signal stays set.
  r.exited = false;
  r.exitCode = -1;
  return r;
}

RunResult RunElevated(const std::vector<std::string>& argv, const RunOptions& options) {
  // Root, or nothing to run, runs directly; otherwise {"ls", "/root"} becomes {"pkexec", "ls",
  // "/root"}.
  if (geteuid() == 0 || argv.empty()) return Run(argv, options);
  std::vector<std::string> withPkexec{"pkexec"};
  withPkexec.insert(withPkexec.end(), argv.begin(), argv.end());
  return Run(withPkexec, options);
}

// Returns the started program's pid, or 0 with *error set.
int StartDetached(const std::vector<std::string>& argv, const DetachedOptions& options, int* error) {
  auto fail = [error](int e) {
    if (error) *error = e;
    return 0;
  };
  if (argv.empty() || argv[0].empty()) return fail(EINVAL);
  std::string program = ResolveProgram(argv[0]);
  if (program.empty()) return fail(ENOENT);

  // Everything the child needs is prepared here: after fork it only makes system calls.
  posix::DesktopUser user;
  std::vector<std::string> env;
  // A copy of our environment; the desktop-user edits change only this copy.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  if (options.asDesktopUser) {
    user = posix::ResolveDesktopUser();
    if (!user.valid) return fail(ESRCH);
    if (user.dropNeeded) {
      // Removes the first KEY= entry, then appends the new one only when keep is true, so
      // keep=false deletes the variable.
      auto set = [&env](const std::string& key, const std::string& value, bool keep) {
        for (auto it = env.begin(); it != env.end(); ++it) {
          if (util::StartsWith(*it, key + "=")) {
            env.erase(it);
            break;
          }
        }
        if (keep) env.push_back(key + "=" + value);
      };
      set("HOME", user.home, true);
      set("USER", user.name, true);
      set("LOGNAME", user.name, true);
      std::string runtimeDir = "/run/user/" + std::to_string(user.uid);
      struct stat st {};
      // XDG_RUNTIME_DIR is set only when /run/user/<uid> exists and belongs to that user;
      // otherwise it is removed.
      bool haveRuntime = stat(runtimeDir.c_str(), &st) == 0 && st.st_uid == user.uid;
      set("XDG_RUNTIME_DIR", runtimeDir, haveRuntime);
    }
  }
  CArgv args(argv);
  CArgv envp(env);
  // Bounds the fallback loop that marks descriptors when close_range fails.
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
  const bool drop = options.asDesktopUser && user.dropNeeded;
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  int pipefd[2];
  // O_CLOEXEC lets a successful execve close the write end, so the parent's second read sees end
  // of file; a failure writes an error code first.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return fail(errno);
  pid_t first = fork();
  if (first < 0) {
    int e = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return fail(e);
  }
  if (first == 0) {
    // Intermediate child: starts the program's process and leaves at once, so that the program is
    // adopted by init and never becomes our zombie.
    close(pipefd[0]);
    pid_t second = fork();
    if (second != 0) {
      if (second < 0) {
        int32_t none = 0;
        // A failed second fork reports pid 0, which the parent turns into EAGAIN.
        WriteAll(pipefd[1], &none, sizeof none);
      }
      _exit(0);
    }
    // The program's process: a session of its own; it reports its id first, then (only when it
    // cannot start) an error.
    setsid();
    int32_t self = static_cast<int32_t>(getpid());
    // The pid goes first, before anything that can fail, so the parent reads the pid and then, at
    // most, an error.
    WriteAll(pipefd[1], &self, sizeof self);
    sigset_t none;
    sigemptyset(&none);
    // Ignored signals would stay ignored across execve, so the mask and every handler are reset.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) {
      if (s == SIGKILL || s == SIGSTOP) continue;
      struct sigaction sa {};
      sa.sa_handler = SIG_DFL;
      sigaction(s, &sa, nullptr);
    }
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (devnull > 2) close(devnull);
    }
    // No descriptor of ours survives the exec (the report pipe closes with it).
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < maxFd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    int32_t err = 0;
    // Groups, then gid, then uid: once the uid is dropped the process may no longer change its
    // groups.
    if (drop) {
      // Raw system calls: in this single-threaded child they change the one thread there is.
      if (syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0 ||
          syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0 ||
          syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0)
        err = errno ? errno : EPERM;
    }
    if (!err && workDir && chdir(workDir) != 0) err = errno;
    if (!err) {
      execve(program.c_str(), args.get(), envp.get());
      err = errno;
    }
    WriteAll(pipefd[1], &err, sizeof err);
    _exit(127);
  }
  close(pipefd[1]);
  int32_t pid = 0;
  int32_t childErr = 0;
  // The first read yields the pid; the second gets 4 bytes only when the program failed to start,
  // and end of file after a successful execve.
  bool gotPid = ReadUpTo(pipefd[0], &pid, sizeof pid) == sizeof pid && pid > 0;
  bool failed = ReadUpTo(pipefd[0], &childErr, sizeof childErr) == sizeof childErr;
  close(pipefd[0]);
  int status = 0;
  // Reaps the intermediate child, which exits right after its fork.
  Reap(first, status);
  if (!gotPid) return fail(EAGAIN);
  if (failed) return fail(childErr ? childErr : EPERM);
  if (error) *error = 0;
  return pid;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string OwnExecutablePath() {
  char buf[4096];
  // readlink does not NUL-terminate, so the returned length bounds the string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Compares the exe link of every numeric /proc entry except our own; links we may not read are
// skipped.
bool IsExecutableRunning(const std::string& path) {
  if (path.empty()) return false;
  DIR* dir = opendir("/proc");
  if (!dir) return false;
  const pid_t self = getpid();
  bool found = false;
  while (dirent* e = readdir(dir)) {
    uint64_t pid = 0;
    if (!util::ParseUint64(e->d_name, pid) || static_cast<pid_t>(pid) == self) continue;
    std::string link = std::string("/proc/") + e->d_name + "/exe";
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && path == std::string_view(buf, static_cast<size_t>(n))) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool IsProcessAlive(int pid) {
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to someone else.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  // When /proc gives no answer the process is taken as alive.
  if (fd < 0) return true;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return true;
  std::string_view text(buf, static_cast<size_t>(n));
  // The command name in parentheses may itself hold ')', so the last one is used: in "12 (a) b) Z
  // 1" the state is 'Z'; zombie 'Z' and dead 'X' count as ended.
  size_t paren = text.rfind(')');
  if (paren == std::string_view::npos || paren + 2 >= text.size()) return true;
  char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

void SetQuietErrorMode(bool) {}

}  // namespace platform::proc
