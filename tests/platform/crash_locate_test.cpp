// Locating addresses in the loaded modules: code, constants, data and zeroed data of this program, a
// function of the C library, and addresses that lie in no module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/crash.h"
#include "platform/process.h"

namespace {

// noinline gives each probe its own body in the code section. B supplies a second address in the
// same section.
__attribute__((noinline)) int LocateProbeA(int x) { return x * 3 + 1; }
__attribute__((noinline)) int LocateProbeB(int x) { return x * 5 + 2; }
extern const char kLocateReadOnly[];
const char kLocateReadOnly[] = "located in the read-only data";
// A non-zero initialiser places this in .data, while the zero-initialised g_locateZero below lands
// in .bss.
int g_locateInitialised = 42;
int g_locateZero;

uint64_t Address(const void* p) { return reinterpret_cast<uint64_t>(p); }

// Each address must resolve to this executable's own path, the expected section, and a module base
// at or below it.
TEST(CrashLocate, AddressesOfThisProgramNameItsFileAndSection) {
  struct Case {
    const char* what;
    uint64_t address;
    const char* section;
  };
  const Case cases[] = {
      {"code", Address(reinterpret_cast<const void*>(&LocateProbeA)), ".text"},
      {"constant", Address(kLocateReadOnly), ".rodata"},
      {"initialised data", Address(&g_locateInitialised), ".data"},
      {"zeroed data", Address(&g_locateZero), ".bss"},
  };
  const std::string program = platform::proc::OwnExecutablePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::crash::Location where;
    ASSERT_TRUE(platform::crash::LocateAddress(c.address, where));
    EXPECT_EQ(where.module, program);
    EXPECT_EQ(where.section, c.section);
    EXPECT_LE(where.moduleBase, c.address);
  }
}

TEST(CrashLocate, OffsetsCountFromTheSectionStart) {
  const uint64_t a = Address(reinterpret_cast<const void*>(&LocateProbeA));
  const uint64_t b = Address(reinterpret_cast<const void*>(&LocateProbeB));
  platform::crash::Location first, second, inside;
  ASSERT_TRUE(platform::crash::LocateAddress(a, first));
  ASSERT_TRUE(platform::crash::LocateAddress(b, second));
  ASSERT_TRUE(platform::crash::LocateAddress(a + 1, inside));
  // Same section, same start: the offsets differ as the addresses do.
  EXPECT_EQ(static_cast<int64_t>(second.offset - first.offset), static_cast<int64_t>(b - a));
  EXPECT_EQ(inside.offset, first.offset + 1);
  // The section starts at or above the module base, so an offset from the section is at most the
  // offset from the base.
  EXPECT_LE(first.offset, a - first.moduleBase);
}

TEST(CrashLocate, ALibraryFunctionNamesTheLibrary) {
  // RTLD_DEFAULT searches the global symbol scope, which finds the C library's function.
  void* function = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
  ASSERT_NE(function, nullptr);
  platform::crash::Location where;
  ASSERT_TRUE(platform::crash::LocateAddress(Address(function), where));
  EXPECT_NE(where.module.find("libc.so"), std::string::npos) << where.module;
  EXPECT_EQ(where.section, ".text");
}

// Heap, stack, an anonymous mapping, an unmapped page, 0, 8 and the largest address lie in no
// module. A failed lookup must leave the Location untouched.
TEST(CrashLocate, AddressesOutsideEveryModuleAreNotLocated) {
  auto heap = std::make_unique<int>(7);
  int onStack = 0;
  void* anonymous = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anonymous, MAP_FAILED);
  void* freed = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(freed, MAP_FAILED);
  // After munmap, freed is the address of a page that is no longer mapped.
  munmap(freed, 4096);
  const uint64_t addresses[] = {0, 8, Address(heap.get()), Address(&onStack), Address(anonymous), Address(freed),
                                ~uint64_t{0}};
  for (uint64_t address : addresses) {
    platform::crash::Location where;
    where.module = "untouched";
    EXPECT_FALSE(platform::crash::LocateAddress(address, where)) << std::hex << address;
    EXPECT_EQ(where.module, "untouched");
  }
  munmap(anonymous, 4096);
}

}  // namespace
