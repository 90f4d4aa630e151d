// The download engine's files on POSIX systems: pread/pwrite at 64-bit offsets, fallocate to reserve.
#include "platform/fileio.h"
#include "platform/fileio_error.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
// Closes any open descriptor first, and records path_ even when opening fails. A folder opens
// read-only without error, so fstat turns that case into EISDIR.
util::Status File::Open(const std::string& path, Mode mode) {
  Close();
  path_ = path;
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
  if (fd < 0) return Fail("open", errno);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail("open", EISDIR);
  }
  fd_ = fd;
  return {};
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Reads until size bytes or end of file; the count is short only at end of file, e.g. 100 bytes
// asked at offset 950 of a 1000-byte file gives 50.
util::Result<int64_t> File::ReadAt(void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) return Fail("read", EBADF);
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read", errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Writes every byte or returns an error, retrying interrupted calls; a pwrite that writes nothing
// is reported as ENOSPC so the loop cannot spin.
util::Status File::WriteAt(const void* data, size_t size, int64_t offset) const {
  if (fd_ < 0) return Fail("write", EBADF);
  auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write", errno);
    }
    if (n == 0) return Fail("write", ENOSPC);
    done += static_cast<size_t>(n);
  }
  return {};
}

util::Result<int64_t> File::Size() const {
  struct stat st;
  if (fd_ < 0) return Fail("stat", EBADF);
  if (fstat(fd_, &st) != 0) return Fail("stat", errno);
  return static_cast<int64_t>(st.st_size);
}

util::Status File::Truncate(int64_t size) const {
  if (fd_ < 0) return Fail("truncate", EBADF);
  if (size < 0) return Fail("truncate", EINVAL);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail("truncate", errno);
  return {};
}

// Allocates the blocks with fallocate, then sets the length with Truncate, which also shrinks a
// longer file since fallocate never does. Where the file system lacks fallocate (EOPNOTSUPP,
// ENOSYS) only the length is set, so the file may stay sparse; size 0 only truncates.
util::Status File::Reserve(int64_t size) const {
  if (fd_ < 0) return Fail("reserve", EBADF);
  if (size < 0) return Fail("reserve", EINVAL);
  if (size > 0) {
    int rc;
    do {
      rc = ::fallocate(fd_, 0, 0, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return Fail("reserve", errno);
  }
  return Truncate(size);
}

util::Status File::SyncData() const {
  if (fd_ < 0) return Fail("sync", EBADF);
  if (::fdatasync(fd_) != 0) return Fail("sync", errno);
  return {};
}

// stat follows links, so a link to a file counts; any stat failure gives false.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// -1 for a missing path or a folder.
int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// A path that is already gone counts as deleted.
util::Status DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return PathError("delete", path, errno);
}

util::Status RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", from + " to " + to, errno);
  return {};
}

// Trailing slashes are trimmed but a lone "/" stays, e.g. "/var/tmp//" gives "/var/tmp"; unlike
// files::TempFolder, the result has no trailing slash and a relative TMPDIR is used as given.
std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace platform
