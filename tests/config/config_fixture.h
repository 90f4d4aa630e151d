// Shared by the configuration tests: a fresh folder per test and a registry store inside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "testing/portable.h"
#include "testing/registry_root.h"

namespace configtest {

using testing_support::ReadFile;

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each test gets its own folder (removed afterwards) and its own registry store in it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = testing_support::CurrentTestName();
    dir_ = testing_support::Generic(std::filesystem::temp_directory_path() /
                                    ("orq-config-test-" + name + "-" + std::to_string(testing_support::ProcessId())));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/registry");
    registry_ = std::make_unique<testing_support::ScopedRegistry>(dir_ + "/registry", "config-" + name);
  }
  void TearDown() override {
    registry_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A path inside the test's folder.
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string dir_;
  std::unique_ptr<testing_support::ScopedRegistry> registry_;
};

}  // namespace configtest
