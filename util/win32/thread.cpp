// Windows threads behind util::Thread.
#include <windows.h>
#include <process.h>

#include <atomic>

#include "util/sync.h"
#include "util/text.h"

namespace util {

struct Thread::State {
  std::function<void()> fn;
  std::string name;
  HANDLE handle = nullptr;
  std::atomic<uint64_t> tid{0};
  Event started{Event::Mode::Manual};
  Event done{Event::Mode::Manual};
  bool running = false;
  ~State() {
    if (handle) CloseHandle(handle);
  }
};

namespace {
std::atomic<void (*)()> g_startHook{nullptr};

// SetThreadDescription exists from Windows 10 1607 on; looked up so that older systems still start.
void NameThread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static auto fn = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!fn || name.empty()) return;
  std::u16string w = Utf8ToUtf16(name);
  fn(GetCurrentThread(), reinterpret_cast<PCWSTR>(w.c_str()));
}

unsigned __stdcall Trampoline(void* arg) {
  auto* holder = static_cast<std::shared_ptr<Thread::State>*>(arg);
  std::shared_ptr<Thread::State> st = std::move(*holder);
  delete holder;
  st->tid = CurrentThreadId();
  if (auto hook = g_startHook.load()) hook();
  NameThread(st->name);
  st->started.Set();
  st->fn();
  st->fn = nullptr;
  st->done.Set();
  return 0;
}
}  // namespace

Thread::Thread() = default;

// A thread still running keeps its State alive through its own reference; the handle is closed when
// the last reference goes, which detaches it.
Thread::~Thread() {
  if (state_ && state_->running && !joined_ && state_->done.IsSet())
    WaitForSingleObject(state_->handle, INFINITE);
}

bool Thread::Start(std::function<void()> fn, size_t stackSize, std::string name) {
  if (state_ && state_->running && !joined_) return false;
  auto st = std::make_shared<State>();
  st->fn = std::move(fn);
  st->name = std::move(name);
  auto* holder = new std::shared_ptr<State>(st);
  // The stack size is the reserve, as the thread functions of the installer ask for it.
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), Trampoline, holder,
                               stackSize ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (h == 0) {
    delete holder;
    return false;
  }
  st->handle = reinterpret_cast<HANDLE>(h);
  st->running = true;
  state_ = st;
  joined_ = false;
  st->started.Wait();
  return true;
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!state_ || !state_->running) return true;
  if (joined_) return true;
  if (!state_->done.Wait(timeoutMs)) return false;
  WaitForSingleObject(state_->handle, INFINITE);
  joined_ = true;
  return true;
}

bool Thread::Started() const { return state_ && state_->running; }
bool Thread::Finished() const { return !state_ || state_->done.IsSet(); }
uint64_t Thread::Id() const { return state_ ? state_->tid.load() : 0; }

void SetThreadStartHook(void (*hook)()) { g_startHook.store(hook); }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(GetCurrentThreadId()); }

}  // namespace util
