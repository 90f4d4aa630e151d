// A test suite with the maker's services stand-in (plain HTTP) of its own: started before the
// suite's first test, stopped after its last. Each test empties its records (Reset) as it needs.
#pragma once

#include <gtest/gtest.h>

#include "testing/services.h"

namespace analytics_testing {

class ServicesSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    services_ = new orqtest::MakerServices();
    ASSERT_TRUE(services_->Start());
  }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }

  static inline orqtest::MakerServices* services_ = nullptr;
};

}  // namespace analytics_testing
