/*
 * Run and RunUntil call WaitOnce until a quit or until done; depth_ counts nesting, so the quit
 * flag stays set until the outermost Run returns and clears it.
 */
#include "uikit/nested_loop.h"

namespace uikit::internal {

int NestedLoopSystem::Run() {
  ++depth_;
  while (!quit_) WaitOnce();
  --depth_;
  int code = code_;
  if (depth_ == 0) quit_ = false;
  return code;
}

bool NestedLoopSystem::RunUntil(const std::function<bool()>& done) {
  ++depth_;
  bool ok = true;
  while (!done()) {
    if (quit_) {
      ok = false;
      break;
    }
    WaitOnce();
  }
  --depth_;
  return ok;
}

void NestedLoopSystem::Quit(int code) {
  quit_ = true;
  code_ = code;
  Wake();
}

}  // namespace uikit::internal
