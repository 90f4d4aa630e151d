// The fatal-signal handler. Everything it does on the faulting thread is async-signal-safe: no
// allocation, no lock, only system calls and the memory set aside at installation. Work that needs
// more (the dynamic linker's tables, files, the network, other modules' locks) runs on helper threads
// made at installation, and the faulting thread waits for them with a time limit.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/crash.h"
#include "util/sync.h"

namespace platform::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kHelperStack = 1u << 20;
constexpr size_t kMaxCallbacks = 8;
constexpr size_t kFrameTextCapacity = 512;
constexpr size_t kDumpCapacity = 96 * 1024;

// ---- state set up at installation -------------------------------------------------------------------

std::mutex g_installLock;
std::atomic<bool> g_installed{false};
Options* g_options = nullptr;  // never freed: the handler may run at any time
pid_t g_pid = 0;
char g_programPath[kModuleCapacity];  // the program's own file, which the linker leaves unnamed

struct Stage {
  int wake[2] = {-1, -1};  // one byte per helper starts it
  int done[2] = {-1, -1};  // each helper writes one byte when it is through
};
Stage g_locateStage;
Stage g_callbackStage;
int g_callbackWakeWrite[kMaxCallbacks];  // one per callback thread
size_t g_callbackCount = 0;

// ---- the crash ---------------------------------------------------------------------------------------

std::atomic<long> g_owner{0};  // system id of the thread handling the crash
Crash g_crash;

// What the locate helper produces; copied into g_crash only when it finished in time, so that a late
// helper never writes under a reader.
struct Located {
  bool located = false;
  char module[kModuleCapacity];
  char section[kSectionCapacity];
  uint64_t offset = 0;
  char frames[kMaxFrames][kFrameTextCapacity];
};
Located g_located;

char g_dump[kDumpCapacity];
size_t g_dumpLength = 0;

// ---- async-signal-safe text --------------------------------------------------------------------------

void Put(const char* text) {
  while (*text != '\0' && g_dumpLength < kDumpCapacity) g_dump[g_dumpLength++] = *text++;
}

void PutHex(uint64_t value, int minDigits = 16) {
  char digits[17];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0 && n < 16);
  while (n < minDigits) digits[n++] = '0';
  Put("0x");
  while (n > 0 && g_dumpLength < kDumpCapacity) g_dump[g_dumpLength++] = digits[--n];
}

void PutDec(int64_t value) {
  char digits[21];
  int n = 0;
  const bool negative = value < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) Put("-");
  while (n > 0 && g_dumpLength < kDumpCapacity) g_dump[g_dumpLength++] = digits[--n];
}

void CopyText(char* dst, size_t capacity, const char* src) {
  size_t n = 0;
  while (src != nullptr && src[n] != '\0' && n + 1 < capacity) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until `count` helpers reported on `fd` or the time is up; true when all did.
bool WaitDone(int fd, size_t count, uint32_t timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  size_t got = 0;
  while (got < count) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char bytes[kMaxCallbacks + 1];
    const ssize_t n = read(fd, bytes, count - got);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return true;
}

// ---- registers -------------------------------------------------------------------------------------------

void CaptureRegisters(const ucontext_t* uc, Crash& c) {
  c.registerCount = 0;
  auto add = [&c](const char* name, uint64_t value) {
    if (c.registerCount < kMaxRegisters) c.registers[c.registerCount++] = Register{name, value};
  };
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  c.instruction = static_cast<uint64_t>(g[REG_RIP]);
  static const struct {
    const char* name;
    int index;
  } kRegs[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},    {"rdx", REG_RDX},
               {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP},    {"rsp", REG_RSP},
               {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},    {"r11", REG_R11},
               {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},    {"r15", REG_R15},
               {"rip", REG_RIP}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
               {"cr2", REG_CR2}};
  for (const auto& r : kRegs) add(r.name, static_cast<uint64_t>(g[r.index]));
#elif defined(__aarch64__)
  static const char* const kNames[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                       "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                       "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                       "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
  c.instruction = static_cast<uint64_t>(uc->uc_mcontext.pc);
  for (int i = 0; i < 31; ++i) add(kNames[i], static_cast<uint64_t>(uc->uc_mcontext.regs[i]));
  add("sp", static_cast<uint64_t>(uc->uc_mcontext.sp));
  add("pc", static_cast<uint64_t>(uc->uc_mcontext.pc));
  add("pstate", static_cast<uint64_t>(uc->uc_mcontext.pstate));
#else
  (void)uc;
  (void)add;
  c.instruction = 0;
#endif
}

// ---- the dump -------------------------------------------------------------------------------------------

void BuildDump(const Crash& c, bool framesLocated) {
  g_dumpLength = 0;
  Put("orq crash dump\n");
  Put("signal: ");
  PutDec(c.signal);
  Put(" ");
  Put(SignalName(c.signal));
  Put("\nsignal code: ");
  PutDec(c.signalCode);
  Put("\nfault address: ");
  PutHex(c.faultAddress);
  Put("\ncrash address: ");
  PutHex(c.instruction);
  Put("\nprocess: ");
  PutDec(g_pid);
  Put("\nthread: ");
  PutDec(static_cast<int64_t>(c.threadId));
  Put("\ntime: ");
  PutDec(static_cast<int64_t>(time(nullptr)));
  Put("\nmodule: ");
  Put(c.located ? c.module : "-");
  Put("\nsection: ");
  Put(c.located ? c.section : "-");
  Put("\noffset: ");
  PutHex(c.located ? c.offset : 0, 1);
  Put("\nregisters:\n");
  for (size_t i = 0; i < c.registerCount; ++i) {
    Put("  ");
    Put(c.registers[i].name);
    Put(" ");
    PutHex(c.registers[i].value);
    Put("\n");
  }
  Put("backtrace:\n");
  for (size_t i = 0; i < c.frameCount; ++i) {
    Put("  #");
    PutDec(static_cast<int64_t>(i));
    Put(" ");
    PutHex(c.frames[i]);
    if (framesLocated && g_located.frames[i][0] != '\0') {
      Put(" ");
      Put(g_located.frames[i]);
    }
    Put("\n");
  }
}

// Replaces the dump file. The file is made anew (an earlier dump, or anything else at that name, a
// link included, is removed first, and the new file is created exclusively without following links):
// the folder may be writable by others while this process runs with more rights.
void WriteDump(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  unlink(path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, g_dump, g_dumpLength);
  close(fd);
}

// ---- helper threads ---------------------------------------------------------------------------------------

void Signal(int fd) {
  const char b = 1;
  WriteAll(fd, &b, 1);
}

bool WaitWake(int fd) {
  for (;;) {
    char b;
    const ssize_t n = read(fd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

void LocateFrames() {
  Location where;
  if (LocateAddress(g_crash.instruction, where)) {
    CopyText(g_located.module, sizeof g_located.module, where.module.c_str());
    CopyText(g_located.section, sizeof g_located.section, where.section.c_str());
    g_located.offset = where.offset;
    g_located.located = true;
  }
  for (size_t i = 0; i < g_crash.frameCount; ++i) {
    char* out = g_located.frames[i];
    out[0] = '\0';
    Dl_info info{};
    link_map* map = nullptr;
    const void* address = reinterpret_cast<const void*>(g_crash.frames[i]);
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) continue;
    const char* module = (map->l_name != nullptr && map->l_name[0] != '\0') ? map->l_name
                         : g_programPath[0] != '\0'                         ? g_programPath
                                                                            : info.dli_fname;
    // Link-time address inside the module: what addr2line takes.
    const uint64_t inModule = g_crash.frames[i] - static_cast<uint64_t>(map->l_addr);
    std::string text = std::string(module != nullptr ? module : "?") + "+0x";
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(inModule));
    text += hex;
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
      std::snprintf(hex, sizeof hex, "%llx",
                    static_cast<unsigned long long>(g_crash.frames[i] - reinterpret_cast<uint64_t>(info.dli_saddr)));
      text += std::string(" (") + info.dli_sname + "+0x" + hex + ")";
    }
    CopyText(out, kFrameTextCapacity, text.c_str());
  }
}

void LocateHelper(int wakeFd, int doneFd) {
  if (!WaitWake(wakeFd)) return;
  LocateFrames();
  Signal(doneFd);
}

void CallbackHelper(int wakeFd, int doneFd, const Callback* callback) {
  if (!WaitWake(wakeFd)) return;
  (*callback)(g_crash);
  Signal(doneFd);
}

bool MakePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

bool StartHelper(std::function<void()> body) {
  auto* thread = new util::Thread();  // runs until the process ends
  return thread->Start(std::move(body), kHelperStack, "orq-crash");
}

// ---- the handler ------------------------------------------------------------------------------------------

[[noreturn]] void EndProcess(int signal) { _exit(ExitStatus(signal)); }

void Handler(int signal, siginfo_t* info, void* context) {
  if (getpid() != g_pid) EndProcess(signal);  // a child that has not yet started its program
  const long self = syscall(SYS_gettid);
  long expected = 0;
  if (!g_owner.compare_exchange_strong(expected, self)) {
    if (expected == self) EndProcess(signal);  // faulted again while handling the crash
    for (;;) pause();                         // the first crash ends the process
  }

  Crash& c = g_crash;
  c.signal = signal;
  c.signalCode = info != nullptr ? info->si_code : 0;
  c.faultAddress = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  c.threadId = static_cast<uint64_t>(self);
  if (context != nullptr) CaptureRegisters(static_cast<const ucontext_t*>(context), c);

  void* frames[kMaxFrames];
  const int n = backtrace(frames, static_cast<int>(kMaxFrames));
  // Start at the faulting instruction; the frames before it are this handler's own.
  int first = 0;
  for (int i = 0; i < n; ++i) {
    if (reinterpret_cast<uint64_t>(frames[i]) == c.instruction) {
      first = i;
      break;
    }
  }
  c.frameCount = 0;
  for (int i = first; i < n; ++i) c.frames[c.frameCount++] = reinterpret_cast<uint64_t>(frames[i]);

  Signal(g_locateStage.wake[1]);
  const bool locatedInTime = WaitDone(g_locateStage.done[0], 1, g_options->locateTimeoutMs);
  if (locatedInTime && g_located.located) {
    c.located = true;
    CopyText(c.module, sizeof c.module, g_located.module);
    CopyText(c.section, sizeof c.section, g_located.section);
    c.offset = g_located.offset;
  }

  BuildDump(c, locatedInTime);
  WriteDump(g_options->dumpPath.c_str());

  for (size_t i = 0; i < g_callbackCount; ++i) Signal(g_callbackWakeWrite[i]);
  WaitDone(g_callbackStage.done[0], g_callbackCount, g_options->callbackTimeoutMs);
  EndProcess(signal);
}

// Binds the functions the handler calls, so that the first crash does not resolve symbols.
void Prepare() {
  void* frames[4];
  backtrace(frames, 4);
  NowMs();
  poll(nullptr, 0, 0);
  (void)syscall(SYS_gettid);
  (void)getpid();
}

struct ThreadAltStack {
  char* memory = nullptr;
  ~ThreadAltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    delete[] memory;
  }
};
thread_local ThreadAltStack t_altStack;

bool HasAltStack() {
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

bool SetAltStack(char* memory) {
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  return sigaltstack(&ss, nullptr) == 0;
}

}  // namespace

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

bool PrepareThread() {
  if (HasAltStack()) return true;
  char* memory = new char[kAltStackSize];
  if (!SetAltStack(memory)) {
    delete[] memory;
    return false;
  }
  t_altStack.memory = memory;
  return true;
}

bool Installed() { return g_installed.load(); }

bool Install(Options options) {
  std::lock_guard<std::mutex> lock(g_installLock);
  if (g_installed.load()) return false;
  if (options.callbacks.size() > kMaxCallbacks) return false;
  g_options = new Options(std::move(options));
  g_pid = getpid();
  const ssize_t length = readlink("/proc/self/exe", g_programPath, sizeof g_programPath - 1);
  g_programPath[length > 0 ? length : 0] = '\0';
  Prepare();

  if (!MakePipe(g_locateStage.wake) || !MakePipe(g_locateStage.done) || !MakePipe(g_callbackStage.done)) {
    return false;
  }
  {
    const int wake = g_locateStage.wake[0], done = g_locateStage.done[1];
    if (!StartHelper([wake, done] { LocateHelper(wake, done); })) return false;
  }
  for (const Callback& callback : g_options->callbacks) {
    int wake[2];
    if (!MakePipe(wake)) return false;
    g_callbackWakeWrite[g_callbackCount] = wake[1];
    const int done = g_callbackStage.done[1];
    const Callback* cb = &callback;
    if (!StartHelper([wake0 = wake[0], done, cb] { CallbackHelper(wake0, done, cb); })) return false;
    ++g_callbackCount;
  }

  // The installing thread keeps its alternate stack for the life of the process.
  if (!HasAltStack()) SetAltStack(new char[kAltStackSize]);

  struct sigaction action {};
  action.sa_sigaction = Handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  // Other signals wait while the handler runs; the fatal ones stay deliverable so that a second
  // fault ends the process instead of being held.
  sigfillset(&action.sa_mask);
  for (int s : kSignals) sigdelset(&action.sa_mask, s);
  for (int s : kSignals) {
    if (sigaction(s, &action, nullptr) != 0) return false;
  }
  g_installed.store(true);
  return true;
}

}  // namespace platform::crash
