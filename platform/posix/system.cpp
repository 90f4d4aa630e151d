// Machine and user facts on POSIX systems.
#include "platform/system.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/files.h"
#include "util/text.h"

namespace platform::sys {
namespace {

// Value of the first LANG= line, with surrounding single or double quotes trimmed; "" when the
// file cannot be read, has no such line or the value is empty.
std::string LangFromFile(const std::string& path) {
  std::string text;
  if (!files::ReadWholeFile(path, text)) return {};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = util::Trim(line);
    if (!util::StartsWith(l, "LANG=")) continue;
    std::string_view v = util::TrimAny(l.substr(5), "\"'");
    return std::string(v);
  }
  return {};
}

}  // namespace

uint32_t UserLocaleId() {
  // Checked in POSIX precedence: the first variable set to a non-empty value decides; with none
  // set the default id is returned.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return LocaleIdFromName(v);
  }
  return kDefaultLocaleId;
}

uint32_t SystemLocaleId() {
  // The first file with a non-empty LANG decides; with neither, the default id is returned.
  for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
    std::string lang = LangFromFile(file);
    if (!lang.empty()) return LocaleIdFromName(lang);
  }
  return kDefaultLocaleId;
}

bool Is64BitMachine() {
  struct utsname u {};
  if (uname(&u) != 0) return false;
  std::string_view machine = u.machine;
  // Any machine name holding "64", such as x86_64 or aarch64, counts, as does s390x; a failing
  // uname gives false.
  return machine.find("64") != std::string_view::npos || machine == "s390x";
}

std::string OsVersion() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.release;
}

// True only for effective uid 0.
bool IsAdministrator() { return geteuid() == 0; }

// Tells an unset variable (false) from one set to "" (true with an empty value).
bool EnvironmentValue(const std::string& name, std::string& value) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return false;
  value = v;
  return true;
}

}  // namespace platform::sys
