// Files the download engine writes: 64-bit positional reads and writes, reserving and cutting,
// syncing, renaming and deleting. Failures keep the system error so that callers can tell a full
// disk from a folder they may not write to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class FileErrorKind {
  kNone,
  kNoSpace,   // the disk (or quota) is full
  kAccess,    // no permission, read-only file system
  kNotFound,  // the file or a folder on the way does not exist
  kExists,    // the file already exists
  kOther,
};

// The error of the last failed call of this thread in this file's API.
struct FileError {
  int code = 0;  // the system error number
  FileErrorKind kind = FileErrorKind::kNone;
};
FileError LastFileError();
FileErrorKind ClassifyFileError(int code);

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

  bool Open(const std::string& path, Mode mode);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to `size` bytes at `offset`, looping over short reads; the count read (less only at the
  // end of the file), or -1.
  int64_t ReadAt(void* data, size_t size, int64_t offset) const;
  // Writes all `size` bytes at `offset`; false on any failure (LastFileError tells which).
  bool WriteAt(const void* data, size_t size, int64_t offset) const;
  // The file's size, or -1.
  int64_t Size() const;
  // Sets the size: shrinking cuts, growing leaves a hole.
  bool Truncate(int64_t size) const;
  // Sets the size and reserves the blocks, so that later writes inside it cannot run out of space.
  // Where the file system cannot reserve, the size is set without reserving.
  bool Reserve(int64_t size) const;
  bool SyncData() const;

 private:
  int fd_ = -1;
};

bool FileExists(const std::string& path);       // anything but a folder
bool FolderExists(const std::string& path);
int64_t FileSizeOf(const std::string& path);    // -1 when missing
bool DeleteFile(const std::string& path);       // true also when it was not there
bool RenameFile(const std::string& from, const std::string& to);  // replaces `to`
// The user's temporary folder ($TMPDIR or /tmp), without a trailing separator.
std::string TempFolder();

}  // namespace platform
