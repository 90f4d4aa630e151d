/*
 * Runs a Python script as a throwaway server in a fresh temp folder, passing it the folder and the
 * file size. PythonServer owns the process and supplies the port and folder that Url and FilePath
 * build on.
 */
#include "testing/hostile_http.h"

#include <signal.h>

#include "testing/nginx_host.h"
#include "testing/services.h"

namespace orqtest {

bool HostileHttp::Start(int64_t size) {
  Stop();
  PythonServer::Launch launch;
  launch.what = "hostile server";
  launch.script = SourceDir() + "/testing/hostile_http/server.py";
  launch.dir = MakeTempDir("orq-hostile-");
  if (launch.dir.empty()) return false;
  launch.log = launch.dir + "/server.log";
  launch.args = {"--dir", launch.dir, "--size", std::to_string(size)};
  launch.stopSignal = SIGKILL;  // nothing of it is kept
  return server_.Start(std::move(launch));
}

void HostileHttp::Stop() { server_.Stop(); }

std::string HostileHttp::Url(const std::string& mode) const {
  return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + mode + "/file.bin";
}

}  // namespace orqtest
