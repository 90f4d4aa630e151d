// The install tests' process: its own temporary folder and log.
#include "testing/temp_log.h"

namespace {
const bool g_registered =
    (::testing::AddGlobalTestEnvironment(new orqtest::TempLogEnvironment("orq-install-log-", "install_test.log")),
     true);
}  // namespace
