// The installer's log: one plain-text file per instance under "<temp>/Velmoranth/ORQ/", one line per
// call, each line opened, written and closed under one process-wide lock. The file is rotated to a
// dated name once a day at 23 o'clock and when the process exits, keeping at most five per name.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "util/printf_format.h"
#include "util/sync.h"

namespace orqlog {

enum Level { kError = 1, kWarn = 2, kInfo = 3 };

// Opens the process's log with the bare file name ("qxORQ.log", "qxForkORQ.log") and starts the
// backup thread. Until then every write is skipped.
void OpenLog(const std::string& fileName);
bool HasLog();
// Full path of the live log file ("" before OpenLog).
std::string LogPath();
// The folder the log lives in (with a trailing '/').
std::string LogFolder();

// Writes one line: "[YYYY-MM-DD H:MM:SS] " followed by the formatted message. The level is not
// written; callers put their tag in the message (see the LOG_ macros).
void Log(int level, const char* fmt, ...) ORQ_PRINTF_FORMAT(2, 3);

// --- used by the rotation and by tests -------------------------------------------------------
// Local time source; tests replace it to walk through days and hours.
using Clock = std::function<std::tm()>;
void SetClock(Clock clock);  // nullptr restores the system clock
std::tm Now();

// The first free rotated name for `livePath` on the clock's current date: "<live>.YYYY-MM-DD", then
// "<live>.YYYY-MM-DD.1", ".2", ...
std::string NextRotatedName(const std::string& livePath);
// One pass of the daily backup: at 23 o'clock a non-empty live file is renamed to the next rotated
// name and a new empty live file is created. True when it rotated.
bool DailyBackupStep();
// The rotation at exit: prune the folder to five files of this log's name, then rename the live
// file; returns the name it now has ("" when there was no live file). Runs by itself at process
// exit; a program that wants to name its finished log calls it first (the exit then finds no live
// file unless something was logged after it, and rotates only that).
std::string RotateAtExit();
// Forgets the process's log (tests only): later writes are skipped until OpenLog runs again.
void ResetForTests();

}  // namespace orqlog

// The line shape every caller uses: level tag, thread id in decimal, " - ", the text.
#define ORQ_LOG_TAGGED(level, tag, fmt, ...)                                                      \
  do {                                                                                         \
    if (::orqlog::HasLog())                                                                    \
      ::orqlog::Log(level, tag " %llu - " fmt,                                                 \
                    static_cast<unsigned long long>(::util::CurrentThreadId()), ##__VA_ARGS__); \
  } while (0)
#define LOG_INFO(fmt, ...) ORQ_LOG_TAGGED(::orqlog::kInfo, "[INFO]", fmt, ##__VA_ARGS__)
#define LOG_WARN(fmt, ...) ORQ_LOG_TAGGED(::orqlog::kWarn, "[WARN]", fmt, ##__VA_ARGS__)
#define LOG_ERROR(fmt, ...) ORQ_LOG_TAGGED(::orqlog::kError, "[ERROR]", fmt, ##__VA_ARGS__)
