// What the tests that run the Windows build under wine64 on this host share: where the build and
// wine64 are, host paths as Windows names, a private copy of the build's Wine prefix (and ending its
// Wine server), and programs run under Wine with their output in a file and a bound on their time.
// The test target defines ORQ_WINE (empty without wine64) and ORQ_WIN_BUILD_DIR.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/nginx_host.h"

namespace winit {

const std::string kWine = ORQ_WINE;
const std::string kBuild = ORQ_WIN_BUILD_DIR;
const std::string kBasePrefix = kBuild + "/wineprefix";

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The Windows name of a host path (Wine's drive Z: is the host's root).
inline std::string WinPath(const std::string& path) { return "Z:" + path; }

// Copies the build's Wine prefix to `prefix`: the files Wine never rewrites are shared by hard links,
// the registry is copied. False when that failed.
inline bool CopyPrefix(const std::string& prefix) {
  return orqtest::Run("cp -al '" + kBasePrefix + "' '" + prefix + "' && for f in '" + prefix +
                      "'/*.reg; do cp --remove-destination \"" + kBasePrefix + "/$(basename \"$f\")\" \"$f\"; done") == 0;
}

// The programs this process starts under Wine use `prefix`, quietly, without a display and without
// the offers to install Mono and Gecko.
inline void UsePrefix(const std::string& prefix) {
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  unsetenv("DISPLAY");
}

// Ends the Wine server of `prefix` and whatever still runs in it.
inline void EndWineServer(const std::string& prefix) {
  orqtest::Run("WINEPREFIX='" + prefix + "' /usr/lib/wine/wineserver -k >/dev/null 2>&1; WINEPREFIX='" + prefix +
               "' /usr/lib/wine/wineserver -w >/dev/null 2>&1");
}

// Starts `args` (a Windows program and its arguments) under wine64 with its output appended to `log`.
inline pid_t StartWine(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::fopen(log.c_str(), "ab");
    if (out) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kWine.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status (128 + the signal when one ended it), or -1 when it did not end in `limit` (it is
// killed then).
inline int WaitOrKill(pid_t pid, std::chrono::seconds limit) {
  if (pid < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program under wine64 with its output in `log`; its exit status as WaitOrKill says it.
inline int RunWine(const std::vector<std::string>& args, const std::string& log, std::chrono::seconds limit) {
  return WaitOrKill(StartWine(args, log), limit);
}

}  // namespace winit
