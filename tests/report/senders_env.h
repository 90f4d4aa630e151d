// Shared by the tests of the track, support and web-tracking senders: one private temporary folder
// for the test program (TMPDIR points at it, so the live log "Velmoranth/ORQ/qxORQ.log" and the track
// record copies land there), a registry store inside it, and reading the log back.
#pragma once

#include <string>

#include "tests/log/log_mark.h"

namespace senderstest {

// The program's temporary folder (ends with '/').
const std::string& TempDir();

// Everything written to the live log so far.
std::string LogText();
// The live log's path.
std::string LogPath();

// Remembers the log's length; Since() gives what was written after.
using LogMark = logtest::LogMark<LogText>;

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace senderstest
