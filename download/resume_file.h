// The segment table kept behind the data in a job's temporary file: written whenever a segment has
// put bytes on disk (never before them, so that it never claims bytes that are not there), and not
// written again while it has not changed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "download/segments.h"
#include "platform/fileio.h"

namespace ns_TRV {

class ResumeFile {
 public:
  // The temporary file at `path` holding `fileSize` bytes of data; the table goes after them.
  void Attach(const std::string& path, int64_t fileSize);
  void Detach();
  bool Attached() const;
  // Writes the table unless it is the one written last. Thread-safe. False when it could not be
  // written.
  [[nodiscard]] bool Write(const std::vector<SegmentRecord>& table);
  // The lock held while a table is taken and written: whoever moves bytes from one segment to
  // another holds it too, so that no table catches the move half done.
  std::mutex& Lock() { return mu_; }
  // Write() for a caller that holds Lock().
  [[nodiscard]] bool WriteLocked(const std::vector<SegmentRecord>& table);

 private:
  mutable std::mutex mu_;
  std::string path_;
  int64_t fileSize_ = -1;
  platform::File file_;
  std::string last_;  // the bytes written last
};

}  // namespace ns_TRV
