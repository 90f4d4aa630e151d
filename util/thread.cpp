// util::Thread's own bookkeeping, the same on every system; starting, naming, joining and detaching
// are the system's (util/<os>/thread.cpp).
#include <memory>
#include <utility>

#include "util/sync.h"
#include "util/thread_system.h"

namespace util {
namespace {
std::atomic<void (*)()> g_startHook{nullptr};
}  // namespace

void RunThread(void* arg) {
  // The heap holder's ownership passes to this thread, and the holder is freed. The State then
  // lives while either side holds it, even after a detach.
  auto* holder = static_cast<std::shared_ptr<Thread::State>*>(arg);
  std::shared_ptr<Thread::State> st = std::move(*holder);
  delete holder;
  st->tid = CurrentThreadId();
  if (auto hook = g_startHook.load()) hook();
  thread_system::NameCurrent(st->name);
  // Start waits on `started`, so by the time Start returns, tid is stored and the hook and naming
  // have run.
  st->started.Set();
  st->fn();
  // Releases what the work captured before `done` is signalled.
  st->fn = nullptr;
  st->done.Set();
}

Thread::Thread() = default;

Thread::~Thread() {
  // A thread whose work has already returned is reaped rather than detached; a joined thread needs
  // neither.
  if (state_ && state_->running && !joined_) {
    if (state_->done.IsSet())
      thread_system::Reap(state_->handle);
    else
      thread_system::Detach(state_->handle);
  }
}

bool Thread::Start(std::function<void()> fn, size_t stackSize, std::string name) {
  if (state_ && state_->running && !joined_) return false;
  auto st = std::make_shared<State>();
  st->fn = std::move(fn);
  st->name = std::move(name);
  auto* holder = new std::shared_ptr<State>(st);
  if (!thread_system::Launch(holder, stackSize, st->handle)) {
    delete holder;
    return false;
  }
  st->running = true;
  state_ = st;
  joined_ = false;
  // Blocks until the new thread has begun, so Id() is valid as soon as Start returns.
  st->started.Wait();
  return true;
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!state_ || !state_->running) return true;
  if (joined_) return true;
  if (!state_->done.Wait(timeoutMs)) return false;
  thread_system::Reap(state_->handle);
  joined_ = true;
  return true;
}

bool Thread::Started() const { return state_ && state_->running; }
bool Thread::Finished() const { return !state_ || state_->done.IsSet(); }
uint64_t Thread::Id() const { return state_ ? state_->tid.load() : 0; }

void SetThreadStartHook(void (*hook)()) { g_startHook.store(hook); }

}  // namespace util
