/*
 * Runs a Python fixture server as a child and waits until it is usable. Start spawns python3 with
 * "--port 0" plus the launch's args, sends stdout and stderr to the log, and arms an OwnerWatch
 * that kills the server and removes its folder if this process dies. It then polls the "port" file
 * and the ready check. Stop disarms the watcher, signals and reaps the child, and removes the
 * folder.
 */
#include "testing/python_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fstream>
#include <sstream>
#include "util/text.h"

extern char** environ;

namespace orqtest {

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

bool PythonServer::Start(Launch launch) {
  Stop();
  launch_ = std::move(launch);
  std::vector<std::string> argv = {"python3", launch_.script, "--port", "0"};
  argv.insert(argv.end(), launch_.args.begin(), launch_.args.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string& out = launch_.log;
  // stdout truncates the log and stderr reopens it in append mode, so both streams land in one
  // file.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid;
  int rc = posix_spawnp(&pid, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot start python3 (%d)\n", launch_.what.c_str(), rc);
    Stop();
    return false;
  }
  pid_ = pid;
  watch_.Start("kill -" + std::to_string(launch_.stopSignal) + " " + std::to_string(pid_) + "; rm -rf '" +
               launch_.dir + "'");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    // WNOHANG reaps a child that already exited without blocking. pid_ is cleared so Stop does not
    // signal a pid that was already reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      std::fprintf(stderr, "%s ended at start:\n%s\n", launch_.what.c_str(), ReadAll(out).c_str());
      pid_ = -1;
      Stop();
      return false;
    }
    uint64_t value = 0;
    // A port counts only when it parses as 1 to 65535; an empty or half-written file means another
    // 20 ms wait. ready, when given, is retried every round.
    if (util::ParseUint64(util::Trim(ReadAll(launch_.dir + "/port")), value) && value > 0 &&
        value < 65536) {
      port_ = static_cast<uint16_t>(value);
      if (!launch_.ready || launch_.ready(port_)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "%s did not get ready:\n%s\n", launch_.what.c_str(), ReadAll(out).c_str());
  Stop();
  return false;
}

void PythonServer::Stop() {
  watch_.Stop();
  if (pid_ > 0) {
    kill(pid_, launch_.stopSignal);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!launch_.dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(launch_.dir, ec);
    launch_.dir.clear();
  }
  port_ = 0;
}

}  // namespace orqtest
