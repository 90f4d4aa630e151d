// A private X server for one test process: Xvfb started with -displayfd so that it picks a free
// display number itself (several test runs may share the machine). The server ends with the object,
// and with the test process should it die first.
#pragma once

#include <string>

namespace orqtest {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts the server with one screen of the given size (24-bit colour) and waits until it accepts
  // clients. False (with a message on stderr) on failure.
  bool Start(int width = 1280, int height = 1024);
  void Stop();
  // ":<n>", "" when not running.
  const std::string& Name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
};

}  // namespace orqtest
