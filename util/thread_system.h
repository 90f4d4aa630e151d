// The system's side of util::Thread (util/<os>/thread.cpp); the rest of it is util/thread.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "util/sync.h"

namespace util {

struct Thread::State {
  std::function<void()> fn;
  std::string name;
  uintptr_t handle = 0;  // the system's handle of the thread
  std::atomic<uint64_t> tid{0};
  Event started{Event::Mode::Manual};
  Event done{Event::Mode::Manual};
  bool running = false;
};

// What every new thread runs: `arg` is a new std::shared_ptr<Thread::State>, which it takes over.
void RunThread(void* arg);

namespace thread_system {

// Starts a thread that calls RunThread(arg), with `stackSize` bytes of stack (0: the system's
// default); false when the system refused.
bool Launch(void* arg, size_t stackSize, uintptr_t& handle);
// Names the calling thread where the system can show a name.
void NameCurrent(const std::string& name);
// Waits for a thread whose work has returned to end, and lets go of its handle.
void Reap(uintptr_t handle);
// Lets a thread that is still running go on alone; the system cleans up when it ends.
void Detach(uintptr_t handle);

}  // namespace thread_system
}  // namespace util
