/*
 * Wraps the few system calls whose form differs between Windows and POSIX: paths, file opening and
 * local time. Paths go in and out as UTF-8 bytes. Time lookups give a zeroed tm when the system
 * call fails.
 */
#include "util/os.h"

#include <string>

#include "util/text.h"

namespace util {

std::filesystem::path PathFromUtf8(std::string_view utf8Path) {
  // Going through u8string makes the bytes read as UTF-8, not as the native narrow encoding.
  return std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

FILE* OpenFile(std::string_view utf8Path, const char* mode) {
#ifdef _WIN32
  std::u16string wpath = Utf8ToUtf16(utf8Path);
  std::u16string wmode = Utf8ToUtf16(mode);
  // Both the path and the mode are passed in wide form to _wfopen.
  return _wfopen(reinterpret_cast<const wchar_t*>(wpath.c_str()), reinterpret_cast<const wchar_t*>(wmode.c_str()));
#else
  return std::fopen(std::string(utf8Path).c_str(), mode);
#endif
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  // A failed conversion gives a zeroed tm rather than partial fields.
  if (localtime_s(&tm, &t) != 0) tm = std::tm{};
#else
  if (localtime_r(&t, &tm) == nullptr) tm = std::tm{};
#endif
  return tm;
}

long UtcOffsetSeconds(std::time_t t) {
  std::tm local = LocalTime(t);
#ifdef _WIN32
  // The local calendar time read back as if it were UTC, less the instant itself.
  const std::time_t asUtc = _mkgmtime(&local);
  // Example: 14:00 local at 12:00 UTC reads back 7200 seconds later, giving +7200. A failed
  // conversion gives 0.
  return asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - t);
#else
  return static_cast<long>(local.tm_gmtoff);
#endif
}

}  // namespace util
