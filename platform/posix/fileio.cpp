#include "platform/fileio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
thread_local FileError t_lastError;

bool Fail(int code) {
  t_lastError.code = code;
  t_lastError.kind = ClassifyFileError(code);
  return false;
}
}  // namespace

FileError LastFileError() { return t_lastError; }

FileErrorKind ClassifyFileError(int code) {
  switch (code) {
    case 0: return FileErrorKind::kNone;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileErrorKind::kNoSpace;
    case EACCES:
    case EPERM:
    case EROFS: return FileErrorKind::kAccess;
    case ENOENT:
    case ENOTDIR: return FileErrorKind::kNotFound;
    case EEXIST: return FileErrorKind::kExists;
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
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadWrite: flags |= O_RDWR; break;
    case Mode::kOpenOrCreate: flags |= O_RDWR | O_CREAT; break;
    case Mode::kCreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(EISDIR);
  }
  fd_ = fd;
  return true;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t File::ReadAt(void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) {
    Fail(EBADF);
    return -1;
  }
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool File::WriteAt(const void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) return Fail(EBADF);
  auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(ENOSPC);
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t File::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    Fail(fd_ < 0 ? EBADF : errno);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t size) const {
  if (fd_ < 0) return Fail(EBADF);
  if (size < 0) return Fail(EINVAL);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail(errno);
  return true;
}

bool File::Reserve(int64_t size) const {
  if (fd_ < 0) return Fail(EBADF);
  if (size < 0) return Fail(EINVAL);
  if (size > 0) {
    int rc;
    do {
      rc = ::fallocate(fd_, 0, 0, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return Fail(errno);
  }
  return Truncate(size);
}

bool File::SyncData() const {
  if (fd_ < 0) return Fail(EBADF);
  if (::fdatasync(fd_) != 0) return Fail(errno);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    Fail(errno ? errno : EISDIR);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  return Fail(errno);
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno);
  return true;
}

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace platform
