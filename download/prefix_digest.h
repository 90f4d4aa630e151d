// The MD5 of a file that is still arriving: a thread digests the bytes from the start of the file as
// far as they are contiguous on disk, so that once the last byte is there little is left to digest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "util/md5.h"
#include "util/resumable_md5.h"

namespace ns_TRV {

class PrefixDigest {
 public:
  // How far from byte 0 the file is contiguous on disk now.
  using PrefixFn = std::function<int64_t()>;
  PrefixDigest();
  ~PrefixDigest();
  PrefixDigest(const PrefixDigest&) = delete;
  PrefixDigest& operator=(const PrefixDigest&) = delete;

  // Follows `path` (a file of `size` bytes once complete) as `prefix` grows. A digest already under
  // way for the same path and size goes on from where it was; so does one saved in `statePath` by an
  // earlier run, when it covers no more than the prefix on disk now. The state is saved there as the
  // digest goes on.
  void Follow(const std::string& path, int64_t size, PrefixFn prefix, const std::string& statePath);
  // Bytes taken over from a saved state by the last Follow (0: started from the beginning).
  int64_t Resumed() const { return resumed_; }
  // Stops following (the bytes digested so far are kept).
  void Pause();
  // Forgets everything digested, and the saved state at `statePath` (when given).
  void Reset(const std::string& statePath = {});
  int64_t Digested() const { return done_.load(); }
  // Digests the rest of the file at `path` (the same bytes, maybe renamed) and gives the upper-case
  // hexadecimal MD5; "" when the file could not be read or `progress` answered false. Resets.
  std::string Finish(const std::string& path, const util::DigestProgress& progress);

 private:
  void Run();
  void Restart();
  bool LoadState(const std::string& statePath, int64_t size, int64_t upTo);
  void SaveState();
  void Update(const void* data, size_t n);
  // Digests [done_, upTo) of `path`; false when stopped or unreadable.
  bool DigestUpTo(const std::string& path, int64_t upTo, const std::function<bool()>& keepGoing);

  std::mutex mu_;  // guards the fields below but the digest, which only one thread uses at a time
  std::condition_variable cv_;
  std::thread thread_;
  bool quit_ = false;
  std::string path_;
  int64_t size_ = -1;
  PrefixFn prefix_;
  std::atomic<int64_t> done_{0};
  util::ResumableMd5 ctx_;
  std::unique_ptr<char[]> buffer_;
  std::string statePath_;
  int64_t savedAt_ = -1;
  int64_t resumed_ = 0;
};

}  // namespace ns_TRV
