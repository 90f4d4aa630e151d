// A registry store of each test's own: ORQ_REGISTRY_DIR names a fresh folder while the test runs,
// for the store interface and for the programs the test starts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

class OwnRegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orq-reg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ORQ_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORQ_REGISTRY_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;  // the store's folder
};

}  // namespace testing_support
