// SHA-256 (FIPS 180-4), used to sign the HTTP-DNS query. Each object holds its own context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

class Sha256 {
 public:
  Sha256();
  virtual ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Init();
  void Update(const void* data, size_t length);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // Writes the 32-byte digest and clears the context for the next digest.
  void Final(uint8_t digest[32]);

 private:
  void* ctx_;  // the system digest service's context
};

// 64 lower-case hexadecimal digits, two per byte, of the SHA-256 of a byte string.
std::string Sha256Hex(std::string_view data);

}  // namespace util
