// Files and folders on Windows: the known folders of the shell, the volume queries, and the path
// helpers over the wide file API. Paths are UTF-8 with '/' or '\' between the parts; the folders
// returned here use '\' and end in one.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/files.h"
#include "util/text.h"

namespace platform::files {
namespace {

std::wstring Wide(const std::string& utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Narrow(const wchar_t* w, size_t n) {
  return util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w), n));
}

std::string Narrow(const std::wstring& w) { return Narrow(w.data(), w.size()); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
    out = WithTrailingSlash(Narrow(std::wstring(path)));
  CoTaskMemFree(path);
  return out;
}

DWORD Attributes(const std::string& path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(Wide(path).c_str());
}

}  // namespace

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return {};
  return WithTrailingSlash(Narrow(buf, n));
}

std::string CommonAppDataFolder() { return KnownFolder(FOLDERID_ProgramData); }

std::string UserAppDataFolder() { return KnownFolder(FOLDERID_RoamingAppData); }

// The desktop user is the user of the desktop shell: an elevated program may run under another
// account (an administrator's, asked for over the user's shoulder), so the folder is asked for with
// the shell's own identity. Its local (not roaming) application data folder; empty when there is no
// shell (a service, a session without a desktop) or its identity cannot be taken.
std::string DesktopUserAppDataFolder() {
  DWORD pid = 0;
  HWND shell = GetShellWindow();
  if (!shell || !GetWindowThreadProcessId(shell, &pid) || pid == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return {};
  HANDLE token = nullptr;
  const BOOL opened = OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token);
  CloseHandle(process);
  if (!opened) return {};
  std::string out;
  if (ImpersonateLoggedOnUser(token)) {
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, token, &path)) && path)
      out = WithTrailingSlash(Narrow(std::wstring(path)));
    CoTaskMemFree(path);
    RevertToSelf();
  }
  CloseHandle(token);
  return out;
}

ProgramFiles ProgramFilesFolders() {
  ProgramFiles p;
  p.folder32 = KnownFolder(FOLDERID_ProgramFilesX86);
#if defined(_WIN64)
  p.native = KnownFolder(FOLDERID_ProgramFiles);
#else
  // A 32-bit program sees the 32-bit folder as "Program Files"; the native one is named by the
  // environment on a 64-bit system.
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ProgramW6432", buf, MAX_PATH);
  p.native = n && n < MAX_PATH ? WithTrailingSlash(Narrow(buf, n)) : KnownFolder(FOLDERID_ProgramFiles);
#endif
  if (p.folder32.empty()) p.folder32 = p.native;
  return p;
}

uint64_t FreeSpace(const std::string& path) {
  ULARGE_INTEGER avail{};
  if (path.empty() || !GetDiskFreeSpaceExW(Wide(WithTrailingSlash(path)).c_str(), &avail, nullptr, nullptr))
    return 0;
  return avail.QuadPart;
}

std::vector<std::string> FixedDrives() {
  std::vector<std::string> drives;
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    if (GetDriveTypeW(Wide(root).c_str()) == DRIVE_FIXED) drives.push_back(root);
  }
  return drives;
}

bool CreateFolderRecursive(const std::string& folder) {
  if (folder.empty()) return false;
  size_t pos = 0;
  // A drive ("C:\") or a share ("\\server\share\") is the start, never created.
  if (folder.size() >= 2 && folder[1] == ':') pos = 3;
  else if (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
    size_t server = folder.find_first_of("/\\", 2);
    pos = server == std::string::npos ? folder.size() : folder.find_first_of("/\\", server + 1);
    if (pos == std::string::npos) pos = folder.size();
  }
  while (pos <= folder.size()) {
    size_t next = folder.find_first_of("/\\", pos);
    if (next == std::string::npos) next = folder.size();
    std::string path = folder.substr(0, next);
    if (!path.empty() && !IsSeparator(path.back())) CreateDirectoryW(Wide(path).c_str(), nullptr);
    pos = next + 1;
  }
  return IsFolder(folder);
}

bool CanWriteFolder(const std::string& folder) {
  if (folder.empty()) return false;
  std::string dir = WithTrailingSlash(folder);
  // CREATE_NEW never opens what is there; a link is never followed into; the probe goes when closed.
  const DWORD flags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(Wide(dir + "orq.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    // Something of that name is already there: probe with a name of our own instead.
    std::string unique = util::Format("orq.tmp.%lu.%lu", static_cast<unsigned long>(GetCurrentProcessId()),
                                      static_cast<unsigned long>(GetTickCount()));
    h = CreateFileW(Wide(dir + unique).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (path.empty() || !GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) return -1;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  if (DeleteFileW(Wide(path).c_str())) return true;
  DWORD e = GetLastError();
  return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) && !PathExists(path);
}

bool RenameFile(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() &&
         MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
}

std::string WithTrailingSlash(const std::string& folder) {
  if (folder.empty() || IsSeparator(folder.back())) return folder;
  return folder + '\\';
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string data;
  char buf[65536];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  if (ok) out = std::move(data);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& data, unsigned /*mode*/) {
  // Written beside the target and moved over it, so a failure never leaves half a file.
  std::string tmp = path + util::Format(".%lu.tmp", static_cast<unsigned long>(GetCurrentThreadId()));
  HANDLE h = CreateFileW(Wide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    DWORD piece = data.size() - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size() - done);
    DWORD n = 0;
    ok = WriteFile(h, data.data() + done, piece, &n, nullptr) && n > 0;
    done += n;
  }
  if (!CloseHandle(h)) ok = false;
  if (ok && !MoveFileExW(Wide(tmp).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ok = false;
  if (!ok) DeleteFileW(Wide(tmp).c_str());
  return ok;
}

}  // namespace platform::files
