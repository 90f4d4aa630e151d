// POSIX threads behind util::Thread.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "util/sync.h"

namespace util {

struct Thread::State {
  std::function<void()> fn;
  std::string name;
  pthread_t handle{};
  std::atomic<uint64_t> tid{0};
  Event started{Event::Mode::Manual};
  Event done{Event::Mode::Manual};
  bool running = false;
};

namespace {
std::atomic<void (*)()> g_startHook{nullptr};

void* Trampoline(void* arg) {
  auto* holder = static_cast<std::shared_ptr<Thread::State>*>(arg);
  std::shared_ptr<Thread::State> st = std::move(*holder);
  delete holder;
  st->tid = CurrentThreadId();
  if (auto hook = g_startHook.load()) hook();
  if (!st->name.empty()) pthread_setname_np(pthread_self(), st->name.substr(0, 15).c_str());
  st->started.Set();
  st->fn();
  st->fn = nullptr;
  st->done.Set();
  return nullptr;
}
}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
  if (state_ && state_->running && !joined_) {
    if (state_->done.IsSet())
      pthread_join(state_->handle, nullptr);
    else
      pthread_detach(state_->handle);
  }
}

bool Thread::Start(std::function<void()> fn, size_t stackSize, std::string name) {
  if (state_ && state_->running && !joined_) return false;
  auto st = std::make_shared<State>();
  st->fn = std::move(fn);
  st->name = std::move(name);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) {
    size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t sz = stackSize < minimum ? minimum : stackSize;
    // Sanitizer builds need far more stack than the figures the workers ask for.
#if defined(__SANITIZE_ADDRESS__)
    if (sz < (8u << 20)) sz = 8u << 20;
#endif
    pthread_attr_setstacksize(&attr, sz);
  }
  auto* holder = new std::shared_ptr<State>(st);
  int rc = pthread_create(&st->handle, &attr, Trampoline, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete holder;
    return false;
  }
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
  pthread_join(state_->handle, nullptr);
  joined_ = true;
  return true;
}

bool Thread::Started() const { return state_ && state_->running; }
bool Thread::Finished() const { return !state_ || state_->done.IsSet(); }
uint64_t Thread::Id() const { return state_ ? state_->tid.load() : 0; }

void SetThreadStartHook(void (*hook)()) { g_startHook.store(hook); }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace util
