// The temporary file a job downloads into ("<target>.~P2S"): created anew with its whole size
// reserved, written by the segments at their own offsets, and at the end cut to the file's size (which
// drops the segment table behind the data) and renamed to the target. Every step says what failed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "util/result.h"

namespace ns_TRV {

class TempFile {
 public:
  TempFile() = default;
  explicit TempFile(std::string path) : path_(std::move(path)) {}

  void SetPath(std::string path);
  std::string Path() const;
  bool Exists() const;

  // Creates the file anew with `size` bytes reserved (0: an empty file). An old file of the name is
  // deleted first; a file that appears meanwhile is opened and used. On any failure the file is
  // deleted. An empty path fails with kInvalid, a full disk with kNoSpace.
  util::Status Create(int64_t size);
  // Cuts the file to `size` bytes.
  util::Status CutTo(int64_t size);
  // Renames the file to `target`, replacing what is there; the file is then gone from its own name.
  util::Status MoveTo(const std::string& target);
  // Deletes the file; success when it is not there.
  util::Status Delete();

  // The numbers the job logs for a creation: 0 done, 1 failed, 2 no space, 3 no path.
  static int CreateCode(const util::Status& created);

 private:
  mutable std::mutex mu_;
  std::string path_;
};

}  // namespace ns_TRV
