/*
 * Reads and writes the segment table kept after a job's data in its temporary file. Read takes the
 * 4-byte count from the end first and checks it and the file size before reading any records. It
 * then hands the rejoined tail to Decode, which repeats those checks and also requires every
 * record to lie inside the file. Write and WriteIfDue lock mu_ and call WriteLocked, which writes
 * the encoded table at offset fileSize_ only when it differs from the bytes written last. The
 * handle is opened on the first write and stays open until Detach or an Attach to another file.
 */
#include "download/resume_file.h"

#include <chrono>

#include "log/log.h"

namespace ns_TRV {

namespace {
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::string ResumeFile::Encode(const std::vector<SegmentRecord>& table) { return EncodeSegmentTable(table); }

util::Result<std::vector<SegmentRecord>> ResumeFile::Decode(std::string_view tail, int64_t tempSize,
                                                            int64_t fileSize) {
  auto corrupt = [](const std::string& why) { return util::MakeError(util::ErrorKind::kCorrupt, "segment table: " + why); };
  if (tail.size() < 4) return corrupt("no count");
  int count = 0;
  if (!DecodeSegmentCount(tail.substr(tail.size() - 4), count)) return corrupt("count out of range");
  // The file must hold exactly the data and the table its count describes.
  if (tempSize != TempFileSize(fileSize, count))
    return corrupt("file of " + std::to_string(tempSize) + " bytes for " + std::to_string(count) + " segments");
  const size_t tableBytes = kSegmentRecordBytes * static_cast<size_t>(count);
  // A tail holding fewer bytes than the count announces is refused here rather than cut short by
  // substr.
  if (tail.size() - 4 < tableBytes) return corrupt("short table");
  std::vector<SegmentRecord> table;
  if (!DecodeSegmentTable(tail.substr(tail.size() - 4 - tableBytes, tableBytes), count, table))
    return corrupt("short table");
  if (!SegmentTableFits(table, fileSize)) return corrupt("records outside the file");
  return table;
}

util::Result<std::vector<SegmentRecord>> ResumeFile::Read(const std::string& path, int64_t fileSize) {
  platform::File f;
  if (util::Status s = f.Open(path, platform::File::Mode::kRead); !s) {
    LOG_ERROR("read download info, open file failed!");
    return s.error();
  }
  util::Result<int64_t> size = f.Size();
  if (!size) {
    LOG_ERROR("read download info, get file size failed!");
    return size.error();
  }
  const int64_t fsize = *size;
  if (fsize < 4) {
    LOG_ERROR("read download info, set base down info pointer failed!");
    return util::MakeError(util::ErrorKind::kCorrupt, "segment table: file of " + std::to_string(fsize) + " bytes");
  }
  char last4[4];
  if (util::Status s = f.ReadExactlyAt(last4, 4, fsize - 4); !s) {
    LOG_ERROR("read download info, read base down info failed!");
    return s.error();
  }
  int count = 0;
  // The count and the size are checked before the table is read, so a damaged count never sizes
  // the buffer. Decode on the four bytes alone fails at the same check and so gives the reason.
  if (!DecodeSegmentCount(std::string_view(last4, 4), count) || fsize != TempFileSize(fileSize, count))
    return Decode(std::string_view(last4, 4), fsize, fileSize).error();  // says why
  const int64_t tableBytes = static_cast<int64_t>(kSegmentRecordBytes) * count;
  std::string tail(static_cast<size_t>(tableBytes), '\0');
  // With a count of 3, the 72 record bytes start 76 bytes before the end of the file.
  util::Result<int64_t> n = f.ReadAt(tail.data(), tail.size(), fsize - tableBytes - 4);
  if (!n || *n != tableBytes) {
    LOG_ERROR("read download info, read info failed! read_size=[%d]", static_cast<int>(n.value_or(-1)));
    return n ? util::MakeError(util::ErrorKind::kCorrupt, "segment table: short read") : n.error();
  }
  // The count goes back after the records so Decode sees the tail in file order and checks it
  // whole once more.
  tail.append(last4, 4);
  util::Result<std::vector<SegmentRecord>> table = Decode(tail, fsize, fileSize);
  if (!table) LOG_WARN("read download info, the table does not fit the file; the download starts over.");
  return table;
}

void ResumeFile::Attach(const std::string& path, int64_t fileSize) {
  std::lock_guard<std::mutex> lk(mu_);
  // Attaching the same file and size again keeps the open handle, the last bytes written and the
  // write count.
  if (path == path_ && fileSize == fileSize_) return;
  file_.Close();
  path_ = path;
  fileSize_ = fileSize;
  last_.clear();
  // Starting the clock now makes the first timed write due one kWriteEveryMs after attaching.
  lastWriteMs_ = SteadyMs();
  writes_ = 0;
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

util::Status ResumeFile::Write(const std::vector<SegmentRecord>& table) {
  std::lock_guard<std::mutex> lk(mu_);
  return WriteLocked(table);
}

util::Status ResumeFile::WriteLocked(const std::vector<SegmentRecord>& table) {
  if (path_.empty() || fileSize_ <= 0) return util::MakeError(util::ErrorKind::kInvalid, "segment table: no file");
  if (table.empty()) return util::MakeError(util::ErrorKind::kInvalid, "segment table: no segments");
  // This is set before the comparison and the write, so an unchanged table or a failed write still
  // counts as an attempt for WriteDue.
  lastWriteMs_ = SteadyMs();
  std::string bytes = Encode(table);
  if (bytes == last_) return {};
  if (!file_.IsOpen()) {
    if (util::Status s = file_.Open(path_, platform::File::Mode::kReadWrite); !s) return s;
  }
  // Offset fileSize_ puts the table right after the data. last_ changes only on success, so a
  // failed write is tried again even when the table stays the same.
  if (util::Status s = file_.WriteAt(bytes.data(), bytes.size(), fileSize_); !s) return s;
  last_ = std::move(bytes);
  ++writes_;
  return {};
}

bool ResumeFile::WriteDue(int64_t nowMs) const {
  std::lock_guard<std::mutex> lk(mu_);
  return nowMs - lastWriteMs_ >= kWriteEveryMs;
}

util::Status ResumeFile::WriteIfDue(const std::vector<SegmentRecord>& table, int64_t nowMs) {
  std::lock_guard<std::mutex> lk(mu_);
  // The due check and the write share one lock. A second caller therefore sees the updated
  // lastWriteMs_ and does not write the table again.
  if (nowMs - lastWriteMs_ < kWriteEveryMs) return {};
  return WriteLocked(table);
}

int64_t ResumeFile::Writes() const {
  std::lock_guard<std::mutex> lk(mu_);
  return writes_;
}

}  // namespace ns_TRV
