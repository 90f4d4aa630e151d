// Facts about the machine and the user: the Windows locale id of the user's locale, the machine's
// bitness, the operating system's version, administrator rights. On Windows they are the system's
// own answers (GetUserDefaultLCID, WOW64, RtlGetVersion, CheckTokenMembership with the
// Administrators group); the descriptions below are those of the POSIX implementation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::sys {

constexpr uint32_t kDefaultLocaleId = 0x0409;  // en-US

// The Windows locale id (LCID) of a POSIX locale name such as "zh_CN.UTF-8" or "de_AT@euro":
// language and territory are looked up in a table of the common locales; a language alone ("fr")
// gives its main country; "C", "POSIX", "" and unknown names give 0x0409.
uint32_t LocaleIdFromName(std::string_view posixLocale);

// The user's locale id, from the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
uint32_t UserLocaleId();
// The system's locale id, from LANG in /etc/default/locale (or /etc/locale.conf); 0x0409 if none.
uint32_t SystemLocaleId();

// True on a 64-bit machine (uname's machine field).
bool Is64BitMachine();

// The operating system's version text: the kernel release ("6.1.0-18-amd64").
std::string OsVersion();

// Administrator rights: the effective user id is 0.
bool IsAdministrator();

// An environment variable's value (UTF-8); false when it is not set.
bool EnvironmentValue(const std::string& name, std::string& value);

}  // namespace platform::sys
