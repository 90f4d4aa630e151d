// The segment table kept behind the data in a job's temporary file: 24 bytes per segment (start,
// length, downloaded; signed 64-bit little-endian each), then the count as a signed 32-bit number.
// It is written whenever a segment has put bytes on disk (never before them, so that it never claims
// bytes that are not there), at the latest once a second while the download runs, and never again
// while it has not changed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "download/segments.h"
#include "platform/fileio.h"
#include "util/result.h"

namespace ns_TRV {

class ResumeFile {
 public:
  // How often the table is written at the latest while the download runs.
  static constexpr int64_t kWriteEveryMs = 1000;

  // The table and its count as they are stored after the data (24 × n + 4 bytes).
  static std::string Encode(const std::vector<SegmentRecord>& table);
  // The table from the last bytes of a temporary file of `tempSize` bytes that holds the data of a
  // file of `fileSize` bytes: `tail` ends with the count and holds at least the records before it.
  // Fails with kCorrupt unless the count is 1 … 63, the file is exactly data + table + count, and
  // every record lies inside the file.
  static util::Result<std::vector<SegmentRecord>> Decode(std::string_view tail, int64_t tempSize,
                                                         int64_t fileSize);
  // Reads the table at the end of the temporary file at `path`, the data being `fileSize` bytes.
  static util::Result<std::vector<SegmentRecord>> Read(const std::string& path, int64_t fileSize);

  // The temporary file at `path` holding `fileSize` bytes of data; the table goes after them.
  void Attach(const std::string& path, int64_t fileSize);
  void Detach();
  bool Attached() const;
  // Writes the table unless it is the one written last. Thread-safe. Fails when not attached or the
  // write failed (the next write tries again).
  util::Status Write(const std::vector<SegmentRecord>& table);
  // The lock held while a table is taken and written: whoever moves bytes from one segment to
  // another holds it too, so that no table catches the move half done.
  std::mutex& Lock() { return mu_; }
  // Write() for a caller that holds Lock().
  util::Status WriteLocked(const std::vector<SegmentRecord>& table);
  // `nowMs` is the steady clock in milliseconds (NowMs() of the job).
  // True when the last write (or attempt) is kWriteEveryMs or more before `nowMs`.
  bool WriteDue(int64_t nowMs) const;
  // Write() when it is due at `nowMs`; success when it was not due.
  util::Status WriteIfDue(const std::vector<SegmentRecord>& table, int64_t nowMs);
  // Tables actually put on disk since the file was attached.
  int64_t Writes() const;

 private:
  mutable std::mutex mu_;
  std::string path_;
  int64_t fileSize_ = -1;
  platform::File file_;
  std::string last_;  // the bytes written last
  int64_t lastWriteMs_ = 0;
  int64_t writes_ = 0;
};

}  // namespace ns_TRV
