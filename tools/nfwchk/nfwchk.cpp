// The .NET Framework 2.0 checker of the Windows build (embedded as resource EXE 105; the installer
// writes it as NFWCHK.exe with its configuration NFWCHK.exe.config beside it, runs it hidden and
// deletes both again). It prints a line for each assembly the installer's products need and exits
// with 0 only when every one is in the global assembly cache of a runtime the configuration names
// (supportedRuntime, in order: v2.0.50727 is the 2.0 cache under %windir%\assembly, v4.0 the 4.0
// cache under %windir%\Microsoft.NET\assembly) and the runtime's loader (mscoree.dll) is there.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t* const kAssemblies[] = {
    L"System.Drawing",       L"System.Xml",         L"System.Windows.Forms",  L"System.Management",
    L"System.Configuration", L"System.Transactions", L"System.Data",          L"Accessibility",
    L"System.ServiceProcess", L"System.Configuration.Install", L"System.Runtime.Serialization.Formatters.Soap"};

std::wstring WindowsFolder() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  return n && n < MAX_PATH ? std::wstring(buf, n) : L"C:\\Windows";
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Some folder matching `pattern` (with wildcards in its last part) holds `file`.
bool AnyFolderHolds(const std::wstring& parent, const std::wstring& pattern, const std::wstring& file) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((parent + L"\\" + pattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && Exists(parent + L"\\" + found.cFileName + L"\\" + file))
      ok = true;
  } while (!ok && FindNextFileW(h, &found));
  FindClose(h);
  return ok;
}

// The runtimes the configuration beside the program names ("2.0", "4.0"), in order; 2.0 without one.
std::vector<std::wstring> Runtimes() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::vector<std::wstring> out;
  HANDLE h = n ? CreateFileW((std::wstring(self, n) + L".config").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr)
               : INVALID_HANDLE_VALUE;
  if (h != INVALID_HANDLE_VALUE) {
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    CloseHandle(h);
    for (size_t at = text.find("<supportedRuntime"); at != std::string::npos;
         at = text.find("<supportedRuntime", at + 1)) {
      const size_t v = text.find("version=\"v", at);
      if (v == std::string::npos) break;
      const std::string version = text.substr(v + 10, 3);  // "2.0", "4.0"
      out.push_back(std::wstring(version.begin(), version.end()));
    }
  }
  if (out.empty()) out.push_back(L"2.0");
  return out;
}

bool InCache(const std::wstring& windows, const std::wstring& runtime, const std::wstring& name) {
  const std::wstring dll = name + L".dll";
  if (runtime == L"2.0") {
    for (const wchar_t* cache : {L"GAC_MSIL", L"GAC_32", L"GAC_64", L"GAC"})
      if (AnyFolderHolds(windows + L"\\assembly\\" + cache + L"\\" + name, L"2.0.0.0_*", dll)) return true;
    return false;
  }
  for (const wchar_t* cache : {L"GAC_MSIL", L"GAC_32", L"GAC_64"})
    if (AnyFolderHolds(windows + L"\\Microsoft.NET\\assembly\\" + cache + L"\\" + name, L"v4.0_4.0.0.0__*", dll))
      return true;
  return false;
}

}  // namespace

int main() {
  const std::wstring windows = WindowsFolder();
  if (!Exists(windows + L"\\System32\\mscoree.dll")) {
    std::printf("Check .Net Framework 2.0 Error: no .NET runtime is installed.\n");
    return 1;
  }
  const std::vector<std::wstring> runtimes = Runtimes();
  int status = 0;
  for (const wchar_t* name : kAssemblies) {
    bool found = false;
    for (const std::wstring& r : runtimes) found = found || InCache(windows, r, name);
    std::printf(found ? ".Net Framework 2.0 %ls is well.\n" : "Check .Net Framework 2.0 Error: %ls\n", name);
    if (!found) status = 1;
  }
  return status;
}
