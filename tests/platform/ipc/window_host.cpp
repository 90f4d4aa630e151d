// A window in a process of its own, for the cross-process tests: prints its id (hexadecimal) on
// the first line, then one line per message it takes, until its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "platform/window_port.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_host CLASS TITLE\n");
    return 2;
  }
  auto port = platform::WindowPort::Create(argv[1], argv[2]);
  if (!port || !port->Reachable()) return 1;
  std::printf("%s\n", platform::WindowIdToHex(port->Id()).c_str());
  std::fflush(stdout);
  for (;;) {
    pollfd fds[2] = {{port->ReadyFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    platform::WindowMessage m;
    while (port->Take(m, 0)) {
      std::printf("msg=%x w=%llu l=%llu n=%llu text=%s\n", m.msg, static_cast<unsigned long long>(m.wParam),
                  static_cast<unsigned long long>(m.lParam), static_cast<unsigned long long>(m.copyDataNumber),
                  m.CopyDataText().c_str());
      std::fflush(stdout);
    }
    if (fds[1].revents) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) return 0;
    }
  }
}
