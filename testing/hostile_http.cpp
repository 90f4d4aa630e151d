#include "testing/hostile_http.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/nginx_host.h"
#include "testing/services.h"

extern char** environ;

namespace orqtest {

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

bool HostileHttp::Start(int64_t size) {
  Stop();
  dir_ = MakeTempDir("orq-hostile-");
  if (dir_.empty()) return false;
  const std::string script = SourceDir() + "/testing/hostile_http/server.py";
  const std::string sizeText = std::to_string(size);
  std::vector<std::string> argv = {"python3", script, "--port", "0", "--dir", dir_, "--size", sizeText};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = dir_ + "/server.log";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid;
  int rc = posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "hostile server: cannot start python3 (%d)\n", rc);
    return false;
  }
  pid_ = pid;
  watch_.Start("kill -KILL " + std::to_string(pid_) + "; rm -rf '" + dir_ + "'");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      std::fprintf(stderr, "hostile server ended at start:\n%s\n", ReadAll(out).c_str());
      pid_ = -1;
      return false;
    }
    int port = std::atoi(ReadAll(dir_ + "/port").c_str());
    if (port > 0 && port < 65536) {
      port_ = static_cast<uint16_t>(port);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "hostile server did not start:\n%s\n", ReadAll(out).c_str());
  Stop();
  return false;
}

void HostileHttp::Stop() {
  watch_.Stop();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
  port_ = 0;
}

std::string HostileHttp::Url(const std::string& mode) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/file.bin";
}

}  // namespace orqtest
