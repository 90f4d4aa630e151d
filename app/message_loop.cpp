/*
 * A process-wide quit flag. RunMessageLoop blocks on a manual-reset event that stays set once
 * RequestQuit sets it. The optional handler is copied under the lock and called after the lock is
 * released. Whichever of RequestQuit and SetQuitHandler runs second makes the call, so a request
 * made before a handler exists still reaches it.
 */
#include "app/message_loop.h"

#include <mutex>

#include "util/sync.h"

namespace app {
namespace {
struct QuitState {
  util::Event event{util::Event::Mode::Manual};
  std::mutex lock;
  std::function<void()> handler;
};
QuitState& Quit() {
  static QuitState* q = new QuitState();  // outlives every thread
  return *q;
}
}  // namespace

int RunMessageLoop() {
  Quit().event.Wait();
  return 0;
}

void RequestQuit() {
  QuitState& q = Quit();
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lk(q.lock);
    q.event.Set();
    handler = q.handler;
  }
  if (handler) handler();
}

bool QuitRequested() { return Quit().event.IsSet(); }

void SetQuitHandler(std::function<void()> handler) {
  QuitState& q = Quit();
  bool pending;
  {
    std::lock_guard<std::mutex> lk(q.lock);
    q.handler = handler;
    pending = q.event.IsSet();
  }
  if (pending && handler) handler();
}

void ResetQuit() {
  QuitState& q = Quit();
  std::lock_guard<std::mutex> lk(q.lock);
  q.event.Reset();
}

}  // namespace app
