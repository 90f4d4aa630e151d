// A place in a log that a test reads back: Since() gives what was written after the mark was made.
// `Text` returns the whole log so far.
#pragma once

#include <cstddef>
#include <string>

namespace logtest {

template <std::string (*Text)()>
class LogMark {
 public:
  LogMark() : at_(Text().size()) {}
  std::string Since() const {
    std::string all = Text();
    return all.size() > at_ ? all.substr(at_) : std::string();
  }

 private:
  size_t at_;
};

}  // namespace logtest
