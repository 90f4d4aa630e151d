// A server a test starts must end with the test, also when the test process crashes or is killed
// at its time-out (then no destructor runs). OwnerWatch starts a small shell loop, detached from the
// test's process tree and with its output on /dev/null, that waits for this process to end and then
// runs a command that ends the server (and removes its files). Stop() ends the watcher when the
// server was stopped in order.
#pragma once

#include <sys/types.h>

#include <string>

namespace orqtest {

class OwnerWatch {
 public:
  OwnerWatch() = default;
  ~OwnerWatch() { Stop(); }
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  // `command`: a shell command that ends the server once this process is gone.
  bool Start(const std::string& command);
  void Stop();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace orqtest
