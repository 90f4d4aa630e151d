/*
 * Starts Xvfb as a child process and learns its display name through a pipe. The child gets the
 * pipe's write end as descriptor 3, and -displayfd 3 makes Xvfb write its display number there.
 * Stop terminates and reaps the child, then clears the name.
 */
#include "testing/virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orqtest {

VirtualDisplay::~VirtualDisplay() { Stop(); }

bool VirtualDisplay::Start(int width, int height) {
  // Stop comes first so that a second Start does not leave the earlier server running.
  Stop();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("VirtualDisplay: pipe");
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("VirtualDisplay: fork");
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // PR_SET_PDEATHSIG sends SIGTERM when the parent dies; the getppid check covers a parent that
    // died before prctl took effect.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the parent's write end lets read return end-of-file rather than block if Xvfb exits
  // without writing.
  close(fds[1]);
  pid_ = pid;
  // Xvfb writes its display number and a newline once it accepts clients.
  std::string number;
  char c;
  for (;;) {
    const ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // Nothing read before end-of-file or an error means Xvfb never reported a display.
  if (number.empty()) {
    std::fprintf(stderr, "VirtualDisplay: Xvfb did not start\n");
    Stop();
    return false;
  }
  name_ = ":" + number;
  return true;
}

void VirtualDisplay::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  name_.clear();
}

}  // namespace orqtest
