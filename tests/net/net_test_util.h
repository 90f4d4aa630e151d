// Shared by the network tests: the process's log (in a temporary folder) and reading it back.
#pragma once

#include <string>

#include "tests/log/log_mark.h"

namespace nettest {

// Everything written to the log so far.
std::string LogText();

// Remembers the log's length; Since() gives what was written after.
using LogMark = logtest::LogMark<LogText>;

}  // namespace nettest
