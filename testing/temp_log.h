// A test program's own temporary folder and log: TMPDIR points at a fresh folder for the whole
// program and the log is opened there; both go at the end.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "log/log.h"

namespace orqtest {

class TempLogEnvironment : public ::testing::Environment {
 public:
  TempLogEnvironment(std::string folderPrefix, std::string logName)
      : prefix_(std::move(folderPrefix)), logName_(std::move(logName)) {}
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / (prefix_ + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir_);
    setenv("TMPDIR", dir_.c_str(), 1);
    orqlog::OpenLog(logName_);
  }
  void TearDown() override {
    orqlog::ResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string prefix_, logName_, dir_;
};

}  // namespace orqtest
