// Windows form of the trusted folders and files: the folders below the temporary and data folders
// are the user's own by their access lists, so the checks here are that no part is a link (a
// reparse point) and that a file is created fresh where the caller asks for a new one.
#include "util/owned_path.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "util/text.h"

namespace util {
namespace {

std::wstring Wide(const std::string& utf8) {
  std::u16string w = Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

// A real folder that is not a reparse point (junction or symbolic link).
bool IsPlainFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool EnsureOwnFolder(const std::string& base, const std::string& sub, std::string* why) {
  std::string path = base;
  size_t start = 0;
  while (start < sub.size()) {
    size_t end = sub.find_first_of("/\\", start);
    if (end == std::string::npos) end = sub.size();
    if (end > start) {
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
      path += sub.substr(start, end - start);
      const std::wstring w = Wide(path);
      if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (why) *why = "cannot create " + path;
        return false;
      }
      if (!IsPlainFolder(w)) {
        if (why) *why = path + " is not a folder of its own (a link or a file)";
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

std::string MakePrivateFolder(const std::string& base, const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06X",
                  (GetCurrentProcessId() * 2654435761u + GetTickCount() + counter++) & 0xFFFFFF);
    const std::string path = base + prefix + suffix;
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return path + "/";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

FILE* OpenOwnFileForAppend(const std::string& path) {
  const std::wstring w = Wide(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return nullptr;
  return _wfopen(w.c_str(), L"a");
}

bool CreateNewFile(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace util
