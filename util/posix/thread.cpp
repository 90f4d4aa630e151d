// POSIX threads behind util::Thread.
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/sync.h"
#include "util/thread_system.h"

namespace util {
namespace thread_system {
namespace {

// Launch stores a pthread_t in the uintptr_t handle and P reads it back, so the handle must be
// wide enough.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t must fit the thread's handle");

// Adapts RunThread to the signature pthread_create expects.
void* Trampoline(void* arg) {
  RunThread(arg);
  return nullptr;
}

pthread_t P(uintptr_t handle) { return static_cast<pthread_t>(handle); }

}  // namespace

bool Launch(void* arg, size_t stackSize, uintptr_t& handle) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize) {
    // A requested size below PTHREAD_STACK_MIN is raised to it. A size of 0 keeps the system's
    // default stack.
    size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t sz = stackSize < minimum ? minimum : stackSize;
    // Sanitizer builds need far more stack than the figures the workers ask for.
#if defined(__SANITIZE_ADDRESS__)
    if (sz < (8u << 20)) sz = 8u << 20;
#endif
    pthread_attr_setstacksize(&attr, sz);
  }
  pthread_t thread{};
  int rc = pthread_create(&thread, &attr, Trampoline, arg);
  // The attributes are only needed during creation, so they are destroyed whether it succeeded or
  // not.
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  handle = static_cast<uintptr_t>(thread);
  return true;
}

void NameCurrent(const std::string& name) {
  // Names are cut to 15 bytes because Linux thread names hold 16 bytes including the terminator.
  // An empty name leaves the current one.
  if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void Reap(uintptr_t handle) { pthread_join(P(handle), nullptr); }

void Detach(uintptr_t handle) { pthread_detach(P(handle)); }

}  // namespace thread_system

// The kernel's thread id, as shown by system tools, rather than the pthread_t value.
uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace util
