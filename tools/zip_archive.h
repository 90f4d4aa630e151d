// A small zip archive reader and writer over zlib (deflate, no ZIP64, no encryption): what
// "orqtool pack" needs of the skin archive where minizip is not available (the Windows build).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orqtool::zip {

struct Entry {
  std::string name;
  std::string data;
  uint64_t size = 0;  // the uncompressed size the archive states
};

// The bytes of an archive holding `entries` in their order, each deflated (level 9) with the
// date 1980-01-01. False (with `problem`) when an entry is too large for a plain zip archive.
bool Write(const std::vector<Entry>& entries, std::string& archive, std::string& problem);

// The entries of an archive in the order of its central directory; the data of an entry is read
// (and checked against its CRC) only when `want(name, size)` says so. False when the bytes are not
// a readable zip archive.
bool Read(std::string_view archive, std::vector<Entry>& entries,
          const std::function<bool(const std::string&, uint64_t)>& want);

}  // namespace orqtool::zip
