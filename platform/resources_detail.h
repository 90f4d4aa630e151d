// What the neutral resource code (platform/resources.cpp) shares with the platform's own part:
// byte helpers, a file reader, and the two functions each platform provides — this program's
// compiled-in defaults and those of another executable file (ReadDefaultResources in resources.h).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/resources.h"

namespace platform::res::detail {

constexpr uint64_t kMaxBundle = 1ull << 32;  // refuse to read more than 4 GiB of resources

// A little-endian number of `bytes` bytes at `at`.
uint64_t Get(std::string_view s, size_t at, size_t bytes);
// A resource type: 1..255 printable ASCII characters without blanks.
bool ValidType(std::string_view type);
// Ordered by type, then id.
bool Less(const Resource& a, const Resource& b);

// Reads parts of a file or of a buffer.
struct Source {
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  virtual bool Read(uint64_t offset, size_t size, std::string& out) = 0;
};

struct FileSource : Source {
  std::ifstream in;
  uint64_t size = 0;
  bool ok = false;
  explicit FileSource(const std::string& path);
  uint64_t Size() const override { return size; }
  bool Read(uint64_t offset, size_t n, std::string& out) override;
};

// Whether a bundle appended to an executable counts. Not on Windows: there a program is branded by
// rewriting its resources before it is signed, and bytes after the signed image are never trusted.
bool AppendedBundlesAllowed();

// This program's compiled-in resources, each with a view of its bytes that stays valid for the life
// of the process (Resource::data is left empty). False when they are damaged.
using View = std::pair<Resource, std::string_view>;
bool OwnDefaults(std::vector<View>& views);

}  // namespace platform::res::detail
