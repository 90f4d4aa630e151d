// A fixture server written in Python (testing/<name>/server.py) run as a child of the test: started
// with "--port 0" in a folder of its own, where it writes the port it listens on into "port" and
// its output into a log. Ends with the test, also when the test process dies (OwnerWatch).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/owner_watch.h"

namespace orqtest {

class PythonServer {
 public:
  struct Launch {
    std::string what;                // how errors name the server: "maker services"
    std::string script;              // absolute path of the script
    std::vector<std::string> args;   // after "--port 0"
    std::string dir;                 // the server's own folder (removed by Stop)
    std::string log;                 // its stdout and stderr, inside dir
    int stopSignal = 15;             // SIGTERM lets it finish its files; SIGKILL when nothing to keep
    // Called with each port read while waiting: true once the server answers. Absent: the port is
    // enough.
    std::function<bool(uint16_t)> ready;
  };

  PythonServer() = default;
  ~PythonServer() { Stop(); }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  // Starts the server and waits up to 20 s for it to be ready. False (with its log on stderr) when
  // it ended or did not get ready; then nothing is left running.
  bool Start(Launch launch);
  void Stop();
  bool Running() const { return pid_ > 0; }
  uint16_t Port() const { return port_; }
  const std::string& Dir() const { return launch_.dir; }

 private:
  Launch launch_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  OwnerWatch watch_;
};

}  // namespace orqtest
