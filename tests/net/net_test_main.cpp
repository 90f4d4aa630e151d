#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log.h"
#include "net_test_util.h"

namespace nettest {
namespace {

std::string g_dir;

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = (std::filesystem::temp_directory_path() / ("orq-net-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(g_dir);
    setenv("TMPDIR", g_dir.c_str(), 1);
    orqlog::OpenLog("net_test.log");
  }
  void TearDown() override {
    orqlog::ResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
};

const bool g_registered = (::testing::AddGlobalTestEnvironment(new LogEnvironment), true);

}  // namespace

std::string LogText() {
  std::ifstream f(orqlog::LogPath(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace nettest
