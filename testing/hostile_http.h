// A download host that misbehaves on purpose (testing/hostile_http/server.py): one file served under
// /<mode>/<name>, every mode a different way of answering a range request wrongly (see the server's
// description). The engine's probes are always answered correctly. Ends with the test, also when
// the test process dies.
#pragma once

#include <cstdint>
#include <string>

#include "testing/python_server.h"

namespace orqtest {

class HostileHttp {
 public:
  HostileHttp() = default;
  ~HostileHttp() { Stop(); }
  HostileHttp(const HostileHttp&) = delete;
  HostileHttp& operator=(const HostileHttp&) = delete;

  // Starts the server on 127.0.0.1 with a file of `size` bytes. False when it could not start.
  bool Start(int64_t size);
  void Stop();
  uint16_t Port() const { return server_.Port(); }
  // "http://127.0.0.1:<port>/<mode>/file.bin"
  std::string Url(const std::string& mode) const;
  // The right file (a.bin), the other version of it (b.bin: every byte inverted), the longer
  // other file of the "grown" mode (grown.bin).
  std::string FilePath(const std::string& name) const { return server_.Dir() + "/" + name; }

 private:
  PythonServer server_;
};

}  // namespace orqtest
