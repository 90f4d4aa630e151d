// The download engine's files on Windows: handles opened with full sharing (so a file may be renamed
// or deleted while another handle reads it, as on POSIX systems), positional reads and writes through
// OVERLAPPED offsets, the size set with SetEndOfFile (which allocates the blocks on NTFS).
#include <windows.h>
#undef DeleteFile  // platform::DeleteFile, not the system's macro

#include <string>

#include "platform/fileio.h"
#include "util/text.h"

namespace platform {
namespace {

thread_local FileError t_lastError;

bool Fail(int code) {
  t_lastError.code = code;
  t_lastError.kind = ClassifyFileError(code);
  return false;
}

bool FailLast() { return Fail(static_cast<int>(GetLastError())); }

std::wstring Wide(const std::string& utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

HANDLE H(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

constexpr DWORD kPiece = 1u << 30;  // ReadFile and WriteFile move at most 4 GiB at a time

}  // namespace

FileError LastFileError() { return t_lastError; }

FileErrorKind ClassifyFileError(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_SUCCESS: return FileErrorKind::kNone;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return FileErrorKind::kNoSpace;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return FileErrorKind::kAccess;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return FileErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return FileErrorKind::kExists;
    default: return FileErrorKind::kOther;
  }
}

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, Mode mode) {
  Close();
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
    return Fail(static_cast<int>(e));
  }
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
  return true;
}

void File::Close() {
  if (fd_ >= 0) CloseHandle(H(fd_));
  fd_ = -1;
}

int64_t File::ReadAt(void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) {
    Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED o{};
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = size - done > kPiece ? kPiece : static_cast<DWORD>(size - done), got = 0;
    if (!ReadFile(H(fd_), p + done, want, &got, &o)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      FailLast();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool File::WriteAt(const void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    OVERLAPPED o{};
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = size - done > kPiece ? kPiece : static_cast<DWORD>(size - done), put = 0;
    if (!WriteFile(H(fd_), p + done, want, &put, &o)) return FailLast();
    if (put == 0) return Fail(ERROR_DISK_FULL);
    done += put;
  }
  return true;
}

int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (fd_ < 0 || !GetFileSizeEx(H(fd_), &size)) {
    if (fd_ < 0) Fail(ERROR_INVALID_HANDLE);
    else FailLast();
    return -1;
  }
  return size.QuadPart;
}

bool File::Truncate(int64_t size) const {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (size < 0) return Fail(ERROR_INVALID_PARAMETER);
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(H(fd_), FileEndOfFileInfo, &info, sizeof info)) return FailLast();
  return true;
}

// Setting the end of the file allocates its blocks (the file is not sparse): later writes inside it
// cannot run out of space.
bool File::Reserve(int64_t size) const { return Truncate(size); }

bool File::SyncData() const {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(H(fd_))) return FailLast();
  return true;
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
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) {
    FailLast();
    return -1;
  }
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    Fail(ERROR_DIRECTORY);
    return -1;
  }
  return static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

bool DeleteFile(const std::string& path) {
  if (::DeleteFileW(Wide(path).c_str())) return true;
  DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
  return Fail(static_cast<int>(e));
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return FailLast();
  return true;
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
