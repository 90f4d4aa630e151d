// The download engine's files on Windows: handles opened with full sharing (so a file may be renamed
// or deleted while another handle reads it, as on POSIX systems), positional reads and writes through
// OVERLAPPED offsets, the size set with SetEndOfFile (which allocates the blocks on NTFS).
#include <windows.h>
#undef DeleteFile  // platform::DeleteFile, not the system's macro

#include <string>

#include "platform/fileio.h"
#include "platform/fileio_error.h"
#include "util/text.h"

namespace platform {
namespace {

std::wstring Wide(const std::string& utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

HANDLE H(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

constexpr DWORD kPiece = 1u << 30;  // ReadFile and WriteFile move at most 4 GiB at a time

// Where a ReadFile or WriteFile on a handle without a file pointer of its own takes place.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

util::Status File::Open(const std::string& path, Mode mode) {
  Close();
  path_ = path;
  DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kRead: break;
    case Mode::kReadWrite: access |= GENERIC_WRITE; break;
    case Mode::kOpenOrCreate: access |= GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    case Mode::kCreateExclusive: access |= GENERIC_WRITE; disposition = CREATE_NEW; break;
  }
  HANDLE h = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // Opening a folder is refused like on POSIX systems (the system says "access denied").
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) e = ERROR_DIRECTORY;
    return Fail("open", static_cast<int>(e));
  }
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
  return {};
}

void File::Close() {
  if (fd_ >= 0) CloseHandle(H(fd_));
  fd_ = -1;
}

util::Result<int64_t> File::ReadAt(void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) return Fail("read", ERROR_INVALID_HANDLE);
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED o = At(static_cast<uint64_t>(offset) + done);
    DWORD want = size - done > kPiece ? kPiece : static_cast<DWORD>(size - done), got = 0;
    if (!ReadFile(H(fd_), p + done, want, &got, &o)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      return Fail("read", static_cast<int>(e));
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

util::Status File::WriteAt(const void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) return Fail("write", ERROR_INVALID_HANDLE);
  auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED o = At(static_cast<uint64_t>(offset) + done);
    DWORD want = size - done > kPiece ? kPiece : static_cast<DWORD>(size - done), put = 0;
    if (!WriteFile(H(fd_), p + done, want, &put, &o)) return Fail("write", static_cast<int>(GetLastError()));
    if (put == 0) return Fail("write", ERROR_DISK_FULL);
    done += put;
  }
  return {};
}

util::Result<int64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (fd_ < 0) return Fail("size", ERROR_INVALID_HANDLE);
  if (!GetFileSizeEx(H(fd_), &size)) return Fail("size", static_cast<int>(GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

util::Status File::Truncate(int64_t size) const {
  if (fd_ < 0) return Fail("truncate", ERROR_INVALID_HANDLE);
  if (size < 0) return Fail("truncate", ERROR_INVALID_PARAMETER);
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(H(fd_), FileEndOfFileInfo, &info, sizeof info))
    return Fail("truncate", static_cast<int>(GetLastError()));
  return {};
}

// Setting the end of the file allocates its blocks (the file is not sparse): later writes inside it
// cannot run out of space.
util::Status File::Reserve(int64_t size) const { return Truncate(size); }

util::Status File::SyncData() const {
  if (fd_ < 0) return Fail("sync", ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(H(fd_))) return Fail("sync", static_cast<int>(GetLastError()));
  return {};
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) return -1;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

util::Status DeleteFile(const std::string& path) {
  if (::DeleteFileW(Wide(path).c_str())) return {};
  DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
  return PathError("delete", path, static_cast<int>(e));
}

util::Status RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return PathError("rename", from + " to " + to, static_cast<int>(GetLastError()));
  return {};
}

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return {};
  std::string dir = util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

}  // namespace platform
