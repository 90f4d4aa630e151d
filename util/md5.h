// MD5 (RFC 1321), used to verify downloaded packages. Each object holds its own context, so any
// number of digests may run at once on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace util
