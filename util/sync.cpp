#include "util/sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace util {
namespace {

// All events share one lock and one condition: waits on several events at once stay simple and
// nothing here is on a hot path.
// Never destroyed: threads still waiting when the process exits must not meet a destroyed lock.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::condition_variable& Cond() {
  static auto* c = new std::condition_variable;
  return *c;
}

template <typename Pred>
bool WaitLocked(std::unique_lock<std::mutex>& lk, uint32_t timeoutMs, Pred pred) {
  if (timeoutMs == kInfinite) {
    Cond().wait(lk, pred);
    return true;
  }
  return Cond().wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lk(Lock());
    set_ = true;
  }
  Cond().notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lk(Lock());
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lk(Lock());
  return set_;
}

bool Event::TryConsumeLocked() {
  if (!set_) return false;
  if (mode_ == Mode::Auto) set_ = false;
  return true;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(Lock());
  return WaitLocked(lk, timeoutMs, [this] { return TryConsumeLocked(); });
}

int Event::WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(Lock());
  int hit = -1;
  WaitLocked(lk, timeoutMs, [&] {
    int i = 0;
    for (Event* e : events) {
      if (e->TryConsumeLocked()) {
        hit = i;
        return true;
      }
      ++i;
    }
    return false;
  });
  return hit;
}

bool SleepOrStop(Event& stop, uint32_t ms) { return stop.Wait(ms); }

}  // namespace util
