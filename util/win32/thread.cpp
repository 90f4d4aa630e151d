// Windows threads behind util::Thread.
#include <windows.h>
#include <process.h>

#include "util/sync.h"
#include "util/text.h"
#include "util/thread_system.h"

namespace util {
namespace thread_system {
namespace {

unsigned __stdcall Trampoline(void* arg) {
  RunThread(arg);
  return 0;
}

HANDLE H(uintptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool Launch(void* arg, size_t stackSize, uintptr_t& handle) {
  // The stack size is the reserve, as the thread functions of the installer ask for it.
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), Trampoline, arg,
                               stackSize ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (h == 0) return false;
  handle = h;
  return true;
}

// SetThreadDescription exists from Windows 10 1607 on; looked up so that older systems still start.
void NameCurrent(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static auto fn = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!fn || name.empty()) return;
  std::u16string w = Utf8ToUtf16(name);
  fn(GetCurrentThread(), reinterpret_cast<PCWSTR>(w.c_str()));
}

void Reap(uintptr_t handle) {
  WaitForSingleObject(H(handle), INFINITE);
  CloseHandle(H(handle));
}

// Closing the handle of a running thread leaves the thread running; the system frees it when it ends.
void Detach(uintptr_t handle) { CloseHandle(H(handle)); }

}  // namespace thread_system

uint64_t CurrentThreadId() { return static_cast<uint64_t>(GetCurrentThreadId()); }

}  // namespace util
