/*
 * Wraps the path of a job's temporary download file and the platform file calls made on it. The
 * path is guarded by a mutex and read through Path() by each operation, so a SetPath from another
 * thread is seen by the next call. Create deletes any old file, opens exclusively, falls back to
 * opening an existing file, and reserves the size, removing the file when reserving fails.
 */
#include "download/temp_file.h"

#include "log/log.h"
#include "platform/fileio.h"

namespace ns_TRV {

void TempFile::SetPath(std::string path) {
  std::lock_guard<std::mutex> lk(mu_);
  path_ = std::move(path);
}

std::string TempFile::Path() const {
  std::lock_guard<std::mutex> lk(mu_);
  return path_;
}

bool TempFile::Exists() const {
  std::string path = Path();
  return !path.empty() && platform::FileExists(path);
}

util::Status TempFile::Create(int64_t size) {
  const std::string path = Path();
  if (path.empty()) return util::MakeError(util::ErrorKind::kInvalid, "create the temporary file: no path");
  if (size < 0) return util::MakeError(util::ErrorKind::kInvalid, "create " + path + ": negative size");
  // A failed delete is only logged; the exclusive open below decides what happens.
  if (util::Status gone = platform::DeleteFile(path); !gone)
    LOG_WARN("before create, delete file=[%s], error=[%d].", path.c_str(), gone.code());
  platform::File f;
  util::Status made = f.Open(path, platform::File::Mode::kCreateExclusive);
  LOG_INFO("create file=[%s], hFile=[%d], error=[%d].", path.c_str(), made ? 1 : 0, made.code());
  // kExists means a file of the name is still or again there; it is opened and, when no size is
  // asked, emptied.
  if (made.kind() == util::ErrorKind::kExists) {
    made = f.Open(path, platform::File::Mode::kReadWrite);
    LOG_INFO("open file=[%s] for write, hFile=[%d], error=[%d].", path.c_str(), made ? 1 : 0, made.code());
    // An old file opened again must not keep its old length: the size below is set exactly.
    if (made && size == 0) made = f.Truncate(0);
  }
  if (!made) return made;
  // Size 0 leaves the file empty with nothing reserved.
  if (size > 0) {
    util::Status reserved = f.Reserve(size);
    if (!reserved) {
      f.Close();
      (void)platform::DeleteFile(path);  // what is left of it is of no use; a failure changes nothing
      return reserved;
    }
  }
  return {};
}

util::Status TempFile::CutTo(int64_t size) {
  platform::File f;
  util::Status s = f.Open(Path(), platform::File::Mode::kReadWrite);
  if (s) s = f.Truncate(size);
  return s;
}

util::Status TempFile::MoveTo(const std::string& target) { return platform::RenameFile(Path(), target); }

util::Status TempFile::Delete() { return platform::DeleteFile(Path()); }

int TempFile::CreateCode(const util::Status& created) {
  if (created.ok()) return 0;
  if (created.kind() == util::ErrorKind::kNoSpace) return 2;
  // Only kInvalid with code 0 maps to 3; any other failure gives 1 unless the disk is full.
  if (created.kind() == util::ErrorKind::kInvalid && created.code() == 0) return 3;
  return 1;
}

}  // namespace ns_TRV
