// Shared by the install manager's tests: a fresh folder and registry store per test, the log of the
// test program, a download service that records what it is asked, a window that records what it is
// told, and the sample installers of testing/installers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader_manager.h"
#include "install/orq_mgr.h"
#include "log/log.h"
#include "testing/portable.h"

namespace installtest {

using testing_support::ReadFile;

// Creates missing parent folders and truncates any existing file. The inner scope closes the
// stream before the mode is set. Errors are not reported.
inline void WriteFile(const std::string& path, const std::string& text, unsigned mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

// Splits on '\n'. A trailing newline adds no empty last line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits up to `seconds` for the condition.
inline bool WaitFor(const std::function<bool()>& cond, double seconds = 20) {
  // The timeout is cut to whole milliseconds and the condition is polled every 20 ms.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline, so a condition that turned true during the final sleep
  // still counts.
  return cond();
}

// These macros must be defined when the fixture is compiled.
inline std::string BuildDir() { return ORQ_BINARY_DIR; }
inline std::string SourceDir() { return ORQ_SOURCE_DIR; }
inline std::string OrqtoolPath() { return BuildDir() + "/tools/orqtool"; }

// Writes a sample installer (testing/installers/make-installer) to `out`.
inline bool MakeInstaller(const std::string& out, const std::vector<std::string>& args) {
  // The command runs through the shell, with each path and argument in single quotes. Success
  // means the command's exit status was 0.
  std::string cmd = "'" + SourceDir() + "/testing/installers/make-installer' '" + out + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  return std::system(cmd.c_str()) == 0;
}

// What the download service was asked to do.
class RecordingService : public ns_TRV::IDownloaderManager {
 public:
  // One record per AddTask call, holding the arguments as given.
  struct Added {
    std::string url, folder, name;
    int id;
    std::string minVersion, md5List;
    bool scratch;
  };
  // The remaining overrides do nothing or answer fixed values. Only AddTask and RemoveTask record
  // anything.
  bool StopTask(int) override { return true; }
  bool RestartTask(int) override { return true; }
  int AddTask(const std::string& url, const std::string& folder, const std::string& name, int id,
              const std::string& minVersion, const std::string& md5List, bool scratch) override {
    std::lock_guard<std::mutex> lock(mu);
    added.push_back({url, folder, name, id, minVersion, md5List, scratch});
    // Hands back the caller's own id as the new task's id.
    return id;
  }
  bool RemoveTask(int id) override {
    std::lock_guard<std::mutex> lock(mu);
    removed.push_back(id);
    return true;
  }
  bool GetTaskInfo(int, ns_TRV::TaskInfo*) override { return false; }
  bool RemoveTaskIfPresent(int) override { return false; }
  void SetNotifyWindow(ns_TRV::INotifyWindow*, uint32_t) override {}
  void SetCallBack(ns_TRV::IDownloaderManagerCallBack*) override {}
  std::string GetCurrentTempFile() override { return {}; }
  int GetTaskCount() override { return 0; }
  bool RemoveAllTasks() override { return false; }

  // Guards added and removed. Both writers take it, and a test reading them while the manager
  // still runs should take it too.
  std::mutex mu;
  std::vector<Added> added;
  std::vector<int> removed;
};

// What the window was told.
class RecordingHandler : public install::OrqNotifyHandler {
 public:
  struct Event {
    char what;  // 'F' finished, 'I' install
    int32_t id;
    int32_t value;
  };
  // For 'F' events the value is the download error. For 'I' events it is the install result.
  void OnFinished(const install::DownTask& task, int32_t error) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back({'F', task.id, error});
  }
  // Keeps only the latest progress figures plus a call count. The figures stay at -1 until the
  // first report.
  void OnProgress(int64_t total, int64_t downloaded, int32_t count, int32_t sized) override {
    std::lock_guard<std::mutex> lock(mu);
    lastTotal = total;
    lastDownloaded = downloaded;
    lastCount = count;
    lastSized = sized;
    ++progressCalls;
  }
  void OnInstall(const install::DownTask& task, int32_t result) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back({'I', task.id, result});
  }
  // Copies the matching events while holding the lock, so a test can inspect them while the
  // manager keeps adding more.
  std::vector<Event> Of(char what) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.what == what) out.push_back(e);
    return out;
  }
  std::mutex mu;
  std::vector<Event> events;
  int64_t lastTotal = -1, lastDownloaded = -1;
  int32_t lastCount = -1, lastSized = -1;
  int progressCalls = 0;
};

// Each test gets its own folder (removed afterwards), its own registry store and temporary folder.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = testing_support::CurrentTestName();
    // The test name and process id make the folder unique, so concurrent runs do not share state.
    dir_ = (std::filesystem::temp_directory_path() / ("orq-install-" + name + "-" + std::to_string(::getpid())))
               .string();
    // Clears anything left by an earlier run with the same name and id before the subfolders are
    // made.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/registry");
    std::filesystem::create_directories(dir_ + "/tmp");
    std::filesystem::create_directories(dir_ + "/download");
    std::filesystem::create_directories(dir_ + "/state");
    ::setenv("ORQ_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    ::setenv("ORQ_INSTALLER_STATE", (dir_ + "/state").c_str(), 1);
    ::setenv("ORQTOOL", OrqtoolPath().c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string State(const std::string& rel) const { return dir_ + "/state/" + rel; }

  // An environment that never reaches the network or the real disks.
  install::InstallEnv TestEnv() {
    // Starts from the system environment, then replaces each probe that could reach the network,
    // the real disks or other processes.
    install::InstallEnv env = install::SystemInstallEnv();
    env.is64BitWindows = true;
    env.programFiles = {"/opt32/", "/opt64/"};
    env.tempFolder = dir_ + "/tmp/";
    env.shellUserLocalAppData = [] { return std::string(); };
    env.remoteContentLength = [](const std::string&) { return int64_t{0}; };
    // 1 << 40 bytes (1 TiB), so every free-space check passes.
    env.freeSpace = [](const std::string&) { return uint64_t{1} << 40; };
    env.autoSelectFolder = [](uint64_t) { return std::string(); };
    env.dotNetSatisfied = [](const std::string&, const std::string&) { return false; };
    env.companionInstalled = [] { return false; };
    // Records the argument vector and reports success without starting anything.
    env.startFork = [this](const std::vector<std::string>& argv) {
      forkLaunches_.push_back(argv);
      return true;
    };
    env.ownExecutable = "/usr/lib/orq/orq";
    // Reads now_ at each call, so a test can move the clock by assigning now_ after building the
    // environment.
    env.now = [this] { return now_; };
    return env;
  }

  // A manager over a recording service.
  std::unique_ptr<install::OrqMgr> NewMgr(install::InstallEnv env) {
    // The manager owns the service. service_ is a raw view of it and is valid only while the
    // returned manager lives.
    auto service = std::make_unique<RecordingService>();
    service_ = service.get();
    auto mgr = std::make_unique<install::OrqMgr>(std::move(service), std::move(env));
    mgr->SetDownloadFolder(Path("download"));
    // The manager keeps the handler's address, so the fixture must outlive the manager.
    mgr->SetNotifyHandler(&handler_);
    return mgr;
  }

  std::string dir_;
  RecordingService* service_ = nullptr;
  RecordingHandler handler_;
  std::vector<std::vector<std::string>> forkLaunches_;
  int64_t now_ = 1700000000;
};

}  // namespace installtest
