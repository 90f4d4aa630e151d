// Events and threads used by every worker of the installer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace util {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A Windows-style event: manual-reset events stay signalled until Reset; auto-reset events release
// one waiter and clear themselves.
class Event {
 public:
  enum class Mode { Manual, Auto };
  explicit Event(Mode mode = Mode::Manual, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to `timeoutMs` (kInfinite: no limit); true when signalled.
  bool Wait(uint32_t timeoutMs = kInfinite);

  // Waits until any of the events is signalled; returns its index, or -1 after the time-out.
  // An auto-reset event that is returned has been consumed.
  static int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs = kInfinite);

 private:
  bool TryConsumeLocked();
  Mode mode_;
  bool set_;
};

// Sleeps up to `ms`, waking early when `stop` is signalled; true when woken by `stop`.
bool SleepOrStop(Event& stop, uint32_t ms);

// A joinable thread with an explicit stack size. The thread is never killed: Join with a time-out
// returns false if it is still running, and the destructor then detaches it.
class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `fn` on a new thread; stackSize 0 means the system default. False if already running or
  // the system refused.
  bool Start(std::function<void()> fn, size_t stackSize = 0, std::string name = {});
  // Waits for the thread to end; true when it ended (and was joined) within the time.
  bool Join(uint32_t timeoutMs = kInfinite);
  bool Started() const;
  bool Finished() const;
  // The system thread id of the running thread (0 before Start).
  uint64_t Id() const;

  struct State;  // defined by the platform's implementation

 private:
  std::shared_ptr<State> state_;
  bool joined_ = false;
};

// A function every util::Thread runs first on its new thread, before its work (nullptr: none). The
// crash handler sets it so that each worker gets a signal stack of its own and a stack overflow on a
// worker still reaches the handler.
void SetThreadStartHook(void (*hook)());

// The calling thread's system id, as the log prints it.
uint64_t CurrentThreadId();

}  // namespace util
