// The crash handler on Windows: an unhandled-exception filter. On Windows a crash's "signal" is the
// exception code (0xC0000005 for an access violation), and the process ends with that code, as it
// would without a handler, but without the system's error dialog.
//
// The filter itself does little on the faulting thread (whose stack may be exhausted): it records
// the exception and wakes the dump thread made at installation, which locates the address, starts
// the callbacks (each on a helper thread of its own), writes the minidump (MiniDumpWriteDump, with
// the faulting thread's exception) and waits for the callbacks a bounded time.
#include <windows.h>
#include <dbghelp.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/crash.h"
#include "util/sync.h"
#include "util/text.h"

namespace platform::crash {
namespace {

struct State {
  Options options;
  HANDLE wake = nullptr;  // the filter wakes the dump thread
  HANDLE done = nullptr;  // the dump thread is through
  EXCEPTION_POINTERS* pointers = nullptr;
  DWORD faultingThread = 0;
  Crash crash;
};

State* g_state = nullptr;
std::atomic<bool> g_installed{false};
std::atomic<DWORD> g_crashingThread{0};

std::wstring Wide(const std::string& utf8) {
  std::u16string w = util::Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

void CopyText(char* to, size_t capacity, const std::string& from) {
  size_t n = std::min(capacity - 1, from.size());
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

void Fill(Crash& c, const EXCEPTION_POINTERS* p, DWORD thread) {
  const EXCEPTION_RECORD* rec = p->ExceptionRecord;
  c.signal = static_cast<int>(rec->ExceptionCode);
  c.instruction = reinterpret_cast<uint64_t>(rec->ExceptionAddress);
  c.threadId = thread;
  if (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && rec->NumberParameters >= 2) {
    c.signalCode = static_cast<int>(rec->ExceptionInformation[0]);  // 0 read, 1 write, 8 execute
    c.faultAddress = static_cast<uint64_t>(rec->ExceptionInformation[1]);
  }
  const CONTEXT* ctx = p->ContextRecord;
  size_t n = 0;
  auto reg = [&](const char* name, uint64_t v) {
    if (n < kMaxRegisters) c.registers[n++] = {name, v};
  };
#if defined(_M_X64) || defined(__x86_64__)
  reg("rip", ctx->Rip); reg("rsp", ctx->Rsp); reg("rbp", ctx->Rbp); reg("rax", ctx->Rax);
  reg("rbx", ctx->Rbx); reg("rcx", ctx->Rcx); reg("rdx", ctx->Rdx); reg("rsi", ctx->Rsi);
  reg("rdi", ctx->Rdi); reg("r8", ctx->R8); reg("r9", ctx->R9); reg("r10", ctx->R10);
  reg("r11", ctx->R11); reg("r12", ctx->R12); reg("r13", ctx->R13); reg("r14", ctx->R14);
  reg("r15", ctx->R15); reg("eflags", ctx->EFlags);
#else
  reg("eip", ctx->Eip); reg("esp", ctx->Esp); reg("ebp", ctx->Ebp); reg("eax", ctx->Eax);
  reg("ebx", ctx->Ebx); reg("ecx", ctx->Ecx); reg("edx", ctx->Edx); reg("esi", ctx->Esi);
  reg("edi", ctx->Edi); reg("eflags", ctx->EFlags);
#endif
  c.registerCount = n;
  c.frames[0] = c.instruction;
  c.frameCount = 1;
}

void WriteDump(State& s) {
  if (s.options.dumpPath.empty()) return;
  HANDLE file = CreateFileW(Wide(s.options.dumpPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = s.faultingThread;
  info.ExceptionPointers = s.pointers;
  info.ClientPointers = FALSE;
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
  CloseHandle(file);
}

DWORD WINAPI CallbackThread(void* p) {
  (*static_cast<Callback*>(p))(g_state->crash);
  return 0;
}

DWORD WINAPI DumpThread(void*) {
  State& s = *g_state;
  WaitForSingleObject(s.wake, INFINITE);
  Location where;
  if (LocateAddress(s.crash.instruction, where)) {
    s.crash.located = true;
    CopyText(s.crash.module, kModuleCapacity, where.module);
    CopyText(s.crash.section, kSectionCapacity, where.section);
    s.crash.offset = where.offset;
  }
  // The callbacks, all at once, each on its own thread, while the dump is written (they do not need
  // it, and writing a dump of a large process takes a while); a bounded wait for all of them.
  std::vector<HANDLE> threads;
  for (size_t i = 0; i < s.options.callbacks.size(); ++i) {
    HANDLE t = CreateThread(nullptr, 256 << 10, CallbackThread, &s.options.callbacks[i], 0, nullptr);
    if (t) threads.push_back(t);
  }
  WriteDump(s);
  if (!threads.empty())
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, s.options.callbackTimeoutMs);
  SetEvent(s.done);
  return 0;
}

LONG WINAPI Filter(EXCEPTION_POINTERS* p) {
  const DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  if (!g_crashingThread.compare_exchange_strong(expected, self)) {
    if (expected == self) TerminateProcess(GetCurrentProcess(), p->ExceptionRecord->ExceptionCode);
    Sleep(INFINITE);  // another thread is crashing: it ends the process
  }
  State& s = *g_state;
  s.pointers = p;
  s.faultingThread = self;
  Fill(s.crash, p, self);
  SetEvent(s.wake);
  WaitForSingleObject(s.done, s.options.locateTimeoutMs + s.options.callbackTimeoutMs + 10000);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(s.crash.signal));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool Install(Options options) {
  bool expected = false;
  if (!g_installed.compare_exchange_strong(expected, true)) return false;
  g_state = new State();  // never freed: the handler may run at any time until the process ends
  g_state->options = std::move(options);
  g_state->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_state->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 1 << 20, DumpThread, nullptr, 0, nullptr);
  if (!g_state->wake || !g_state->done || !t) return false;
  CloseHandle(t);
  // No error dialog of the system: the program reports its own crash.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(Filter);
  PrepareThread();
  return true;
}

bool Installed() { return g_installed.load(); }

bool PrepareThread() {
  // Room on the stack for the filter when this thread overflows its stack.
  ULONG size = 64 << 10;
  return SetThreadStackGuarantee(&size) != FALSE;
}

const char* SignalName(int signal) {
  switch (static_cast<DWORD>(signal)) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    default: return "exception";
  }
}

bool LocateAddress(uint64_t address, Location& out) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(address)), &module) || !module)
    return false;
  // The section from the module's headers as they are mapped.
  auto* base = reinterpret_cast<const uint8_t*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
  const IMAGE_SECTION_HEADER* sec = IMAGE_FIRST_SECTION(nt);
  const uint64_t rva = address - reinterpret_cast<uint64_t>(base);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++sec) {
    uint64_t start = sec->VirtualAddress;
    uint64_t size = sec->Misc.VirtualSize ? sec->Misc.VirtualSize : sec->SizeOfRawData;
    if (rva < start || rva >= start + size) continue;
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
    out.module = util::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(path), n));
    char name[9] = {};
    std::memcpy(name, sec->Name, 8);
    out.section = name;
    out.offset = rva - start;
    out.moduleBase = reinterpret_cast<uint64_t>(base);
    return true;
  }
  return false;
}

}  // namespace platform::crash
