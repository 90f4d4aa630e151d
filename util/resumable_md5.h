// An MD5 whose running state can be saved and taken up again by a later process, so that a long
// digest need not start over. Where the system's digest service does not give its state out, State()
// is empty and a later run digests from the beginning again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace util {

class ResumableMd5 {
 public:
  ResumableMd5();
  ~ResumableMd5();
  ResumableMd5(const ResumableMd5&) = delete;
  ResumableMd5& operator=(const ResumableMd5&) = delete;

  void Init();
  void Update(const void* data, size_t length);
  // Writes the 16-byte digest; Init before the next digest.
  void Final(uint8_t digest[16]);

  // The running state as bytes (empty where it cannot be had), and taking up such a state again
  // (false when it is not one this build wrote).
  std::string State() const;
  bool SetState(std::string_view state);

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

}  // namespace util
