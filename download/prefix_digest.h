// The MD5 of a file that is still arriving, over the bytes from the start of the file as far as they
// are contiguous on disk, so that once the last byte is there little is left to digest. A connection
// whose write lands exactly where the digest stands hands its buffer over (Offer), so bytes that
// arrive in file order are digested without being read back; a thread digests the rest from the file
// as soon as a write tells it that the prefix grew. The digest is util::Md5Digest, the one the job's
// other checks use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "util/md5.h"
#include "util/result.h"

namespace ns_TRV {

class PrefixDigest {
 public:
  // How far from byte 0 the file is contiguous on disk now.
  using PrefixFn = std::function<int64_t()>;
  PrefixDigest() = default;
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
  // Stops following (the bytes digested so far are kept, and saved).
  void Pause();
  // Forgets everything digested, and the saved state at `statePath` (when given).
  void Reset(const std::string& statePath = {});
  int64_t Digested() const { return done_.load(); }
  // `n` bytes of `data` were just written at `at` of the followed file, and the prefix counts them:
  // digested here when they continue the digest (and nobody else is digesting), else the thread is
  // told to look. Any thread; never waits for the digest.
  void Offer(int64_t at, const void* data, size_t n);
  // Digests the rest of the file at `path` (the same bytes, maybe renamed) and gives the upper-case
  // hexadecimal MD5. `cancel` (when given) stops it between pieces with kCancelled; `progress` is told
  // the bytes digested and the size, and stops it too when it answers false. Resets.
  util::Result<std::string> Finish(const std::string& path, const std::atomic<bool>* cancel,
                                   const util::DigestProgress& progress);

  // The saved state of a digest of the first `done` bytes of a file of `size` bytes, and back: "ORQMD5S1",
  // the state's size (32-bit), the file's size and `done` (64-bit each), the digest's state.
  static std::string EncodeState(int64_t size, int64_t done, const std::string& state);
  // False unless `bytes` is such a state of a file of `size` bytes.
  static bool DecodeState(std::string_view bytes, int64_t size, int64_t& done, std::string& state);

 private:
  void Run();
  void Restart();
  bool LoadState(const std::string& statePath, int64_t size, int64_t upTo);
  void SaveState();
  // Digests [done_, upTo) of `path`.
  util::Status DigestUpTo(const std::string& path, int64_t upTo, const util::DigestControl& control);

  std::mutex mu_;  // guards the fields below but the digest and the bytes digested
  std::condition_variable cv_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  bool kick_ = false;  // a write may have made the prefix grow
  // Held while the digest takes bytes (md5_ and done_ change only under it): by the thread for each
  // piece it reads, by a writer that hands its buffer over. Taken after mu_ where both are held.
  std::mutex digestMu_;
  std::atomic<bool> following_{false};  // changed under digestMu_: writers may hand bytes over
  std::string path_;
  int64_t size_ = -1;
  PrefixFn prefix_;
  std::atomic<int64_t> done_{0};
  util::Md5Digest md5_;
  std::string statePath_;
  std::atomic<int64_t> savedAt_{-1};
  int64_t resumed_ = 0;
};

}  // namespace ns_TRV
