// Machine and user facts on Windows.
#include <windows.h>

#include "platform/system.h"
#include "util/text.h"

namespace platform::sys {

uint32_t UserLocaleId() { return static_cast<uint32_t>(GetUserDefaultLCID()); }

uint32_t SystemLocaleId() { return static_cast<uint32_t>(GetSystemDefaultLCID()); }

bool Is64BitMachine() {
#if defined(_WIN64)
  return true;
#else
  // A 32-bit program on a 64-bit system runs under WOW64.
  BOOL wow64 = FALSE;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto fn = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  return fn && fn(GetCurrentProcess(), &wow64) && wow64;
#endif
}

std::string OsVersion() {
  // GetVersionEx answers for the program's manifest; ntdll's RtlGetVersion gives the real version.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto fn = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!fn || fn(&info) != 0) return {};
  return util::Format("%lu.%lu.%lu", static_cast<unsigned long>(info.dwMajorVersion),
                      static_cast<unsigned long>(info.dwMinorVersion),
                      static_cast<unsigned long>(info.dwBuildNumber));
}

bool IsAdministrator() {
  // Membership of the Administrators group in the token the program runs with: false for an
  // administrator's filtered token (not elevated), true once elevated.
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                0, 0, &admins))
    return false;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

bool EnvironmentValue(const std::string& name, std::string& value) {
  const std::u16string wide = util::Utf8ToUtf16(name);
  const std::wstring wname(wide.begin(), wide.end());
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value.clear();
    return true;
  }
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  value = util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), n));
  return true;
}

}  // namespace platform::sys
