/*
 * Before any test runs, registers a global test environment that points the process's log at a
 * temporary folder. Supplies LogText, which LogMark uses to read that log back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log.h"
#include "testing/temp_log.h"
#include "net_test_util.h"

namespace nettest {
namespace {

// The comma expression lets registration run during static initialisation; gtest takes ownership
// of the environment object.
const bool g_registered =
    (::testing::AddGlobalTestEnvironment(new orqtest::TempLogEnvironment("orq-net-", "net_test.log")), true);

}  // namespace

std::string LogText() {
  // The whole file is read in binary so line endings come back as written.
  std::ifstream f(orqlog::LogPath(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace nettest
