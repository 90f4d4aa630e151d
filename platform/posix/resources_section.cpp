// The compiled-in resources of ELF programs: one block in the "orq_res" section, written by the
// build (see cmake/gen_resources.cmake), between the labels orq_res_begin and orq_res_end.
#include <algorithm>
#include <cstring>

#include "platform/resources_detail.h"

// Linker-provided bounds of the compiled-in block; its length is end minus begin, and an empty
// section gives a zero-length block that walks to true with no resources.
extern "C" const unsigned char orq_res_begin[];
extern "C" const unsigned char orq_res_end[];

namespace platform::res {
namespace {

using detail::FileSource;
using detail::Get;
using detail::kMaxBundle;
using detail::Less;
using detail::ValidType;

constexpr char kSectionMagic[8] = {'O', 'R', 'Q', 'R', 'E', 'S', '0', '1'};
// Layout of one entry header: 8 magic bytes at offset 0, the type at 8, the id at 24 and the data
// size at 28, so 8 + 16 + 4 + 4 = 32 bytes.
constexpr size_t kSectionHeaderSize = 32;  // magic, type[16], u32 id, u32 size

// Walks a block of the compiled-in format; false when it does not parse.
bool WalkSection(std::string_view block, std::vector<Resource>& out, bool copy,
                 std::vector<std::pair<Resource, std::string_view>>* views) {
  size_t pos = 0;
  while (pos < block.size()) {
    // Alignment padding between entries is zero bytes.
    if (block[pos] == 0) {
      ++pos;
      continue;
    }
    // A header must fit whole in what is left of the block and start with the magic; with 20 bytes
    // left the walk fails instead of reading past the end.
    if (block.size() - pos < kSectionHeaderSize ||
        std::memcmp(block.data() + pos, kSectionMagic, sizeof kSectionMagic) != 0)
      return false;
    std::string_view typeField = block.substr(pos + 8, 16);
    // The type ends at its first NUL or fills all 16 bytes: find gives npos when there is no NUL,
    // and min turns that into 16.
    std::string type(typeField.substr(0, std::min(typeField.find('\0'), typeField.size())));
    uint32_t id = static_cast<uint32_t>(Get(block, pos + 24, 4));
    uint64_t size = Get(block, pos + 28, 4);
    pos += kSectionHeaderSize;
    // The size is compared against the bytes left after the header, written as a subtraction so a
    // huge size cannot overflow pos.
    if (size > block.size() - pos || !ValidType(type)) return false;
    Resource r;
    r.type = type;
    r.id = id;
    std::string_view data = block.substr(pos, static_cast<size_t>(size));
    // With copy false the resource keeps no data of its own; only the view, which points into
    // block, carries the bytes, so it lives only as long as block does.
    if (copy) r.data.assign(data);
    if (views) views->push_back({r, data});
    out.push_back(std::move(r));
    pos += static_cast<size_t>(size);
  }
  return true;
}

}  // namespace

bool detail::AppendedBundlesAllowed() { return true; }

// Lists the resources of the running program as views straight into its own section; the Resource
// vector is only scratch and is thrown away.
bool detail::OwnDefaults(std::vector<View>& views) {
  std::vector<Resource> defaults;
  std::string_view section(reinterpret_cast<const char*>(orq_res_begin),
                           static_cast<size_t>(orq_res_end - orq_res_begin));
  return WalkSection(section, defaults, false, &views);
}

bool ReadDefaultResources(const std::string& path, std::vector<Resource>& out) {
  out.clear();
  FileSource src(path);
  if (!src.ok) return false;
  // ELF64, little-endian: find the section named "orq_res".
  std::string eh;
  // Offsets 0x28, 0x3A, 0x3C and 0x3E are the ELF64 header fields for the section table offset,
  // entry size, entry count and the index of the section-name table.
  if (!src.Read(0, 64, eh) || eh.compare(0, 4, "\x7F" "ELF") != 0 || eh[4] != 2 || eh[5] != 1) return false;
  uint64_t shoff = Get(eh, 0x28, 8);
  size_t shentsize = static_cast<size_t>(Get(eh, 0x3A, 2));
  size_t shnum = static_cast<size_t>(Get(eh, 0x3C, 2));
  size_t shstrndx = static_cast<size_t>(Get(eh, 0x3E, 2));
  // An entry size of at least 64 keeps the reads at offsets 24 and 32 inside each section header,
  // and shstrndx must name one of the headers.
  if (shentsize < 64 || shnum == 0 || shstrndx >= shnum || shnum > 65535) return false;
  std::string table;
  if (!src.Read(shoff, shentsize * shnum, table)) return false;
  // Slices the i-th section header out of the table; every i used stays below shnum, so the slice
  // lies within the table read.
  auto header = [&](size_t i) { return std::string_view(table).substr(i * shentsize, shentsize); };
  std::string_view strHeader = header(shstrndx);
  std::string names;
  // In a section header, offset 24 holds where the section lies in the file and offset 32 its
  // size; the name table is capped at 16 MiB.
  uint64_t namesSize = Get(strHeader, 32, 8);
  if (namesSize > (1u << 24) || !src.Read(Get(strHeader, 24, 8), static_cast<size_t>(namesSize), names)) return false;
  for (size_t i = 0; i < shnum; ++i) {
    std::string_view h = header(i);
    uint64_t nameOff = Get(h, 0, 4);
    if (nameOff >= names.size()) continue;
    // c_str keeps the string NUL-terminated, so a name at the end of the table stops at the
    // buffer's terminator.
    if (std::string_view(names.c_str() + nameOff) != "orq_res") continue;
    uint64_t size = Get(h, 32, 8);
    std::string block;
    // The first section with the right name decides the result: an oversize, unreadable or
    // malformed block fails at once rather than the search going on.
    if (size > kMaxBundle || !src.Read(Get(h, 24, 8), static_cast<size_t>(size), block)) return false;
    std::vector<Resource> found;
    if (!WalkSection(block, found, true, nullptr)) return false;
    // Sorted with Less so callers see one fixed order whatever the order inside the file.
    std::sort(found.begin(), found.end(), Less);
    out = std::move(found);
    return true;
  }
  // No section of the file is named orq_res.
  return false;
}

}  // namespace platform::res
