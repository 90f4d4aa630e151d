/*
 * A gtest global environment, registered during static initialization, runs before any test: it
 * makes a folder named after the process id under the system temporary directory, points TMPDIR
 * and ORQ_REGISTRY_DIR into it and opens the live log; after the last test it resets logging and
 * removes the folder with all its contents. The file helpers read and write whole files in binary
 * mode.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log.h"
#include "senders_env.h"

namespace senderstest {
namespace {

std::string g_dir;

class SendersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The trailing '/' lets callers append file names directly, as in TempDir() + "installer.log".
    g_dir = (std::filesystem::temp_directory_path() / ("orq-senders-" + std::to_string(getpid()))).string() + "/";
    std::filesystem::create_directories(g_dir + "registry");
    setenv("TMPDIR", g_dir.c_str(), 1);
    setenv("ORQ_REGISTRY_DIR", (g_dir + "registry").c_str(), 1);
    orqlog::OpenLog("qxORQ.log");
  }
  void TearDown() override {
    orqlog::ResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
};

// The comma expression registers the environment while the namespace's statics are initialized, so
// no test code has to call it.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new SendersEnvironment), true);

}  // namespace

const std::string& TempDir() { return g_dir; }

std::string LogPath() { return orqlog::LogPath(); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

std::string LogText() { return ReadFile(orqlog::LogPath()); }

}  // namespace senderstest
