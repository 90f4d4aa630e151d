// Shared by the network tests: the process's log (in a temporary folder) and reading it back.
#pragma once

#include <string>

namespace nettest {

// Everything written to the log so far.
std::string LogText();

// Remembers the log's length; Since() gives what was written after.
class LogMark {
 public:
  LogMark() : at_(LogText().size()) {}
  std::string Since() const {
    std::string all = LogText();
    return all.size() > at_ ? all.substr(at_) : std::string();
  }

 private:
  size_t at_;
};

}  // namespace nettest
