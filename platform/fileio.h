// Files the download engine writes: 64-bit positional reads and writes, reserving and cutting,
// syncing, renaming and deleting. Every operation that can fail returns a util::Status or
// util::Result carrying the failed call, the path and the system's error, so that callers can tell a
// full disk from a folder they may not write to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/result.h"

namespace platform {

using FileErrorKind = util::ErrorKind;
// The kind of a system error number of this platform.
inline FileErrorKind ClassifyFileError(int code) { return util::ClassifySystemError(code); }

class File {
 public:
  enum class Mode {
    kRead,             // existing file, read only
    kReadWrite,        // existing file, read and write
    kOpenOrCreate,     // read and write, created when missing
    kCreateExclusive,  // read and write, fails with kExists when the file exists
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  util::Status Open(const std::string& path, Mode mode);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Reads up to `size` bytes at `offset`, looping over short reads; the count read (less only at the
  // end of the file).
  util::Result<int64_t> ReadAt(void* data, size_t size, int64_t offset) const;
  // Reads exactly `size` bytes at `offset`; fewer is an error of kind kCorrupt.
  util::Status ReadExactlyAt(void* data, size_t size, int64_t offset) const;
  // Writes all `size` bytes at `offset`.
  util::Status WriteAt(const void* data, size_t size, int64_t offset) const;
  util::Result<int64_t> Size() const;
  // Sets the size: shrinking cuts, growing leaves a hole.
  util::Status Truncate(int64_t size) const;
  // Sets the size and reserves the blocks, so that later writes inside it cannot run out of space.
  // Where the file system cannot reserve, the size is set without reserving.
  util::Status Reserve(int64_t size) const;
  util::Status SyncData() const;

 private:
  util::Error Fail(const char* call, int code) const;

  int fd_ = -1;
  std::string path_;
};

bool FileExists(const std::string& path);       // anything but a folder
bool FolderExists(const std::string& path);
int64_t FileSizeOf(const std::string& path);    // -1 when missing or not a file
// Deletes a file; success also when it was not there.
util::Status DeleteFile(const std::string& path);
// Renames, replacing `to`.
util::Status RenameFile(const std::string& from, const std::string& to);
// The user's temporary folder ($TMPDIR or /tmp), without a trailing separator.
std::string TempFolder();

}  // namespace platform
