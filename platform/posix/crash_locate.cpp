// Locating an address: the module from the dynamic linker, the section from the module file's ELF
// section headers (they are not mapped, so the file itself is read).
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crash.h"

namespace platform::crash {
namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);

constexpr size_t kMaxSections = 1u << 16;
constexpr size_t kMaxNameTable = 1u << 20;

class File {
 public:
  explicit File(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Ok() const { return fd_ >= 0; }
  bool ReadAt(uint64_t offset, void* buffer, size_t size) const {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

std::string OwnExecutable() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The section of `file` holding the link-time address `vaddr`.
bool FindSection(const File& file, uint64_t vaddr, std::string& name, uint64_t& offset) {
  Ehdr eh{};
  if (!file.ReadAt(0, &eh, sizeof eh)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (eh.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) return false;
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr)) return false;

  // Section 0 holds the real count and name-table index when they do not fit the header.
  Shdr first{};
  if (!file.ReadAt(eh.e_shoff, &first, sizeof first)) return false;
  size_t count = eh.e_shnum != 0 ? eh.e_shnum : static_cast<size_t>(first.sh_size);
  size_t namesIndex = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : first.sh_link;
  if (count == 0 || count > kMaxSections || namesIndex >= count) return false;

  std::vector<Shdr> sections(count);
  if (!file.ReadAt(eh.e_shoff, sections.data(), count * sizeof(Shdr))) return false;

  const Shdr* found = nullptr;
  for (size_t i = 1; i < count && found == nullptr; ++i) {
    const Shdr& s = sections[i];
    if ((s.sh_flags & SHF_ALLOC) == 0 || s.sh_size == 0) continue;
    // Thread-local zero data has an address in the table but occupies nothing there.
    if ((s.sh_flags & SHF_TLS) != 0 && s.sh_type == SHT_NOBITS) continue;
    if (vaddr >= s.sh_addr && vaddr - s.sh_addr < s.sh_size) found = &s;
  }
  if (found == nullptr) return false;

  const Shdr& names = sections[namesIndex];
  name.clear();
  if (found->sh_name < names.sh_size && names.sh_size <= kMaxNameTable) {
    std::string table(static_cast<size_t>(names.sh_size), '\0');
    if (file.ReadAt(names.sh_offset, table.data(), table.size())) {
      const size_t start = found->sh_name;
      const size_t end = table.find('\0', start);
      name = table.substr(start, (end == std::string::npos ? table.size() : end) - start);
    }
  }
  if (name.empty()) return false;
  offset = vaddr - found->sh_addr;
  return true;
}

}  // namespace

bool LocateAddress(uint64_t address, Location& out) {
  if (address == 0) return false;
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return false;
  }
  // The program itself has no name in the linker's list; its file is read through /proc, which
  // still works when the file on disk was replaced meanwhile.
  const bool program = map->l_name == nullptr || map->l_name[0] == '\0';
  std::string path = program ? OwnExecutable() : std::string(map->l_name);
  if (path.empty()) return false;
  File file(program ? "/proc/self/exe" : path.c_str());
  if (!file.Ok()) return false;

  std::string section;
  uint64_t offset = 0;
  if (!FindSection(file, address - static_cast<uint64_t>(map->l_addr), section, offset)) return false;
  out.module = std::move(path);
  out.section = std::move(section);
  out.offset = offset;
  out.moduleBase = reinterpret_cast<uint64_t>(info.dli_fbase);
  return true;
}

}  // namespace platform::crash
