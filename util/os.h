// The few operating-system calls the lowest layers make (util/, log/), in one form for every
// platform. Every path inside the program is UTF-8; on Windows the wide forms of the system calls
// take them, so names outside the ANSI code page work too.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace util {

// fopen for a UTF-8 path (mode as for fopen).
FILE* OpenFile(std::string_view utf8Path, const char* mode);

// A filesystem path for a UTF-8 text, and the UTF-8 text of a path.
std::filesystem::path PathFromUtf8(std::string_view utf8Path);
std::string PathToUtf8(const std::filesystem::path& path);

// The local calendar time of `t` (thread-safe).
std::tm LocalTime(std::time_t t);
// How far local time is ahead of UTC at `t`, in seconds (east of Greenwich positive).
long UtcOffsetSeconds(std::time_t t);

}  // namespace util
