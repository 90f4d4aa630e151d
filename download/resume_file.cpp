#include "download/resume_file.h"

namespace ns_TRV {

void ResumeFile::Attach(const std::string& path, int64_t fileSize) {
  std::lock_guard<std::mutex> lk(mu_);
  if (path == path_ && fileSize == fileSize_) return;
  file_.Close();
  path_ = path;
  fileSize_ = fileSize;
  last_.clear();
}

void ResumeFile::Detach() {
  std::lock_guard<std::mutex> lk(mu_);
  file_.Close();
  path_.clear();
  fileSize_ = -1;
  last_.clear();
}

bool ResumeFile::Attached() const {
  std::lock_guard<std::mutex> lk(mu_);
  return !path_.empty() && fileSize_ > 0;
}

bool ResumeFile::Write(const std::vector<SegmentRecord>& table) {
  std::lock_guard<std::mutex> lk(mu_);
  return WriteLocked(table);
}

bool ResumeFile::WriteLocked(const std::vector<SegmentRecord>& table) {
  if (path_.empty() || fileSize_ <= 0 || table.empty()) return false;
  std::string bytes = EncodeSegmentTable(table);
  if (bytes == last_) return true;
  if (!file_.IsOpen() && !file_.Open(path_, platform::File::Mode::kReadWrite)) return false;
  if (!file_.WriteAt(bytes.data(), bytes.size(), fileSize_)) return false;
  last_ = std::move(bytes);
  return true;
}

}  // namespace ns_TRV
