// MD5 (RFC 1321), used to verify downloaded packages. Each object holds its own context, so any
// number of digests may run at once on different threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

class MD5 {
 public:
  MD5();
  virtual ~MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  // Starts a new digest (the constructor and Final do this already).
  void Init();
  void Update(const void* data, size_t length);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Writes the 16-byte digest and clears the context for the next digest.
  void Final(uint8_t digest[16]);

  // 32 upper-case hexadecimal digits ("%02X" per byte).
  static std::string Hex(const uint8_t digest[16]);

 private:
  void* ctx_;  // the system digest service's context
};

// Upper-case hexadecimal MD5 of a byte string.
std::string MD5String(std::string_view data);

// Size of the pieces FileMD5 reads a file in.
constexpr size_t kFileDigestPiece = 64u << 20;  // 64 MiB

// Upper-case hexadecimal MD5 of a whole file, read from the start in pieces of kFileDigestPiece.
// Empty when the file cannot be opened or read, or when the bytes read differ from its size.
std::string FileMD5(const std::string& path);

// The same digest, read in pieces of `piece` bytes. After each piece `progress` (when set) gets the
// bytes digested so far and the file's size; answering false stops the digest, which then gives "".
using DigestProgress = std::function<bool(uint64_t done, uint64_t size)>;
std::string FileMD5(const std::string& path, size_t piece, const DigestProgress& progress);

namespace md5state {
struct Context;
}

// How a digest reads a file: the size of its pieces and when it stops.
struct DigestControl {
  static constexpr size_t kPiece = 4u << 20;  // 4 MiB: small in memory, large for the disk
  size_t piece = kPiece;
  // Set: the digest stops before its next piece.
  const std::atomic<bool>* cancel = nullptr;
  // After every piece: the bytes digested so far and where the digest is going; false stops it.
  DigestProgress progress;
};

// The one MD5 of files and of data that arrives in chunks: it can be stopped between pieces, goes on
// from where it stopped, and its state can be saved and taken up by a later run (where the system's
// digest gives its state out). One thread at a time.
class Md5Digest {
 public:
  Md5Digest();
  ~Md5Digest();
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;

  // Starts over.
  void Reset();
  void Update(const void* data, size_t length);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Bytes digested so far.
  uint64_t Bytes() const { return bytes_; }
  // Digests the bytes of the file at `path` from Bytes() up to `upTo` (negative: to its end, which must
  // be where it was when the digest began). Stopped: kCancelled; a file shorter than that: kCorrupt;
  // the bytes digested before a failure stay digested.
  Status UpdateFromFile(const std::string& path, int64_t upTo, const DigestControl& control = {});
  // The digest of the bytes so far, 32 upper-case hexadecimal digits; the digest then starts over.
  std::string Finish();

  // Size of a saved state; 0 where states cannot be saved.
  static size_t StateSize();
  // The state after Bytes() bytes (StateSize() bytes; empty where states cannot be saved).
  std::string SaveState() const;
  // Goes on from a state saved after `bytes` bytes; false (and a digest started over) when it is not
  // a state of this size, or its counts are not those of `bytes` bytes (a damaged or changed file).
  bool LoadState(std::string_view state, uint64_t bytes);

 private:
  md5state::Context* ctx_;
  uint64_t bytes_ = 0;
};

}  // namespace util
