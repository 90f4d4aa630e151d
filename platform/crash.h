// The operating system's side of the crash handler: catching the fatal signals (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) on an alternate stack, the faulting thread's registers and backtrace,
// locating an address in a loaded module and section, the dump file, and ending the process.
//
// What a crash does, in order:
//   1. On the faulting thread: the signal, the fault and instruction addresses, the registers and
//      the backtrace are kept in memory set aside at installation (nothing is allocated).
//   2. A helper thread made at installation locates the instruction address and the frames
//      (LocateAddress); the faulting thread waits for it at most `locateTimeoutMs`.
//   3. The faulting thread writes the dump file (signal, addresses, location, registers, backtrace)
//      with plain system calls.
//   4. Each callback runs on a helper thread of its own, made at installation; the faulting thread
//      waits for all of them at most `callbackTimeoutMs` in total. A callback that blocks (a lock
//      held by the thread that faulted, a silent server) therefore never keeps the process alive.
//   5. The process ends at once with the status 128 + the signal number: no other handler, no core
//      file, no dialog.
// A second fault while this runs ends the process at once when it is on the faulting thread; on any
// other thread it waits for the first crash to end the process.
//
// On Windows the same steps run from an unhandled-exception filter: the "signal" is the exception
// code, the dump file is a minidump (MiniDumpWriteDump), the section is the PE section, and the
// process ends with the exception code as its exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::crash {

// Where an address lies.
struct Location {
  std::string module;     // full path of the loaded file (the program, a shared library)
  std::string section;    // name of the ELF section holding the address (".text", ".rodata", ...)
  uint64_t offset = 0;    // the address's offset from the start of that section
  uint64_t moduleBase = 0;  // where the module's first segment is mapped
};

// Whether the address lies in a section of a loaded module: the module from the dynamic linker
// (dladdr), the section from the section headers of the module's file (allocated sections only, the
// start included and the end excluded). An address outside every module (heap, stack, anonymous
// maps, freed memory) or in no section of its module is not located.
bool LocateAddress(uint64_t address, Location& out);

constexpr size_t kMaxFrames = 64;
constexpr size_t kMaxRegisters = 40;
constexpr size_t kModuleCapacity = 4096;
constexpr size_t kSectionCapacity = 64;

struct Register {
  const char* name = nullptr;
  uint64_t value = 0;
};

// One crash, as the handler saw it.
struct Crash {
  int signal = 0;
  int signalCode = 0;         // si_code
  uint64_t faultAddress = 0;  // si_addr: the memory address of a memory fault
  uint64_t instruction = 0;   // the program counter at the fault: the crash address
  uint64_t threadId = 0;      // system id of the faulting thread (as util::CurrentThreadId gives it)
  Register registers[kMaxRegisters];
  size_t registerCount = 0;
  uint64_t frames[kMaxFrames] = {};  // return addresses, the faulting instruction first
  size_t frameCount = 0;

  // LocateAddress(instruction), when the helper managed it in time.
  bool located = false;
  char module[kModuleCapacity] = {};
  char section[kSectionCapacity] = {};
  uint64_t offset = 0;
};

using Callback = std::function<void(const Crash&)>;

struct Options {
  std::string dumpPath;            // "" writes no dump
  std::vector<Callback> callbacks;  // each on its own helper thread, all started together
  uint32_t locateTimeoutMs = 3000;
  uint32_t callbackTimeoutMs = 15000;
};

// Installs the handlers, the calling thread's alternate signal stack and the helper threads. Once
// per process: false when already installed or the system refused.
bool Install(Options options);
bool Installed();

// Gives the calling thread an alternate signal stack of its own (kept until the process ends), so
// that a stack overflow on it still reaches the handler. Threads without one handle every other
// fault on their own stack. True when the thread has one afterwards.
bool PrepareThread();

// The status a crashed process ends with.
constexpr int ExitStatus(int signal) { return 128 + signal; }

// "SIGSEGV", "SIGBUS", ...; "signal" for any other.
const char* SignalName(int signal);

}  // namespace platform::crash
