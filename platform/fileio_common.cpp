// The parts of platform::File that are the same on every system: ownership of the open file, exact
// reads and the form of its errors. The system's calls are in platform/<os>/fileio.cpp.
#include <string>
#include <utility>

#include "platform/fileio.h"
#include "platform/fileio_error.h"

namespace platform {

util::Error PathError(const char* call, const std::string& path, int code) {
  return util::SystemError(std::string(call) + " " + path, code);
}

util::Error File::Fail(const char* call, int code) const { return PathError(call, path_, code); }

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

util::Status File::ReadExactlyAt(void* data, size_t size, int64_t offset) const {
  util::Result<int64_t> n = ReadAt(data, size, offset);
  if (!n) return n.status();
  if (*n != static_cast<int64_t>(size))
    return util::MakeError(util::ErrorKind::kCorrupt, "read " + path_ + ": " + std::to_string(*n) + " of " +
                                                          std::to_string(size) + " bytes at " + std::to_string(offset));
  return {};
}

}  // namespace platform
