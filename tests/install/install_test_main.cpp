// The install tests' process: its own temporary folder and log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "log/log.h"

namespace {

std::string g_dir;

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = (std::filesystem::temp_directory_path() / ("orq-install-log-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(g_dir);
    setenv("TMPDIR", g_dir.c_str(), 1);
    orqlog::OpenLog("install_test.log");
  }
  void TearDown() override {
    orqlog::ResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
};

const bool g_registered = (::testing::AddGlobalTestEnvironment(new LogEnvironment), true);

}  // namespace
